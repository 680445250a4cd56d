#include "store.h"

#include <optional>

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
                      ? data.Scalar(u"select UnreadCount from VLT_Feed_Unread", CComVariant(0L))
                      : data.Scalar(u"select count(*) from VLT_Feed_Item where FeedId=" + SqlGuid(feedId) +
                                        u" and ItemDeleted=false and ItemRead=false",
                                    CComVariant(0L));
  return vltbase::VariantToLong(v, 0);
}

namespace {
// The feed's stored count, or nothing when it has no row.
std::optional<LONG> StoredFeedUnread(Db& data, const std::u16string& fid) {
  CComPtr<_Recordset> rs = data.Open(u"select UnreadCount from VLT_Feed where ItemId=" + fid);
  std::optional<LONG> n;
  if (!Eof(rs)) n = vltbase::VariantToLong(Get(rs, u"UnreadCount"), 0);  // null (never counted): 0
  rs->Close();
  return n;
}
void AddToUnreadTotal(Db& data, LONG delta) {
  if (delta == 0) return;
  try {
    data.Execute(u"update VLT_Feed_Unread set UnreadCount=UnreadCount+(" + Num(delta) + u")");
  } catch (const atl::com_error&) {
    // A file before the total was kept: its upgrade step takes the total afresh.
    if (vltbase::VariantToLong(data.Scalar(u"select count(*) from sqlite_master where name='VLT_Feed_Unread'"), 0) == 0) {
      SetErrorInfo(0, nullptr);
      return;
    }
    throw;
  }
}
}  // namespace

void AdjustFeedUnread(Db& data, std::u16string_view feedId, LONG delta) {
  // A count never taken (null) counts from 0.
  if (data.Execute(u"update VLT_Feed set UnreadCount=iif(UnreadCount is null,0,UnreadCount)+(" + Num(delta) +
                   u") where ItemId=" + SqlGuid(feedId)) > 0)
    AddToUnreadTotal(data, delta);
}

void StoreFeedUnread(Db& data, std::u16string_view feedId) {
  std::u16string fid = SqlGuid(feedId);
  std::optional<LONG> was = StoredFeedUnread(data, fid);
  if (!was) return;
  LONG now = CountFeedUnread(data, feedId);
  data.Execute(u"update VLT_Feed set UnreadCount=" + Num(now) + u" where ItemId=" + fid);
  AddToUnreadTotal(data, now - *was);
}

void ForgetFeedUnread(Db& data, std::u16string_view feedId) {
  if (std::optional<LONG> was = StoredFeedUnread(data, SqlGuid(feedId))) AddToUnreadTotal(data, -*was);
}

void StoreUnreadTotal(Db& data) {
  // A sum over no feeds is null: nothing to count.
  LONG n = vltbase::VariantToLong(data.Scalar(u"select sum(UnreadCount) from VLT_Feed", CComVariant(0L)), 0);
  data.Execute(u"delete from VLT_Feed_Unread");
  data.Execute(u"insert into VLT_Feed_Unread (UnreadCount) values (" + Num(n) + u")");
}

}  // namespace vlt::feed
