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
// True where a failed statement named a table of a later schema step, which the file lacks yet: its
// upgrade step takes the count afresh.
bool Lacks(Db& data, const char16_t* table) {
  if (vltbase::VariantToLong(data.Scalar(u"select count(*) from sqlite_master where name=?", {CComVariant(table)}), 0) != 0)
    return false;
  SetErrorInfo(0, nullptr);
  return true;
}

// A catalog's feeds' unread articles, each membership once: what its kept row holds.
const std::u16string kCatalogSum =
    u"select sum(iif(a.UnreadCount is null,0,a.UnreadCount)) from VLT_Feed a,VLT_Catalog_Item b where a.ItemId=b.ItemId and "
    u"b.CatalogId";
// The most stale catalogs a count names in its text.
constexpr size_t kMostListed = 200;
// The kept rows of catalogs with the number of changes of their feeds they must hold to stand.
const std::u16string kKeptRows =
    u" left join VLT_Feed_Catalog_Unread k on k.CatalogId=b.CatalogId left join VLT_Catalog_Count n on n.CatalogId="
    u"b.CatalogId and n.PluginGuid='" + std::u16string(kFeedPluginGuid) + u"' and n.EntityIndex=0";
bool Stands(_Recordset* rs) {
  CComVariant kept = Get(rs, u"Kept"), now = Get(rs, u"Stamp");
  return kept.vt != VT_NULL && kept.vt != VT_EMPTY && now.vt != VT_NULL && now.vt != VT_EMPTY &&
         vltbase::VariantToLong(kept, -1) == vltbase::VariantToLong(now, -2);
}

// The feed's count moved by `delta` (already in its row) or, when `leaving`, about to leave with
// its row: each catalog it is filed in moves with it where its row stands; a stale row is taken
// afresh, or dropped when the feed leaves (its row still counts the feed).
void MoveCatalogUnread(Db& data, const std::u16string& feedId, LONG delta, bool leaving) {
  if (delta == 0) return;
  CComPtr<_Recordset> rs;
  try {
    rs = data.Open(u"select b.CatalogId,k.Changes as Kept,n.Changes as Stamp from VLT_Catalog_Item b" + kKeptRows +
                       u" where b.ItemId=?",
                   {GuidValue(feedId)});
  } catch (const atl::com_error&) {
    if (Lacks(data, u"VLT_Feed_Catalog_Unread")) return;
    throw;
  }
  std::vector<std::pair<CComVariant, CComVariant>> stale;  // catalog, its number of changes
  for (; !Eof(rs); atl::check(rs->MoveNext())) {
    CComVariant catalog = Get(rs, u"CatalogId");
    if (Stands(rs))
      data.Execute(u"update VLT_Feed_Catalog_Unread set UnreadCount=UnreadCount+(" + Num(delta) + u") where CatalogId=?",
                   {catalog});
    else
      stale.emplace_back(catalog, Get(rs, u"Stamp"));
  }
  rs->Close();
  for (const auto& [catalog, now] : stale) {
    data.Execute(u"delete from VLT_Feed_Catalog_Unread where CatalogId=?", {catalog});
    if (leaving || now.vt == VT_NULL || now.vt == VT_EMPTY) continue;
    CComVariant n = data.Scalar(kCatalogSum + u"=?", {catalog});
    data.Execute(u"insert into VLT_Feed_Catalog_Unread (CatalogId,UnreadCount,Changes) values (?,?,?)",
                 {catalog, CComVariant(vltbase::VariantToLong(n, 0)), now});
  }
}

void AddToUnreadTotal(Db& data, LONG delta) {
  if (delta == 0) return;
  try {
    data.Execute(u"update VLT_Feed_Unread set UnreadCount=UnreadCount+(" + Num(delta) + u")");
  } catch (const atl::com_error&) {
    if (Lacks(data, u"VLT_Feed_Unread")) return;
    throw;
  }
}
}  // namespace

LONG FeedUnread(Db& data, std::u16string_view feedId) {
  if (feedId.empty()) return CountFeedUnread(data, feedId);
  // A feed without a row, or whose count was never taken, is counted from its articles.
  std::optional<LONG> kept;
  CComPtr<_Recordset> rs = data.Open(u"select UnreadCount from VLT_Feed where ItemId=" + SqlGuid(feedId));
  if (!Eof(rs)) {
    CComVariant n = Get(rs, u"UnreadCount");
    if (n.vt != VT_NULL && n.vt != VT_EMPTY) kept = vltbase::VariantToLong(n, 0);
  }
  rs->Close();
  return kept ? *kept : CountFeedUnread(data, feedId);
}

void AdjustFeedUnread(Db& data, std::u16string_view feedId, LONG delta) {
  // A count never taken (null) counts from 0.
  if (data.Execute(u"update VLT_Feed set UnreadCount=iif(UnreadCount is null,0,UnreadCount)+(" + Num(delta) +
                   u") where ItemId=" + SqlGuid(feedId)) > 0) {
    AddToUnreadTotal(data, delta);
    MoveCatalogUnread(data, std::u16string(feedId), delta, false);
  }
}

void StoreFeedUnread(Db& data, std::u16string_view feedId) {
  std::u16string fid = SqlGuid(feedId);
  std::optional<LONG> was = StoredFeedUnread(data, fid);
  if (!was) return;
  LONG now = CountFeedUnread(data, feedId);
  data.Execute(u"update VLT_Feed set UnreadCount=" + Num(now) + u" where ItemId=" + fid);
  AddToUnreadTotal(data, now - *was);
  MoveCatalogUnread(data, std::u16string(feedId), now - *was, false);
}

void ForgetFeedUnread(Db& data, std::u16string_view feedId) {
  std::u16string fid = SqlGuid(feedId);
  if (std::optional<LONG> was = StoredFeedUnread(data, fid)) {
    AddToUnreadTotal(data, -*was);
    MoveCatalogUnread(data, std::u16string(feedId), -*was, true);
  }
}

void StoreUnreadTotal(Db& data) {
  // A sum over no feeds is null: nothing to count.
  LONG n = vltbase::VariantToLong(data.Scalar(u"select sum(UnreadCount) from VLT_Feed", CComVariant(0L)), 0);
  data.Execute(u"delete from VLT_Feed_Unread");
  data.Execute(u"insert into VLT_Feed_Unread (UnreadCount) values (" + Num(n) + u")");
}

void StoreCatalogUnread(Db& data) {
  data.Execute(u"delete from VLT_Feed_Catalog_Unread");
  data.Execute(u"insert into VLT_Feed_Catalog_Unread (CatalogId,UnreadCount,Changes) select b.CatalogId,"
               u"sum(iif(a.UnreadCount is null,0,a.UnreadCount)),n.Changes from VLT_Feed a,VLT_Catalog_Item b,"
               u"VLT_Catalog_Count n where a.ItemId=b.ItemId and n.CatalogId=b.CatalogId and n.PluginGuid='" +
               std::u16string(kFeedPluginGuid) + u"' and n.EntityIndex=0 group by b.CatalogId,n.Changes");
}

LONG CountCatalogUnread(Db& data, std::u16string_view catalogId) {
  CComVariant id = GuidValue(catalogId);
  // Every feed under the catalog counted live.
  auto live = [&] {
    return vltbase::VariantToLong(
        data.Scalar(u"select sum(a.UnreadCount) from VLT_Feed a,VLT_Catalog_Item b,VLT_CatalogRef c where a.ItemId="
                    u"b.ItemId and b.CatalogId=c.CatalogId and c.CatalogIdParent=?",
                    {id}),
        0);
  };
  CComPtr<_Recordset> rs;
  try {
    rs = data.Open(u"select b.CatalogId,k.UnreadCount,k.Changes as Kept,n.Changes as Stamp from VLT_CatalogRef b" + kKeptRows +
                       u" where b.CatalogIdParent=?",
                   {id});
  } catch (const atl::com_error&) {
    if (!Lacks(data, u"VLT_Feed_Catalog_Unread")) throw;
    return live();
  }
  LONG n = 0;
  std::vector<std::u16string> stale;
  for (; !Eof(rs); atl::check(rs->MoveNext())) {
    if (Stands(rs)) n += vltbase::VariantToLong(Get(rs, u"UnreadCount"), 0);
    else stale.push_back(vltbase::VariantToString(Get(rs, u"CatalogId")));
  }
  rs->Close();
  // Catalogs whose feeds changed since their rows were taken (or that never had feeds) counted live;
  // a tree of many such (the root's) as one live count, which a list of them would not fit.
  if (stale.size() > kMostListed) return live();
  if (!stale.empty()) n += vltbase::VariantToLong(data.Scalar(kCatalogSum + u" in (" + SqlGuidList(stale) + u")"), 0);
  return n;
}

}  // namespace vlt::feed
