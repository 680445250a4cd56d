// The refresh service as the agent's autorun item. CFeedService is told of the agent and of data
// files by the data server's autorun; while a file is open it owns a CParserService, which runs
// the scheduler (ParserService) on the autorun thread and gives it what it stands on through the
// autorun page's object package: the file's feeds (the client context's DataRead), the merge
// (VLTTools.call_a of the feed plug-in's ParseDownloadFeed), the stored options and the
// "FeedParserService" event.
#include "VeltraneCoreSysObj.h"
#include "VeltraneFeed.h"
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "atl/module.h"
#include "autorun_item.h"
#include "com/strings.h"
#include "keyring/keyring.h"
#include "refresh.h"
#include "service.h"
#include "store.h"

namespace vlt::feed {
namespace {

constexpr char16_t kWho[] = u"The refresh service";

CComVariant Bytes(const std::string& s) {
  CComVariant v;
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(s.size()));
  if (!sa) atl::check(E_OUTOFMEMORY);
  void* p = nullptr;
  atl::check(SafeArrayAccessData(sa, &p));
  if (!s.empty()) memcpy(p, s.data(), s.size());
  SafeArrayUnaccessData(sa);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = sa;
  return v;
}

// A member object of a package, page or context; E_POINTER with the member's name when missing.
CComPtr<IDispatch> Need(IDispatch* from, const char16_t* name) { return server::autorun::Member(from, name, kWho); }

}  // namespace

class CParserService final : public atl::Object<CParserService, atl::IDispatchImpl<IParserService>>,
                             public RefreshSite {
 public:
  void FinalRelease() { Stop(); }

  void Start(IDispatch* package) {
    Stop();
    package_ = package;
    client_ = Need(package, u"ClientContext");
    // The system's processor statistics; VELTRANE_PROC_STAT names another file (tests pin the
    // load with it).
    const char* stat = std::getenv("VELTRANE_PROC_STAT");
    engine_ = std::make_unique<ParserService>(*this, stat && *stat ? stat : "/proc/stat");
    // Feeds on this machine or a local network only where VELTRANE_FEED_LOCAL=1 says so (a person
    // who serves feeds locally; the tests' servers on 127.0.0.1).
    const char* local = std::getenv("VELTRANE_FEED_LOCAL");
    engine_->SetLocalAddressesAllowed(local && std::string_view(local) == "1");
    Subscribe();
    engine_->Start();
  }

  void Stop() {
    if (engine_) engine_->Stop();
    while (!walks_.empty()) EndComments(walks_.begin()->second.feedId);
    server::autorun::Unsubscribe(client_, cookie_);
    engine_.reset();
    client_.Release();
    package_.Release();
  }

  ParserService* Engine() { return engine_.get(); }

  // RefreshSite
  std::vector<DueFeed> QueryFeeds(const std::u16string& condition, bool useCatalogRef) override {
    CComPtr<IEntityset> props = Properties({{u"pluginGuid", CComVariant(kFeedPluginGuid)},
                                            {u"entityIndex", CComVariant(0L)},
                                            {u"where", CComVariant(condition.c_str())}});
    // The catalog references join through the catalog items, so both are asked for.
    if (useCatalogRef) Put(props, u"useCatalog", CComVariant(true)), Put(props, u"useCatalogRef", CComVariant(true));
    CComVariant r = vltbase::InvokeMemberByName(Need(client_, u"DataRead"), u"Items", {CComVariant(props.p)},
                                                vltbase::kInvokeMethod);
    std::vector<DueFeed> out;
    CComPtr<IEntityset> items = AsEntityset(r);
    for (; !AtEnd(items); atl::check(items->MoveNext())) {
      DueFeed f;
      f.feedId = GetText(items, u"ItemId");
      f.url = GetText(items, u"URL");
      f.title = GetText(items, u"ItemTitle");
      f.formId = GetText(items, u"FormId");
      f.userName = GetText(items, u"UserName");
      f.feedType = vltbase::VariantToLong(Get(items, u"FeedType", CComVariant(0L)), 0);
      f.maxItemCount = vltbase::VariantToLong(Get(items, u"MaxItemCount", CComVariant(0L)), 0);
      out.push_back(std::move(f));
    }
    return out;
  }

  // The merge gets the document with its address and content type, or why there is none.
  void Deliver(const std::u16string& feedId, FeedDownload download) override {
    if (!download.document && download.error.empty()) return CallMerge(feedId, Missing());
    CComPtr<IEntityset> record = Properties({});
    if (download.document) {
      Put(record, u"Document", Bytes(*download.document));
      Put(record, u"URL", download.url);
      Put(record, u"ContentType", download.contentType);
    } else {
      Put(record, u"Error", download.error);
    }
    CallMerge(feedId, CComVariant(record.p));
  }

  RefreshOptions ReadOptions() override {
    CComPtr<IDispatch> options = Need(client_, u"Options");
    auto read = [&](const char16_t* name, const CComVariant& def) {
      CComVariant v;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, options, u"",
                                               {CComVariant(name), Missing(), def}));
      return v;
    };
    RefreshOptions o;
    o.maxItemCount = vltbase::VariantToLong(read(u"feed.maxItemCount.default", CComVariant(200L)), 200);
    o.updateInterval = vltbase::VariantToLong(read(u"feed.updateInterval.default", CComVariant(120L)), 120);
    o.autoUpdateFeeds = vltbase::VariantToBool(read(u"feed.autoUpdateFeeds", CComVariant(true)), true);
    return o;
  }

  std::optional<std::u16string> FeedPassword(const std::u16string& feedId) override {
    return keyring::lookup(kKeyringKind, feedId);
  }

  bool StartComments(const std::u16string& feedId, const std::u16string& url, const std::u16string& title,
                     const std::u16string& formId, LONG maxItemCount) override {
    CLSID clsid;
    CComPtr<IDispatch> tracker;
    if (FAILED(CLSIDFromProgID(u"VeltraneFeed.TrackComments", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tracker))))
      return false;
    Walk& walk = walks_[Key(feedId)];
    walk = Walk{tracker, feedId, url, title, maxItemCount};
    CComPtr<IEntityset> props = NewEntityset();
    Put(props, u"silent", CComVariant(true));
    Put(props, u"itemLink", url);
    Put(props, u"formId", formId);
    Put(props, u"callback", CComVariant(Delegate(3, reinterpret_cast<void*>(&CParserService::OnTracker),
                                                 CComVariant(feedId.c_str()))));
    vltbase::InvokeMemberByName(tracker, u"initialize", {CComVariant(Need(package_, u"page")), CComVariant(props.p)},
                                vltbase::kInvokeMethod);
    ShowPage(tracker, 1);
    return true;
  }

  void EndComments(const std::u16string& feedId) override {
    auto it = walks_.find(Key(feedId));
    if (it == walks_.end()) return;
    CComPtr<IDispatch> tracker = it->second.tracker;
    walks_.erase(it);
    if (tracker) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, tracker, u"dispose");
  }

 private:
  // One comment feed being walked: its tracker, and the record its pages are collected into.
  struct Walk {
    CComPtr<IDispatch> tracker;
    std::u16string feedId, url, title;
    LONG maxItemCount = 0;
    CComPtr<IEntityset> record, items, info;
    bool finishing = false;
  };

  static std::u16string Key(std::u16string_view id) { return vlt::to_upper(id); }

  CComPtr<IDispatch> Delegate(int arity, void* callback, const CComVariant& context) {
    return server::autorun::MakeDelegate(package_, static_cast<IDispatch*>(this), callback, context, kWho, arity);
  }

  static LONG AdjustPage(IDispatch* tracker, LONG page, bool in) {
    return vltbase::VariantToLong(
        vltbase::InvokeMemberByName(tracker, u"adjustPageIndex", {CComVariant(page), CComVariant(in), CComVariant(u"desc")},
                                    vltbase::kInvokeMethod),
        1);
  }
  static void ShowPage(IDispatch* tracker, LONG page) {
    vltbase::InvokeMemberByName(tracker, u"showPage", {CComVariant(AdjustPage(tracker, page, true))},
                                vltbase::kInvokeMethod);
  }

  static CComVariant NowUtc() {
    CComVariant v;
    atl::check(NewTools()->LocalTimeToUTC(Missing(), &v));
    return v;
  }

  // The tracker's events: "info" (paging), "show" (a page of comments), "error".
  static HRESULT OnTracker(VARIANT type, VARIANT first, VARIANT second, VARIANT feed, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CParserService*>(static_cast<IParserService*>(static_cast<IDispatch*>(instance)));
    std::u16string feedId = vltbase::VariantToString(feed);
    HRESULT hr = atl::guard([&] { self->Tracked(feedId, vltbase::VariantToString(type), first, second); });
    // A failure finishes the job; nothing reaches the merge then.
    if (FAILED(hr)) self->Finish(feedId);
    return hr;
  }

  void Finish(const std::u16string& feedId) {
    auto it = walks_.find(Key(feedId));
    if (it == walks_.end() || it->second.finishing || !engine_) return;
    it->second.finishing = true;
    engine_->FinishComments(feedId);
  }

  void Tracked(const std::u16string& feedId, const std::u16string& type, const VARIANT& first, const VARIANT& second) {
    auto it = walks_.find(Key(feedId));
    if (it == walks_.end() || it->second.finishing) return;
    Walk& walk = it->second;
    if (!walk.record) {
      CComPtr<IEntityset> info = NewEntityset();
      Put(info, u"title", walk.title);
      Put(info, u"link", walk.url);
      Put(info, u"description", u"");
      Put(info, u"lastWriteTime", NowUtc());
      walk.items = NewEntityset();
      walk.record = NewEntityset();
      Put(walk.record, u"FeedEntity", CComVariant(info.p));
      Put(walk.record, u"ItemEntity", CComVariant(walk.items.p));
    }
    if (type == u"info") {
      walk.info = AsEntitysetOrNull(first);
    } else if (type == u"error") {
      Finish(feedId);
      CallMerge(feedId, Missing());
    } else if (type == u"show") {
      CComVariant n;
      LONG page = SUCCEEDED(VariantChangeType(&n, const_cast<VARIANT*>(&first), 0, VT_I4)) ? n.lVal : 1;
      LONG adjusted = AdjustPage(walk.tracker, page, false);
      LONG pageCount = walk.info ? vltbase::VariantToLong(Get(walk.info, u"pageCount", CComVariant(1L)), 1) : 1;
      CComPtr<IEntityset> comments = AsEntityset(second);
      bool more = CollectPage(walk, comments, KnownComments(feedId, comments), adjusted);
      if (more && adjusted < pageCount) {
        ShowPage(walk.tracker, adjusted + 1);
      } else {
        Finish(feedId);
        atl::check(walk.items->MoveFirst());
        CComPtr<IEntityset> record = walk.record;
        CallMerge(feedId, CComVariant(record.p));
      }
    }
  }

  static CComPtr<IEntityset> AsEntitysetOrNull(const VARIANT& v) {
    CComPtr<IEntityset> es;
    if (v.vt == VT_DISPATCH && v.pdispVal) v.pdispVal->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&es));
    return es;
  }

  // The page's comments already stored for this feed: their ItemGuid.
  std::set<std::u16string> KnownComments(const std::u16string& feedId, IEntityset* comments) {
    std::u16string list;
    atl::check(comments->MoveFirst());
    for (; !AtEnd(comments); atl::check(comments->MoveNext())) {
      if (!list.empty()) list += u",";
      list += SqlText(GetText(comments, u"id"));
    }
    std::set<std::u16string> known;
    if (list.empty()) return known;
    CComVariant r = vltbase::InvokeMemberByName(
        Need(client_, u"DataRead"), u"OpenEntityset",
        {CComVariant((u"select ItemId,ItemGuid from VLT_Feed_Item where FeedId=" + SqlGuid(feedId) + u" and ItemGuid in (" +
                      list + u")")
                         .c_str())},
        vltbase::kInvokeMethod);
    if (CComPtr<IEntityset> rows = AsEntitysetOrNull(r))
      for (; !AtEnd(rows); atl::check(rows->MoveNext())) known.insert(GetText(rows, u"ItemGuid"));
    return known;
  }

  // Adds the page's comments to the record; false when no further page is wanted (a comment that
  // is stored already, or the feed's limit, past the first page).
  static bool CollectPage(Walk& walk, IEntityset* comments, const std::set<std::u16string>& known, LONG adjusted) {
    bool firstPage = adjusted < 2;
    IEntityset* items = walk.items;
    atl::check(comments->MoveFirst());
    for (; !AtEnd(comments); atl::check(comments->MoveNext())) {
      std::u16string url = GetText(comments, u"url"), avatar = GetText(comments, u"avatar"),
                     author = GetText(comments, u"author"), id = GetText(comments, u"id"),
                     content = GetText(comments, u"content"), reply = GetText(comments, u"reply");
      CComVariant date;
      if (vltbase::VariantToBool(Get(comments, u"dateValid", CComVariant(true)), true)) {
        // A comment whose date the site does not give (or gives unreadably) takes the time a
        // comment without a date gets: one bad date must not lose the page.
        HRESULT hr = vltbase::InvokeDispatchByName(
            vltbase::kInvokeMethod, false, &date, walk.tracker, u"combineDatetime",
            {Get(comments, u"date", CComVariant(u"")), Get(comments, u"time", CComVariant(u"")),
             Get(comments, u"timediff", CComVariant(0L)), CComVariant(false)});
        if (FAILED(hr) || date.vt == VT_EMPTY || date.vt == VT_NULL || date.vt == VT_ERROR) date.Clear();
      }
      if (date.vt == VT_EMPTY && AtEnd(items)) {
        date = NowUtc();
      } else if (date.vt == VT_EMPTY) {
        CComVariant last = Get(items, u"lastWriteTime", CComVariant(0.0)), r8;
        atl::check(VariantChangeType(&r8, &last, 0, VT_R8));
        date = CComVariant(r8.dblVal - 1.0 / 86400.0);
        date.vt = VT_DATE;
      }
      if (!firstPage && known.count(id)) return false;
      atl::check(items->AddNew());
      Put(items, u"title", walk.title);
      Put(items, u"link", url);
      Put(items, u"itemIcon", avatar.empty() ? std::u16string(u"raw:vlt://images/avatar.jpeg") : u"raw:" + avatar);
      Put(items, u"itemGuid", id);
      Put(items, u"author", author);
      Put(items, u"lastWriteTime", date);
      Put(items, u"comments", u"");
      Put(items, u"commentCount", CComVariant(-1L));
      std::u16string html = PlainTextToHtml(content);
      if (!reply.empty()) html += u"\r\n<div class='feedCommentReply'>" + PlainTextToHtml(reply) + u"</div>";
      Put(items, u"content", html);
      LONG count = 0;
      atl::check(items->get_RecordCount(&count));
      if (!firstPage && count >= walk.maxItemCount) return false;
    }
    return true;
  }

  void CallMerge(const std::u16string& feedId, const CComVariant& what) {
    CComPtr<IDispatch> tools = Need(package_, u"VLTTools");
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools, u"call_a",
                                             {Missing(), CComVariant(kFeedPluginGuid), CComVariant(u"ParseDownloadFeed"),
                                              CComVariant(feedId.c_str()), what}));
  }

  // The "FeedParserService" event through the simple class: a delegate bound to this service at
  // the head of the subscription's parameter list.
  void Subscribe() {
    cookie_ = server::autorun::SubscribeSimpleEvent(
        package_, Delegate(1, reinterpret_cast<void*>(&CParserService::OnEvent), Missing()), u"FeedParserService", kWho);
  }

  static HRESULT OnEvent(VARIANT param, VARIANT, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      auto* self = static_cast<CParserService*>(static_cast<IParserService*>(static_cast<IDispatch*>(instance)));
      if (!self->engine_) return;
      CComPtr<IEntityset> es = AsEntityset(param);
      self->engine_->OnEvent(GetText(es, u"type"), GetText(es, u"feedId"), GetText(es, u"catalogId"));
    });
  }

  CComPtr<IDispatch> package_, client_;
  std::unique_ptr<ParserService> engine_;
  std::map<std::u16string, Walk> walks_;  // by the upper-cased feed id
  LONG cookie_ = 0;
};

CComPtr<IDispatch> StartParserService(IDispatch* package, ParserService** engine) {
  CComPtr<CParserService> s;
  atl::check(atl::CreateInstance(s));
  s->Start(package);
  if (engine) *engine = s->Engine();
  return CComPtr<IDispatch>(static_cast<IDispatch*>(static_cast<IParserService*>(s.p)));
}

void StopParserService(IDispatch* service) {
  if (service) static_cast<CParserService*>(static_cast<IParserService*>(service))->Stop();
}

namespace {

// The refresh service: the agent's autorun item, with a parser service of its own while a data
// file is open.
class CFeedService final
    : public server::autorun::DataItem<CFeedService, CParserService, atl::IDispatchImpl<IFeedService>> {};

}  // namespace
}  // namespace vlt::feed

VLT_OBJECT_ENTRY_AUTO(FeedService, vlt::feed::CFeedService)
VLT_OBJECT_ENTRY_AUTO(ParserService, vlt::feed::CParserService)
