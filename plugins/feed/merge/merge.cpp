#include "merge.h"

#include <set>
#include <vector>

#include "com/com.h"

namespace vlt::feed {
namespace {

constexpr size_t kClearOldBatch = 40;

double DateOf(const VARIANT& v) {
  CComVariant r;
  return SUCCEEDED(VariantChangeType(&r, &v, 0, VT_R8)) ? r.dblVal : 0.0;
}

struct Stored {
  std::u16string deletedId, liveId;
  double date = 0;
};

Stored FindFeedItemByGuid(Db& data, const std::u16string& fid, const std::u16string& guid) {
  Stored s;
  CComPtr<_Recordset> rs = data.Open(u"select ItemId,ItemDeleted,LastWriteTime from VLT_Feed_Item where FeedId=" + fid +
                                     u" and ItemGuid=" + SqlText(guid));
  if (!Eof(rs)) {
    std::u16string id = vltbase::VariantToString(Get(rs, u"ItemId"));
    (vltbase::VariantToBool(Get(rs, u"ItemDeleted")) ? s.deletedId : s.liveId) = id;
    s.date = DateOf(Get(rs, u"LastWriteTime"));
  }
  rs->Close();
  return s;
}

// The stored article to rewrite, or a new one of the feed.
CComPtr<IEntityset> EntityFor(const CatalogCall& catalog, const std::u16string& liveId, const std::u16string& feedId) {
  CComPtr<IEntityset> entity;
  if (!liveId.empty()) {
    CComPtr<IEntityset> props = Properties({{u"useContent", CComVariant(false)}});
    SqlGuid(liveId);
    if (CComPtr<IDispatch> e = vltbase::DispatchIn(catalog(u"ItemById", {CComVariant(liveId.c_str()), CComVariant(props.p)}))) {
      e->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&entity));
      if (entity) {
        LONG n = 0;
        entity->get_RecordCount(&n);
        if (n < 1) entity.Release();
      }
    }
  }
  if (!entity) {
    entity = AsEntityset(catalog(u"ItemNew", {CComVariant(kFeedPluginGuid), CComVariant(1L), Missing()}));
    Put(entity, u"FeedId", feedId);
  }
  return entity;
}

// What an article record gives the stored article besides its identity and date.
struct Incoming {
  CComVariant title, link, author, content, itemIdSource, formId, comments, commentCount;
  std::u16string icon, flagDesp;
  LONG flag = -1, rating = -1;  // -1: not given
};

void Write(IEntityset* entity, const Incoming& in, const std::u16string& guid, double date, const std::u16string& feedIcon) {
  Put(entity, u"ItemRead", CComVariant(false));
  Put(entity, u"ItemTitle", in.title);
  Put(entity, u"Link", in.link);
  Put(entity, u"ItemGuid", guid);
  Put(entity, u"Author", in.author);
  Put(entity, u"LastWriteTime", CComVariant(date));
  Put(entity, u"Content", in.content);
  Put(entity, u"ItemIcon", in.icon.empty() ? feedIcon : in.icon);
  Put(entity, u"ItemIdSource", in.itemIdSource);
  Put(entity, u"FormId", in.formId);
  if (in.flag != -1) Put(entity, u"Flag", CComVariant(in.flag));
  if (!in.flagDesp.empty()) Put(entity, u"FlagDesp", in.flagDesp);
  if (in.rating != -1) Put(entity, u"Rating", CComVariant(in.rating));
  Put(entity, u"ItemOld", CComVariant(false));
  Put(entity, u"Comments", in.comments);
  Put(entity, u"CommentCount", in.commentCount);
}

// The records of an entity set, from its cursor; a field it lacks is written as missing.
class EntitysetSource {
 public:
  explicit EntitysetSource(IEntityset* items) : items_(items) {}
  bool AtEnd() const { return vlt::feed::AtEnd(items_); }
  void Next() { items_->MoveNext(); }
  std::u16string Guid() const { return GetText(items_, u"itemGuid"); }
  double Date() const { return DateOf(Get(items_, u"lastWriteTime", CComVariant(0.0))); }
  bool DateValid() const { return vltbase::VariantToBool(Get(items_, u"__LastwritetimeValid", CComVariant(false))); }
  Incoming Fields() const {
    Incoming in;
    in.title = Get(items_, u"title", Missing());
    in.link = Get(items_, u"link", Missing());
    in.author = Get(items_, u"author", Missing());
    in.content = Get(items_, u"content", Missing());
    in.icon = GetText(items_, u"ItemIcon");
    in.itemIdSource = Get(items_, u"ItemIdSource", Missing());
    in.formId = Get(items_, u"FormId", Missing());
    in.flag = vltbase::VariantToLong(Get(items_, u"flag", CComVariant(-1L)), -1);
    in.flagDesp = GetText(items_, u"flagDesp");
    in.rating = vltbase::VariantToLong(Get(items_, u"rating", CComVariant(-1L)), -1);
    in.comments = Get(items_, u"comments", Missing());
    in.commentCount = Get(items_, u"commentCount", Missing());
    return in;
  }

 private:
  IEntityset* items_;
};

// The parser's records, which carry no icon, form, source, flag or rating of their own.
class RecordSource {
 public:
  explicit RecordSource(const std::vector<ArticleRecord>& articles) : articles_(articles) {}
  bool AtEnd() const { return at_ >= articles_.size(); }
  void Next() { ++at_; }
  std::u16string Guid() const { return articles_[at_].itemGuid; }
  double Date() const { return articles_[at_].lastWriteTime; }
  bool DateValid() const { return articles_[at_].lastWriteTimeValid; }
  Incoming Fields() const {
    const ArticleRecord& a = articles_[at_];
    Incoming in;
    in.title = a.title.c_str();
    in.link = a.link.c_str();
    in.author = a.author.c_str();
    in.content = a.content.c_str();
    in.itemIdSource = in.formId = Missing();
    in.comments = a.comments.c_str();
    in.commentCount = a.commentCount;
    return in;
  }

 private:
  const std::vector<ArticleRecord>& articles_;
  size_t at_ = 0;
};

void ClearItemOld(Db& data, const std::vector<std::u16string>& keep) {
  for (size_t i = 0; i < keep.size(); i += kClearOldBatch) {
    std::u16string list;
    for (size_t j = i; j < keep.size() && j < i + kClearOldBatch; ++j) list += (list.empty() ? u"" : u",") + SqlGuid(keep[j]);
    data.Execute(u"update VLT_Feed_Item set ItemOld=false where ItemId in (" + list + u")");
  }
}

// Deletes the oldest old articles beyond the feed's limit; flagged and well-rated ones stay.
void Trim(Db& data, const CatalogCall& catalog, const std::u16string& fid) {
  // A null limit counts as 0, the default: the merge is not left half-written.
  LONG limit = vltbase::VariantToLong(data.Scalar(u"select MaxItemCount from VLT_Feed where ItemId=" + fid, CComVariant(0L)), 0);
  if (limit == 0) {
    CComVariant v;
    atl::check(data.get()->get_Item(CComBSTR(u"feed.maxItemCount.default"), Missing(), CComVariant(200L), &v));
    limit = vltbase::VariantToLong(v, 200);
  }
  const std::u16string trimmable = u" from VLT_Feed_Item a,VLT_Item b where a.ItemId=b.ItemId and a.FeedId=" + fid +
                                   u" and a.ItemDeleted=false and a.ItemOld=true and b.Flag=0 and b.Rating<=3";
  LONG old = vltbase::VariantToLong(data.Scalar(u"select count(*) as TotalCount" + trimmable, CComVariant(0L)), 0);
  if (old <= limit) return;
  LONG n = old - limit;
  CComPtr<_Recordset> rs = data.Open(u"select top " + Num(n) + u" a.ItemId" + trimmable + u" order by LastWriteTime");
  std::vector<std::u16string> doomed;
  for (; !Eof(rs) && static_cast<LONG>(doomed.size()) < n; atl::check(rs->MoveNext()))
    doomed.push_back(vltbase::VariantToString(Get(rs, u"ItemId")));
  rs->Close();
  for (const auto& id : doomed) catalog(u"ItemDelete", {CComVariant(id.c_str())});
}

}  // namespace

namespace {

template <class Source>
void Merge(Db& data, const CatalogCall& catalog, Source& items, const std::u16string& feedId, MergeSwitches switches) {
  std::u16string fid = SqlGuid(feedId);
  std::u16string feedIcon =
      vltbase::VariantToString(data.Scalar(u"select ItemIcon from VLT_Item where ItemId=" + fid, CComVariant(u"")));
  if (switches.markOld) data.Execute(u"update VLT_Feed_Item set ItemOld=true where FeedId=" + fid + u" and ItemOld=false");
  std::vector<std::u16string> keep;
  std::set<std::u16string> seen;
  for (; !items.AtEnd(); items.Next()) {
    std::u16string guid = items.Guid();
    double date = items.Date();
    if (!seen.insert(guid).second) continue;  // listed twice: merged once
    Stored stored = FindFeedItemByGuid(data, fid, guid);
    if (switches.purgeDeleted && !stored.deletedId.empty()) {
      data.Execute(u"delete from VLT_Feed_Item where ItemId=" + SqlGuid(stored.deletedId));
      stored.deletedId.clear();
    }
    if (!stored.deletedId.empty()) {
      keep.push_back(stored.deletedId);
      continue;
    }
    bool write = switches.force || stored.liveId.empty() || (items.DateValid() && date != stored.date);
    if (!write) {
      keep.push_back(stored.liveId);
      continue;
    }
    CComPtr<IEntityset> entity = EntityFor(catalog, stored.liveId, feedId);
    Write(entity, items.Fields(), guid, date, feedIcon);
    catalog(u"ItemUpdate", {CComVariant(static_cast<IDispatch*>(entity.p)), Missing()});
  }
  if (!switches.markOld) return;
  ClearItemOld(data, keep);
  Trim(data, catalog, fid);
  data.Execute(u"delete from VLT_Feed_Item where FeedId=" + fid + u" and ItemDeleted=true and ItemOld=true");
}

}  // namespace

void MergeFeedItems(Db& data, const CatalogCall& catalog, IEntityset* items, const std::u16string& feedId,
                    MergeSwitches switches) {
  EntitysetSource source(items);
  Merge(data, catalog, source, feedId, switches);
}

void MergeFeedItems(Db& data, const CatalogCall& catalog, const std::vector<ArticleRecord>& articles,
                    const std::u16string& feedId, MergeSwitches switches) {
  RecordSource source(articles);
  Merge(data, catalog, source, feedId, switches);
}

void InTransaction(Db& data, const std::function<void()>& work) {
  LONG level = 0;
  atl::check(data.get()->BeginTrans(&level));
  try {
    work();
  } catch (...) {
    data.get()->RollbackTrans();
    throw;
  }
  atl::check(data.get()->CommitTrans());
}

}  // namespace vlt::feed
