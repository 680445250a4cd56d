#include "store.h"

#include "com/com.h"
#include "com/strings.h"

namespace vlt::feed {

CComPtr<IEntityset> Properties(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
  CComPtr<IEntityset> es = NewEntityset();
  atl::check(es->AddNew());
  for (auto& [name, value] : fields) Put(es, name, value);
  return es;
}

CComPtr<IDispatch> ContextMember(IDispatch* from, const char16_t* name) {
  if (!from) throw atl::com_error(E_POINTER, u"The feed object has no plug-in context.");
  return vltbase::DispatchProperty(from, name);
}

std::u16string FeedIconOf(std::u16string_view link, std::u16string_view url) {
  std::u16string icon(link.empty() ? url : link);
  if (icon.size() > 150) icon.resize(150);
  return icon;
}

std::u16string FeedErrorName(std::u16string_view feedId) {
  std::u16string id = vltbase::sql::CanonicalGuid(feedId);
  if (id.size() > 2) id = id.substr(1, id.size() - 2);
  return u"feed.error." + id;
}

LONG CountFeedUnread(Db& data, std::u16string_view feedId) {
  CComVariant v = feedId.empty()
                      ? data.Scalar(u"select sum(UnreadCount) from VLT_Feed", CComVariant(0L))
                      : data.Scalar(u"select count(*) from VLT_Feed_Item where FeedId=" + SqlGuid(feedId) +
                                        u" and ItemDeleted=false and ItemRead=false",
                                    CComVariant(0L));
  // A sum over no feeds is null: nothing to count.
  return vltbase::VariantToLong(v, 0);
}

}  // namespace vlt::feed
