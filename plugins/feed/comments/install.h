// Which comment forms are installed: the form check the comment functions share.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inet/http.h"

#include "form_script.h"

namespace vlt::feed::comments {

// Dotted (or comma-separated) versions compared number by number; the version that runs out
// first is the lower when the rest is equal. <0, 0, >0.
int CompareVersions(std::u16string_view a, std::u16string_view b);

using FormReader = std::function<std::optional<FormItem>(const std::u16string& id)>;

// The ids still to install for the form ("," between them), empty when it is usable: the form
// itself when missing or older than minVersion, else its missing references (one level deep).
// Throws when an installed form's description is not XML.
std::u16string FindMissingForms(const FormReader& read, const std::u16string& formId, std::u16string_view minVersion = {});

inline bool FormExistsAndValid(const FormReader& read, const std::u16string& formId, std::u16string_view minVersion = {}) {
  return !formId.empty() && FindMissingForms(read, formId, minVersion).empty();
}

// A form item read through a client context's DataRead (ItemById); none when there is no such item.
std::optional<FormItem> ReadFormItem(IDispatch* dataRead, const std::u16string& id);

class InstallSite {
 public:
  virtual ~InstallSite() = default;
  virtual std::optional<FormItem> ReadForm(const std::u16string& id) = 0;
  // Imports a downloaded form's export document (its bytes); throws atl::com_error when it cannot.
  virtual void Import(const std::string& document) = 0;
  // "succeeded" and "failed" (with the form id), "complete" (without).
  virtual void OnInstallEvent(const char16_t* type, const std::u16string& formId) = 0;
};

// The installer's queue: forms downloaded from the form service one at a time, in the order they
// were first added, each imported and followed by the references it lacks. Threading: the
// creator's thread only; downloads answer through its message loop.
class FormInstaller {
 public:
  explicit FormInstaller(InstallSite& site) : site_(site) {}
  ~FormInstaller() { Dispose(); }
  void Add(const std::vector<std::u16string>& ids);
  std::vector<std::u16string> Failed() const;
  void Dispose();

 private:
  enum State { kWaiting, kDownloading, kInstalled, kFailed };
  void Queue(const std::u16string& id);
  void Continue();
  void Downloaded(const std::u16string& id, const inet::Response& response);

  InstallSite& site_;
  std::map<std::u16string, State> states_;
  std::vector<std::u16string> order_;
  std::shared_ptr<inet::Transfer> transfer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vlt::feed::comments
