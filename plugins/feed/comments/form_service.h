// The form service: the outside service that matches articles to comment forms, hands out forms
// and hears how they fared. Its address is a setting of the person, empty by default; with none
// the functions that need it say that no form service is configured.
//
// Its address is the maker's service "FormGallery" (vltbase::FormServiceBase), the one the system
// plug-in's form-version check asks too. Settings (HKEY_CURRENT_USER\Software\Veltrane\Forms):
//   ShareArticleAddresses  DWORD; 1 lets articles' addresses and titles go to the service
//                          (0 by default: matching then asks by what the person typed only,
//                          and form reports carry the form and the outcome alone)
#pragma once

#include <string>
#include <string_view>

namespace vlt::feed::comments {

inline constexpr char16_t kFormsKey[] = u"Software\\Veltrane\\Forms";
inline constexpr char16_t kNoFormService[] = u"No form service is configured.";

struct FormService {
  std::u16string base;  // checked http or https address without a trailing '/'; empty: none
  bool shareArticles = false;
  explicit operator bool() const { return !base.empty(); }
  // base + path; empty without a service.
  std::u16string Address(std::u16string_view path) const { return base.empty() ? std::u16string() : base + std::u16string(path); }
};

FormService ReadFormService();

// `url` with key=value appended to its query (the core library's Tools escape them).
std::u16string AppendQueryValue(std::u16string url, std::u16string_view key, std::u16string_view value);

// Sends a request whose answer nobody reads (a form report). Nothing when the address is empty.
void SendReport(const std::u16string& url);

}  // namespace vlt::feed::comments
