// Comment feeds in the refresh service: a comment tracker walks the article's comment pages, the
// service collects them into the merge's record (plain text made HTML by escaping) and hands it
// to the merge, stopping at a comment it has stored already; and plain text made HTML.
//
// The comment tracker and the shell tools' asynchronous call are not part of this build, so a
// scripted tracker (registered under the tracker's ProgID) and a package recording the merge
// calls stand in for them; the script library's own objects (entity sets, delegates, timers of
// the thread) are the real ones.
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "feed_support.h"
#include "testsupport/pump.h"
#include "atl/module.h"
#include "inet/wininet.h"
#include "refresh.h"
#include "service.h"
#include "vltbase/sql.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "win32/registry.h"

namespace {

using vlt::feed::PlainTextToHtml;

// An object answering named members, and its default member, from a table.
class CNamed : public atl::Object<CNamed, IDispatch> {
 public:
  using Member = std::function<CComVariant(const std::vector<CComVariant>& args)>;
  std::map<std::u16string, Member> members;  // "" is the default member
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    int i = 1;
    for (auto& [k, v] : members) {
      if (vlt::iequals(k, names[0])) return *ids = i, S_OK;
      ++i;
    }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    int i = 1;
    for (auto& [k, v] : members) {
      if ((id == DISPID_VALUE && !k.empty()) || (id != DISPID_VALUE && i++ != id)) continue;
      std::vector<CComVariant> args;
      for (UINT a = p ? p->cArgs : 0; a > 0; --a) args.emplace_back(p->rgvarg[a - 1]);
      CComVariant out = v(args);
      if (r) out.Detach(r);
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

CComVariant Obj(IUnknown* o, VARTYPE vt = VT_DISPATCH) {
  CComVariant v;
  v.vt = vt;
  v.punkVal = o;
  o->AddRef();
  return v;
}

struct Comment {
  std::u16string id, content, reply, avatar, date;  // date: an automation date number, or empty
};

CComPtr<IEntityset> Page(const std::vector<Comment>& comments) {
  CComPtr<IEntityset> es = vlt::feed::NewEntityset();
  for (const Comment& c : comments) {
    es->AddNew();
    vlt::feed::Put(es, u"id", c.id);
    vlt::feed::Put(es, u"url", u"http://blog.example/post#" + c.id);
    vlt::feed::Put(es, u"author", u"author " + c.id);
    vlt::feed::Put(es, u"avatar", c.avatar);
    vlt::feed::Put(es, u"content", c.content);
    vlt::feed::Put(es, u"reply", c.reply);
    vlt::feed::Put(es, u"date", c.date);
    vlt::feed::Put(es, u"dateValid", CComVariant(!c.date.empty()));
  }
  es->MoveFirst();
  return es;
}

// The scripted comment tracker: answers each page it is asked for at once.
struct Script {
  std::vector<std::vector<Comment>> pages;
  bool fail = false;  // answers "error" in place of the first page
  std::vector<std::string> log;
};
Script* g_script = nullptr;

class CTracker final : public atl::Object<CTracker, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    static const char16_t* known[] = {u"initialize", u"adjustPageIndex", u"showPage", u"combineDatetime", u"dispose"};
    for (int i = 0; i < 5; ++i)
      if (vlt::iequals(names[0], known[i])) return *ids = i + 1, S_OK;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    std::vector<CComVariant> a;
    for (UINT i = p ? p->cArgs : 0; i > 0; --i) a.emplace_back(p->rgvarg[i - 1]);
    CComVariant out;
    switch (id) {
      case 1: {  // initialize (page, properties)
        CComQIPtr<IEntityset> props(a.at(1).pdispVal);
        callback_ = vlt::feed::Get(props, u"callback", CComVariant()).pdispVal;
        g_script->log.push_back("initialize " + vlt::to_utf8(vlt::feed::GetText(props, u"itemLink")) +
                                (vltbase::VariantToBool(vlt::feed::Get(props, u"silent", CComVariant(false))) ? " silent" : ""));
        break;
      }
      case 2: out = a.at(0); break;  // the form's page order is the order shown
      case 3: Show(vltbase::VariantToLong(a.at(0), 0)); break;
      case 4: {  // combineDatetime (date, time, hours, as text): the date number moved by the hours
        CComVariant d;
        if (FAILED(VariantChangeType(&d, &a.at(0), 0, VT_R8))) return DISP_E_TYPEMISMATCH;  // as a date that does not read
        out = CComVariant(d.dblVal + vltbase::VariantToLong(a.at(2), 0) / 24.0);
        break;
      }
      case 5:
        g_script->log.push_back("dispose");
        callback_.Release();
        break;
      default: return DISP_E_MEMBERNOTFOUND;
    }
    if (r) out.Detach(r);
    return S_OK;
  }

 private:
  void Show(LONG n) {
    g_script->log.push_back("show " + std::to_string(n));
    if (g_script->fail) return Call({CComVariant(u"error"), vltbase::MissingVariant(), vltbase::MissingVariant()});
    if (n == 1) {
      CComPtr<IEntityset> info = vlt::feed::NewEntityset();
      vlt::feed::Put(info, u"pageCount", CComVariant(static_cast<LONG>(g_script->pages.size())));
      Call({CComVariant(u"info"), Obj(info), vltbase::MissingVariant()});
    }
    Call({CComVariant(u"show"), CComVariant(n), Obj(Page(g_script->pages.at(n - 1)))});
  }
  void Call(std::vector<CComVariant> args) {
    std::reverse(args.begin(), args.end());
    DISPPARAMS dp{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    CComPtr<IDispatch> cb = callback_;
    CComVariant r;
    cb->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
  }
  CComPtr<IDispatch> callback_;
};

constexpr CLSID kTrackerClsid = "6C3E8A51-2D4F-4B7A-9E10-5F6A7B8C9D01"_guid;
constexpr CLSID kCoreAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr char16_t kFeed[] = u"{7D2E4F60-1A3B-4C5D-8E9F-0A1B2C3D4E01}";

class CommentFeeds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    feed_test::RegisterLibraries();
    g_script = &script;
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    vlt::win32::use_manual_clock();
    vlt::inet::set_connected_state(INTERNET_CONNECTION_LAN, true);
    std::string stat = vlt::test::home() + "/stat";
    std::ofstream(stat) << "cpu  100 0 0 100 0 0 0 0\n";
    setenv("VELTRANE_PROC_STAT", stat.c_str(), 1);

    CComPtr<IUnknown> factory;
    atl::CreateClassFactory(&atl::CreateAndQuery<CTracker>, IUnknown::iid, reinterpret_cast<void**>(&factory));
    ASSERT_EQ(CoRegisterClassObject(kTrackerClsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &trackerCookie),
              S_OK);
    LPOLESTR text = nullptr;
    StringFromCLSID(kTrackerClsid, &text);
    vlt::reg::set_string(HKEY_CLASSES_ROOT, u"VeltraneFeed.TrackComments\\CLSID", u"", text);
    CoTaskMemFree(text);

    auto options = atl::make<CNamed>();
    options->members[u""] = [](const std::vector<CComVariant>& a) { return a.at(2); };  // (name, missing, default)
    auto reader = atl::make<CNamed>();
    reader->members[u"Items"] = [](const std::vector<CComVariant>&) {
      CComPtr<IEntityset> es = vlt::feed::NewEntityset();
      es->AddNew();
      vlt::feed::Put(es, u"ItemId", kFeed);
      vlt::feed::Put(es, u"URL", u"http://blog.example/post");
      vlt::feed::Put(es, u"ItemTitle", u"Re: a post");
      vlt::feed::Put(es, u"FeedType", CComVariant(1L));
      vlt::feed::Put(es, u"MaxItemCount", CComVariant(0L));
      es->MoveFirst();
      return Obj(es);
    };
    reader->members[u"OpenEntityset"] = [this](const std::vector<CComVariant>& a) {
      queries.push_back(vltbase::VariantToString(a.at(0)));
      CComPtr<IEntityset> es = vlt::feed::NewEntityset();
      for (const std::u16string& id : stored)
        if (queries.back().find(u"'" + id + u"'") != std::u16string::npos) {
          es->AddNew();
          vlt::feed::Put(es, u"ItemGuid", id);
        }
      es->MoveFirst();
      return Obj(es);
    };
    auto events = atl::make<CNamed>();
    events->members[u"addSubscription"] = [](const std::vector<CComVariant>&) { return CComVariant(7L); };
    events->members[u"deleteSubscription"] = [](const std::vector<CComVariant>&) { return CComVariant(); };
    auto client = atl::make<CNamed>();
    client->members[u"Options"] = [options](const std::vector<CComVariant>&) { return Obj(options); };
    client->members[u"DataRead"] = [reader](const std::vector<CComVariant>&) { return Obj(reader); };
    client->members[u"Event"] = [events](const std::vector<CComVariant>&) { return Obj(events); };
    auto tools = atl::make<CNamed>();
    tools->members[u"call_a"] = [this](const std::vector<CComVariant>& a) {
      merges.push_back(a);
      return CComVariant(1L);
    };
    auto page = atl::make<CNamed>();
    CComPtr<IDispatch> sys;
    ASSERT_EQ(CoCreateInstance(kCoreAjaxSystem, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&sys)),
              S_OK);
    package = atl::make<CNamed>();
    package->members[u"ClientContext"] = [client](const std::vector<CComVariant>&) { return Obj(client); };
    package->members[u"page"] = [page](const std::vector<CComVariant>&) { return Obj(page); };
    package->members[u"VLTTools"] = [tools](const std::vector<CComVariant>&) { return Obj(tools); };
    package->members[u"Sys"] = [sys](const std::vector<CComVariant>&) { return Obj(sys); };
    package->members[u"Sys2"] = [sys](const std::vector<CComVariant>&) { return Obj(sys, VT_UNKNOWN); };
  }
  void TearDown() override {
    if (service) vlt::feed::StopParserService(service);
    service.Release();
    package.Release();
    CoRevokeClassObject(trackerCookie);
    vlt::inet::clear_connected_state();
    vlt::win32::use_system_clock();
    g_script = nullptr;
    CoUninitialize();
  }
  // Refreshes the comment feed now, then lets the zero-delay finish run.
  void Refresh() {
    if (!service) service = vlt::feed::StartParserService(package, &engine);
    engine->OnEvent(u"refreshFeed", kFeed, u"");
    vlt::win32::advance_clock(20);  // a zero-delay timer waits the shortest timer interval
    vlt::test::PumpMessages();
  }
  // The comments of the record handed to the merge, as "id|content|icon|date" lines.
  std::vector<std::u16string> Merged(size_t call) {
    std::vector<std::u16string> out;
    CComQIPtr<IEntityset> record(merges.at(call).at(4).pdispVal);
    if (!record) return out;
    CComQIPtr<IEntityset> items(vlt::feed::Get(record, u"ItemEntity", CComVariant()).pdispVal);
    for (items->MoveFirst(); !vltbase::sql::AtEnd(items); items->MoveNext()) {
      CComVariant d = vlt::feed::Get(items, u"lastWriteTime", CComVariant(0.0)), r8;
      VariantChangeType(&r8, &d, 0, VT_R8);
      out.push_back(vlt::feed::GetText(items, u"itemGuid") + u"|" + vlt::feed::GetText(items, u"content") + u"|" +
                    vlt::feed::GetText(items, u"itemIcon") + u"|" +
                    vlt::from_utf8(std::to_string(static_cast<long long>(r8.dblVal * 86400.0 + 0.5))));
    }
    return out;
  }

  Script script;
  DWORD trackerCookie = 0;
  CComPtr<CNamed> package;
  CComPtr<IDispatch> service;
  vlt::feed::ParserService* engine = nullptr;
  std::vector<std::vector<CComVariant>> merges;
  std::vector<std::u16string> queries, stored;
};

TEST(PlainTextToHtml, EscapesEverythingAndKeepsLinesAndTabs) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"plain", u"plain"},
      {u"one\ntwo", u"one<br />two"},
      {u"a\tb", u"a&nbsp;&nbsp;&nbsp;&nbsp;b"},
      // Text that looks like markup is escaped too, whether or not it closes its elements.
      {u"<b>bold</b>", u"&lt;b&gt;bold&lt;/b&gt;"},
      {u"<img src=x onerror=alert(1)>", u"&lt;img src=x onerror=alert(1)&gt;"},
      {u"\"Tom\" & 'Jerry'", u"&quot;Tom&quot; &amp; &#39;Jerry&#39;"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainTextToHtml(c.in), c.out) << vlt::to_utf8(c.in);
}

TEST_F(CommentFeeds, PagesAreCollectedUntilAStoredCommentAndHandedToTheMerge) {
  // Dates as automation date numbers: day 45000 at 10:00 is 45000.41666...
  script.pages = {{{u"c1", u"first\nline", u"", u"", u"45000.5"}, {u"c2", u"<b>hi</b>", u"thanks", u"http://a/x.png", u""}},
                  {{u"c3", u"third", u"", u"", u"45000.25"}, {u"c4", u"undated", u"", u"", u"yesterday"},
                   {u"c0", u"stored before", u"", u"", u"45000.1"},
                   {u"c9", u"never read", u"", u"", u"45000"}}};
  stored = {u"c0"};
  Refresh();
  EXPECT_EQ(script.log, (std::vector<std::string>{"initialize http://blog.example/post silent", "show 1", "show 2",
                                                  "dispose"}));
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(vltbase::VariantToString(merges[0][1]), u"{00000000-0000-0000-0002-000000000006}");
  EXPECT_EQ(vltbase::VariantToString(merges[0][2]), u"ParseDownloadFeed");
  EXPECT_EQ(vltbase::VariantToString(merges[0][3]), kFeed);
  long long day = 45000LL * 86400;
  EXPECT_EQ(Merged(0), (std::vector<std::u16string>{
                           u"c1|first<br />line|raw:vlt://images/avatar.jpeg|" + vlt::from_utf8(std::to_string(day + 43200)),
                           // No date: one second before the comment above it.
                           u"c2|&lt;b&gt;hi&lt;/b&gt;\r\n<div class='feedCommentReply'>thanks</div>|raw:http://a/x.png|" +
                               vlt::from_utf8(std::to_string(day + 43199)),
                           u"c3|third|raw:vlt://images/avatar.jpeg|" + vlt::from_utf8(std::to_string(day + 21600)),
                           // A date that does not read: as if it had none.
                           u"c4|undated|raw:vlt://images/avatar.jpeg|" + vlt::from_utf8(std::to_string(day + 21599)),
                       }));
  // The stored comments were looked up with the page's ids quoted, under the feed.
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_NE(queries[1].find(u"FeedId='{7D2E4F60-1A3B-4C5D-8E9F-0A1B2C3D4E01}' and ItemGuid in ('c3','c4','c0','c9')"),
            std::u16string::npos)
      << vlt::to_utf8(queries[1]);
  CComQIPtr<IEntityset> record(merges[0][4].pdispVal);
  CComQIPtr<IEntityset> info(vlt::feed::Get(record, u"FeedEntity", CComVariant()).pdispVal);
  EXPECT_EQ(vlt::feed::GetText(info, u"title"), u"Re: a post");
  EXPECT_EQ(vlt::feed::GetText(info, u"link"), u"http://blog.example/post");
  EXPECT_TRUE(engine->QueuedFeeds().empty());
  EXPECT_EQ(engine->InFlight(), 0u);
}

TEST_F(CommentFeeds, AnErrorHandsOnNothingAndAMissingTrackerEndsTheJob) {
  script.fail = true;
  Refresh();
  EXPECT_EQ(script.log, (std::vector<std::string>{"initialize http://blog.example/post silent", "show 1", "dispose"}));
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0][4].vt, VT_ERROR) << "the merge only stamps the download time";
  EXPECT_EQ(engine->InFlight(), 0u);

  // Without a tracker the job ends at once and nothing reaches the merge.
  CoRevokeClassObject(trackerCookie);
  trackerCookie = 0;
  Refresh();
  EXPECT_EQ(merges.size(), 1u);
  EXPECT_TRUE(engine->QueuedFeeds().empty());
  EXPECT_EQ(engine->InFlight(), 0u);
}

}  // namespace
