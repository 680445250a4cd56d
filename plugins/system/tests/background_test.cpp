// The background checks against a local HTTP server, their timers on the manual clock: the plug-in
// check notice of a burst, the version check (503, then an answer that offers a newer version),
// crash dumps sent in order and deleted, the comment-form versions and their retries, and a site's
// icon found through its home page. The checks' host is a recording stand-in (in the agent it is
// the basic service over its pages' packages); exchanges and timers are the real ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "../../../platform/inet/tests/test_server.h"
#include "background/checks.h"
#include "common/processes.h"
#include "win32/desktop.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "testsupport/pump.h"
#include "vltbase/variant_util.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/ini.h"
#include "win32/message.h"
#include "win32/registry.h"

namespace {

using namespace vlt::system;

struct Host : CheckHost {
  std::vector<Fields> notices, published;
  std::map<LONG, std::pair<std::u16string, std::function<void(const std::u16string&)>>> subs;
  LONG last = 0;
  bool network = true, data = true;
  std::vector<std::pair<std::u16string, std::u16string>> forms;
  std::vector<std::vector<std::u16string>> installs;
  std::function<void(const std::vector<std::u16string>&)> installed;
  int ended = 0;

  std::vector<std::u16string> Texts(const std::u16string& keys) override {
    std::vector<std::u16string> out;
    for (const auto& k : vltbase_split(keys)) out.push_back(k.substr(k.rfind(u'/') + 1) == u"desp" ? u"have %s, offered %s at %s" : k);
    return out;
  }
  static std::vector<std::u16string> vltbase_split(const std::u16string& s) {
    std::vector<std::u16string> out;
    size_t at = 0;
    for (size_t c; (c = s.find(u',', at)) != std::u16string::npos; at = c + 1) out.push_back(s.substr(at, c - at));
    out.push_back(s.substr(at));
    return out;
  }
  void PublishTray(const Fields& f) override { notices.push_back(f); }
  LONG Subscribe(const std::u16string& type, std::function<void(const std::u16string&)> h) override {
    subs[++last] = {type, std::move(h)};
    return last;
  }
  void Unsubscribe(LONG c) override { subs.erase(c); }
  void Publish(const std::u16string& type, const Fields& f) override {
    Fields line = f;
    line.insert(line.begin(), {u"event", type});
    published.push_back(line);
  }
  bool NetworkUp() override { return network; }
  bool DataOpen() override { return data; }
  long long DataFileSize() override { return 1048576; }
  std::u16string DataFileGuidHash() override { return data ? u"{HASH}" : u""; }
  std::u16string InstalledVersion() override { return u"2.0.5"; }
  std::u16string InstallId() override { return u"{ID}"; }
  std::vector<std::pair<std::u16string, std::u16string>> FormVersions() override { return forms; }
  void InstallForms(const std::vector<std::u16string>& ids, std::function<void(const std::vector<std::u16string>&)> done) override {
    installs.push_back(ids);
    installed = std::move(done);
  }
  void EndFormInstall() override { ++ended; }

  void Fire(const std::u16string& type, const std::u16string& arg = {}) {
    auto copy = subs;
    for (auto& [c, s] : copy)
      if (s.first == type) s.second(arg);
  }
};

std::u16string Value(const Fields& f, const char16_t* name) {
  for (auto& [n, v] : f)
    if (n == name) return v;
  return u"<missing>";
}

class Background : public ::testing::Test {
 protected:
  vlt::test::HttpServer server;
  Host host;
  Timers timers;
  Fetcher fetcher{true};  // the server is on this machine
  std::string home = vlt::test::home();
  vlt::test::ScopedTempFolder tmp{home + "/tmp"};

  // Requests of the path, whatever their query.
  int Asked(const std::string& path) const {
    int n = 0;
    for (auto& r : server.requests()) n += r.path.substr(0, r.path.find('?')) == path;
    return n;
  }
  void SetUp() override {
    vlt::win32::use_manual_clock(1000);
  }
  void TearDown() override {
    timers.ClearAll();
    fetcher.CloseAll();
    vlt::win32::use_system_clock();
  }
  // The server's address as a service setting.
  void SetService(const char16_t* name, const std::string& prefix = "") {
    std::u16string base = server.url(prefix.empty() ? "/" : prefix);
    while (!base.empty() && base.back() == u'/') base.pop_back();
    ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane\\Services", name, base), ERROR_SUCCESS);
  }
  void Advance(std::uint64_t ms) {
    vlt::win32::advance_clock(ms);
    vlt::test::PumpMessages();
  }
  // Serves the loop until the exchanges now open have been answered.
  void Settle() {
    while (fetcher.InFlight()) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
      vlt::test::PumpMessages();
    }
  }
};

TEST_F(Background, ABurstOfFailedPluginChecksGivesOneNoticeAfterTheLast) {
  PluginCheckNotice check(host, timers);
  check.Start();
  for (int i = 0; i < 3; ++i) {
    host.Fire(u"checkPluginFailed");
    Advance(500);
  }
  EXPECT_TRUE(host.notices.empty());
  Advance(1499);
  EXPECT_TRUE(host.notices.empty());
  Advance(1);
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(Value(host.notices[0], u"type"), u"2");
  EXPECT_EQ(Value(host.notices[0], u"link"), u"vlt://{system}/plugins.htm");
  EXPECT_EQ(Value(host.notices[0], u"content"), u"have %s, offered %s at %s");
  check.Stop();
  host.Fire(u"checkPluginFailed");
  Advance(5000);
  EXPECT_EQ(host.notices.size(), 1u);
  EXPECT_TRUE(host.subs.empty());
}

TEST_F(Background, TheVersionCheckAsksUntilAnsweredAndTellsOfANewerVersionOnce) {
  {
    UpdateCheck idle(host, timers, fetcher);
    idle.Start();  // no service set
    Advance(120000);
    EXPECT_EQ(fetcher.InFlight(), 0u);
  }
  SetService(u"Update");
  const std::string path = "/veltrane/VeltranePad.asp";
  server.set_answer(path, "503 Service Unavailable", "text/plain", "busy");
  UpdateCheck check(host, timers, fetcher);
  check.Start();
  host.network = false;
  Advance(60000);
  host.network = true;
  host.data = false;
  Advance(60000);
  EXPECT_EQ(Asked(path), 0);  // offline, then no data file
  host.data = true;
  Advance(60000);
  Settle();
  ASSERT_EQ(Asked(path), 1);
  EXPECT_TRUE(host.notices.empty());
  auto seen = server.requests().back();
  EXPECT_EQ(seen.path, path + "?a=2.0.5&b=%7bID%7d&c=%7bHASH%7d&d=1048576");
  server.set_document(path, "text/xml",
                      "<XML_DIZ_INFO><Program_Info><Program_Version>2.1</Program_Version></Program_Info><Web_Info>"
                      "<Application_URLs><Application_Info_URL>https://example.org/new</Application_Info_URL></Application_URLs>"
                      "<Download_URLs><Primary_Download_URL>https://example.org/get</Primary_Download_URL></Download_URLs>"
                      "</Web_Info></XML_DIZ_INFO>");
  Advance(60000);
  Settle();
  ASSERT_EQ(host.notices.size(), 1u);
  EXPECT_EQ(Value(host.notices[0], u"type"), u"1");
  EXPECT_EQ(Value(host.notices[0], u"link"), u"https://example.org/new");
  EXPECT_EQ(Value(host.notices[0], u"content"), u"have 2.0.5, offered 2.1 at https://example.org/get");
  Advance(600000);
  EXPECT_EQ(Asked(path), 2);  // answered: no more asking this run
  EXPECT_EQ(host.notices.size(), 1u);
  check.Stop();
}

TEST_F(Background, CrashDumpsAreSentInOrderAndDeletedOnceAccepted) {
  std::u16string folder = CrashUpload::DumpFolder();
  std::string native = vlt::to_utf8(folder);
  std::ofstream(native + "/a.dmp") << "abc";
  std::ofstream(native + "/b.dmp") << "second dump";
  std::ofstream(native + "/c.dmp") << "third";
  std::ofstream(native + "/0-empty.dmp");  // never sent, and holds back nothing
  mkdir((native + "/sub").c_str(), 0700);
  const std::string path = "/formgallery/MDMP.aspx";
  server.set_document(path, "text/plain", "ok");
  SetService(u"CrashDumps");
  CrashUpload upload(host, timers, fetcher);
  upload.Start();
  Settle();
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  std::string folderEsc = vlt::to_utf8(vltbase::EscapeUrlStringInCodePage(folder, -1));
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "filename=" + folderEsc + "/a.dmp&content=YWJj");
  EXPECT_EQ(seen[1].body, "filename=" + folderEsc + "/b.dmp&content=c2Vjb25kIGR1bXA%3d");
  EXPECT_NE(seen[2].body.find("/c.dmp&"), std::string::npos);
  for (const char* f : {"/a.dmp", "/b.dmp", "/c.dmp"}) EXPECT_FALSE(std::ifstream(native + f).good()) << f;
  EXPECT_TRUE(std::ifstream(native + "/0-empty.dmp").good());
  upload.Stop();
}

TEST_F(Background, FormVersionsAreAskedOnceAndFailedFormsRetried) {
  host.forms = {{u"{F1}", u"3"}, {u"{F2}", u"5"}, {u"{F3}", u"0"}};
  const std::string path = "/formgallery/FormVersion.aspx";
  server.set_document(path, "text/plain", "Result:12,15");
  SetService(u"FormGallery");
  FormVersionCheck check(host, timers, fetcher);
  check.Start();
  Advance(60000);
  Settle();
  ASSERT_EQ(server.count(path), 1);
  EXPECT_EQ(server.requests().back().body, "FormIds=%7bF1%7d%2c%7bF2%7d%2c%7bF3%7d&Versions=3%2c5%2c0");
  ASSERT_EQ(host.installs, (std::vector<std::vector<std::u16string>>{{u"12", u"15"}}));
  host.installed({u"15"});
  Advance(179999);
  EXPECT_EQ(host.installs.size(), 1u);
  Advance(1);
  ASSERT_EQ(host.installs.size(), 2u);
  EXPECT_EQ(host.installs[1], std::vector<std::u16string>{u"15"});
  host.installed({});
  EXPECT_EQ(host.ended, 1);
  Advance(600000);
  EXPECT_EQ(server.count(path), 1);
  check.Stop();
  // A data file without forms asks nothing.
  host.forms.clear();
  FormVersionCheck empty(host, timers, fetcher);
  empty.Start();
  Advance(120000);
  EXPECT_EQ(server.count(path), 1);
  empty.Stop();
}

// The comment forms' own older setting names the gallery while the maker's service is not set.
TEST_F(Background, TheFormVersionsGoToTheOlderFormServiceSettingWithoutAGallery) {
  host.forms = {{u"{F1}", u"3"}};
  const std::string path = "/formgallery/FormVersion.aspx";
  server.set_document(path, "text/plain", "Result:");
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane\\Services", u"FormGallery", u""), ERROR_SUCCESS);
  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane\\Forms", u"ServiceAddress", server.url("/")),
            ERROR_SUCCESS);
  FormVersionCheck check(host, timers, fetcher);
  check.Start();
  Advance(60000);
  Settle();
  EXPECT_EQ(server.count(path), 1);
  check.Stop();
  vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane\\Forms", u"ServiceAddress", u"");
}

TEST_F(Background, ASitesIconIsFoundThroughItsHomePage) {
  // The icons' folder is made by the first answer kept, not by starting.
  std::string folder = home + "/Shortcut Icon";
  std::filesystem::remove_all(folder);
  SiteIcons icons(host, fetcher);
  icons.Start();
  EXPECT_FALSE(std::filesystem::exists(folder));
  std::string hostPort = vlt::to_utf8(server.url("/")).substr(7);
  hostPort.pop_back();
  std::u16string h = vlt::from_utf8(hostPort);
  std::string other = "localhost" + hostPort.substr(hostPort.find(':'));
  std::u16string index = vlt::from_utf8(home + "/Shortcut Icon/shortcuticon.ini");
  auto recorded = [&](const std::u16string& key) {
    char16_t v[512] = {};
    GetPrivateProfileStringW(u"General", key.c_str(), u"", v, 512, index.c_str());
    return std::u16string(v);
  };
  // No favicon, a home page without a link: no icon.
  server.set_document("/", "text/html", "<html><head><link rel='Shortcut Icon' href='/i.ico'/></head></html>");
  host.Fire(u"internetShortcutDownload", vlt::from_utf8(other));
  Settle();
  Settle();
  EXPECT_EQ(recorded(vlt::from_utf8(other)), u"(none)");
  // Then a page whose link names the icon: favicon, home page, the icon.
  std::string ico("\0\0\1\0\1\0", 6);
  ico += std::string(16, '\x10') + "data";
  server.set_document("/", "text/html",
                      "<html><head><title>x</title><link rel=\"Shortcut Icon\" href=\"img/site.ico\" /></head></html>");
  server.set_document("/img/site.ico", "image/x-icon", ico);
  host.Fire(u"internetShortcutDownload", h);
  host.Fire(u"internetShortcutDownload", h);  // asked while its search runs: once
  while (recorded(h).empty()) Settle();
  std::u16string stored = recorded(h);
  ASSERT_NE(stored, u"(none)");
  EXPECT_EQ(server.count("/img/site.ico"), 1);
  EXPECT_EQ(server.count("/favicon.ico"), 2);
  std::ifstream in(vlt::to_utf8(stored), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ico);
  ASSERT_EQ(host.published.size(), 1u);
  EXPECT_EQ(Value(host.published[0], u"event"), u"internetShortcutDownload_complete");
  EXPECT_EQ(Value(host.published[0], u"basicURL"), h);
  EXPECT_EQ(Value(host.published[0], u"dest"), stored);
  // Hosts that are no plain host names are never asked for (they name INI keys and addresses).
  host.Fire(u"internetShortcutDownload", u"a=b\nc");
  EXPECT_EQ(fetcher.InFlight(), 0u);
  icons.Stop();
}

TEST(SiteIconLinks, OnlyASelfClosingLinkWithRelBeforeHrefInDoubleQuotes) {
  struct {
    const char* page;
    const char16_t* link;
  } cases[] = {
      {"<HEAD><LINK REL=\"shortcut icon\" HREF=\"/a.ico\"/></HEAD>", u"/a.ico"},
      {"<head><link rel = \"Shortcut Icon\" type=\"image/x-icon\" href = \"b.ico\" /></head>", u"b.ico"},
      {"<head><link rel=\"Shortcut Icon\" href=\"/a.ico\"></head>", u""},    // not self-closing
      {"<head><link href=\"/a.ico\" rel=\"Shortcut Icon\"/></head>", u""},   // href first
      {"<head><link rel='Shortcut Icon' href='/a.ico'/></head>", u""},       // single quotes
      {"<link rel=\"Shortcut Icon\" href=\"/a.ico\"/>", u""},                  // no head
      {"<head><link rel=\"stylesheet\" href=\"s.css\"/><link rel=\"Shortcut Icon\" href=\"c.ico\"/></head>", u"c.ico"},
  };
  for (auto& c : cases) EXPECT_EQ(SiteIcons::IconLink(c.page), c.link) << c.page;
}

TEST(MakerServices, AddressesComeFromTheSettingsOverHttpsUnlessTheySayOtherwise) {
  struct {
    const char16_t* setting;
    const char16_t* url;
  } cases[] = {{u"", u""},
               {u"updates.example.org", u"https://updates.example.org/p"},
               {u"http://updates.example.org:8080/", u"http://updates.example.org:8080/p"},
               {u"https://u.example.org/base", u"https://u.example.org/base/p"},
               {u"ftp://u.example.org", u""},
               {u"https://u.example.org/?x=1", u""},
               {u"https://u.example.org/ x", u""}};
  for (auto& c : cases) {
    ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane\\Services", u"Update", c.setting), ERROR_SUCCESS);
    EXPECT_EQ(MakerServiceUrl(u"Update", u"/p"), c.url) << vlt::to_utf8(c.setting);
  }
}

TEST(ProcessHelpers, OpeningAFileReportsWhatTheDesktopAnswered) {
  vlt::desktop::clear();
  EXPECT_TRUE(ShellOpenQuoted(u"/home/a person/report \"1\".pdf"));
  vlt::desktop::answer("ShellExecute", 5L);  // access denied
  EXPECT_FALSE(ShellOpenQuoted(u"/x.txt"));
  EXPECT_FALSE(ShellOpenQuoted(u""));
  auto seen = vlt::desktop::requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, "ShellExecute");
  bool whole = false;  // the path as one argument, as it stands
  for (auto& a : seen[0].args) whole = whole || a == u"/home/a person/report \"1\".pdf";
  EXPECT_TRUE(whole);
  EXPECT_EQ(ProcessExeName(getpid()), u"system_background_tests");
  EXPECT_EQ(ProcessExeName(0), u"");
  EXPECT_FALSE(EndProcess(0));
  EXPECT_FALSE(EndProcess(-1));
}

}  // namespace
