// The refresh service in the real agent: the agent runs it as its autorun item, it starts with
// each data file the agent opens and stops with it (aborting its downloads), and a requested
// refresh downloads the feed from a server on 127.0.0.1 and hands it to the merge.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../../platform/inet/tests/test_server.h"
#include "ado/database.h"
#include "atl/object.h"
#include "atl/ptr.h"
#include "com/com.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "testsupport/pump.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "../../../vltbase/testsupport/page_client.h"

namespace {

using vltbase::InvokeMemberByName;
constexpr CLSID kAgent = "92976EB9-84C8-4C81-9600-224433DF9CB6"_guid;
constexpr char16_t kFeedGuid[] = u"{00000000-0000-0000-0002-000000000006}";
constexpr char16_t kNews[] = u"{5A1C0D3E-7B2F-4C6A-9E8D-0F1A2B3C4D01}";
constexpr char16_t kEndless[] = u"{5A1C0D3E-7B2F-4C6A-9E8D-0F1A2B3C4D02}";

const char kRss[] =
    "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Local news</title><link>http://news.example/</link>"
    "<item><title>One</title><link>http://news.example/1</link><description>first</description></item>"
    "<item><title>Two</title><link>http://news.example/2</link><description>second</description></item>"
    "</channel></rss>";

// A processor statistics file that reads fully busy: each time a reader has read it, it is
// replaced by one 100 jiffies busier (whole, by a rename), and the reads are counted.
class BusyStat {
 public:
  explicit BusyStat(std::string dir) : dir_(std::move(dir)) {
    Write();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, dir_.c_str(), IN_CLOSE_NOWRITE);
    thread_ = std::thread([this] { Run(); });
  }
  ~BusyStat() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool watching() const { return fd_ >= 0; }
  int reads() const { return reads_; }

 private:
  void Write() {
    busy_ += 100;
    std::string tmp = dir_ + "/stat.new";
    std::ofstream(tmp, std::ios::trunc) << "cpu  " << busy_ << " 0 0 100 0 0 0 0\n";
    std::rename(tmp.c_str(), (dir_ + "/stat").c_str());
  }
  void Run() {
    alignas(inotify_event) char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + at);
        if (e->len && std::string(e->name) == "stat") {
          ++reads_;
          Write();
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }
  std::string dir_;
  std::uint64_t busy_ = 100;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> reads_{0};
  std::thread thread_;
};

class FeedService : public ::testing::Test, protected vlt::test::PageClient {
 protected:
  FeedService() : PageClient(u"FeedServiceTest") {}
  void SetUp() override {
    home = vlt::test::home();
    setenv("HOME", home.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-bus").c_str(), 1);
    // A statistics file that never moves: the load sampler fails, so one download runs at a time
    // whatever this machine's load is.
    std::ofstream(home + "/stat") << "cpu  100 0 0 100 0 0 0 0\n";
    setenv("VELTRANE_PROC_STAT", (home + "/stat").c_str(), 1);
    setenv("VELTRANE_FEED_LOCAL", "1", 1);  // the test server is on 127.0.0.1
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(vlt::test::install_agent({"libvltmsxml.so", "libvltjscript.so", "libVeltraneCore.so", "libVeltraneGeneral2.so",
                                        "libVeltraneServer.so", "libVeltraneAdmin.so", "libVeltraneBehaviors.so",
                                        "libVeltraneSystem.so", "libVeltraneGeneral.so"}),
              "");
    ASSERT_EQ(vlt::test::register_shipped_plugins(), S_OK);
    NewPage();
    ASSERT_TRUE(client);
    file = home + "/feeds.vlt";
    vlt::ado::create_file(file, u"", false);
  }
  void TearDown() override {
    DropPage();
    CComPtr<IDispatch> agent;
    // A killed agent is not started again only to be told to quit.
    if (!agentKilled && SUCCEEDED(CoCreateInstance(kAgent, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&agent))))
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, agent, u"Quit", {CComVariant(true)});
    vlt::ado::pool_flush();
    // The agent leaves once told to quit; one that was activated but never attached stays (it
    // quits on a detach), so whatever of this test's home still runs is ended here.
    for (int i = 0; i < 100; ++i) {
      pid_t left = AgentPid();
      if (!left) break;
      if (i == 60) kill(left, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    CoUninitialize();
  }

  // The agent opens its default data file when it starts: that one is closed first.
  bool OpenData() {
    CComPtr<IDispatch> dm = Object(client, u"DataManager");
    if (vltbase::VariantToBool(vltbase::GetPropertyByName(dm, u"Opened"))) CloseData();
    CComVariant ok;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &ok, dm, u"Open",
                                               {CComVariant(vlt::from_utf8(file).c_str()), CComVariant(u""), CComVariant(false)});
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr << " " << ErrorText();
    bool opened = vltbase::VariantToBool(vltbase::GetPropertyByName(dm, u"Opened"));
    NewPage();  // after a data file opens, a page made before it is stale
    return opened;
  }
  static std::string ErrorText() {
    CComPtr<IErrorInfo> e;
    if (GetErrorInfo(0, &e) != S_OK || !e) return {};
    CComBSTR d;
    e->GetDescription(&d);
    return d ? vlt::to_utf8(std::u16string(d, d.Length())) : "";
  }
  bool CloseData() {
    CComVariant ok;
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &ok, Object(client, u"DataManager"), u"Close",
                                            {CComVariant(true)}),
              S_OK);
    return vltbase::VariantToBool(ok);
  }
  // What the feed object publishes for "Refresh now".
  void PublishRefresh(const char16_t* feedId) {
    CComPtr<IDispatch> params;
    ASSERT_EQ(params.CoCreateInstance(u"VeltraneCore.Entityset"), S_OK);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, params, u"AddNew");
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, params, u"Item",
                                  {CComVariant(u"type"), vltbase::MissingVariant(), CComVariant(u"refreshFeed")});
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, params, u"Item",
                                  {CComVariant(u"feedId"), vltbase::MissingVariant(), CComVariant(feedId)});
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, Object(client, u"Event"), u"Publish",
                                            {CComVariant(u"VeltraneGeneral2.EventClassSimple"), CComVariant(params),
                                             CComVariant(u"FeedParserService"), vltbase::MissingVariant()}),
              S_OK);
  }
  // The agent hears of an opened file on its own thread: the request is repeated until the
  // service answers it (a queued feed is never queued twice).
  template <class P>
  bool RefreshUntil(const char16_t* feedId, P done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      PublishRefresh(feedId);
      for (int i = 0; i < 20 && !done(); ++i) vlt::test::PumpFor(5);
    }
    return true;
  }
  template <class P>
  static bool WaitFor(P done) { return vlt::test::PumpUntil(done, 30000, 5); }
  // Read while the agent has the file closed (it holds the file while it has it open).
  long Count(const std::u16string& sql) {
    try {
      auto c = vlt::ado::Connection::open(file, u"");
      auto rs = c->open_recordset(sql, {});
      long n = rs->eof() ? -1 : static_cast<long>(rs->value(0).i);
      rs->close();
      c->close();
      vlt::ado::pool_flush(file);  // let go of the file: the agent holds it at its next open
      return n;
    } catch (const atl::com_error& e) {
      ADD_FAILURE() << vlt::to_utf8(sql) << ": " << vlt::to_utf8(e.Description());
      return -2;
    }
  }
  long AgentCount(const std::u16string& sql) {
    CComVariant r;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, Object(client, u"DataRead"),
                                               u"ExecuteScalar", {CComVariant(sql.c_str())});
    EXPECT_EQ(hr, S_OK) << ErrorText();
    return vltbase::VariantToLong(r, -1);
  }
  void AddFeed(const char16_t* id, const std::u16string& url) {
    auto c = vlt::ado::Connection::open(file, u"");
    std::u16string i = id;
    c->execute(u"insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,IsHidden) values ('" + i + u"','" +
               kFeedGuid + u"',0,'',false)");
    c->execute(u"insert into VLT_Feed (ItemId,URL,FeedType,MaxItemCount,UpdateInterval,UnreadCount) values ('" + i +
               u"','" + url + u"',0,0,0,0)");
    c->close();
    vlt::ado::pool_flush(file);
  }

  // The agent of this test's home, found by its program and its VELTRANE_HOME; 0 when none runs.
  pid_t AgentPid() const {
    pid_t found = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    while (dirent* e = readdir(proc)) {
      pid_t pid = static_cast<pid_t>(atoi(e->d_name));
      if (pid <= 0) continue;
      std::string dir = std::string("/proc/") + e->d_name;
      char exe[4096] = {};
      ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
      if (n <= 0 || std::string(exe, n).find("VeltraneAgent") == std::string::npos) continue;
      std::ifstream env(dir + "/environ");
      std::stringstream all;
      all << env.rdbuf();
      std::string text = all.str(), want = "VELTRANE_HOME=" + home;
      for (size_t at = 0; at < text.size(); at = text.find('\0', at) + 1) {
        if (text.compare(at, text.find('\0', at) - at, want) == 0) found = pid;
        if (text.find('\0', at) == std::string::npos) break;
      }
    }
    closedir(proc);
    return found;
  }

  // The processor time a process has used so far.
  static double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) user = std::stoull(field);
      if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  std::string home, file;
  bool agentKilled = false;
  vlt::test::HttpServer server;
};

TEST_F(FeedService, RunsWhileADataFileIsOpenAndRefreshesARequestedFeedFromALocalServer) {
  server.set_document("/news.xml", "text/xml", kRss);
  // A new file: the agent's schema check runs the feed plug-in's steps.
  ASSERT_TRUE(OpenData());
  ASSERT_TRUE(CloseData());
  EXPECT_EQ(Count(u"select FileVersion from VLT_PluginVersion where PluginGuid='{00000000-0000-0000-0002-000000000006}'"),
            10);
  // Step 7's system catalog and feed, named in the current language.
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog where CatalogName='*Comments'"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_Item where ItemTitle='*My posted comments'"), 1);
  AddFeed(kNews, server.url("/news.xml"));
  AddFeed(kEndless, server.url("/endless"));

  ASSERT_TRUE(OpenData());
  ASSERT_TRUE(RefreshUntil(kNews, [&] { return server.count("/news.xml") >= 1; }));
  for (auto& r : server.requests())
    if (r.path == "/news.xml") {
      EXPECT_EQ(r.header("If-Modified-Since"), "Sat, 01 Jan 2000 00:00:00 GMT");
    }

  // Closing the data file stops the service, which aborts the download still running.
  ASSERT_TRUE(RefreshUntil(kEndless, [&] { return server.streaming() == 1; }));
  ASSERT_TRUE(CloseData());
  EXPECT_TRUE(WaitFor([&] { return server.streaming() == 0; }));

  // The next file gets a service of its own.
  int before = server.count("/news.xml");
  ASSERT_TRUE(OpenData());
  EXPECT_TRUE(RefreshUntil(kNews, [&] { return server.count("/news.xml") > before; }));
  ASSERT_TRUE(CloseData());
}

// The refresh service hands each download to the merge through the shell tools' call_a.
TEST_F(FeedService, ARequestedRefreshIsMergedIntoTheOpenDataFile) {
  server.set_document("/news.xml", "text/xml", kRss);
  ASSERT_TRUE(OpenData());
  ASSERT_TRUE(CloseData());
  AddFeed(kNews, server.url("/news.xml"));
  ASSERT_TRUE(OpenData());
  ASSERT_TRUE(RefreshUntil(kNews, [&] { return server.count("/news.xml") >= 1; }));
  // Read through the agent, which holds the file.
  EXPECT_TRUE(WaitFor([&] {
    return AgentCount(u"select count(*) from VLT_Feed_Item where FeedId='" + std::u16string(kNews) + u"'") == 2;
  }));
  ASSERT_TRUE(CloseData());
  EXPECT_EQ(Count(u"select count(*) from VLT_Feed where ItemId='" + std::u16string(kNews) +
                  u"' and FeedTitle='Local news' and LastParsingTime>0"),
            1);
}

// A merge is one transaction: the agent killed while it stores a large download leaves the feed
// as it was before the merge or as it is after it, never with part of the articles.
TEST_F(FeedService, AnAgentKilledDuringAMergeLeavesTheFeedBeforeOrAfterIt) {
  constexpr int kArticles = 1000;
  std::string big = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Big</title><link>http://big.example/</link>";
  for (int i = 0; i < kArticles; ++i)
    big += "<item><title>Article " + std::to_string(i) + "</title><link>http://big.example/" + std::to_string(i) +
           "</link><description>Text of article " + std::to_string(i) + "</description></item>";
  big += "</channel></rss>";
  server.set_document("/big.xml", "text/xml", big);
  ASSERT_TRUE(OpenData());
  ASSERT_TRUE(CloseData());
  AddFeed(kNews, server.url("/big.xml"));
  ASSERT_TRUE(OpenData());
  ASSERT_TRUE(RefreshUntil(kNews, [&] { return server.count("/big.xml") >= 1; }));
  // The merge runs once the download is handed over: the agent is killed after it has worked on
  // it for a while (a sanitised build stores a thousand articles in many seconds).
  pid_t agent = AgentPid();
  ASSERT_GT(agent, 0);
  double start = CpuSeconds(agent);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (CpuSeconds(agent) < start + 1.5 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(kill(agent, SIGKILL), 0);
  agentKilled = true;
  for (int i = 0; i < 500 && kill(agent, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  DropPage();
  const std::u16string feed = kNews;
  long articles = Count(u"select count(*) from VLT_Feed_Item where FeedId='" + feed + u"'");
  long items = Count(u"select count(*) from VLT_Item where ItemId in (select ItemId from VLT_Feed_Item where FeedId='" +
                     feed + u"')");
  long parsed = Count(u"select count(*) from VLT_Feed where ItemId='" + feed + u"' and LastParsingTime>0");
  EXPECT_TRUE(articles == 0 || articles == kArticles) << articles << " of " << kArticles << " articles stored";
  EXPECT_EQ(items, articles);
  EXPECT_EQ(parsed, articles ? 1 : 0);
  if (articles == kArticles) {
    EXPECT_EQ(Count(u"select UnreadCount from VLT_Feed where ItemId='" + feed + u"'"), kArticles);
  }
}

// On a busy processor the timed refreshes wait; a refresh the person asked for downloads at once.
TEST_F(FeedService, ARequestedRefreshDownloadsOnABusyProcessor) {
  BusyStat stat(home);
  ASSERT_TRUE(stat.watching());
  server.set_document("/news.xml", "text/xml", kRss);
  ASSERT_TRUE(OpenData());
  ASSERT_TRUE(CloseData());
  AddFeed(kNews, server.url("/news.xml"));
  ASSERT_TRUE(OpenData());
  // The service reads the file when it is made, when it starts and at every tick: after five
  // reads it has seen the busy load.
  int before = stat.reads();
  ASSERT_TRUE(WaitFor([&] { return stat.reads() >= before + 5; }));
  EXPECT_EQ(server.count("/news.xml"), 0);
  ASSERT_TRUE(RefreshUntil(kNews, [&] { return server.count("/news.xml") >= 1; }));
  ASSERT_TRUE(CloseData());
}

}  // namespace
