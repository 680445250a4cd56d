// Trust between pages: origins as a browser reads them, which windows a page's script may reach
// (a frame of another origin gets nothing of its parent, whatever member it reads), and the query
// a page cannot hand to a more trusted page it frames.
#include <gtest/gtest.h>

#include "atl/object.h"
#include "fixture.h"
#include "mshtml/script.h"
#include "mshtml/trust.h"

namespace vlt::html::test {
namespace {

TEST(Origins, AreSchemeHostAndPortAsABrowserReadsThem) {
  struct Case {
    const char16_t* url;
    const char16_t* origin;
  } cases[] = {
      {u"HTTP://Example.COM/a?b#c", u"http://example.com:80"},
      {u"http://example.com:80/", u"http://example.com:80"},
      {u"https://example.com/", u"https://example.com:443"},
      {u"https://example.com:8443/x", u"https://example.com:8443"},
      {u"  \x01http://exa\tmple.com\n/", u"http://example.com:80"},
      {u"http://user:pw@host.example:8080/", u"http://host.example:8080"},
      {u"http:\\\\host.example\\x", u"http://host.example:80"},
      {u"http://[::1]:81/", u"http://[::1]:81"},
      {u"vlt://{General}/start.htm", u"vlt://{general}"},
      {u"about:blank", u""},
      {u"javascript:alert(1)", u""},
      {u"file:///etc/passwd", u""},
      {u"page.htm", u""},
      {u"ht tp://x/", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(u8(origin_of(c.url)), u8(c.origin)) << u8(c.url);
}

// Pages under vlt: are trusted, all others not, as the page runtime decides.
class FrameTrust : public PageTest {
 protected:
  void SetUp() override {
    set_trust_rule([](std::u16string_view url) { return url.substr(0, 4) == u"vlt:" ? 1 : 0; });
    ASSERT_EQ(enable_script(*win), S_OK);
  }
  void TearDown() override {
    win->unload();
    set_trust_rule(nullptr);
  }
  std::string eval(Window& w, std::u16string_view code) {
    Value v;
    HRESULT hr = w.exec_script(String(code), u"javascript", &v);
    return SUCCEEDED(hr) ? u8(v.to_string()) : "error " + u8(atl::TakeErrorDescription());
  }
  Window& frame(std::u16string_view id) { return *doc().get_element_by_id(id)->content_window(); }
};

TEST_F(FrameTrust, AFramedWebPageReachesNothingOfItsTrustedParent) {
  host.files[u"http://web.example/f.htm"] = u"<body><p id=mine>web</p><script>var own = 'w';</script></body>";
  host.files[u"http://web.example/g.htm"] = u"<body><script>var sibling = 's';</script></body>";
  host.files[u"vlt://test/same.htm"] = u"<body><script>var same = 'v';</script></body>";
  win->load(u"<body><iframe id=web src='http://web.example/f.htm'></iframe><iframe id=web2 name=web2 "
            u"src='http://web.example/g.htm'></iframe><iframe id=same src='vlt://test/same.htm'></iframe>"
            u"<script>var secret = 'parent';</script></body>",
            u"vlt://test/page.htm");
  const std::string denied = "error Access is denied: the page may not reach a window of another origin.";
  Window& web = frame(u"web");
  // Every way to the parent's window or its nodes is refused; the page's own things are not.
  for (const char16_t* code : {u"parent.secret", u"top.document.URL", u"parent.document.body.innerHTML",
                               u"frameElement.id", u"top.execScript('secret = 1')", u"parent.frames.web2",
                               u"window.parent.location.href"}) {
    EXPECT_EQ(eval(web, code), denied) << u8(code);
  }
  EXPECT_EQ(eval(web, u"document.getElementById('mine').innerText + own + (self === window)"), "webwtrue");
  EXPECT_EQ(eval(*win, u"secret"), "parent");
  // Not even to its sibling of its own origin: the way there is through the parent.
  EXPECT_EQ(eval(web, u"typeof parent"), denied);
  // The trusted page reads the web page it frames, and a frame of its own origin.
  EXPECT_EQ(eval(*win, u"document.getElementById('web').contentWindow.document.getElementById('mine').innerText"), "web");
  EXPECT_EQ(eval(*win, u"document.getElementById('same').contentWindow.same"), "v");
  EXPECT_EQ(eval(frame(u"same"), u"parent.secret"), "parent");
}

TEST_F(FrameTrust, PagesOfTheSameTrustReachOnlyTheirOwnOrigin) {
  host.files[u"http://b.example/f.htm"] = u"<body><script>var b = 1;</script></body>";
  host.files[u"g.htm"] = u"<body><script>var a = 2;</script></body>";
  win->load(u"<body><iframe id=other src='http://b.example/f.htm'></iframe><iframe id=own src='g.htm'></iframe>"
            u"<iframe id=blank></iframe><script>var mine = 3;</script></body>",
            u"http://a.example/page.htm");
  EXPECT_EQ(eval(*win, u"document.getElementById('other').contentWindow.b").rfind("error Access is denied", 0), 0u);
  EXPECT_EQ(eval(frame(u"other"), u"parent.mine").rfind("error Access is denied", 0), 0u);
  // A relative frame and an empty one are of their page's origin.
  EXPECT_EQ(eval(frame(u"own"), u"parent.mine + a"), "5");
  EXPECT_EQ(eval(frame(u"blank"), u"parent.mine"), "3");
  EXPECT_EQ(eval(*win, u"document.getElementById('blank').contentWindow.document.body.tagName"), "BODY");
}

TEST_F(FrameTrust, AWebPageFramesATrustedPageOnlyWithoutItsQuery) {
  host.files[u"vlt://{bookmark}/add.htm"] = u"<body>add</body>";
  win->load(u"<body><iframe id=t src='vlt://{bookmark}/add.htm?title=evil#x'></iframe></body>", u"http://web.example/p.htm");
  EXPECT_EQ(u8(frame(u"t").document().url()), "vlt://{bookmark}/add.htm");
  EXPECT_EQ(u8(frame(u"t").document().body()->inner_text()), "add");
  // The other way round the query stays: the trusted page hands it to a page of less trust.
  bool raised = true;
  EXPECT_EQ(u8(navigation_target(frame(u"t"), u"http://web.example/q.htm?a=1", &raised)), "http://web.example/q.htm?a=1");
  EXPECT_FALSE(raised);
  EXPECT_EQ(u8(navigation_target(*win, u"vlt://{general}/start.htm?url=x", &raised)), "vlt://{general}/start.htm");
  EXPECT_TRUE(raised);
}

}  // namespace
}  // namespace vlt::html::test
