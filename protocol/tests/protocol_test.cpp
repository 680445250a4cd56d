// The vlt: handler on a test install: the agent as a real process, a fixture plug-in's folder
// registered with the configuration, the handler loaded by the URL transfers from its
// registration, as any process that opens vlt: addresses loads it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "com/com.h"
#include "com/strings.h"
#include "inet/http.h"
#include "inet/urlmon.h"
#include "msxml/dom.h"
#include "protocol.h"
#include "testsupport/home.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kFixtureGuid[] = u"{6B1F0E27-93C4-4A58-B1D6-0E8A7C35F249}";

std::string Home(const std::string& rel) { return vlt::test::home() + "/" + rel; }

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Folder() { return Home("plugins/fixture"); }

// What an installed system has, plus the fixture plug-in and a theme store that keeps its
// themes in the test's home.
void InstallForTest() {
  ASSERT_EQ(vlt::test::install_agent({"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so", "libVeltraneServer.so",
                                      "libVeltraneAdmin.so", "libVeltraneProtocol.so", "libvltinet.so",
                                      "../protocol/tests/libvlt_protocol_fixture.so"}),
            "");
  Write(Folder() + "/config.xml", "<?xml version=\"1.0\"?>\n<plugin guid=\"" + vlt::to_utf8(kFixtureGuid) +
                                      "\"><info name=\"fixture\" version=\"1.0\" handleData=\"false\"/>"
                                      "<handler progid=\"VltProtocolFixture.Plugin\"/></plugin>\n");
  ASSERT_EQ(vlt::reg::set_string(HKEY_LOCAL_MACHINE, std::u16string(u"SOFTWARE\\Veltrane\\plugins\\") + kFixtureGuid, u"",
                                 vlt::from_utf8(Folder())),
            ERROR_SUCCESS);
  Write(Folder() + "/page.htm", "<html><head><link rel=stylesheet href=style.css></head><body>page</body></html>");
  Write(Folder() + "/style.css", "body { color: red }");
  Write(Folder() + "/sub/data.xml", "<data><item>1</item></data>");
  Write(Folder() + "/images/dot.png", "PNG-BYTES");
}

vlt::inet::Response Get(const std::u16string& url) {
  vlt::inet::Request r;
  r.url = url;
  return vlt::inet::perform(r);
}

class ProtocolTest : public ::testing::Test {
 protected:
  // The reference folders go under the temporary folder: each test has its own.
  vlt::test::ScopedTempFolder tmp{Home("tmp")};
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    InstallForTest();
  }
  void TearDown() override {
    // The agent outlives its last reference when no client attached: it is told to go.
    CComPtr<IDispatch> agent;
    if (SUCCEEDED(CoCreateInstance(vltbase::kAgentClsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid,
                                   reinterpret_cast<void**>(&agent))))
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, agent, u"Quit", {CComVariant(true)});
    CoUninitialize();
  }
};

TEST_F(ProtocolTest, ServesPluginFilesByNameOrGuidToEveryLoader) {
  // Once the process has the handler (as the main program loads it at start), the XML loader
  // reads vlt: through it too.
  ASSERT_EQ(vlt::inet::load_scheme_handler(u"vlt"), S_OK);
  msxml::Document doc;
  ASSERT_TRUE(doc.load(u"vlt://{fixture}/sub/data.xml")) << vlt::to_utf8(doc.parse_error().reason);
  EXPECT_EQ(vlt::to_utf8(doc.document_element().xml()), "<data><item>1</item></data>");
  struct Case {
    std::u16string url;
    const char* body;
    const char16_t* type;
  } cases[] = {
      {u"vlt://{fixture}/page.htm", "<html><head><link rel=stylesheet href=style.css></head><body>page</body></html>",
       u"text/html"},
      {std::u16string(u"vlt://") + kFixtureGuid + u"/style.css", "body { color: red }", u"text/css"},
      {u"VLT://{fixture}/sub/data.xml?x=1#top", "<data><item>1</item></data>", nullptr},
      {u"vlt://{fixture}/images%2Fdot.png", "PNG-BYTES", u"image/png"},
  };
  for (auto& c : cases) {
    auto r = Get(c.url);
    ASSERT_EQ(r.hr, S_OK) << vlt::to_utf8(c.url) << ": " << vlt::to_utf8(r.error);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    if (c.type) {
      EXPECT_EQ(r.contentType, c.type) << vlt::to_utf8(c.url);
    }
    EXPECT_NE(r.rawHeaders.find("Content-Type: "), std::string::npos);
  }
  // The URL moniker's blocking stream takes the same way.
  CComPtr<IStream> stream;
  ASSERT_EQ(URLOpenBlockingStreamW(nullptr, u"vlt://{fixture}/style.css", &stream, 0, nullptr), S_OK);
  char buf[64] = {};
  ULONG got = 0;
  stream->Read(buf, sizeof buf, &got);
  EXPECT_EQ(std::string(buf, got), "body { color: red }");

  // Clear failures: a missing file, a plug-in nobody installed, a name that is no plug-in's.
  auto missing = Get(u"vlt://{fixture}/nothing.htm");
  EXPECT_EQ(missing.hr, INET_E_RESOURCE_NOT_FOUND);
  EXPECT_FALSE(missing.error.empty());
  EXPECT_TRUE(missing.body.empty());
  EXPECT_EQ(Get(u"vlt://{nobody}/page.htm").hr, INET_E_RESOURCE_NOT_FOUND);
  EXPECT_EQ(Get(u"vlt://{00000000-0000-0000-0000-000000000000}/page.htm").hr, INET_E_RESOURCE_NOT_FOUND);
  EXPECT_TRUE(FAILED(Get(u"vlt://{fixture}/").hr));
}

// Every spelling of a way out of the folder is refused, and nothing outside is read.
TEST_F(ProtocolTest, HostilePathsAreRefused) {
  const std::string secret = "SECRET-OUTSIDE";
  Write(Home("plugins/secret.txt"), secret);
  Write(Home("plugins/fixture-other/x.txt"), secret);
  ASSERT_EQ(symlink(Home("plugins/secret.txt").c_str(), (Folder() + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(Home("plugins").c_str(), (Folder() + "/up").c_str()), 0);
  ASSERT_EQ(symlink("../fixture-other", (Folder() + "/sibling").c_str()), 0);
  const char16_t* hostile[] = {
      u"vlt://{fixture}/../secret.txt",
      u"vlt://{fixture}/..%2Fsecret.txt",
      u"vlt://{fixture}/%2e%2e/secret.txt",
      u"vlt://{fixture}/%2E%2E%5Csecret.txt",
      u"vlt://{fixture}/%252e%252e/secret.txt",
      u"vlt://{fixture}/..\\secret.txt",
      u"vlt://{fixture}/sub/../../secret.txt",
      u"vlt://{fixture}/.. /secret.txt",
      u"vlt://{fixture}/.../secret.txt",
      u"vlt://{fixture}/%C0%AE%C0%AE/secret.txt",
      u"vlt://{fixture}/..%00/secret.txt",
      u"vlt://{fixture}/secret.txt%00.htm",
      u"vlt://{fixture}/link.txt",            // a symbolic link to a file outside
      u"vlt://{fixture}/up/secret.txt",       // through a linked folder outside
      u"vlt://{fixture}/sibling/x.txt",       // a relative link to a neighbouring folder
      u"vlt://{fixture}/C:/secret.txt",
      u"vlt://{fixture}/sub",                 // a folder is no file
      u"vlt://{fixture}//etc/passwd",
      u"vlt://{fixture}/%2Fetc%2Fpasswd",
      u"vlt://{fixture}/\\\\server\\share\\x",
      u"vlt://{fixture}/{system}/x.htm",
      u"vlt://{fixture}%2F..%2Fsecret.txt",
      u"vlt://..%2F/secret.txt",
      u"vlt://{fixture/../x}/secret.txt",
  };
  for (const char16_t* url : hostile) {
    auto r = Get(url);
    EXPECT_TRUE(FAILED(r.hr)) << vlt::to_utf8(url);
    EXPECT_EQ(r.body.find(secret), std::string::npos) << vlt::to_utf8(url);
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << vlt::to_utf8(url);
  }
  // A link that stays inside is followed.
  ASSERT_EQ(symlink("style.css", (Folder() + "/alias.css").c_str()), 0);
  EXPECT_EQ(Get(u"vlt://{fixture}/alias.css").body, "body { color: red }");
  // The confinement itself, for the paths the URL parser lets through.
  std::u16string folder = vlt::from_utf8(Folder());
  EXPECT_TRUE(protocol::FileInFolder(folder, u"\\style.css"));
  EXPECT_FALSE(protocol::FileInFolder(folder, u"\\link.txt"));
  EXPECT_FALSE(protocol::FileInFolder(folder, u"\\..\\secret.txt"));
  EXPECT_FALSE(protocol::FileInFolder(folder, u"\\sub\\.\\..\\..\\secret.txt"));
  EXPECT_FALSE(protocol::FileInFolder(folder, u"\\sub"));
  EXPECT_FALSE(protocol::FileInFolder(vlt::from_utf8(Home("plugins/fix")), u"\\ture\\style.css"));
  EXPECT_FALSE(protocol::IsFileInside(vlt::from_utf8(Home("plugins/fixture-other/x.txt")), folder));
  EXPECT_TRUE(protocol::IsFileInside(vlt::from_utf8(Folder() + "/sub/data.xml"), folder));
}

// A file the plug-in lacks comes from the current theme; the theme's folder is asked for once
// until the exact "__changed__" address drops it.
TEST_F(ProtocolTest, ThemeFallbackAndItsCache) {
  Write(Home("theme/default/images/star.gif"), "DEFAULT-STAR");
  Write(Home("theme/dark/images/star.gif"), "DARK-STAR");
  Write(Folder() + "/images/own.gif", "OWN");
  EXPECT_EQ(Get(u"vlt://{fixture}/images/star.gif").body, "DEFAULT-STAR");
  EXPECT_EQ(Get(u"vlt://images/star.gif").body, "DEFAULT-STAR");  // a plain host names the theme
  EXPECT_EQ(Get(u"vlt://{theme}/images/star.gif").body, "DEFAULT-STAR");
  EXPECT_EQ(Get(u"vlt://{fixture}/images/own.gif").body, "OWN");  // the plug-in's own comes first
  EXPECT_EQ(Get(u"vlt://images/../../plugins/fixture/style.css").hr, INET_E_INVALID_URL);

  ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Veltrane", u"Theme", u"dark"), ERROR_SUCCESS);
  EXPECT_EQ(Get(u"vlt://images/star.gif").body, "DEFAULT-STAR");  // cached
  // Only the exact address: another spelling is an ordinary (missing) file of the theme.
  EXPECT_TRUE(FAILED(Get(u"vlt://{00000000-0000-0000-0000-000000000001}/__changed__?x").hr));
  EXPECT_EQ(Get(u"vlt://images/star.gif").body, "DEFAULT-STAR");
  auto changed = Get(protocol::kThemeChangedUrl);
  EXPECT_TRUE(FAILED(changed.hr));
  EXPECT_EQ(Get(u"vlt://images/star.gif").body, "DARK-STAR");
  EXPECT_EQ(Get(u"vlt://{fixture}/images/star.gif").body, "DARK-STAR");
}

// A missing file is named as the address wrote it; a plain host, which names a theme folder, is
// told that plug-in hosts are written in braces.
TEST_F(ProtocolTest, AMissingFileIsNamedAsTheAddressWroteIt) {
  Write(Home("theme/default/images/star.gif"), "DEFAULT-STAR");
  struct Case {
    const char16_t* url;
    const char16_t* error;
  } cases[] = {
      {u"vlt://{fixture}/nothing.htm", u"No file /nothing.htm in the plug-in's folder."},
      {u"vlt://{fixture}/sub/none.xml", u"No file /sub/none.xml in the plug-in's folder."},
      {u"vlt://{theme}/images/none.gif", u"No file /images/none.gif in the theme's folder."},
      {u"vlt://general/x.htm",
       u"No file /general/x.htm in the theme's folder. Plug-in hosts are written in braces: vlt://{general}/x.htm."},
      {u"vlt://fixture/sub/page.htm?x=1",
       u"No file /fixture/sub/page.htm in the theme's folder. Plug-in hosts are written in braces: "
       u"vlt://{fixture}/sub/page.htm."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.url));
    auto r = Get(c.url);
    EXPECT_EQ(r.hr, INET_E_RESOURCE_NOT_FOUND);
    EXPECT_EQ(vlt::to_utf8(r.error), vlt::to_utf8(c.error));
    EXPECT_TRUE(r.body.empty());
  }
}

std::u16string ReferenceFolder() {
  OLECHAR tmp[4096] = {};
  std::string base = vlt::to_utf8(std::u16string(tmp, GetTempPathW(4096, tmp)));
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return vlt::from_utf8(base + "/veltrane-protocol-" + std::to_string(getuid()) + "/") + kFixtureGuid;
}

// .bin requests are answered by the plug-in's published Bin in the agent, whatever loader asks.
TEST_F(ProtocolTest, BinRequestsAreAnsweredByThePluginsBin) {
  // XMLHTTP, as page script asks.
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Msxml2.XMLHTTP", &clsid), S_OK);
  CComPtr<IDispatch> xhr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&xhr)), S_OK);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, xhr, u"open",
                                          {CComVariant(u"GET"), CComVariant(u"vlt://{fixture}/data.bin?x=1"), CComVariant(false)}),
            S_OK);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, xhr, u"send"), S_OK);
  CComVariant status, text, cache;
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &status, xhr, u"status");
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &text, xhr, u"responseText");
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &cache, xhr, u"getResponseHeader", {CComVariant(u"Cache-Control")});
  EXPECT_EQ(vltbase::VariantToLong(status), 200);
  EXPECT_EQ(vltbase::VariantToString(text), u"x=1;url=vlt://{fixture}/data.bin?x=1;ref=" + ReferenceFolder());
  EXPECT_EQ(vltbase::VariantToString(cache), u"private");
  struct stat st {};
  ASSERT_EQ(stat(vlt::to_utf8(ReferenceFolder()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // this user's alone

  // Bytes and text as the content; the type from the answer or the file name.
  auto data = Get(std::u16string(u"vlt://") + kFixtureGuid + u"/DATA.bin?x=%C3%A9&y");
  ASSERT_EQ(data.hr, S_OK) << vlt::to_utf8(data.error);
  EXPECT_EQ(data.body.substr(0, 5), "x=\xC3\xA9;");
  EXPECT_EQ(data.contentType, u"text/plain");
  // A stream made in the agent reaches this process as an object without its stream face (the
  // platform's proxies carry dispatch interfaces): refused with a clear error, not served empty.
  auto stream = Get(u"vlt://{fixture}/stream.bin");
  EXPECT_EQ(stream.hr, E_NOINTERFACE);
  EXPECT_EQ(stream.error, u"The plug-in's X-Content is an object, not a stream.");
  EXPECT_TRUE(stream.body.empty());
  auto text2 = Get(u"vlt://{fixture}/text.bin");
  EXPECT_EQ(text2.body, "<answer>\xC3\xA9</answer>");
  EXPECT_EQ(text2.contentType, u"text/xml");

  // Clear failures: no content, no such method, a name that reaches past Bin.
  EXPECT_EQ(Get(u"vlt://{fixture}/empty.bin").hr, INET_E_DATA_NOT_AVAILABLE);
  EXPECT_TRUE(FAILED(Get(u"vlt://{fixture}/nothing.bin").hr));
  EXPECT_EQ(Get(u"vlt://{fixture}/Bin.Data.bin").hr, INET_E_INVALID_URL);
  EXPECT_EQ(Get(u"vlt://{fixture}/.bin").hr, INET_E_INVALID_URL);
}

// The Bin hears which page asked from the request's Referer; a query cannot name another page.
TEST_F(ProtocolTest, ABinHearsTheAskingPageFromTheRefererAlone) {
  vlt::inet::Request r;
  r.url = u"vlt://{fixture}/data.bin?x=1&Referer=vlt://{general}/start.htm&referer=vlt://{general}/x.htm";
  r.headers.push_back({"Referer", "http://web.example/page.htm"});
  auto asked = vlt::inet::perform(r);
  ASSERT_EQ(asked.hr, S_OK) << vlt::to_utf8(asked.error);
  EXPECT_EQ(vlt::from_utf8(asked.body), u"x=1;url=" + r.url + u";ref=" + ReferenceFolder() + u";referer=http://web.example/page.htm");
  r.headers.clear();
  auto none = vlt::inet::perform(r);
  EXPECT_EQ(vlt::from_utf8(none.body), u"x=1;url=" + r.url + u";ref=" + ReferenceFolder());
}

TEST_F(ProtocolTest, RedirectsAreFollowedWithinThePluginUnlessItTurnedTheTestOff) {
  Write(Home("plugins/outside.txt"), "OUTSIDE");
  struct Case {
    std::u16string url;
    HRESULT hr;
    const char* body;
    const char16_t* finalUrl;
  } cases[] = {
      {u"vlt://{fixture}/redirect.bin?to=style.css", S_OK, "body { color: red }", u"vlt://{fixture}/style.css"},
      {u"vlt://{fixture}/redirect.bin?to=vlt://{fixture}/sub/data.xml", S_OK, "<data><item>1</item></data>", nullptr},
      {std::u16string(u"vlt://{fixture}/redirect.bin?to=vlt://") + kFixtureGuid + u"/style.css", S_OK,
       "body { color: red }", nullptr},
      // The domain test: another plug-in, the web, a local file.
      {u"vlt://{fixture}/redirect.bin?to=vlt://{general}/start.htm", INET_E_SECURITY_PROBLEM, "", nullptr},
      {u"vlt://{fixture}/redirect.bin?to=http://127.0.0.1:9/x", INET_E_SECURITY_PROBLEM, "", nullptr},
      {u"vlt://{fixture}/redirect.bin?to=" + vlt::from_utf8(Home("plugins/outside.txt")), INET_E_SECURITY_PROBLEM, "", nullptr},
      // A relative climb resolves inside the plug-in's address: it stays there.
      {u"vlt://{fixture}/redirect.bin?check=1&to=../outside.txt", INET_E_RESOURCE_NOT_FOUND, "", nullptr},
      // Turned off by the plug-in (a file wrapper's redirect): the target is taken as it is.
      {u"vlt://{fixture}/redirect.bin?check=0&to=" + vlt::from_utf8(Home("plugins/outside.txt")), S_OK, "OUTSIDE", nullptr},
      {u"vlt://{fixture}/redirect.bin", protocol::INET_E_REDIRECT_FAILED, "", nullptr},
      {u"vlt://{fixture}/loop.bin", protocol::INET_E_REDIRECT_FAILED, "", nullptr},  // to itself, without end
  };
  for (auto& c : cases) {
    auto r = Get(c.url);
    EXPECT_EQ(r.hr, c.hr) << vlt::to_utf8(c.url) << ": " << vlt::to_utf8(r.error);
    EXPECT_EQ(r.body, c.body) << vlt::to_utf8(c.url);
    if (c.finalUrl) {
      EXPECT_EQ(r.finalUrl, c.finalUrl);
    }
  }
}

// A "file" answer serves what the plug-in wrote into its reference folder or ships in its own
// folder, nothing else.
TEST_F(ProtocolTest, FileAnswersStayInThePluginsFolders) {
  Write(Home("plugins/secret.txt"), "SECRET");
  auto written = Get(u"vlt://{fixture}/file.bin");
  ASSERT_EQ(written.hr, S_OK) << vlt::to_utf8(written.error);
  EXPECT_EQ(written.body, "WRITTEN");
  EXPECT_EQ(written.contentType, u"text/plain");
  EXPECT_EQ(Get(u"vlt://{fixture}/file.bin?path=" + vlt::from_utf8(Folder() + "/style.css")).body, "body { color: red }");
  const std::string elsewhere[] = {Home("plugins/secret.txt"), Folder() + "/../secret.txt", "/etc/passwd",
                                   vlt::to_utf8(ReferenceFolder()) + "/../secret.txt", ""};
  std::filesystem::create_directories(vlt::to_utf8(ReferenceFolder()));
  ASSERT_EQ(symlink(Home("plugins/secret.txt").c_str(), (vlt::to_utf8(ReferenceFolder()) + "/link.txt").c_str()), 0);
  for (const std::string& path : {elsewhere[0], elsewhere[1], elsewhere[2], elsewhere[3],
                                  vlt::to_utf8(ReferenceFolder()) + "/link.txt", Folder()}) {
    auto r = Get(u"vlt://{fixture}/file.bin?path=" + vlt::from_utf8(path));
    EXPECT_EQ(r.hr, E_ACCESSDENIED) << path;
    EXPECT_TRUE(r.body.empty()) << path;
  }
}

// The folder a Bin may write into is this user's alone: one made beforehand by someone else, or
// a link to elsewhere, is refused before the plug-in is asked.
TEST_F(ProtocolTest, AReferenceFolderNotTheUsersOwnIsRefused) {
  std::string mine = vlt::to_utf8(ReferenceFolder());
  std::string parent = fs::path(mine).parent_path().string();
  for (int variant = 0; variant < 2; ++variant) {
    fs::remove_all(parent);
    if (variant == 0) {
      ASSERT_EQ(mkdir(parent.c_str(), 0777), 0);
      chmod(parent.c_str(), 0777);  // others may write in it
    } else {
      ASSERT_EQ(symlink(Home("plugins").c_str(), parent.c_str()), 0);
    }
    auto r = Get(u"vlt://{fixture}/data.bin?x=1");
    EXPECT_EQ(r.hr, E_ACCESSDENIED) << variant;
    EXPECT_NE(r.error.find(u"is not this user's own"), std::u16string::npos) << vlt::to_utf8(r.error);
  }
  fs::remove(parent);
}

// An agent that stays busy is asked again for a while, then the request fails with its code and
// a message.
TEST_F(ProtocolTest, BusyAnswersAreRetriedWithinLimits) {
  protocol::Handler handler;
  handler.SetBusyLimits({5, 1u << 30});
  vlt::inet::Request req;
  req.url = u"vlt://{fixture}/busy.bin";
  vlt::inet::Response r;
  handler.Serve(req, r);
  EXPECT_EQ(r.hr, VLT_E_AGENT_BUSY);
  EXPECT_EQ(r.error, u"The agent stayed busy; try again later");
  req.url = u"vlt://{fixture}/data.bin?x=2";
  handler.Serve(req, r);  // the same handler answers once the plug-in does
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.body.substr(0, 4), "x=2;");
}

// An agent that ended under the handler (killed, or quit while pages were open) is reached afresh:
// a plug-in looked up after that is found, not reported as one whose folder cannot be looked up.
TEST_F(ProtocolTest, AnAgentThatEndedIsReachedAfresh) {
  protocol::Handler handler;
  vlt::inet::Request req;
  vlt::inet::Response r;
  req.url = u"vlt://{fixture}/style.css";
  handler.Serve(req, r);
  ASSERT_EQ(r.hr, S_OK) << vlt::to_utf8(r.error);
  int agent = 0;
  for (const auto& p : vlt::test::processes_of_home())
    if (p.command.find("VeltraneAgent") != std::string::npos) agent = p.pid;
  ASSERT_GT(agent, 0);
  ASSERT_EQ(kill(agent, SIGKILL), 0);
  for (int i = 0; i < 500 && kill(agent, 0) == 0; ++i) usleep(10000);
  req.url = std::u16string(u"vlt://") + kFixtureGuid + u"/page.htm";  // not looked up before
  r = {};
  handler.Serve(req, r);
  EXPECT_EQ(r.hr, S_OK) << std::hex << r.hr << " " << vlt::to_utf8(r.error);
  EXPECT_EQ(r.body.substr(0, 6), "<html>");
}

TEST(ProtocolQuery, NamesAndValuesAreDecoded) {
  auto q = protocol::ParseQuery(u"x=1&ItemId=%7BA%7D&name=a+b%26c&&=orphan&flag&%E2%82%AC=%C3%A9");
  std::vector<std::pair<std::u16string, std::u16string>> want = {
      {u"x", u"1"}, {u"ItemId", u"{A}"}, {u"name", u"a b&c"}, {u"flag", u""}, {u"\u20AC", u"\u00E9"}};
  EXPECT_EQ(q, want);
}

}  // namespace
