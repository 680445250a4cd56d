// Reading an article's comments through its comment form: a fixture form script in the forms'
// own engine reads pages of comments from a local comment server; the tracker learns the paging
// from what the pages say, follows forward markers, reports to a local form service once; and
// hostile form scripts are stopped or refused while the next tracker goes on working.
#include <algorithm>
#include <functional>

#include "feed_support.h"
#include "../../../platform/inet/tests/test_server.h"
#include "form_service.h"
#include "jscript/engine.h"
#include "tracker.h"
#include "vltbase/sql.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "form_service_setting.h"

namespace {

using namespace vlt::feed::comments;

// The fixture form: each page is the JSON document at <article>/comments/<n>; a document's
// "next" is the forward marker of its page.
constexpr char16_t kFormScript[] = uR"(
function feed_trackcomments() {}
feed_trackcomments.prototype.parse = function (values, callback) {
  var cache = values._values;
  form.get(values.itemLink + '/comments/' + values.pageIndex, function (status, text) {
    if (status != 200) { callback(null); return; }
    var page = JSON.parse(text);
    if (page.next) {
      if (!cache.__entityCacheNext) cache.__entityCacheNext = {};
      cache.__entityCacheNext[values.pageIndex] = page.next;
    }
    callback({comments: page.comments, totalcount: page.totalcount, pagecount: page.pagecount, pagesize: page.pagesize});
  });
};
feed_trackcomments.prototype.dispose = function () {};
)";

std::u16string FormXml(const std::u16string& attributes = u"") {
  return u"<form><formForComments><trackComments" + attributes + u"/></formForComments></form>";
}

// A page of `count` comments numbered from `first`, with the counts the site tells.
std::string PageJson(int first, int count, const std::string& counts, const std::string& next = "") {
  std::string out = "{" + counts + (counts.empty() ? "" : ",") + (next.empty() ? "" : "\"next\":\"" + next + "\",") + "\"comments\":[";
  for (int i = 0; i < count; ++i)
    out += (i ? "," : "") + std::string("{\"id\":\"c") + std::to_string(first + i) + "\",\"content\":\"comment " +
           std::to_string(first + i) + "\"}";
  return out + "]}";
}

class Tracking : public ::testing::Test, public TrackerSite {
 protected:
  void SetUp() override {
    feed_test::StartCommentsThread();
    forms[u"{F0}"] = FormItem{u"{F0}", u"Fixture form", u"1.0", FormXml(), kFormScript, u""};
    article = server.url("/post");
  }
  void TearDown() override {
    if (tracker) tracker->Dispose();
    tracker.reset();
    feed_test::EndCommentsThread();
  }

  std::optional<FormItem> ReadForm(const std::u16string& id) override {
    auto it = forms.find(id);
    if (it == forms.end()) return std::nullopt;
    return it->second;
  }
  void OnTrackerEvent(const std::u16string& type, const VARIANT& second, const VARIANT& third) override {
    std::u16string e = type;
    if (type == u"info") {
      CComQIPtr<IEntityset> info(second.pdispVal);
      e += u" " + feed_test::Text(info, u"totalCount") + u"/" + feed_test::Text(info, u"pageCount") + u"/" +
           feed_test::Text(info, u"pageSize");
    } else if (type == u"show") {
      CComQIPtr<IEntityset> comments(third.pdispVal);
      LONG n = 0, real = 0;
      comments->get_RecordCount(&n);
      comments->get_RealRecordCount(&real);
      e += u" " + vltbase::VariantToString(second) + u": " + vlt::from_utf8(std::to_string(n)) + u" of " +
           vlt::from_utf8(std::to_string(real)) + u", first " + feed_test::Text(comments, u"id");
    }
    events.push_back(e);
    if (onEvent) onEvent(type);
  }

  void Serve(int page, const std::string& body) {
    server.set_document("/post/comments/" + std::to_string(page), "application/json", body);
  }
  void Track(const std::u16string& formId = u"{F0}", FormScriptLimits limits = {}) {
    tracker = std::make_shared<CommentTracker>(*this, limits);
    tracker->Start(TrackerProperties{true, u"A post", article, formId});
  }
  void RunUntil(const std::function<bool()>& done) { feed_test::RunUntil(done); }
  // Requests of the comment server for the article's pages, in order.
  std::vector<std::string> PagesAsked() {
    std::vector<std::string> out;
    for (auto& r : server.requests())
      if (r.path.rfind("/post/comments/", 0) == 0) out.push_back(r.path.substr(15));
    return out;
  }
  std::vector<vlt::test::SeenRequest> Reports() {
    std::vector<vlt::test::SeenRequest> out;
    for (auto& r : server.requests())
      if (r.path.rfind("/formgallery/FormCheck.aspx", 0) == 0) out.push_back(r);
    return out;
  }
  bool Has(const std::u16string& e) { return std::find(events.begin(), events.end(), e) != events.end(); }

  vlt::test::HttpServer server;
  std::map<std::u16string, FormItem> forms;
  std::u16string article;
  std::shared_ptr<CommentTracker> tracker;
  std::vector<std::u16string> events;
  std::function<void(const std::u16string&)> onEvent;
};

TEST_F(Tracking, TotalAndPageSizeGiveThePagesAndNeighboursAreFetchedAhead) {
  Serve(1, PageJson(1, 20, "\"totalcount\":45,\"pagesize\":20"));
  Serve(2, PageJson(21, 20, ""));
  Serve(3, PageJson(41, 5, ""));
  Track();
  tracker->ShowPage(1);
  RunUntil([&] { return !events.empty(); });
  EXPECT_EQ(events, (std::vector<std::u16string>{u"info 45/3/20", u"show 1: 20 of 45, first c1"}));
  // After page 1 was shown the two pages above it are fetched ahead, nearest first.
  RunUntil([&] { return tracker->Loaded(2) && tracker->Loaded(3); });
  auto asked = PagesAsked();  // 2 and 3 travel at once
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"1", "2", "3"}));
  tracker->ShowPage(3);
  EXPECT_EQ(events.back(), u"show 3: 5 of 45, first c41");
  EXPECT_EQ(PagesAsked().size(), 3u) << "a loaded page is never fetched again";
  // A form service is not configured: nothing was reported anywhere.
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Tracking, APageCountAloneFetchesTheLastPageFirstAndCountsFromIt) {
  Serve(1, PageJson(1, 20, "\"pagecount\":4"));
  Serve(4, PageJson(61, 7, ""));
  Track();
  tracker->ShowPage(-1);  // the last page, before anything is known
  RunUntil([&] { return !events.empty(); });
  // Page 4 was asked for before any other; the pages below it are fetched ahead once it shows.
  auto asked = PagesAsked();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 2), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(events, (std::vector<std::u16string>{u"info 67/4/20", u"show 4: 7 of 67, first c61"}));
  RunUntil([&] { return !tracker->Requested(2) && !tracker->Requested(3); });  // the site has no such pages
  asked = PagesAsked();
  std::sort(asked.begin() + 2, asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"1", "4", "2", "3"}));
  EXPECT_EQ(tracker->AdjustPageIndex(2, false, u"desc"), 3) << "the form pages ascending, the list shows descending";
  EXPECT_EQ(tracker->AdjustPageIndex(-1, false, u"desc"), 1);
}

TEST_F(Tracking, ForwardMarkersAreFollowedOnePageAfterAnother) {
  forms[u"{F0}"].xml = FormXml(u" cacheMode=\"forward\"");
  Serve(1, PageJson(1, 20, "", "p2"));
  Serve(2, PageJson(21, 20, "", "p3"));
  Serve(3, PageJson(41, 3, ""));
  Track();
  tracker->ShowPage(1);
  RunUntil([&] { return !events.empty(); });
  EXPECT_EQ(PagesAsked(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(events, (std::vector<std::u16string>{u"info 43/3/20", u"show 1: 20 of 43, first c1"}));
}

TEST_F(Tracking, TheFormServiceHearsOnceAndOfTheArticleOnlyWhenThePersonAllowedIt) {
  feed_test::SetFormService(server.url("/"));
  struct Case {
    std::string page1;
    DWORD share;
    std::string desp;
    bool article;
  } cases[] = {
      {"", 0, "&Desp=failed:", false},  // no such page: the form failed
      {PageJson(1, 0, ""), 1, "&Desp=succeeded:0%2c1", true},  // no comments at all
  };
  for (const Case& c : cases) {
    if (!c.page1.empty()) Serve(1, c.page1);
    vlt::reg::set_dword(HKEY_CURRENT_USER, kFormsKey, u"ShareArticleAddresses", c.share);
    size_t before = Reports().size();
    article = server.url(c.page1.empty() ? "/missing" : "/post");
    Track();
    tracker->ShowPage(1);
    RunUntil([&] { return tracker->Reported() && Reports().size() > before; });
    // A later page's failure reports nothing more.
    tracker->ShowPage(2);
    RunUntil([&] { return !tracker->Requested(2); });
    auto reports = Reports();
    ASSERT_EQ(reports.size(), before + 1) << c.desp;
    const std::string& path = reports.back().path;
    EXPECT_NE(path.find(c.desp), std::string::npos) << path;
    EXPECT_NE(path.find("FormId=%7bF0%7d"), std::string::npos) << path;
    EXPECT_EQ(path.find("ItemLink=") != std::string::npos, c.article) << path;
    tracker->Dispose();
  }
}

TEST_F(Tracking, HostileFormScriptsAreStoppedOrRefusedAndTheNextFormStillWorks) {
  FormScriptLimits tight;
  tight.timeBudgetMs = 200;
  tight.heapBytes = 8u << 20;
  auto hostile = [](const std::u16string& body) {
    return u"function feed_trackcomments() {}\nfeed_trackcomments.prototype.parse = function (values, callback) {" + body +
           u"};";
  };
  struct Case {
    const char* what;
    std::u16string script;
  } cases[] = {
      {"an endless loop", hostile(u"for (;;) {}")},
      {"a huge allocation", hostile(u"var a = []; for (var i = 0; ; ++i) a[i] = 'x' + i; callback({comments: []});")},
      {"a native object", hostile(u"var sh = new ActiveXObject('WScript.Shell'); callback({comments: [{id: 'x'}]});")},
      {"the system's objects", hostile(u"callback({comments: [{id: typeof window + typeof document + typeof page + "
                                       u"typeof Sys + typeof Tools}]});")},
      {"another host", hostile(u"form.get('http://127.0.0.2:1/x', function () { callback({comments: [{id: 'x'}]}); });")},
      // A redirect is the script's answer, never followed for it (it could lead anywhere).
      {"a redirect", hostile(u"form.get(values.itemLink.replace('/post', '/redirect'), function (status) {"
                             u" callback(status == 302 ? null : {comments: [{id: 'followed'}]}); });")},
  };
  for (const Case& c : cases) {
    events.clear();
    forms[u"{BAD}"] = FormItem{u"{BAD}", u"Hostile", u"1.0", FormXml(), c.script, u""};
    Track(u"{BAD}", tight);
    tracker->ShowPage(1);
    RunUntil([&] { return !events.empty(); });
    if (c.what == std::string("the system's objects"))
      EXPECT_EQ(events.back(), u"show 1: 1 of 1, first undefinedundefinedundefinedundefinedundefined") << c.what;
    else
      EXPECT_EQ(events, (std::vector<std::u16string>{u"error"})) << c.what;
    tracker->Dispose();
  }
  // The good form goes on working after them.
  events.clear();
  Serve(1, PageJson(1, 2, "\"totalcount\":2"));
  Track();
  tracker->ShowPage(1);
  RunUntil([&] { return !events.empty(); });
  EXPECT_EQ(events.back(), u"show 1: 2 of 2, first c1");
}

TEST_F(Tracking, FormsThatCannotLoadFailTheStart) {
  struct Case {
    const char* what;
    FormItem form;
    HRESULT hr;
  } cases[] = {
      {"not XML", FormItem{u"{X}", u"", u"1", u"<form", kFormScript, u""}, E_FAIL},
      {"no comment functions", FormItem{u"{X}", u"", u"1", u"<form/>", kFormScript, u""}, E_POINTER},
      {"a script that does not compile", FormItem{u"{X}", u"", u"1", FormXml(), u"function (", u""}, vlt::jscript::E_SCRIPT_SYNTAX},
      {"a reference not installed", FormItem{u"{X}", u"", u"1", FormXml(u" reference=\"{NONE}\""), kFormScript, u""}, E_FAIL},
  };
  for (const Case& c : cases) {
    forms[u"{X}"] = c.form;
    auto t = std::make_shared<CommentTracker>(*this);
    try {
      t->Start(TrackerProperties{false, u"", article, u"{X}"});
      ADD_FAILURE() << c.what;
    } catch (const atl::com_error& e) {
      EXPECT_EQ(e.Error(), c.hr) << c.what;
    }
  }
  EXPECT_TRUE(PagesAsked().empty());
}

}  // namespace
