#include "form_service.h"

#include <memory>

#include "feed_common.h"
#include "inet/http.h"
#include "vltbase/system_helpers.h"
#include "vltbase/variant_util.h"
#include "com/strings.h"
#include "win32/registry.h"

namespace vlt::feed::comments {

FormService ReadFormService() {
  FormService s;
  std::u16string base = WebAddress(vltbase::FormServiceBase());
  while (!base.empty() && base.back() == u'/') base.pop_back();
  s.base = base;
  s.shareArticles = reg::get_dword(HKEY_CURRENT_USER, kFormsKey, u"ShareArticleAddresses").value_or(0) == 1;
  return s;
}

std::u16string AppendQueryValue(std::u16string url, std::u16string_view key, std::u16string_view value) {
  CComBSTR out;
  atl::check(NewTools()->AppendQueryStringValue(CComBSTR(url.c_str()), CComBSTR(std::u16string(key).c_str()),
                                                CComBSTR(std::u16string(value).c_str()), &out));
  return vlt::bstr_text(out);
}

void SendReport(const std::u16string& url) {
  if (url.empty()) return;
  inet::Request request;
  request.url = url;
  request.maxBodyBytes = 64u << 10;
  // The transfer runs to its end on its own; its answer is not read.
  inet::perform_async(std::move(request), [](inet::Response) {});
}

}  // namespace vlt::feed::comments
