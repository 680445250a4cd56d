// The imports of other feed readers' data. Their files are outside input: the databases are read
// through the SQLite reader (read-only, nothing created beside them, every value taken from them
// bound), their XML is parsed by the hardened DOM within a size limit, ids from them are compared
// in code and never put into a query or an XPath, and only http and https links are kept.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "com/com.h"
#include "com/strings.h"
#include "tools.h"
#include "vltbase/plugin_helpers.h"

namespace vlt::feed {
namespace {

constexpr const char16_t* kRootCatalog = u"{00000000-0000-0000-0000-000000000000}";
constexpr const char16_t* kCollectionPluginGuid = u"{00000000-0000-0000-0002-000000000002}";
// Google Reader's public Atom stream of a person's shared items.
constexpr const char16_t* kSharedStreamPrefix = u"http://www.google.com/reader/public/atom/";
constexpr const char16_t* kPostColumns = u"select fd_postid,fd_feedid,title,description,link,author,flagged,dt_pub from tbl_posts";

std::u16string Text(const VARIANT& v) { return vltbase::VariantToString(v); }
CComVariant Disp(IDispatch* d) { return CComVariant(d); }

LONG RecordCount(IEntityset* set) {
  LONG n = 0;
  if (set) atl::check(set->get_RecordCount(&n));
  return n;
}

LONG ToLong(const std::u16string& text) {
  CComVariant in(text.c_str()), out;
  return SUCCEEDED(VariantChangeType(&out, &in, 0, VT_I4)) ? out.lVal : 0;
}

double ToDouble(const std::u16string& text) {
  CComVariant in(text.c_str()), out;
  return SUCCEEDED(VariantChangeType(&out, &in, 0, VT_R8)) ? out.dblVal : 0.0;
}

// A link of another reader's article, kept only when it is a web address: a javascript:, file:
// or vlt: link would be opened from a trusted page.
std::u16string WebLink(const std::u16string& link) { return WebAddress(link); }

// A property of a script object, or empty when it has none.
CComVariant PropertyOf(IDispatch* object, const char16_t* name) {
  CComVariant v;
  if (!object || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, object, name))) {
    SetErrorInfo(0, nullptr);
    return CComVariant();
  }
  return v;
}
CComPtr<IDispatch> ObjectProperty(IDispatch* object, const char16_t* name) {
  CComVariant v = PropertyOf(object, name);
  return v.vt == VT_DISPATCH ? CComPtr<IDispatch>(v.pdispVal) : CComPtr<IDispatch>();
}
std::u16string TextProperty(IDispatch* object, const char16_t* name) {
  CComVariant v = PropertyOf(object, name);
  return v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR || v.vt == VT_DISPATCH ? std::u16string() : Text(v);
}

// A stream id made part of an address: characters outside a path's plain ones are escaped.
std::u16string StreamPath(const std::u16string& stream) {
  static const char16_t hex[] = u"0123456789ABCDEF";
  std::u16string out;
  for (unsigned char b : vlt::to_utf8(stream)) {
    bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
                 b == '.' || b == '~' || b == '/';
    if (plain) {
      out += static_cast<char16_t>(b);
    } else {
      out += u'%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

std::u16string Describe(const msxml::Document& doc) {
  const msxml::ParseError& e = doc.parse_error();
  std::u16string where = e.line > 0 ? u" (line " + vlt::from_utf8(std::to_string(e.line)) + u")" : u"";
  return e.reason + where;
}

}  // namespace

// ---- what the importers share

std::u16string CImportForeignTools::OtherArticlesFeed() {
  if (!othersConfirmed_) {
    CComBSTR catalog;
    CComPtr<IDispatch> feed;
    atl::check(feed_.ToolsFeed()->ConfirmCatalogOthers(&catalog));
    atl::check(feed_.ToolsFeed()->ConfirmFeedOtherArticles(&feed));
    othersConfirmed_ = true;
  }
  return kOtherArticlesFeed;
}

// Only a catalog directly under the root is reused: a same-named folder deeper in the tree is
// someone's own and stays apart.
std::u16string CImportForeignTools::TagCatalog(const std::u16string& tag) {
  const std::u16string name = vltbase::CatalogNameFrom(tag);
  auto it = tagCatalogs_.find(name);
  if (it != tagCatalogs_.end()) return it->second;
  std::u16string id;
  CComVariant found =
      feed_.ToolsCatalog(u"CatalogByName", {CComVariant(kCollectionPluginGuid), CComVariant(0L), CComVariant(name.c_str())});
  if (found.vt == VT_DISPATCH && found.pdispVal) {
    CComPtr<IEntityset> set = AsEntityset(found);
    for (set->MoveFirst(); !AtEnd(set) && id.empty(); set->MoveNext())
      if (vlt::iequals(GetText(set, u"CatalogIdParent"), kRootCatalog)) id = GetText(set, u"CatalogId");
  }
  if (id.empty()) {
    CComPtr<IEntityset> c = AsEntityset(
        feed_.ToolsCatalog(u"CatalogNew", {CComVariant(kCollectionPluginGuid), CComVariant(0L), CComVariant(kRootCatalog)}));
    Put(c, u"CatalogName", name);
    id = Text(feed_.ToolsCatalog(u"CatalogUpdate", {Disp(c)}));
  }
  tagCatalogs_[name] = id;
  return id;
}

void CImportForeignTools::RequireCollection() {
  Db data(feed_.ToolsData());
  CComVariant n = data.Scalar(u"select count(*) from VLT_PluginEntity where PluginGuid=" + SqlGuid(kCollectionPluginGuid) +
                                  u" and EntityIndex=0",
                              CComVariant(0L));
  if (vltbase::VariantToLong(n, 0) == 0)
    throw atl::com_error(E_NOINTERFACE,
                         u"Tagged articles are kept as collection items, and the collection plug-in is not installed.");
}

std::u16string CImportForeignTools::NewCollectionItem(const std::u16string& title, const std::u16string& author,
                                                      const std::u16string& source, const std::u16string& link,
                                                      const std::u16string& content) {
  CComPtr<IEntityset> item =
      AsEntityset(feed_.ToolsCatalog(u"ItemNew", {CComVariant(kCollectionPluginGuid), CComVariant(0L), Missing()}));
  Put(item, u"ItemTitle", title);
  Put(item, u"Author", author);
  Put(item, u"Source", source);
  Put(item, u"Link", WebLink(link));
  Put(item, u"Content", content);
  return Text(feed_.ToolsCatalog(u"ItemUpdate", {Disp(item), Missing()}));
}

void CImportForeignTools::AppendFlagged(const std::u16string& feedId, const std::u16string& title,
                                        const std::u16string& link, double date, const std::u16string& author,
                                        const std::u16string& content) {
  CComPtr<IEntityset> article = NewEntityset();
  Put(article, u"title", title);
  Put(article, u"flag", CComVariant(1L));
  Put(article, u"link", WebLink(link));
  Put(article, u"feedId", feedId);
  Put(article, u"lastWriteTime", CComVariant(date));
  Put(article, u"author", author);
  Put(article, u"content", content);
  Put(article, u"__ForceUpdate", CComVariant(true));
  // As the reader's own merge: an article that cannot be appended is passed over.
  if (FAILED(feed_.ToolsFeed()->AppendArticle(article))) SetErrorInfo(0, nullptr);
}

std::u16string CImportForeignTools::SubscribedFeed(const std::u16string& url) {
  if (WebAddress(url).empty()) return {};
  CComPtr<IDispatch> found;
  atl::check(feed_.ToolsFeed()->GetFeedByURL(CComBSTR(url.c_str()), &found));
  if (!found) return {};
  CComPtr<IEntityset> set = AsEntityset(found.p);
  if (RecordCount(set) < 1) return {};
  atl::check(set->MoveFirst());
  CComVariant id = Get(set, u"ItemId", Missing()), text;
  atl::check(VariantChangeType(&text, &id, 0, VT_BSTR));
  return Text(text);
}

CComPtr<IDispatch> CImportForeignTools::OpenDatabase(const std::u16string& path) {
  CComPtr<IDispatch> reader;
  if (FAILED(reader.CoCreateInstance(u"VeltraneGeneral2.SQLite")) || !reader)
    throw atl::com_error(E_FAIL, u"The SQLite reader is not installed.");
  vltbase::InvokeMemberByName(reader, u"Open", {CComVariant(path.c_str())}, vltbase::kInvokeMethod);
  return reader;
}

CComPtr<IEntityset> CImportForeignTools::Query(IDispatch* reader, const char16_t* sql) {
  return AsEntityset(vltbase::InvokeMemberByName(reader, u"Exec", {CComVariant(sql)}, vltbase::kInvokeMethod));
}

CComPtr<IEntityset> CImportForeignTools::Query(IDispatch* reader, const char16_t* sql, const std::u16string& value) {
  return AsEntityset(
      vltbase::InvokeMemberByName(reader, u"ExecBound", {CComVariant(sql), CComVariant(value.c_str())}, vltbase::kInvokeMethod));
}

CComPtr<IEntityset> CImportForeignTools::Query(IDispatch* reader, const char16_t* sql, const std::vector<CComVariant>& values) {
  CComVariant array;
  atl::check(vltbase::MakeVariantArray(values.data(), values.size(), &array));
  return AsEntityset(vltbase::InvokeMemberByName(reader, u"ExecBound", {CComVariant(sql), array}, vltbase::kInvokeMethod));
}


// ---- FeedDemon: its subscription list and the two databases beside it

CComVariant CImportTools_FeedDemon::Run() {
  fileName_ = options_ ? GetText(options_, u"filename") : std::u16string();
  WriteBakLog(1, u"catalogView/importOPML");
  size_t slash = fileName_.find_last_of(u"/\\");
  // A bare name would read the databases of whatever folder the agent runs in.
  if (fileName_.empty() || slash == std::u16string::npos)
    throw atl::com_error(E_INVALIDARG, u"FeedDemon's subscription list is named with its folder, which holds feeds.fdb and tags.fdb.");
  std::u16string folder = fileName_.substr(0, slash + 1);
  feeds_ = OpenDatabase(folder + u"feeds.fdb");
  tags_ = OpenDatabase(folder + u"tags.fdb");
  LoadSubscriptions();

  CComPtr<IEntityset> tags = Query(tags_, u"select tag_name,fd_postid,fd_feedid from tbl_tags");
  CComPtr<IEntityset> flagged = Query(feeds_, (std::u16string(kPostColumns) + u" where flagged>0").c_str());
  LONG tagRows = RecordCount(tags), flaggedRows = RecordCount(flagged);
  if (tagRows > 0) RequireCollection();
  for (tags->MoveFirst(); !AtEnd(tags); tags->MoveNext()) TagCatalog(GetText(tags, u"tag_name"));
  atl::check(tags->MoveFirst());
  SetRange(tagRows + flaggedRows, 1);

  // The tagged posts are read together, a few hundred ids to a query, not one query per tag row.
  struct Post {
    std::u16string title, author, link, description;
  };
  std::map<std::u16string, Post> posts;
  {
    std::vector<CComVariant> wanted;
    std::set<std::u16string> seen;
    for (atl::check(tags->MoveFirst()); !AtEnd(tags); atl::check(tags->MoveNext())) {
      std::u16string id = GetText(tags, u"fd_postid");
      if (seen.insert(id).second) wanted.emplace_back(id.c_str());
    }
    constexpr size_t kIdsPerQuery = 500;
    for (size_t at = 0; at < wanted.size(); at += kIdsPerQuery) {
      size_t n = std::min(kIdsPerQuery, wanted.size() - at);
      std::u16string sql = std::u16string(kPostColumns) + u" where fd_postid in (?";
      for (size_t i = 1; i < n; ++i) sql += u",?";
      sql += u")";
      CComPtr<IEntityset> found = Query(feeds_, sql.c_str(), std::vector<CComVariant>(wanted.begin() + at, wanted.begin() + at + n));
      for (atl::check(found->MoveFirst()); !AtEnd(found); atl::check(found->MoveNext()))
        posts.emplace(GetText(found, u"fd_postid"), Post{GetText(found, u"title"), GetText(found, u"author"), GetText(found, u"link"),
                                                        GetText(found, u"description")});
    }
  }
  for (atl::check(tags->MoveFirst()); !AtEnd(tags); atl::check(tags->MoveNext())) {
    std::u16string tag = GetText(tags, u"tag_name"), postId = GetText(tags, u"fd_postid"), feedId = GetText(tags, u"fd_feedid");
    auto post = posts.find(postId);
    StepBegin(post != posts.end() ? post->second.title : std::u16string());
    if (post != posts.end()) {
      const Post& p = post->second;
      auto it = items_.find(postId);
      if (it == items_.end()) it = items_.emplace(postId, NewCollectionItem(p.title, p.author, FeedTitle(feedId), p.link, p.description)).first;
      feed_.ToolsCatalog(u"AttachItemToCatalogs", {CComVariant(it->second.c_str()), CComVariant(TagCatalog(tag).c_str()), Missing()});
    }
    StepEnd();
  }

  for (flagged->MoveFirst(); !AtEnd(flagged); atl::check(flagged->MoveNext())) {
    std::u16string title = GetText(flagged, u"title");
    StepBegin(title);
    AppendFlagged(TargetFeed(GetText(flagged, u"fd_feedid")), title, GetText(flagged, u"link"),
                  ToDouble(GetText(flagged, u"dt_pub")), GetText(flagged, u"author"), GetText(flagged, u"description"));
    StepEnd();
  }
  vltbase::InvokeMemberByName(feeds_, u"Close", {}, vltbase::kInvokeMethod);
  vltbase::InvokeMemberByName(tags_, u"Close", {}, vltbase::kInvokeMethod);
  document_ = msxml::Document();
  return Missing();
}

// The subscriptions by FeedDemon's feed id, read once: ids are compared here, never written into
// an XPath.
void CImportTools_FeedDemon::LoadSubscriptions() {
  std::string bytes = ReadBoundedFile(fileName_, kMaxForeignListBytes, u"FeedDemon's subscription list");
  document_ = msxml::Document();
  if (!document_.load_bytes(bytes))
    throw atl::com_error(E_INVALIDARG, u"FeedDemon's subscription list cannot be read: " + Describe(document_) + u".");
  msxml::Node root = document_.document_element();
  if (!root || root.name() != u"opml") throw atl::com_error(E_INVALIDARG, u"FeedDemon's subscription list is not an OPML document.");
  for (const msxml::Node& outline : root.select(u"body//outline")) {
    auto id = outline.attribute(u"fd:feedId");
    if (!id || subscriptions_.count(*id)) continue;
    subscriptions_[*id] = {outline.attribute(u"text").value_or(u""), FeedAddress(outline.attribute(u"xmlUrl").value_or(u""))};
  }
}

std::u16string CImportTools_FeedDemon::FeedTitle(const std::u16string& fdFeedId) {
  auto it = subscriptions_.find(fdFeedId);
  return it == subscriptions_.end() ? std::u16string() : it->second.title;
}

std::u16string CImportTools_FeedDemon::TargetFeed(const std::u16string& fdFeedId) {
  auto known = targets_.find(fdFeedId);
  if (known != targets_.end()) return known->second;
  std::u16string target;
  auto it = subscriptions_.find(fdFeedId);
  if (it != subscriptions_.end()) target = SubscribedFeed(it->second.url);
  if (target.empty()) target = OtherArticlesFeed();
  targets_[fdFeedId] = target;
  return target;
}

// ---- GreatNews: one database

CComVariant CImportTools_GreatNews::Run() {
  fileName_ = options_ ? GetText(options_, u"filename") : std::u16string();
  WriteBakLog(1, u"catalogView/importOPML");
  if (fileName_.empty()) throw atl::com_error(E_INVALIDARG, u"The GreatNews database to import is not named.");
  reader_ = OpenDatabase(fileName_);
  CComPtr<IEntityset> tags = Query(reader_, u"select tag_id,tag_name from tag_info");
  CComPtr<IEntityset> rows = Query(
      reader_,
      u"select a.tag_id,a.news_id,b.feed_id,b.url,b.title,b.author,b.published,c.name as feedname from item_tag a,news_item b,"
      u"feed c where a.news_id=b.news_id and b.feed_id=c.feed_id");
  if (RecordCount(rows) > 0) RequireCollection();
  for (tags->MoveFirst(); !AtEnd(tags); tags->MoveNext())
    catalogs_[ToLong(GetText(tags, u"tag_id"))] = TagCatalog(GetText(tags, u"tag_name"));
  SetRange(RecordCount(rows), 1);
  for (rows->MoveFirst(); !AtEnd(rows); atl::check(rows->MoveNext())) {
    LONG tagId = ToLong(GetText(rows, u"tag_id")), newsId = ToLong(GetText(rows, u"news_id"));
    std::u16string title = GetText(rows, u"title");
    StepBegin(title);
    auto catalog = catalogs_.find(tagId);
    if (catalog != catalogs_.end()) {
      auto it = items_.find(newsId);
      if (it == items_.end())
        it = items_.emplace(newsId, NewCollectionItem(title, GetText(rows, u"author"), GetText(rows, u"feedname"),
                                                      GetText(rows, u"url"), u""))
                 .first;
      feed_.ToolsCatalog(u"AttachItemToCatalogs", {CComVariant(it->second.c_str()), CComVariant(catalog->second.c_str()), Missing()});
    }
    StepEnd();
  }
  vltbase::InvokeMemberByName(reader_, u"Close", {}, vltbase::kInvokeMethod);
  reader_.Release();
  return Missing();
}

// ---- Google Reader: what the page fetched from the service

CComVariant CImportTools_GoogleReader::Run() {
  CComPtr<IEntityset> source = AsEntityset(options_ ? Get(options_, u"filename", Missing()) : Missing());
  fileName_ = GetText(source, u"filename");
  std::u16string friends = GetText(source, u"friends");
  CComVariant flagged = Get(source, u"flagged", Missing());
  WriteBakLog(1, u"catalogView/importOPML");
  if (friends.size() > kMaxForeignListBytes)
    throw atl::com_error(E_INVALIDARG, u"The list of followed people is larger than the limit of " +
                                           vlt::from_utf8(std::to_string(kMaxForeignListBytes >> 20)) + u" MB.");
  document_ = msxml::Document();
  if (!document_.load_xml(friends))
    throw atl::com_error(E_INVALIDARG, u"The list of followed people cannot be read: " + Describe(document_) + u".");
  msxml::Node list = document_.select_single(u"object/list[@name=\"friends\"]");
  if (!list) throw atl::com_error(E_POINTER, u"The list of followed people holds no friends list.");
  CComPtr<IDispatch> starred = flagged.vt == VT_DISPATCH ? CComPtr<IDispatch>(flagged.pdispVal) : CComPtr<IDispatch>();
  if (!starred) throw atl::com_error(E_POINTER, u"The starred items are missing.");
  CComVariant items = vltbase::GetPropertyByName(starred, u"items");
  if (items.vt != VT_DISPATCH || !items.pdispVal) throw atl::com_error(E_POINTER, u"The starred items hold no list of items.");
  LONG n = vltbase::VariantToLong(vltbase::GetPropertyByName(items.pdispVal, u"length"), 0);
  if (n < 0) n = 0;
  SetRange(n + static_cast<LONG>(list.children().size()), 1);
  FollowedPeople(list);
  // The new feeds are kept even when the starred items fail or are cancelled.
  atl::check(feed_.ToolsData()->CommitTrans());
  LONG level = 0;
  atl::check(feed_.ToolsData()->BeginTrans(&level));
  atl::check(feed_.ToolsFeed()->RefreshAllFeeds(CComVariant(kRootCatalog)));
  StarredItems(items.pdispVal, n);
  return Missing();
}

void CImportTools_GoogleReader::FollowedPeople(const msxml::Node& list) {
  CComBSTR shared;
  atl::check(feed_.ToolsFeed()->ConfirmCatalogSharedItems(&shared));
  std::u16string prefix = feed_.ToolsText(u"importfeeds.htm/sharedItems");
  std::u16string format = feed_.ToolsText(u"importfeeds.htm/sharedByFormat");
  CComPtr<IDispatch> strings;
  atl::check(strings.CoCreateInstance(u"VeltraneCore.AjaxString"));
  for (msxml::Node person = list.first_child(); person; person = person.next_sibling()) {
    std::u16string url, title;
    if (person.type() == msxml::NodeType::Element) {
      if (msxml::Node stream = person.select_single(u"string[@name=\"stream\"]")) {
        std::u16string id = stream.text();
        if (!id.empty()) url = kSharedStreamPrefix + StreamPath(id);
      }
      if (msxml::Node name = person.select_single(u"string[@name=\"displayName\"]"))
        title = Text(vltbase::InvokeMemberByName(strings, u"Format", {CComVariant(format.c_str()), CComVariant(name.text().c_str())},
                                                 vltbase::kInvokeMethod));
    }
    StepBegin(prefix + u": " + title);
    AddSharedFeed(url, title);
    StepEnd();
  }
}

void CImportTools_GoogleReader::AddSharedFeed(const std::u16string& url, const std::u16string& title) {
  if (url.empty() || !SubscribedFeed(url).empty()) return;
  CComPtr<IEntityset> feed = AsEntityset(feed_.ToolsCatalog(u"ItemNew", {CComVariant(kFeedPluginGuid), CComVariant(0L), Missing()}));
  Put(feed, u"ItemTitle", title);
  Put(feed, u"FeedType", CComVariant(0L));
  Put(feed, u"URL", url);
  Put(feed, u"FormMode", CComVariant(1L));
  std::u16string id = Text(feed_.ToolsCatalog(u"ItemUpdate", {Disp(feed), Missing()}));
  feed_.ToolsCatalog(u"MoveItemToCatalogs", {CComVariant(id.c_str()), CComVariant(kSharedItemsCatalog), Missing()});
}

void CImportTools_GoogleReader::StarredItems(IDispatch* items, LONG count) {
  CComPtr<ITools> tools = NewTools();
  for (LONG i = 0; i < count; ++i) {
    std::u16string index = vlt::from_utf8(std::to_string(i));
    CComPtr<IDispatch> item = ObjectProperty(items, index.c_str());
    std::u16string stream;
    if (CComPtr<IDispatch> origin = ObjectProperty(item, u"origin")) {
      stream = TextProperty(origin, u"streamId");
      stream = stream.size() > 5 ? stream.substr(5) : std::u16string();  // drops "feed/"
    }
    std::u16string title = TextProperty(item, u"title"), content, link;
    if (CComPtr<IDispatch> summary = ObjectProperty(item, u"summary")) content = TextProperty(summary, u"content");
    if (CComPtr<IDispatch> alternate = ObjectProperty(item, u"alternate"))
      if (CComPtr<IDispatch> first = ObjectProperty(alternate, u"0")) link = TextProperty(first, u"href");
    std::u16string author = TextProperty(item, u"author");
    CComVariant updated = PropertyOf(item, u"updated"), date;
    atl::check(tools->ParseUnixTime(vltbase::VariantToLong(updated, 0), &date));
    CComVariant when;
    atl::check(VariantChangeType(&when, &date, 0, VT_R8));
    StepBegin(title);
    AppendFlagged(TargetFeed(stream), title, link, when.dblVal, author, content);
    StepEnd();
  }
}

std::u16string CImportTools_GoogleReader::TargetFeed(const std::u16string& stream) {
  auto known = targets_.find(stream);
  if (known != targets_.end()) return known->second;
  std::u16string target = stream.empty() ? std::u16string() : SubscribedFeed(stream);
  if (target.empty()) target = OtherArticlesFeed();
  targets_[stream] = target;
  return target;
}

}  // namespace vlt::feed
