#include "feed_common.h"

#include <algorithm>

#include "com/com.h"
#include "com/strings.h"
#include "vltbase/html_text.h"
#include "vltbase/sql.h"
#include "vltbase/url_policy.h"
#include "vltbase/variant_util.h"

namespace vlt::feed {

CComPtr<IEntityset> NewEntityset() { return vltbase::sql::NewEntityset(false); }

CComPtr<ITools> NewTools() {
  CComPtr<ITools> tools;
  atl::check(CoCreateInstance(kClsidTools, nullptr, CLSCTX_INPROC_SERVER, ITools::iid, reinterpret_cast<void**>(&tools)));
  return tools;
}

void Put(IEntityset* set, std::u16string_view name, const VARIANT& value) {
  vltbase::sql::SetField(set, name, value);
}

CComVariant Get(IEntityset* set, std::u16string_view name, const VARIANT& def) {
  CComVariant out;
  atl::check(set->get_Item(CComVariant(std::u16string(name).c_str()), def, &out));
  return out;
}

std::u16string GetText(IEntityset* set, std::u16string_view name, std::u16string_view def) {
  CComVariant v = Get(set, name, CComVariant(std::u16string(def).c_str()));
  return vltbase::VariantToString(v, def);
}

std::u16string PlainTextToHtml(std::u16string_view text) {
  std::u16string escaped = vltbase::HtmlEscape(text), out;
  out.reserve(escaped.size());
  for (char16_t c : escaped) {
    if (c == u'\n') out += u"<br />";
    else if (c == u'\t') out += u"&nbsp;&nbsp;&nbsp;&nbsp;";
    else out += c;
  }
  return out;
}

std::u16string WebAddress(std::u16string_view url) {
  auto address = vltbase::url::Check(url, vltbase::url::Use::kFetch, vltbase::url::Trust::kRestricted);
  return address && !address.relative() ? address.url : std::u16string();
}

std::u16string FeedAddress(std::u16string_view url) {
  if (url.size() < 5 || !vlt::iequals(url.substr(0, 5), u"feed:")) return std::u16string(url);
  std::u16string_view rest = url.substr(5);
  if (rest.substr(0, 2) == u"//") return u"http:" + std::u16string(rest);
  return WebAddress(rest).empty() ? std::u16string(url) : std::u16string(rest);
}

std::u16string SameFeedAddress(std::u16string_view url) {
  std::u16string web = WebAddress(FeedAddress(url));
  if (web.empty()) return std::u16string(url);
  size_t host = web.find(u"://");
  if (host == std::u16string::npos) return web;
  host += 3;
  size_t path = web.find_first_of(u"/?#", host);
  if (path == std::u16string::npos) path = web.size();
  size_t user = web.rfind(u'@', path);  // a user name keeps its case
  if (user != std::u16string::npos && user >= host) host = user + 1;
  for (size_t i = host; i < path; ++i)
    if (web[i] >= u'A' && web[i] <= u'Z') web[i] = char16_t(web[i] - u'A' + u'a');
  size_t end = web.find_first_of(u"?#", path);
  if (end == std::u16string::npos) end = web.size();
  if (end > path && web[end - 1] == u'/') web.erase(end - 1, 1);
  return web;
}

}  // namespace vlt::feed
