// The refresh service on the manual clock against a real HTTP server on 127.0.0.1: its timers,
// the load throttle, the queue, downloads with their time-out and size limit, and Stop.
#include <chrono>
#include <fstream>
#include <thread>

#include "../../../platform/inet/tests/test_server.h"
#include "feed_support.h"
#include "testsupport/pump.h"
#include "inet/wininet.h"
#include "refresh.h"
#include "win32/clock.h"
#include "win32/message.h"

using vlt::feed::DueFeed;
using vlt::feed::ParserService;
using vlt::feed::RefreshKind;

namespace {

// The data file's side of the service: the feed items the catalog query answers and the
// documents handed to the merge. (The catalog service lives in another plug-in.)
class FakeSite : public vlt::feed::RefreshSite {
 public:
  std::vector<DueFeed> feeds;
  std::vector<std::u16string> conditions;
  std::vector<std::pair<std::u16string, std::optional<std::string>>> delivered;
  std::vector<std::u16string> errors;  // of each delivery, in order
  std::vector<std::u16string> bases;   // the document's base of each delivery, in order
  vlt::feed::RefreshOptions options;

  std::vector<DueFeed> QueryFeeds(const std::u16string& condition, bool) override {
    conditions.push_back(condition);
    std::vector<DueFeed> out;
    for (auto& f : feeds)
      if (condition.find(u"a.ItemId=") == std::u16string::npos || condition.find(f.feedId) != std::u16string::npos)
        out.push_back(f);
    return out;
  }
  void Deliver(const std::u16string& feedId, vlt::feed::FeedDownload download) override {
    delivered.emplace_back(feedId, std::move(download.document));
    errors.push_back(download.error);
    bases.push_back(download.url);
  }
  vlt::feed::RefreshOptions ReadOptions() override { return options; }
};

class RefreshService : public ::testing::Test {
 protected:
  void SetUp() override {
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue, for its timers
    vlt::win32::use_manual_clock();
    vlt::inet::set_connected_state(INTERNET_CONNECTION_LAN, true);
    statPath = vlt::test::home() + "/stat";
    SetLoad(0);
  }
  void TearDown() override {
    service.reset();
    vlt::inet::clear_connected_state();
    vlt::win32::use_system_clock();
  }
  // The test server is on 127.0.0.1: local addresses are allowed unless a test says otherwise.
  void Make(bool localAddresses = true) {
    service = std::make_unique<ParserService>(site, statPath);
    service->SetLocalAddressesAllowed(localAddresses);
    service->Start();
  }
  // The summed processor line moves on by 100 jiffies at this load.
  void SetLoad(int percent) {
    busy += percent, idle += 100 - percent;
    std::ofstream(statPath, std::ios::trunc) << "cpu  " << busy << " 0 0 " << idle << " 0 0 0 0\n";
  }
  // Seconds on the manual clock, one tick at a time, at the given load.
  void Seconds(int n, int load = 0) {
    for (int i = 0; i < n; ++i) {
      SetLoad(load);
      vlt::win32::advance_clock(1000);
      vlt::test::PumpMessages();
    }
  }
  // Download completions come from the transfer threads: wait for them in real time.
  template <class P>
  bool WaitFor(P done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      vlt::test::PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  DueFeed Feed(int n, const std::string& path) {
    char id[64];
    snprintf(id, sizeof id, "{00000000-0000-0000-0000-0000000000%02d}", n);
    DueFeed f;
    f.feedId = vlt::from_utf8(id);
    f.url = server.url(path);
    f.title = u"feed";
    return f;
  }

  vlt::test::HttpServer server;
  FakeSite site;
  std::unique_ptr<ParserService> service;
  std::string statPath;
  std::uint64_t busy = 0, idle = 0;
};

TEST(RefreshCondition, EachKindSelectsByItsTimesAndIdsMustBeGuids) {
  const std::u16string base = u"(FeedType=0 or FeedType=1) and URL<>''";
  const std::u16string parsing =
      u"iif(UpdateInterval>0,datediff('n',lastParsingTime,now)>UpdateInterval,datediff('n',lastParsingTime,now)>120)";
  const std::u16string download =
      u"iif(UpdateInterval>0,datediff('n',lastDownloadTime,now)>UpdateInterval,datediff('n',lastDownloadTime,now)>120)";
  const std::u16string id = u"{60234FB1-CFBE-4c79-80B3-026215BF8FBC}", canonical = vlt::to_upper(id);
  struct Case {
    RefreshKind kind;
    std::u16string feed, catalog, want;
  } cases[] = {
      {RefreshKind::Scheduled, u"", u"", parsing + u" and " + download + u" and " + base},
      {RefreshKind::Reconnected, u"", u"", parsing + u" and " + base},
      {RefreshKind::Requested, u"", u"", base},
      {RefreshKind::Requested, id, u"", u"a.ItemId='" + canonical + u"' and " + base},
      {RefreshKind::Requested, u"", id, u"h.CatalogIdParent='" + canonical + u"' and " + base},
      // A GUID without its braces is written in the braced form.
      {RefreshKind::Requested, id.substr(1, 36), u"", u"a.ItemId='" + canonical + u"' and " + base},
  };
  for (const Case& c : cases) EXPECT_EQ(vlt::feed::DueFeedCondition(c.kind, c.feed, c.catalog, 120), c.want);
  for (const char16_t* bad : {u"x' or 1=1 or 'x", u"{60234FB1-CFBE-4c79-80B3-026215BF8FBC}'", u"{60234FB1-CFBE-4c79-80B3-026215BF8FB}"}) {
    EXPECT_THROW(vlt::feed::DueFeedCondition(RefreshKind::Requested, bad, u"", 120), atl::com_error);
    EXPECT_THROW(vlt::feed::DueFeedCondition(RefreshKind::Requested, u"", bad, 120), atl::com_error);
  }
}

TEST_F(RefreshService, FirstRunAfterSixteenSecondsThenEveryFiveMinutes) {
  Make();
  Seconds(15);
  EXPECT_TRUE(site.conditions.empty());
  Seconds(1);
  ASSERT_EQ(site.conditions.size(), 1u);
  EXPECT_NE(site.conditions[0].find(u"lastDownloadTime"), std::u16string::npos) << "a Scheduled refresh";
  Seconds(283);
  EXPECT_EQ(site.conditions.size(), 1u);
  Seconds(1);
  EXPECT_EQ(site.conditions.size(), 2u) << "the poll runs 300 s after the start";
  Seconds(300);
  EXPECT_EQ(site.conditions.size(), 3u);

  // Without automatic updates the timers queue nothing, a request still does.
  site.options.autoUpdateFeeds = false;
  service->OnEvent(u"optionsChanged", u"", u"");
  Seconds(300);
  EXPECT_EQ(site.conditions.size(), 3u);
  service->OnEvent(u"refreshAllFeeds", u"", u"");
  EXPECT_EQ(site.conditions.size(), 4u);
}

TEST_F(RefreshService, LoadSetsHowManyDownloadsRunAndRequestsJumpTheQueueOnce) {
  for (int n = 1; n <= 4; ++n) site.feeds.push_back(Feed(n, "/slow?ms=600000"));
  Make();
  Seconds(1, 60);
  EXPECT_EQ(service->MaxConcurrent(), 0);
  Seconds(15, 60);  // the first run queues every feed
  Seconds(3, 60);
  EXPECT_EQ(service->InFlight(), 0u) << "at 60 % no timed refresh starts";
  ASSERT_EQ(service->QueuedFeeds().size(), 4u);

  // A requested feed goes to the head, once, however often it is asked for, and starts even at
  // 60 %: one download at a time.
  service->OnEvent(u"refreshFeed", site.feeds[2].feedId, u"");
  service->OnEvent(u"refreshFeed", site.feeds[2].feedId, u"");
  auto order = service->QueuedFeeds();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], site.feeds[2].feedId);
  EXPECT_EQ(order[1], site.feeds[0].feedId);
  EXPECT_EQ(service->InFlight(), 1u);

  Seconds(1, 15);
  EXPECT_EQ(service->MaxConcurrent(), 2);
  EXPECT_EQ(service->InFlight(), 2u) << "at 15 % two downloads run";
  Seconds(2, 15);
  EXPECT_EQ(service->InFlight(), 2u);
  ASSERT_TRUE(WaitFor([&] { return server.count("/slow?ms=600000") == 2; }));

  // Closing the data file aborts the running requests and drops the queue; nothing is merged.
  service->Stop();
  EXPECT_EQ(service->InFlight(), 0u);
  EXPECT_TRUE(service->QueuedFeeds().empty());
  Seconds(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  vlt::test::PumpMessages();
  EXPECT_TRUE(site.delivered.empty());
}

// The load holds back the timed refreshes; what a person asks for downloads on a busy machine
// too, one feed at a time.
TEST_F(RefreshService, ABusyProcessorHoldsBackTimedRefreshesNotRequestedOnes) {
  enum Trigger { Timed, RefreshFeed, RefreshAll, TimedThenAsked };
  struct Case {
    const char* name;
    int load;
    Trigger trigger;
    bool downloads;
  } cases[] = {
      {"idle, timed", 0, Timed, true},
      {"busy, timed", 60, Timed, false},
      {"idle, refresh a feed", 0, RefreshFeed, true},
      {"busy, refresh a feed", 60, RefreshFeed, true},
      {"busy, refresh all feeds", 60, RefreshAll, true},
      {"busy, timed and then asked for", 60, TimedThenAsked, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/feed" + std::to_string(++n);
    server.set_document(path, "application/rss+xml", "<rss><channel><title>t</title></channel></rss>");
    site.feeds = {Feed(n, path)};
    site.delivered.clear();
    Make();
    Seconds(1, c.load);
    if (c.trigger == Timed || c.trigger == TimedThenAsked) Seconds(15, c.load);
    if (c.trigger == TimedThenAsked) {
      Seconds(2, c.load);
      ASSERT_EQ(service->InFlight(), 0u);
    }
    if (c.trigger == RefreshFeed || c.trigger == TimedThenAsked) service->OnEvent(u"refreshFeed", site.feeds[0].feedId, u"");
    if (c.trigger == RefreshAll) service->OnEvent(u"refreshAllFeeds", u"", u"");
    if (c.downloads) {
      ASSERT_TRUE(WaitFor([&] { return site.delivered.size() == 1; }));
      EXPECT_TRUE(site.delivered[0].second.has_value());
      EXPECT_TRUE(service->QueuedFeeds().empty());
    } else {
      Seconds(3, c.load);
      EXPECT_EQ(service->InFlight(), 0u);
      EXPECT_EQ(service->QueuedFeeds().size(), 1u) << "it waits in the queue";
      EXPECT_EQ(server.count(path), 0);
    }
  }

  // Asked for on a busy machine, many feeds download one at a time, and the next starts as one ends.
  site.feeds = {Feed(10, "/slow?ms=600000"), Feed(11, "/xml")};
  site.delivered.clear();
  Make();
  Seconds(1, 60);
  service->OnEvent(u"refreshAllFeeds", u"", u"");
  Seconds(2, 60);
  EXPECT_EQ(service->InFlight(), 1u);
  Seconds(static_cast<int>(ParserService::kDownloadTimeoutMs / 1000), 60);
  ASSERT_TRUE(WaitFor([&] { return site.delivered.size() == 2; }));
  EXPECT_EQ(site.delivered[0].first, site.feeds[0].feedId) << "cut off by its time-out";
  EXPECT_TRUE(site.delivered[1].second.has_value());
}

TEST_F(RefreshService, FinishedDownloadsReachTheMergeAndOfflineDropsTheQueue) {
  site.feeds = {Feed(1, "/xml"), Feed(2, "/status/404")};
  DueFeed local = Feed(3, "/xml");
  local.feedType = 2;  // a local system feed is never downloaded
  site.feeds.push_back(local);
  Make();
  Seconds(16);
  ASSERT_TRUE(WaitFor([&] { return site.delivered.size() == 2; }));
  std::map<std::u16string, std::optional<std::string>> got(site.delivered.begin(), site.delivered.end());
  ASSERT_TRUE(got[site.feeds[0].feedId].has_value());
  EXPECT_NE(got[site.feeds[0].feedId]->find("<root>"), std::string::npos);
  EXPECT_FALSE(got[site.feeds[1].feedId].has_value()) << "a 404 only stamps the download time";
  // With the status line's own text ("404 Status" from the test server).
  for (size_t i = 0; i < site.delivered.size(); ++i)
    EXPECT_EQ(site.errors[i].rfind(u"The server answered 404", 0) == 0, site.delivered[i].first == site.feeds[1].feedId);
  EXPECT_EQ(got.count(local.feedId), 0u);
  for (auto& r : server.requests()) EXPECT_EQ(r.header("If-Modified-Since"), "Sat, 01 Jan 2000 00:00:00 GMT");

  // Offline: the next dispatch drops what is queued (the poll's jobs, held back at 60 %).
  Seconds(1, 60);
  Seconds(283, 60);
  EXPECT_EQ(service->InFlight(), 0u);
  EXPECT_EQ(service->QueuedFeeds().size(), 2u);
  vlt::inet::set_connected_state(INTERNET_CONNECTION_OFFLINE, true);
  Seconds(1, 0);
  EXPECT_TRUE(service->QueuedFeeds().empty());
  service->OnEvent(u"refreshFeed", site.feeds[0].feedId, u"");
  EXPECT_TRUE(service->QueuedFeeds().empty()) << "no request is queued while offline";
}

// A document's base is where the answer says it is (Content-Location, resolved against the
// address asked), else the address it came from; a location that is no web address is no base.
TEST_F(RefreshService, TheAnswersContentLocationIsTheDocumentsBase) {
  struct Case {
    const char* path;
    std::string headers;
    std::u16string base;
  } cases[] = {
      {"/moved/feed", "Content-Location: /feeds/real.xml\r\n", server.url("/feeds/real.xml")},
      {"/rel/feed", "Content-Location: rss2.xml\r\n", server.url("/rel/rss2.xml")},
      {"/abs/feed", "content-location: http://mirror.example/a/b.xml\r\n", u"http://mirror.example/a/b.xml"},
      {"/bad/feed", "Content-Location: javascript:alert(1)\r\n", server.url("/bad/feed")},
      {"/plain/feed", "", server.url("/plain/feed")},
  };
  int n = 0;
  for (const Case& c : cases) {
    server.set_document(c.path, "application/rss+xml", "<rss><channel><item><link>x</link></item></channel></rss>", c.headers);
    site.feeds.push_back(Feed(++n, c.path));
  }
  Make();
  Seconds(16);
  ASSERT_TRUE(WaitFor([&] { return site.delivered.size() == std::size(cases); }));
  for (size_t i = 0; i < site.delivered.size(); ++i) {
    size_t k = 0;
    while (site.feeds[k].feedId != site.delivered[i].first) ++k;
    EXPECT_EQ(site.bases[i], cases[k].base) << cases[k].path;
  }
}

TEST_F(RefreshService, ServersThatNeverAnswerOrNeverStopAreCutOff) {
  site.feeds = {Feed(1, "/slow?ms=600000")};
  Make();
  Seconds(16);
  ASSERT_EQ(service->InFlight(), 1u);
  ASSERT_TRUE(WaitFor([&] { return server.count("/slow?ms=600000") == 1; }));
  Seconds(static_cast<int>(ParserService::kDownloadTimeoutMs / 1000) - 1);
  EXPECT_EQ(service->InFlight(), 1u);
  Seconds(1);
  EXPECT_EQ(service->InFlight(), 0u) << "cut off by the time-out";
  ASSERT_EQ(site.delivered.size(), 1u);
  EXPECT_FALSE(site.delivered[0].second.has_value());
  EXPECT_EQ(site.errors[0], u"The download took longer than 60 seconds.");

  site.feeds = {Feed(2, "/endless")};
  service->SetDownloadLimits(ParserService::kDownloadTimeoutMs, 64 * 1024);
  service->OnEvent(u"refreshAllFeeds", u"", u"");
  ASSERT_TRUE(WaitFor([&] { return site.delivered.size() == 2; })) << "cut off by the size limit";
  EXPECT_FALSE(site.delivered[1].second.has_value());
  // The merge records why on the feed.
  EXPECT_NE(site.errors[1].find(u"longer than the limit of 65536 bytes"), std::u16string::npos) << vlt::to_utf8(site.errors[1]);
  EXPECT_EQ(service->InFlight(), 0u);
}

// A feed's address and its redirects come from outside: only http and https, and no address of
// this machine or a local network unless local feeds are allowed. Each refusal is said.
TEST_F(RefreshService, FeedsAreReadFromTheWebOnly) {
  const std::u16string root = server.url("/");
  const std::u16string host = root.substr(0, root.size() - 1);
  const std::u16string p = host.substr(host.rfind(u':'));
  struct Case {
    std::u16string url;
    bool localAllowed;
    const char16_t* error;  // part of the delivered error
  } cases[] = {
      {u"file:///etc/passwd", true, u"http or https address only"},
      {u"FILE://localhost/etc/hostname", true, u"http or https address only"},
      {u"vlt://{system}/index.htm", true, u"http or https address only"},
      {u"javascript:alert(1)", true, u"http or https address only"},
      {u"http:/etc/passwd", true, u"http or https address only"},
      {host + u"/xml", false, u"127.0.0.1 is on this machine or a local network"},
      {host + u"/redirect", false, u"127.0.0.1 is on this machine or a local network"},
      {u"http://localhost" + p + u"/xml", false, u"on this machine or a local network"},
      {u"http://[::1]" + p + u"/xml", false, u"on this machine or a local network"},
      {u"http://0x7f000001" + p + u"/xml", false, u"on this machine or a local network"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.url));
    DueFeed f = Feed(++n, "/xml");
    f.url = c.url;
    site.feeds = {f};
    site.delivered.clear();
    site.errors.clear();
    Make(c.localAllowed);
    service->OnEvent(u"refreshFeed", f.feedId, u"");
    ASSERT_TRUE(WaitFor([&] { return site.delivered.size() == 1; }));
    EXPECT_FALSE(site.delivered[0].second.has_value());
    EXPECT_NE(site.errors[0].find(c.error), std::u16string::npos) << vlt::to_utf8(site.errors[0]);
    // A refused local address says how local feeds are allowed; an address refused for its scheme
    // does not.
    EXPECT_EQ(site.errors[0].find(u"VELTRANE_FEED_LOCAL=1") != std::u16string::npos, !c.localAllowed)
        << vlt::to_utf8(site.errors[0]);
    EXPECT_EQ(service->InFlight(), 0u);
  }
  EXPECT_TRUE(server.requests().empty()) << "no refused feed reached the server";
  // Allowed, the same local feed is read.
  DueFeed ok = Feed(20, "/xml");
  site.feeds = {ok};
  site.delivered.clear();
  Make(true);
  service->OnEvent(u"refreshFeed", ok.feedId, u"");
  ASSERT_TRUE(WaitFor([&] { return site.delivered.size() == 1; }));
  EXPECT_TRUE(site.delivered[0].second.has_value());
}

}  // namespace
