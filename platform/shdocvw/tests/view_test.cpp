// The document mirror without a browser: what the snapshot lets through, which messages are
// refused (and leave the engine as it was), and reported boxes as the engine's geometry.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "com/strings.h"
#include "mshtml/script.h"
#include "shdocvw/browser.h"
#include "shdocvw/view.h"
#include "win32/clock.h"
#include "win32/kernel.h"
#include "win32/message.h"
#include "win32/registry.h"
#include "win32/thread.h"

namespace {

using json = nlohmann::json;
using vlt::shdocvw::DocumentView;
using vlt::shdocvw::ViewServer;
using vlt::shdocvw::BrowserHost;
using vlt::shdocvw::BrowserOf;
using vlt::shdocvw::CreateWebBrowser;
using vlt::shdocvw::WebBrowser;
using vlt::shdocvw::run_modal;

constexpr char16_t kPage[] = uR"html(<html><head><title>t</title></head><body>
<div id="box" onclick="hits++" style="width:50px">box</div>
<a id="go" href="next.htm">next</a><a id="bad" href=" JavaScript:alert(1)">bad</a>
<img id="pic" src="pic.png" onerror="hits++"><iframe id="frm" src="other.htm"></iframe>
<input id="field" value="start"><meta id="m" http-equiv="refresh" content="0;url=x">
<xml id="island"><data>1</data></xml>
<script>var hits = 0;</script>
</body></html>)html";

// The snapshot node (at any depth under n) whose id attribute is `id`.
const json* node_with_id(const json& n, std::string_view id) {
  for (auto& a : n.value("a", json::array()))
    if (a[0] == "id" && a[1] == id) return &n;
  if (n.contains("c"))  // not value(): the node found must live in n, not in a copy
    for (auto& c : n["c"])
      if (const json* f = node_with_id(c, id)) return f;
  return nullptr;
}

// The value of `code` run as the page's script, as text.
std::string eval_in(vlt::html::Window& win, std::u16string_view code) {
  vlt::html::Value v;
  EXPECT_EQ(win.exec_script(std::u16string(code), u"javascript", &v), S_OK);
  return vlt::to_utf8(v.to_string());
}

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    server = ViewServer::start(nullptr);
    ASSERT_TRUE(server);
    win = vlt::html::Window::create();
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
    win->load(kPage, u"file:///pages/page.htm");
    view = std::make_unique<DocumentView>(*server, 1);
    view->show(win);
    snap = json::parse(view->snapshot());
  }
  void TearDown() override {
    view.reset();
    win->unload();
    win.reset();
    server.reset();
    CoUninitialize();
  }
  // The snapshot entry of the element with this id attribute.
  const json* find(const std::string& id) const { return node_with_id(snap["root"], id); }
  std::string attr(const std::string& id, const std::string& name) const {
    const json* n = find(id);
    if (!n) return "<no element>";
    for (auto& a : n->value("a", json::array()))
      if (a[0] == name) return a[1];
    return "<none>";
  }
  std::uint64_t id_of(const std::string& id) const { return (*find(id))["i"].get<std::uint64_t>(); }
  std::string eval(std::u16string_view code) { return eval_in(*win, code); }

  std::unique_ptr<ViewServer> server;
  std::shared_ptr<vlt::html::Window> win;
  std::unique_ptr<DocumentView> view;
  json snap;
};

TEST_F(ViewTest, TheSnapshotCarriesNoScriptAndLoadsNothingByItself) {
  EXPECT_EQ(snap["url"], "file:///pages/page.htm");
  std::function<void(const json&)> walk = [&](const json& n) {
    for (auto& a : n.value("a", json::array())) {
      std::string name = a[0];
      EXPECT_NE(name.substr(0, 2), "on") << name;
    }
    if (n.value("n", "") == "script" || n.value("n", "") == "xml") {
      EXPECT_FALSE(n.contains("c")) << n.dump();
      EXPECT_FALSE(n.contains("a")) << n.dump();
    }
    for (auto& c : n.value("c", json::array())) walk(c);
  };
  walk(snap["root"]);
  EXPECT_EQ(attr("go", "href"), "file:///pages/next.htm");  // absolute: the browser's base is the view server
  EXPECT_EQ(attr("bad", "href"), "<none>");
  // A frame loads its own view of the engine's frame page, never its src.
  std::string frame = attr("frm", "src");
  EXPECT_EQ(frame.rfind(server->origin() + "/v/", 0), 0u) << frame;
  EXPECT_NE(frame.find("?t=" + server->token()), std::string::npos) << frame;
  EXPECT_EQ(view->frame_views(), 1u);
  EXPECT_EQ(attr("m", "http-equiv"), "<none>");
  EXPECT_EQ(attr("pic", "src").rfind("/r/" + server->token() + "/", 0), 0u) << attr("pic", "src");
  EXPECT_EQ((*find("box"))["s"], "WIDTH: 50px");  // as IE writes it; CSS names ignore case
  EXPECT_EQ((*find("field"))["p"]["value"], "start");
}

// What a page of each scheme may have fetched for it, and which attributes reach the browser.
TEST_F(ViewTest, ResourcesAndAttributesFollowThePagesOwnTrust) {
  constexpr char16_t kAttack[] = uR"html(<html><body>
<img id="f" src="file:///etc/passwd"><img id="fl" src="FILE://localhost/etc/hostname">
<img id="v" src="vlt://{system}/x.png"><img id="w" src="https://example.com/a.png"><img id="rel" src="a.png">
<link id="css" rel="stylesheet" href="file:///etc/x.css"><table id="bg" background="file:///etc/bg.png"></table>
<iframe id="doc" srcdoc="&lt;script&gt;alert(1)&lt;/script&gt;"></iframe>
<a id="tab" href="java&#9;script:alert(1)">a</a><a id="nl" href="java&#10;script&#13;:alert(1)">b</a>
<a id="ctl" href="&#1;&#31; javascript:alert(1)">c</a><a id="dat" href="data:text/html,x">d</a>
<a id="ok" href="https://example.com/" target="_top" xml:base="javascript:x" class="k" data-k="1" index="3">e</a>
<form id="frm"><button id="btn" formaction="javascript:alert(1)" name="b">f</button></form>
<div id="sv" style="background-image: url(vlt://{system}/x.png)"></div>
<div id="sf" style="background: url('file:///etc/bg.png') no-repeat; color: red"></div>
<div id="sw" style="background-image: URL( &quot;a.png&quot; )"></div><div id="sj" style="background-image: url(javascript:alert(1))"></div>
</body></html>)html";
  struct Case {
    const char16_t* page;
    std::set<std::string> fetched;  // the ids whose resource the page gets
  } cases[] = {
      {u"http://example.com/p.htm", {"w", "rel", "sw"}},
      {u"https://example.com/p.htm", {"w", "rel", "sw"}},
      {u"file:///pages/p.htm", {"f", "fl", "w", "rel", "css", "bg", "sf", "sw"}},
      {u"vlt://{system}/p.htm", {"v", "w", "rel", "sv", "sw"}},
      {u"about:blank", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.page));
    view.reset();
    win->unload();
    win->load(kAttack, c.page);
    view = std::make_unique<DocumentView>(*server, 1);
    view->show(win);
    snap = json::parse(view->snapshot());
    for (const char* id : {"f", "fl", "v", "w", "rel", "css", "bg"}) {
      std::string name = std::string(id) == "css" ? "href" : std::string(id) == "bg" ? "background" : "src";
      std::string got = attr(id, name);
      EXPECT_EQ(got.rfind("/r/" + server->token() + "/", 0) == 0, c.fetched.count(id) == 1) << id << " " << got;
    }
    // A style's images go the way an image's src goes; the browser is never handed the address.
    for (const char* id : {"sv", "sf", "sw", "sj"}) {
      std::string css = (*find(id))["s"];
      std::transform(css.begin(), css.end(), css.begin(), [](unsigned char ch) { return std::tolower(ch); });
      bool routed = css.find("url(\"/r/" + server->token() + "/") != std::string::npos;
      EXPECT_EQ(routed, c.fetched.count(id) == 1) << id << " " << css;
      if (!routed) EXPECT_NE(css.find("url(\"\")"), std::string::npos) << id << " " << css;
      for (const char* leak : {"vlt:", "file:", "javascript", "a.png"}) EXPECT_EQ(css.find(leak), std::string::npos) << id << " " << css;
    }
    EXPECT_NE(std::string((*find("sf"))["s"]).find("no-repeat"), std::string::npos);
    EXPECT_EQ(attr("doc", "srcdoc"), "<none>");
    for (const char* id : {"tab", "nl", "ctl", "dat"}) EXPECT_EQ(attr(id, "href"), "<none>") << id;
    EXPECT_EQ(attr("btn", "formaction"), "<none>");
    EXPECT_EQ(attr("ok", "href"), "https://example.com/");
    EXPECT_EQ(attr("ok", "target"), "<none>");
    EXPECT_EQ(attr("ok", "xml:base"), "<none>");
    EXPECT_EQ(attr("ok", "class"), "k");
    EXPECT_EQ(attr("ok", "data-k"), "1");
    EXPECT_EQ(attr("ok", "index"), "3");  // a behaviour's own attribute, which style sheets select on
    EXPECT_EQ(attr("btn", "name"), "b");
  }
}

TEST_F(ViewTest, RefusesMalformedMessagesAndLeavesTheEngineAsItWas) {
  std::string box = std::to_string(id_of("box")), field = std::to_string(id_of("field"));
  std::uint64_t text = (*find("box"))["c"][0]["i"];
  const std::string bad[] = {
      "", "nonsense", "{}", "[]", "[1]", R"(["zap"])",
      R"(["m","click",)" + box + "]",                              // too short
      R"(["m","click",987654321,0,0,1,0])",                        // no such node
      R"(["m","click",)" + std::to_string(text) + ",0,0,1,0]",     // a text node is no target
      R"(["m","explode",)" + box + ",0,0,1,0]",                    // no such event
      R"(["m","click",)" + box + R"(,"1",0,1,0])",                 // a coordinate as text
      R"(["m","click",)" + box + ",0.5,0,1,0]",                    // not whole
      R"(["m","click",)" + box + ",1e12,0,1,0]",                   // out of range
      R"(["m","click",-1,0,0,1,0])",
      R"(["m","click",)" + box + ",0,0,1,0,0,-1]",                 // a press count below zero
      R"(["m","click",)" + box + R"(,0,0,1,0,0,"2"])",             // a press count as text
      R"(["m","click",)" + box + ",0,0,1,0,0,2,0]",                // too long
      R"(["k","keydown",)" + box + ",-4,0]",
      R"(["v",)" + field + ",5]",                                  // a value that is no text
      R"(["v",)" + box + R"(,"x"])",                               // not a field
      "[\"v\"," + field + ",\"\xff\xfe\"]",                         // not UTF-8
      R"(["b",1,800,600,[[1,2,3]]])",
      R"(["z",-1,10])",
      R"(["o",10])",                                               // a place needs both corners
      R"(["o","10",20])",
  };
  std::uint64_t version = win->document().version();
  std::uint64_t refused = server->refused();
  for (const std::string& m : bad) EXPECT_FALSE(view->receive(7, m)) << m;
  EXPECT_EQ(server->refused(), refused + std::size(bad));
  EXPECT_EQ(win->document().version(), version);
  EXPECT_EQ(eval(u"hits"), "0");
  EXPECT_EQ(eval(u"document.getElementById('field').value"), "start");

  // Well-formed ones run in the engine, with its handlers and default actions.
  EXPECT_TRUE(view->receive(7, R"(["m","click",)" + box + ",3,4,1,0]"));
  EXPECT_EQ(eval(u"hits"), "1");
  EXPECT_TRUE(view->receive(7, R"(["v",)" + field + R"(,"typed"])"));
  EXPECT_EQ(eval(u"document.getElementById('field').value"), "typed");
  EXPECT_TRUE(view->receive(7, R"(["f",)" + field + "]"));
  EXPECT_EQ(eval(u"document.activeElement.id"), "field");
}

// The browser sends moves only: the pointer gone from the page (into another frame or window)
// is told apart, and the element that was under it hears its mouseout.
TEST_F(ViewTest, ThePointerLeavingThePageEndsTheMouseOverOfWhatWasUnderIt) {
  std::string box = std::to_string(id_of("box"));
  eval(u"var seen = []; var b = document.getElementById('box');"
       u"b.onmouseover = function () { seen.push('over'); }; b.onmouseout = function () { seen.push('out:' + event.toElement); };");
  ASSERT_TRUE(view->receive(7, R"(["m","mousemove",)" + box + ",6,6,0,0]"));
  ASSERT_TRUE(view->receive(7, R"(["m","mouseleave",0,6,30,0,0])"));
  EXPECT_EQ(eval(u"seen.join(' ')"), "over out:null");
  // Left once, the page has nothing more to end; a move back is a mouseover again.
  ASSERT_TRUE(view->receive(7, R"(["m","mouseleave",0,6,30,0,0])"));
  ASSERT_TRUE(view->receive(7, R"(["m","mousemove",)" + box + ",6,6,0,0]"));
  EXPECT_EQ(eval(u"seen.join(' ')"), "over out:null over");
  EXPECT_FALSE(view->receive(7, R"(["m","mouseleave",0,6])"));  // bad message
}

TEST_F(ViewTest, AnInputBatchRunsInOrderWithOneBatchOutAndOnlyTheLastOfConsecutiveMoves) {
  std::string box = std::to_string(id_of("box")), field = std::to_string(id_of("field"));
  eval(u"var seen = []; var b = document.getElementById('box');"
       u"b.onclick = function () { seen.push('c' + event.clientX); b.innerText = seen.length; };"
       u"b.onmousemove = function () { seen.push('m' + event.clientX); };");
  int changes = 0;
  view->on_changed([&] { ++changes; });
  auto click = [&](int x) { return R"(["m","click",)" + box + "," + std::to_string(x) + ",4,1,0]"; };
  auto move = [&](int x) { return R"(["m","mousemove",)" + box + "," + std::to_string(x) + ",4,0,0]"; };
  EXPECT_TRUE(view->receive(7, "[\"B\",[" + click(1) + "," + move(2) + "," + move(3) + "," + click(4) + "," + move(5) +
                                   "]]"));
  EXPECT_EQ(eval(u"seen.join(' ')"), "c1 m3 c4 m5");
  EXPECT_EQ(changes, 1);  // one batch out for the whole input

  // A bad message of a batch is refused alone; the others still run.
  std::uint64_t refused = server->refused();
  EXPECT_FALSE(view->receive(7, "[\"B\",[" + click(6) + R"(,["m","click",987654321,0,0,1,0],)" + click(7) + "]]"));
  EXPECT_EQ(server->refused(), refused + 1);
  EXPECT_EQ(eval(u"seen.slice(4).join(' ')"), "c6 c7");

  // Batches in batches, empty and oversized batches are refused whole.
  std::string big = "[\"B\",[";
  for (int i = 0; i < 257; ++i) big += (i ? "," : "") + click(100);
  big += "]]";
  const std::string bad[] = {R"(["B"])", R"(["B",[]])", R"(["B",{}])", "[\"B\",[[\"B\",[" + click(8) + "]]]]", big};
  for (const std::string& m : bad) EXPECT_FALSE(view->receive(7, m)) << m.substr(0, 40);
  EXPECT_EQ(eval(u"seen.length"), "6");

  // Without the flush, the changes wait for it (the server's backlog: one batch for many messages).
  changes = 0;
  EXPECT_TRUE(view->receive(7, click(9), false));
  EXPECT_TRUE(view->receive(7, click(10), false));
  EXPECT_EQ(changes, 0);
  view->flush();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(eval(u"seen.slice(6).join(' ')"), "c9 c10");
}

// The browser sends a key to the node it has focused, which the page may have replaced since
// (a list redrawn under the keys): the key goes where the page moved the focus, not nowhere.
TEST_F(ViewTest, AKeyForANodeThePageReplacedGoesWhereThePageMovedTheFocus) {
  std::string box = std::to_string(id_of("box"));
  eval(u"var keys = []; document.body.onkeydown = function () { keys.push(event.srcElement.id); };"
       u"var old = document.getElementById('box'), now = document.createElement('a');"
       u"now.id = 'now'; now.tabIndex = 0; old.parentNode.replaceChild(now, old);");
  eval(u"now.focus();");
  ASSERT_EQ(eval(u"document.activeElement.id + (document.body.contains(old) ? 1 : 0)"), "now0");
  EXPECT_TRUE(view->receive(7, R"(["k","keydown",)" + box + ",40,0]"));
  EXPECT_EQ(eval(u"keys.join(' ')"), "now");
  // With the focus on nothing shown, a key for a node never sent is refused as before.
  eval(u"now.parentNode.removeChild(now);");
  std::uint64_t refused = server->refused();
  EXPECT_FALSE(view->receive(7, R"(["k","keydown",987654321,40,0])"));
  EXPECT_EQ(server->refused(), refused + 1);
  EXPECT_EQ(eval(u"keys.join(' ')"), "now");
  // A key for a node the browser was sent, removed since with nothing focused, reaches the page's
  // handlers through the body.
  EXPECT_TRUE(view->receive(7, R"(["k","keydown",)" + box + ",27,0]"));
  EXPECT_EQ(eval(u"keys.join(' ')"), "now ");
  EXPECT_EQ(server->refused(), refused + 1);
}

// The browser tells of a blur it saw before it heard of the focus the page's script gave since (a
// list drawn again, its first item focused): the page keeps that focus, and the browser is told.
TEST_F(ViewTest, ABlurTheBrowserSawBeforeThePagesOwnFocusMoveLeavesThatFocus) {
  eval(u"document.getElementById('field').focus()");
  view->snapshot();  // the browser knows the field has the focus
  eval(u"var now = document.createElement('a'); now.id = 'now'; now.tabIndex = 0; document.body.appendChild(now); now.focus();");
  EXPECT_TRUE(view->receive(7, R"(["f",0])"));
  EXPECT_EQ(eval(u"document.activeElement ? document.activeElement.id : 'none'"), "now");
  // Once the browser was told, its blur is the person's and the page loses the focus.
  view->snapshot();
  EXPECT_TRUE(view->receive(7, R"(["f",0])"));
  EXPECT_EQ(eval(u"document.activeElement && document.activeElement.id ? document.activeElement.id : 'none'"), "none");
}

// A press the browser sent for a node the page replaced before it heard (a list drawn again on
// the press before) is neither run nor refused: the browser is asked to send it again for what
// now lies at its point. A press sent again, and one from a browser that counts no insertions,
// are refused for a gone node as for one never sent.
TEST_F(ViewTest, APressOnANodeThePageReplacedIsSentAgainForWhatTookItsPlace) {
  std::string box = std::to_string(id_of("box"));
  eval(u"var hits = []; var old = document.getElementById('box'), now = document.createElement('div');"
       u"now.id = 'now'; old.onmousedown = function () { old.parentNode.replaceChild(now, old); };"
       u"now.onclick = function () { hits.push('now'); }; old.onclick = function () { hits.push('old'); };");
  std::uint64_t refused = server->refused();
  EXPECT_TRUE(view->receive(7, "[\"B\",[[\"m\",\"mousedown\"," + box + ",5,5,1,0,0],[\"m\",\"click\"," + box + ",5,5,1,0,0]]]"));
  EXPECT_EQ(server->refused(), refused);
  EXPECT_EQ(eval(u"hits.join(' ') + '|' + document.body.contains(old)"), "|false");
  const std::string refusedToo[] = {R"(["m","click",)" + box + ",5,5,1,0,-1]", R"(["m","click",)" + box + ",5,5,1,0]",
                                    R"(["m","click",)" + box + ",5,5,1,0,\"0\"]", R"(["m","click",987654321,5,5,1,0,0])"};
  for (const std::string& m : refusedToo) EXPECT_FALSE(view->receive(7, m)) << m;
  EXPECT_EQ(server->refused(), refused + std::size(refusedToo));
  snap = json::parse(view->snapshot());
  std::string now = std::to_string(id_of("now"));
  EXPECT_TRUE(view->receive(7, R"(["m","click",)" + now + ",5,5,1,0,-1]"));
  EXPECT_EQ(eval(u"hits.join(' ')"), "now");
}

// A release on a node the page removed at the press, with nothing new at its point (a drag's
// source redrawn away, a menu closed under the pointer), is sent again for that node: it reaches
// the page through the body, so that what the press began (a drag, a pressed look) ends. Any
// other mouse message sent again for a gone node is still refused.
TEST_F(ViewTest, AReleaseOnANodeThePageRemovedAtThePressEndsWhatThePressBegan) {
  std::string box = std::to_string(id_of("box"));
  eval(u"var seen = []; var old = document.getElementById('box');"
       u"old.onmousedown = function () { old.parentNode.removeChild(old); };"
       u"document.onmouseup = function () { seen.push('up:' + event.srcElement.tagName + ':' + event.clientX); };"
       u"document.onclick = function () { seen.push('click'); };");
  std::uint64_t refused = server->refused();
  // As the browser sends them: press and release before it heard of the removal.
  ASSERT_TRUE(view->receive(7, "[\"B\",[[\"m\",\"mousedown\"," + box + ",5,5,1,0,0],[\"m\",\"mouseup\"," + box + ",5,5,1,0,0]]]"));
  ASSERT_EQ(eval(u"seen.join(' ') + '|' + document.body.contains(old)"), "|false");
  // Nothing new lies at the point: the browser sends the release again for the node it named.
  EXPECT_TRUE(view->receive(7, R"(["m","mouseup",)" + box + ",5,5,1,0,-1]"));
  EXPECT_EQ(eval(u"seen.join(' ')"), "up:BODY:5");
  EXPECT_EQ(server->refused(), refused);
  // A click sent again for it, and a release for a node never sent, are refused as before.
  EXPECT_FALSE(view->receive(7, R"(["m","click",)" + box + ",5,5,1,0,-1]"));
  EXPECT_FALSE(view->receive(7, R"(["m","mouseup",987654321,5,5,1,0,-1])"));
  EXPECT_EQ(server->refused(), refused + 2);
  EXPECT_EQ(eval(u"seen.join(' ')"), "up:BODY:5");
}

// The browser's count of a quick run of presses reaches the page's handlers as event.detail: the
// second click of a double-click is told from a click; a message without it (an older browser,
// a move) counts none, as a click made by script does.
TEST_F(ViewTest, AClickCarriesTheBrowsersPressCountToThePage) {
  std::string box = std::to_string(id_of("box"));
  eval(u"var counts = []; document.getElementById('box').onclick = function () { counts.push(event.type + event.detail); };"
       u"document.getElementById('box').ondblclick = function () { counts.push(event.type + event.detail); };");
  for (const char* tail : {",0,1]", ",0,2]", "]"}) EXPECT_TRUE(view->receive(7, R"(["m","click",)" + box + ",5,5,1,0" + tail)) << tail;
  EXPECT_TRUE(view->receive(7, R"(["m","dblclick",)" + box + ",5,5,1,0,0,2]"));
  EXPECT_EQ(eval(u"counts.join(' ')"), "click1 click2 click0 dblclick2");
}

// A handler may wait, and the person close the tab meanwhile: the view goes away in the middle of
// its input, and the rest of that input is dropped without touching it.
TEST_F(ViewTest, AViewClosedWhileItHandlesInputDropsTheRest) {
  std::string box = std::to_string(id_of("box")), field = std::to_string(id_of("field"));
  eval(u"var clicks = 0; document.getElementById('box').onclick = function () { clicks++; };");
  const std::string click = R"(["m","click",)" + box + ",1,4,1,0]", typed = R"(["v",)" + field + R"(,"typed"])";
  const std::string inputs[] = {typed, "[\"B\",[" + typed + "," + click + "]]"};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    view.reset();
    eval(u"document.getElementById('field').value = 'start'; clicks = 0;");
    view = std::make_unique<DocumentView>(*server, 2);
    view->show(win);
    view->snapshot();
    view->on_changed([&] { view.reset(); });
    view->receive(7, input);
    EXPECT_FALSE(view);
    EXPECT_EQ(eval(u"document.getElementById('field').value + ' ' + clicks"), "typed 0");
  }
}

TEST_F(ViewTest, ReportedBoxesAnswerTheEnginesGeometry) {
  std::string box = std::to_string(id_of("box"));
  std::string headless = eval(u"document.getElementById('go').offsetWidth");
  std::string headless_box = eval(u"document.getElementById('box').offsetWidth");
  // [id, offset parent, offset l t w h, client l t w h, scroll l t w h, bounding l t w h]
  ASSERT_TRUE(view->receive(7, R"(["b",1,900,600,[[)" + box + ",0,8,30,196,56,3,3,190,50,0,0,190,80,8,30,196,56]]]"));
  EXPECT_EQ(view->boxes_reports(), 1u);
  EXPECT_EQ(eval(u"var b = document.getElementById('box'); b.offsetWidth + 'x' + b.offsetHeight"), "196x56");
  EXPECT_EQ(eval(u"b.offsetLeft + ',' + b.offsetTop + ' ' + b.clientWidth + ' ' + b.scrollHeight"), "8,30 190 80");
  EXPECT_EQ(eval(u"var r = b.getBoundingClientRect(); r.left + ',' + r.top + ',' + r.right + ',' + r.bottom"), "8,30,204,86");
  EXPECT_EQ(eval(u"document.elementFromPoint(100, 50).id"), "box");
  // What the report did not cover still has the headless estimate.
  EXPECT_EQ(eval(u"document.getElementById('go').offsetWidth"), headless);
  // The engine's scroll goes to the box too, within what the box has to scroll over (80 - 50
  // down, nothing across), as the browser keeps it.
  struct {
    const char16_t* set;
    const char* read;
  } scrolls[] = {{u"b.scrollTop = 12", "0,12"}, {u"b.scrollTop = -10", "0,0"}, {u"b.scrollTop = 500", "0,30"},
                 {u"b.scrollLeft = 5", "0,30"}, {u"b.scrollTop = 12", "0,12"}};
  for (const auto& c : scrolls) {
    eval(c.set);
    EXPECT_EQ(eval(u"b.scrollLeft + ',' + b.scrollTop"), c.read) << vlt::to_utf8(c.set);
  }

  // A later report names only what changed, and the nodes gone: the rest is kept.
  std::string go = std::to_string(id_of("go"));
  ASSERT_TRUE(view->receive(7, R"(["b",2,900,600,[[)" + go + ",0,1,2,33,16,0,0,33,16,0,0,33,16,1,2,33,16]],[]]"));
  EXPECT_EQ(eval(u"b.offsetWidth + ' ' + document.getElementById('go').offsetWidth"), "196 33");
  // An element whose box changed in a report hears onresize before the next input.
  eval(u"var sizes = []; b.attachEvent('onresize', function () { sizes.push(b.offsetWidth); })");
  ASSERT_TRUE(view->receive(7, R"(["b",3,900,600,[[)" + box + ",0,8,30,240,56,3,3,234,50,0,0,234,80,8,30,240,56]],[]]"));
  EXPECT_EQ(eval(u"sizes.join()"), "240");
  ASSERT_TRUE(view->receive(7, R"(["b",4,900,600,[],[)" + box + "]]"));
  EXPECT_EQ(eval(u"document.getElementById('go').offsetWidth"), "33");
  EXPECT_EQ(eval(u"b.offsetWidth"), headless_box);
  // Gone ids are checked before anything is taken from the report.
  EXPECT_FALSE(view->receive(7, R"(["b",5,900,600,[[)" + go + R"(,0,1,2,50,16,0,0,50,16,0,0,50,16,1,2,50,16]],["x"]])"));
  EXPECT_FALSE(view->receive(7, R"(["b",5,900,600,[],{}])"));
  EXPECT_EQ(eval(u"document.getElementById('go').offsetWidth"), "33");
  // A full report replaces them all.
  ASSERT_TRUE(view->receive(7, R"(["b",6,900,600,[]])"));
  EXPECT_EQ(eval(u"document.getElementById('go').offsetWidth"), headless);
}

// A press in the page moves the browser's focus out of its frames' pages: the engine hears it
// with the press, as the frame's own report comes on another connection, maybe after it.
TEST_F(ViewTest, APressInThePageTakesTheFocusFromItsFramesPages) {
  eval(uR"(var f = document.getElementById('frm').contentWindow.document, blurs = 0;
           f.body.innerHTML = '<input id=inner>';
           f.getElementById('inner').attachEvent('onblur', function () { blurs++; });
           f.getElementById('inner').focus();)");
  ASSERT_EQ(eval(u"f.activeElement ? f.activeElement.id : 'none'"), "inner");
  std::string box = std::to_string(id_of("box"));
  ASSERT_TRUE(view->receive(7, R"(["m","mousedown",)" + box + ",5,5,1,0]"));
  EXPECT_EQ(eval(u"blurs + ':' + (f.activeElement ? f.activeElement.id : 'none')"), "1:none");
  // Moves and presses within the page's own content leave the frame's focus where it was.
  eval(u"f.getElementById('inner').focus(); blurs = 0;");
  ASSERT_TRUE(view->receive(7, R"(["m","mousemove",)" + box + ",6,6,0,0]"));
  ASSERT_TRUE(view->receive(7, R"(["m","mouseup",)" + box + ",6,6,1,0]"));
  EXPECT_EQ(eval(u"blurs + ':' + (f.activeElement ? f.activeElement.id : 'none')"), "0:inner");
}

// What a window of its own needs for the page (a gadget's flyout takes it): what its root or its
// body scrolls over, never less than the viewport, known once the browser laid the page out.
TEST_F(ViewTest, ThePageNeedsWhatItsRootOrBodyScrollsOverAndNoLessThanItsViewport) {
  EXPECT_FALSE(view->content_size());
  int told = 0;
  view->on_laid_out([&] { ++told; });
  std::string root = std::to_string(snap["root"]["i"].get<std::uint64_t>()), body;
  for (auto& c : snap["root"]["c"])
    if (c.value("n", "") == "body") body = std::to_string(c["i"].get<std::uint64_t>());
  ASSERT_FALSE(body.empty());
  // [id, offset parent, offset l t w h, client l t w h, scroll l t w h, bounding l t w h]
  auto box = [](const std::string& id, int scrollW, int scrollH) {
    std::string s = std::to_string(scrollW) + "," + std::to_string(scrollH);
    return "[" + id + ",0,0,0,300,120,0,0,300,120,0,0," + s + ",0,0,300,120]";
  };
  struct Case {
    std::string rows;
    std::pair<int, int> need;
  };
  const Case cases[] = {
      {box(root, 300, 120) + "," + box(body, 300, 574), {300, 574}},  // the body scrolls (quirks)
      {box(root, 340, 200) + "," + box(body, 300, 120), {340, 200}},  // the root scrolls
      {box(root, 100, 50) + "," + box(body, 80, 20), {300, 120}},     // it fits: the viewport
  };
  int version = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    ASSERT_TRUE(view->receive(7, R"(["b",)" + std::to_string(version++) + ",300,120,[" + c.rows + "]]"));
    EXPECT_EQ(told, version - 1);
    ASSERT_TRUE(view->content_size());
    EXPECT_EQ(*view->content_size(), c.need);
  }
}

// The browser tells its size and where it shows the page when it connects (and when they
// change): the next page shown in the view is laid out for that size too, not for the engine's
// default, and stands at that place on the screen.
TEST_F(ViewTest, ANewPageIsLaidOutForTheSizeAndPlaceTheBrowserLastTold) {
  EXPECT_EQ(eval(u"window.screenLeft + ',' + window.screenTop"), "0,0");
  ASSERT_TRUE(view->receive(7, R"(["z",700,500])"));
  ASSERT_TRUE(view->receive(7, R"(["o",-40,130])"));
  EXPECT_EQ(eval(u"window.screenLeft + ',' + window.screenTop"), "-40,130");
  std::string told = eval(u"document.body.offsetWidth");
  auto next = vlt::html::Window::create();
  ASSERT_EQ(vlt::html::enable_script(*next), S_OK);
  // A page that lays itself out on its resize, as the page frame does.
  next->load(u"<html><body><p>next</p><script>var laid = [];"
             u"window.attachEvent('onresize', function () { laid.push(document.body.offsetWidth); });</script></body></html>",
             u"file:///pages/next.htm");
  view->show(next);
  vlt::html::Value v;
  ASSERT_EQ(next->exec_script(u"document.body.offsetWidth + ' ' + laid.join() + ' ' + screenLeft + ',' + screenTop", u"javascript", &v), S_OK);
  EXPECT_EQ(vlt::to_utf8(v.to_string()), told + " " + told + " -40,130");
  view->show(win);
  next->unload();
}

}  // namespace

// The field a page's script focused is named to the browser, so that the person's keys reach it;
// one the browser reported focused is not named back.
TEST_F(ViewTest, TheSnapshotNamesTheFieldTheScriptFocused) {
  EXPECT_FALSE(snap.contains("focus"));
  eval(u"document.getElementById('field').focus()");
  json again = json::parse(view->snapshot());
  ASSERT_TRUE(again.contains("focus"));
  EXPECT_EQ(again["focus"].get<std::uint64_t>(), id_of("field"));
  EXPECT_TRUE(view->receive(7, R"(["f",0])"));
  EXPECT_FALSE(json::parse(view->snapshot()).contains("focus"));
}

namespace {

// Runs the tasks and messages already posted to this thread.
void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

// A dialog's hold drops the person's input, but where the pointer went meanwhile reaches the page
// once the last hold ends: what the pointer left loses its mouseover then, not when it comes back.
TEST_F(ViewTest, WhereThePointerWentWhileADialogHeldTheInputIsToldWhenItEnds) {
  std::string box = std::to_string(id_of("box")), go = std::to_string(id_of("go"));
  eval(u"var seen = []; var b = document.getElementById('box');"
       u"b.onmouseover = function () { seen.push('over'); }; b.onmouseout = function () { seen.push('out'); };");
  auto seen = [&] { return eval(u"seen.join(' ') + '|' + hits"); };
  ASSERT_TRUE(view->receive(7, R"(["m","mousemove",)" + box + ",6,6,0,0]"));
  std::uint64_t outer = view->hold_input(), inner = view->hold_input();
  ASSERT_TRUE(view->receive(7, R"(["m","mouseleave",0,6,30,0,0])"));
  ASSERT_TRUE(view->receive(7, R"(["m","click",)" + box + ",6,6,1,0]"));
  view->release_input(inner);
  pump();
  EXPECT_EQ(seen(), "over|0");  // a dialog still holds it
  view->release_input(outer);
  pump();
  EXPECT_EQ(seen(), "over out|0");  // the pointer's place, never the press
  // Back over the box under a hold: the box is hovered again at its end.
  std::uint64_t hold = view->hold_input();
  ASSERT_TRUE(view->receive(7, R"(["m","mousemove",)" + box + ",6,6,0,0]"));
  view->release_input(hold);
  pump();
  EXPECT_EQ(seen(), "over out over|0");
  // Over a node the page removed before the hold ended: nothing of the page is under the pointer.
  hold = view->hold_input();
  ASSERT_TRUE(view->receive(7, R"(["m","mousemove",)" + go + ",6,30,0,0]"));
  eval(u"document.body.removeChild(document.getElementById('go'))");
  std::uint64_t refused = server->refused();
  view->release_input(hold);
  pump();
  EXPECT_EQ(seen(), "over out over out|0");
  EXPECT_EQ(server->refused(), refused);
}

// While a dialog holds the page, a browser that attaches is told which one waits: the latest
// hold's dialog, by its title once named; nothing once the last hold ends, in any order.
TEST_F(ViewTest, TheHeldStripNamesTheLatestDialogUntilTheLastHoldEnds) {
  auto held = [&] {
    json snap = json::parse(view->snapshot());
    return snap.contains("held") ? snap["held"].get<std::string>() : std::string("none");
  };
  EXPECT_EQ(held(), "none");
  std::uint64_t outer = view->hold_input();
  EXPECT_EQ(held().rfind("A dialog is waiting", 0), 0u) << held();
  view->name_hold(outer, u"Import feeds");
  EXPECT_NE(held().find("\u201CImport feeds\u201D"), std::string::npos) << held();
  std::uint64_t inner = view->hold_input();
  view->name_hold(inner, u"Choose a catalog");
  EXPECT_NE(held().find("Choose a catalog"), std::string::npos) << held();
  view->release_input(outer);
  EXPECT_NE(held().find("Choose a catalog"), std::string::npos) << held();
  view->name_hold(outer, u"Gone");  // a hold that ended is named no more
  EXPECT_EQ(held().find("Gone"), std::string::npos) << held();
  view->release_input(inner);
  EXPECT_EQ(held(), "none");
}

// A report that comes while an element's resize handler runs (the handler waited on a call that
// served the thread) is heard too: the element's next size reaches its handler in a pass of its
// own, not taken for the size the handler already laid it out at.
TEST_F(ViewTest, ABoxReportedWhileAResizeHandlerRunsIsHeardAfterIt) {
  vlt::html::Element* b = win->document().get_element_by_id(u"box");
  ASSERT_NE(b, nullptr);
  std::string box = std::to_string(id_of("box"));
  auto report = [&](int width) {
    std::string w = std::to_string(width), inner = std::to_string(width - 6);
    return R"(["b",1,900,600,[[)" + box + ",0,8,30," + w + ",56,3,3," + inner + ",50,0,0," + inner + ",80,8,30," + w + ",56]],[]]";
  };
  ASSERT_TRUE(view->receive(7, report(200)));
  std::vector<int> heard;
  b->attach_event(u"onresize", vlt::html::make_handler([&](vlt::html::Node*, vlt::html::EventObject&) {
    heard.push_back(win->document().layout().offset_rect(*b).width);
    if (heard.size() == 1) EXPECT_TRUE(view->receive(7, report(300)));
    return vlt::html::Value();
  }));
  pump();
  ASSERT_TRUE(view->receive(7, report(240)));
  pump();
  EXPECT_EQ(heard, (std::vector<int>{240, 300}));
  // Sizes that stand still are heard no more.
  ASSERT_TRUE(view->receive(7, report(300)));
  pump();
  EXPECT_EQ(heard.size(), 2u);
}

namespace {

// A browser of one view, on a thread of its own: every message the view sends it.
struct SocketBrowser {
  std::mutex m;
  std::vector<json> got;
  std::atomic<bool> open{false};
  boost::asio::io_context ioc;
  std::optional<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> ws;
  std::thread reader;

  SocketBrowser(ViewServer& server, const std::string& address) {
    std::string view = address.substr(address.find("/v/") + 3);
    std::string target = "/ws?v=" + view.replace(view.find('?'), 1, "&");
    reader = std::thread([this, &server, target] {
      try {
        boost::asio::ip::tcp::socket s(ioc);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
        ws.emplace(std::move(s));
        std::string origin = server.origin();
        ws->set_option(boost::beast::websocket::stream_base::decorator(
            [origin](boost::beast::websocket::request_type& r) { r.set(boost::beast::http::field::origin, origin); }));
        ws->handshake("127.0.0.1:" + std::to_string(server.port()), target);
        open = true;
        for (;;) {
          boost::beast::flat_buffer b;
          ws->read(b);
          std::lock_guard lk(m);
          got.push_back(json::parse(boost::beast::buffers_to_string(b.data())));
        }
      } catch (...) {
      }
    });
  }
  ~SocketBrowser() {
    boost::system::error_code ec;
    if (ws) ws->next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    reader.join();
  }
  // The last snapshot received, once `done` says it is the one waited for.
  bool wait_snapshot(const std::function<bool(const json&)>& done) {
    for (int i = 0; i < 500; ++i) {
      pump();
      {
        std::lock_guard lk(m);
        for (auto it = got.rbegin(); it != got.rend(); ++it)
          if ((*it)["op"] == "snap") {
            if (done(*it)) return true;
            break;
          }
      }
      Sleep(10);
    }
    return false;
  }
  // The number of messages received so far.
  std::size_t received() {
    std::lock_guard lk(m);
    return got.size();
  }
  // Every batch op received after `from` messages, once `done` holds for them (or the last seen).
  std::vector<json> ops_after(std::size_t from, const std::function<bool(const std::vector<json>&)>& done) {
    std::vector<json> ops;
    for (int i = 0; i < 300; ++i) {
      pump();
      {
        std::lock_guard lk(m);
        ops.clear();
        for (std::size_t k = from; k < got.size(); ++k)
          if (got[k]["op"] == "batch")
            for (auto& op : got[k]["m"]) ops.push_back(op);
      }
      if (done(ops)) break;
      Sleep(10);
    }
    return ops;
  }
  // The node id of the element with this id attribute in the last snapshot, once one came (0: none).
  std::uint64_t node_id(const char* id) {
    json snap;
    if (!wait_snapshot([&](const json& s) { return snap = s, true; })) return 0;
    const json* n = node_with_id(snap["root"], id);
    return n ? (*n)["i"].get<std::uint64_t>() : 0;
  }
};

// The frame's page is fetched by the host, which serves the thread's tasks while it waits: the
// parent's view, sent meanwhile (a browser that attaches, a batch that carries the frame), takes
// the frame's new, still empty window up.
// A page whose name holds "asks" asks before it is left; `confirming` answers.
struct FetchingHost final : vlt::html::WindowHost {
  DocumentView* view = nullptr;
  std::function<bool()> confirming;
  std::optional<vlt::html::String> fetch(vlt::html::Window&, const vlt::html::String& url) override {
    pump();
    if (view) view->snapshot();
    vlt::html::String asks = url.find(u"asks") != vlt::html::String::npos
                                 ? u"<script>window.onbeforeunload = function () { return 'Leave?'; };</script>" : u"";
    return vlt::html::String(u"<html><body><p>Page ") + url + u"</p>" + asks + u"</body></html>";
  }
  bool confirm(vlt::html::Window&, const vlt::html::String&) override { return confirming && confirming(); }
  void frame_loaded(vlt::html::Window& frame) override {
    if (view) view->frame_loaded(frame);
  }
};

// A page at vlt://pages/top.htm shown in view 1 of a view server, for browsers of the test's own.
class BrowserViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    server = ViewServer::start(nullptr);
    ASSERT_TRUE(server);
  }
  void TearDown() override {
    if (win) win->unload();
    view.reset();
    win.reset();
    server.reset();
    CoUninitialize();
  }
  // The page's frames are fetched by `host` when `fetching`; a window of no host fetches none.
  void show(std::u16string_view html, bool fetching = false) {
    win = vlt::html::Window::create(fetching ? &host : nullptr);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
    view = std::make_unique<DocumentView>(*server, 1);
    host.view = view.get();
    win->load(html, u"vlt://pages/top.htm");
    view->show(win);
  }
  std::string eval(std::u16string_view code) { return eval_in(*win, code); }

  FetchingHost host;
  std::unique_ptr<ViewServer> server;
  std::shared_ptr<vlt::html::Window> win;
  std::unique_ptr<DocumentView> view;
};

}  // namespace

// A snapshot that shows this text.
auto shows(const char* text) {
  return [text](const json& s) { return s.contains("root") && s["root"].dump().find(text) != std::string::npos; };
}

TEST_F(BrowserViewTest, AFramesNewPageReachesItsBrowserAlsoWhenTheParentWasSentDuringTheFetch) {
  ASSERT_NO_FATAL_FAILURE(show(u"<html><body><iframe id=\"f\" src=\"a.htm\"></iframe></body></html>", true));
  json top = json::parse(view->snapshot());
  std::string address;
  std::function<void(const json&)> walk = [&](const json& n) {
    for (auto& a : n.value("a", json::array()))
      if (a[0] == "src") address = a[1];
    for (auto& c : n.value("c", json::array())) walk(c);
  };
  walk(top["root"]);
  ASSERT_NE(address.find("/v/"), std::string::npos) << top.dump();
  SocketBrowser browser(*server, address);
  ASSERT_TRUE(browser.wait_snapshot(shows("Page a.htm")));
  // The frame goes to another page; the parent's view is sent during the fetch.
  eval(u"document.getElementById('f').src = 'b.htm'");
  EXPECT_TRUE(browser.wait_snapshot(shows("Page b.htm")));
}

// A frame that script makes after the page stood (a pane's frame, made empty and given its
// address later) loads that address, and the browser shows the frame's own view of it.
TEST_F(BrowserViewTest, AFrameMadeByScriptAndGivenItsSrcLaterShowsItsPage) {
  ASSERT_NO_FATAL_FAILURE(show(u"<html><body><div id=\"pane\"></div></body></html>", true));
  SocketBrowser top(*server, server->view_address(1));
  ASSERT_TRUE(top.wait_snapshot([](const json&) { return true; }));
  eval(u"var f = document.createElement('<iframe frameBorder=0 />'); document.getElementById('pane').appendChild(f);");
  pump();
  eval(u"f.src = 'details.htm'");
  // The address the browser's frame is given, by the batch that inserts it or a later one.
  std::string address;
  top.ops_after(0, [&](const std::vector<json>& ops) {
    auto frame_src = [&](const json& n) {
      if (n.value("n", "") == "iframe")
        for (auto& a : n.value("a", json::array()))
          if (a[0] == "src" && a[1].is_string()) address = a[1];
    };
    for (auto& op : ops) {
      if (op[0] == "i") frame_src(op[3]);
      if (op[0] == "a" && op[2] == "src" && op[3].is_string()) address = op[3];
    }
    return !address.empty();
  });
  ASSERT_NE(address.find("/v/"), std::string::npos) << "the frame was given no view";
  SocketBrowser frame(*server, address);
  EXPECT_TRUE(frame.wait_snapshot(shows("Page details.htm")));
}

namespace {

// A host whose fetch serves the thread's tasks while it waits, as a page's fetch from the agent does.
struct PumpingHost final : vlt::html::WindowHost {
  DocumentView* view = nullptr;
  std::optional<vlt::html::String> fetch(vlt::html::Window&, const vlt::html::String& url) override {
    pump();
    return vlt::html::String(u"<html><body><p>Page ") + url + u"</p></body></html>";
  }
  void frame_loaded(vlt::html::Window& frame) override {
    if (view) view->frame_loaded(frame);
  }
};

// The src the browser's copy of the page gives its one iframe, after every message it got.
std::optional<std::string> shown_frame_src(SocketBrowser& b) {
  std::lock_guard lk(b.m);
  std::optional<std::string> src;
  std::uint64_t frame = 0;
  std::function<void(const json&)> walk = [&](const json& n) {
    if (n.value("n", "") == "iframe") {
      frame = n["i"].get<std::uint64_t>();
      src.reset();
      for (auto& a : n.value("a", json::array()))
        if (a[0] == "src" && a[1].is_string()) src = a[1].get<std::string>();
    }
    for (auto& c : n.value("c", json::array())) walk(c);
  };
  for (auto& m : b.got) {
    if (m["op"] == "snap" && m.contains("root")) walk(m["root"]);
    if (m["op"] == "batch")
      for (auto& op : m["m"]) {
        if (op[0] == "i") walk(op[3]);
        if (op[0] == "a" && op[1] == frame && op[2] == "src") {
          if (op[3].is_string()) src = op[3].get<std::string>();
          else src.reset();
        }
      }
  }
  return src;
}

}  // namespace

// A tab's frame made by script and given its address, whatever the thread runs between the steps
// (a nested wait serving posted loads and batches) and whenever the browser comes: the browser's
// frame ends up showing the page.
TEST(FrameView, AFrameMadeByScriptShowsItsPageWhateverRunsBetweenItsSteps) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  // a: made and put in the page; s: given its src; w: its window read; p: the thread's tasks run;
  // v: the page's view shown; b: the browser attaches.
  for (const char* steps : {"vbaswp", "vbapswp", "vbawsp", "vbaspwp", "vbapwsp", "vbpawsp", "vaswpb", "vapswpb",
                            "aswvbp", "apswvbp", "awsvbp", "apsvbpwp", "avbpswp", "vbapsp", "avpbsp", "baswvp", "bapswvp", "bawsvp"}) {
    SCOPED_TRACE(steps);
    auto server = ViewServer::start(nullptr);
    ASSERT_TRUE(server);
    PumpingHost host;
    auto win = vlt::html::Window::create(&host);
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
    DocumentView view(*server, 1);
    host.view = &view;
    win->load(u"<html><body><div id=\"pane\"></div></body></html>", u"vlt://pages/top.htm");
    std::optional<SocketBrowser> top;
    vlt::html::Value v;
    for (const char* c = steps; *c; ++c) {
      switch (*c) {
        case 'a':
          ASSERT_EQ(win->exec_script(u"var f = document.createElement('<iframe frameBorder=0 />');"
                                     u"document.getElementById('pane').appendChild(f);", u"javascript", &v), S_OK);
          break;
        case 's': ASSERT_EQ(win->exec_script(u"f.src = 'details.htm'", u"javascript", &v), S_OK); break;
        case 'w': ASSERT_EQ(win->exec_script(u"f.contentWindow", u"javascript", &v), S_OK); break;
        case 'p': pump(); break;
        case 'v': view.show(win); break;
        case 'b':
          top.emplace(*server, server->view_address(1));
          ASSERT_TRUE(top->wait_snapshot([](const json&) { return true; }));
          break;
      }
    }
    // The address the browser's frame is given last, once it names a view.
    std::optional<std::string> address;
    for (int i = 0; i < 300; ++i) {
      pump();
      address = shown_frame_src(*top);
      if (address && address->find("/v/") != std::string::npos) break;
      Sleep(10);
    }
    ASSERT_TRUE(address && address->find("/v/") != std::string::npos) << "the browser's frame has no view";
    SocketBrowser frame(*server, *address);
    EXPECT_TRUE(frame.wait_snapshot(
        [](const json& s) { return s.contains("root") && s["root"].dump().find("Page details.htm") != std::string::npos; }));
    pump();
    EXPECT_EQ(shown_frame_src(*top), address) << "the browser's frame was sent elsewhere later";
    top.reset();
    win->unload();
  }
  CoUninitialize();
}

// A frame sent to another page whose page asks first whether to leave it (a tab's page closed
// through its frame) keeps the browser's frame while it asks, and the browser's frame loads anew
// only once the next page stands: loaded at once, it would take the page and its question away.
TEST_F(BrowserViewTest, AFrameSentElsewhereLoadsAnewInTheBrowserOnlyOnceItsPageLetItGo) {
  ASSERT_NO_FATAL_FAILURE(show(u"<html><body><iframe id=\"f\" src=\"asks.htm\"></iframe></body></html>", true));
  SocketBrowser top(*server, server->view_address(1));
  std::optional<std::string> address;
  for (int i = 0; i < 300 && !(address = shown_frame_src(top)); ++i) pump(), Sleep(10);
  ASSERT_TRUE(address && address->find("/v/") != std::string::npos) << "the browser's frame has no view";
  // The src ops the browser got for its frame.
  auto sent = [&] {
    std::lock_guard lk(top.m);
    std::size_t n = 0;
    for (auto& m : top.got)
      if (m["op"] == "batch")
        for (auto& op : m["m"]) n += op[0] == "a" && op[2] == "src";
    return n;
  };
  const std::size_t before = sent();
  std::vector<std::size_t> asked;  // the src ops sent by the time of each question
  bool leave = false;
  host.confirming = [&] {
    pump();  // as a question's wait serves the thread's tasks
    asked.push_back(sent());
    return leave;
  };
  eval(u"document.getElementById('f').src = 'b.htm'");
  pump();
  ASSERT_EQ(asked, std::vector<std::size_t>{before}) << "the browser's frame was sent away while its page asked";
  EXPECT_EQ(sent(), before) << "kept, the page's frame was sent away";
  leave = true;
  eval(u"document.getElementById('f').setAttribute('src', 'c.htm')");
  for (int i = 0; i < 300 && sent() == before; ++i) pump(), Sleep(10);
  EXPECT_EQ(asked, (std::vector<std::size_t>{before, before}));
  EXPECT_EQ(sent(), before + 1) << "left, the browser's frame does not load the next page";
  SocketBrowser frame(*server, *shown_frame_src(top));
  EXPECT_TRUE(frame.wait_snapshot(shows("Page c.htm")));
}

// A key handler that only moves the focus (a menu's arrows) changes nothing in the tree: the move
// still reaches the browser, or the person's next key would go to the element left behind.
TEST_F(BrowserViewTest, AFocusMovedWithoutAChangeOfTheTreeReachesTheBrowser) {
  ASSERT_NO_FATAL_FAILURE(show(u"<html><body><a id=\"one\" tabindex=\"-1\">1</a><a id=\"two\" tabindex=\"-1\">2</a><script>"
                               u"document.getElementById('one').onkeydown = function () { document.getElementById('two').focus(); };"
                               u"</script></body></html>"));
  SocketBrowser browser(*server, server->view_address(1));
  const std::uint64_t one = browser.node_id("one"), two = browser.node_id("two");
  ASSERT_TRUE(one && two);
  ASSERT_TRUE(view->receive(7, R"(["f",)" + std::to_string(one) + "]"));
  ASSERT_TRUE(view->receive(7, R"(["k","keydown",)" + std::to_string(one) + ",40,0]"));
  auto told = [&](const std::vector<json>& ops) {
    return std::any_of(ops.begin(), ops.end(), [&](const json& op) { return op[0] == "fo" && op[1] == two; });
  };
  EXPECT_TRUE(told(browser.ops_after(0, told))) << "no focus op for the second link";
}

// A batch removes in the browser only what the browser was sent: a text set over and over by the
// input of one batch goes out as the one removal of the text the browser had and the last text.
TEST_F(BrowserViewTest, NodesMadeAndDroppedWithinABatchAreNotRemovedInTheBrowser) {
  ASSERT_NO_FATAL_FAILURE(show(u"<html><body><button id=\"go\" onclick=\"bump()\">go</button><span id=\"n\">0</span>"
                               u"<script>var k = 0; function bump() { document.getElementById('n').innerText = String(++k); }"
                               u"</script></body></html>"));
  SocketBrowser browser(*server, server->view_address(1));
  const std::uint64_t go = browser.node_id("go"), n = browser.node_id("n");
  ASSERT_TRUE(go && n);
  std::uint64_t first = 0;  // the text the browser has
  ASSERT_TRUE(browser.wait_snapshot([&](const json& s) {
    const json* span = node_with_id(s["root"], "n");
    return span && (first = (*span)["c"][0]["i"].get<std::uint64_t>()) != 0;
  }));
  std::string click = R"(["m","click",)" + std::to_string(go) + ",1,1,1,0]";
  std::size_t from = browser.received();
  ASSERT_TRUE(view->receive(7, "[\"B\",[" + click + "," + click + "," + click + "]]"));
  EXPECT_EQ(eval(u"k"), "3");
  auto inserted = [&](const std::vector<json>& ops) {
    return std::any_of(ops.begin(), ops.end(), [&](const json& op) { return op[0] == "i" && op[1] == n; });
  };
  std::vector<json> ops = browser.ops_after(from, inserted);
  std::vector<json> removed, texts;
  for (auto& op : ops) {
    if (op[0] == "r") removed.push_back(op[1]);
    if (op[0] == "i" && op[1] == n) texts.push_back(op[3]["x"]);
  }
  EXPECT_EQ(removed, std::vector<json>{first}) << json(ops).dump();
  EXPECT_EQ(texts, std::vector<json>{"3"}) << json(ops).dump();
}

// A text field's selection both ways: the browser's reaches the engine's script (selectionStart),
// and where script moves it the browser is told after the value; a value the browser typed with
// its own caret is not echoed.
TEST_F(BrowserViewTest, AFieldsSelectionTravelsBothWays) {
  ASSERT_NO_FATAL_FAILURE(show(u"<html><body><textarea id=\"t\">abcd</textarea><div id=\"d\">d</div><script>var seen = '';"
                               u"var t = document.getElementById('t'); t.onkeydown = function () {"
                               u" var s = t.selectionStart; seen = s + ',' + t.selectionEnd;"
                               u" if (event.keyCode == 9) { t.value = t.value.slice(0, s) + '\\t' + t.value.slice(s); t.setSelectionRange(s + 1, s + 1); } };"
                               u"</script></body></html>"));
  SocketBrowser browser(*server, server->view_address(1));
  const std::string t = std::to_string(browser.node_id("t")), d = std::to_string(browser.node_id("d"));
  // Refused: no field, a range backwards, no number.
  for (const std::string& bad : {R"(["c",)" + d + ",0,0]", R"(["c",)" + t + ",3,1]", R"(["c",)" + t + R"(,"1",2])"})
    EXPECT_FALSE(view->receive(7, bad)) << bad;
  ASSERT_TRUE(view->receive(7, R"(["f",)" + t + "]"));
  ASSERT_TRUE(view->receive(7, R"(["c",)" + t + ",1,3]"));
  ASSERT_TRUE(view->receive(7, R"(["k","keydown",)" + t + ",65,0]"));
  EXPECT_EQ(eval(u"seen"), "1,3");
  // Past the end of the value: the engine keeps it inside.
  ASSERT_TRUE(view->receive(7, R"(["c",)" + t + ",2,40]"));
  EXPECT_EQ(eval(u"t.selectionStart + ',' + t.selectionEnd"), "2,4");
  // The browser types: its caret is its own, nothing comes back for it.
  ASSERT_TRUE(view->receive(7, R"(["B",[["v",)" + t + R"(,"abXcd"],["c",)" + t + ",3,3]]]"));
  ASSERT_TRUE(view->receive(7, R"(["k","keydown",)" + t + ",9,0]"));
  // The value and selection ops for the field, in order.
  auto field_ops = [&](const std::vector<json>& all) {
    std::vector<std::string> ops;
    for (auto& op : all)
      if ((op[0] == "p" || op[0] == "sl") && std::to_string(op[1].get<std::uint64_t>()) == t)
        ops.push_back(op[0] == "p" ? "p:" + op[3].get<std::string>()
                                   : "sl:" + std::to_string(op[2].get<int>()) + "," + std::to_string(op[3].get<int>()));
    return ops;
  };
  auto ends_selected = [&](const std::vector<json>& all) {
    auto ops = field_ops(all);
    return !ops.empty() && ops.back().rfind("sl", 0) == 0;
  };
  EXPECT_EQ(field_ops(browser.ops_after(0, ends_selected)), (std::vector<std::string>{"p:abX\tcd", "sl:4,4"}));
  EXPECT_EQ(eval(u"seen"), "3,3");
  // A selection the browser reports before it had the engine's move is stale and changes
  // nothing; one made after it counts.
  std::uint64_t told = 0;
  for (auto& op : browser.ops_after(0, [](const std::vector<json>&) { return true; }))
    if (op[0] == "sl") told = op[4].get<std::uint64_t>();
  ASSERT_GT(told, 0u);
  ASSERT_TRUE(view->receive(7, R"(["c",)" + t + ",1,1," + std::to_string(told - 1) + "]"));
  EXPECT_EQ(eval(u"t.selectionStart + ',' + t.selectionEnd"), "4,4");
  ASSERT_TRUE(view->receive(7, R"(["c",)" + t + ",1,2," + std::to_string(told) + "]"));
  EXPECT_EQ(eval(u"t.selectionStart + ',' + t.selectionEnd"), "1,2");
}

// Editable content typed in the browser: the engine keeps it sanitised, answers with its nodes'
// ids instead of sending it back, and tells the browser of its own selection moves and of the
// keys it answered.
TEST_F(BrowserViewTest, TypedContentIsKeptSanitisedAndNotSentBack) {
  ASSERT_NO_FATAL_FAILURE(show(u"<html><body><div id=\"ed\" contenteditable=\"true\"><p id=\"p\">old</p><img id=\"pic\" src=\"pic.png\"></div>"
                               u"<div id=\"off\" contenteditable=\"true\"><span id=\"in\" contenteditable=\"false\">x</span></div>"
                               u"<div id=\"plain\" onclick=\"var r = document.body.createTextRange();"
                               u" r.moveToElementText(document.getElementById('ed').firstChild); r.select()\">x</div>"
                               u"<input id=\"t\"><script>var hits = 0;</script></body></html>"));
  SocketBrowser browser(*server, server->view_address(1));
  json snap;
  ASSERT_TRUE(browser.wait_snapshot([&](const json& s) { return snap = s, true; }));
  auto node = [&](const char* want) { return node_with_id(snap["root"], want); };
  auto id = [&](const char* want) { return std::to_string((*node(want))["i"].get<std::uint64_t>()); };
  std::string picture;  // the address the browser was given for the picture
  for (auto& a : (*node("pic"))["a"])
    if (a[0] == "src") picture = a[1];
  ASSERT_EQ(picture.rfind("/r/", 0), 0u);
  const std::string ed = id("ed");

  // Refused, and the engine's content stays: not editable (also inside editable content), no
  // text, no edit count, not UTF-8.
  for (const std::string& bad : {R"(["h",)" + id("plain") + R"(,"<b>x</b>",1])", R"(["h",)" + id("in") + R"(,"y",1])",
                                 R"(["h",)" + ed + ",5,1]", R"(["h",)" + ed + R"(,"x"])", "[\"h\"," + ed + ",\"\xff\",1]"})
    EXPECT_FALSE(view->receive(7, bad)) << bad;
  EXPECT_EQ(eval(u"document.getElementById('ed').innerText"), "old");

  // Blanks, line breaks and bold are kept; script, handlers and styles are not; the picture is
  // stored under its own address, not the view's.
  std::size_t before = browser.received();
  json typed = json::array({"h", std::stoull(ed),
                            "<p>old</p><div>Buy&nbsp; milk<br></div><div><b>and</b> bread<script>hits++</script>"
                            "<span onclick=\"hits++\" style=\"color:red\">!</span><img src=\"" + picture + "\"></div>",
                            3});
  ASSERT_TRUE(view->receive(7, typed.dump()));
  EXPECT_EQ(eval(u"document.getElementById('ed').innerHTML"),
            "<P>old</P><DIV>Buy&nbsp; milk<BR></DIV><DIV><B>and</B> bread<SPAN>!</SPAN><IMG src=\"vlt://pages/pic.png\"></DIV>");
  EXPECT_EQ(eval(u"hits"), "0");
  // Nothing of it goes back as a change: one answer with the ids of the engine's new nodes.
  auto ops = browser.ops_after(before, [](const std::vector<json>& o) { return !o.empty(); });
  ASSERT_EQ(ops.size(), 1u) << json(ops).dump();
  EXPECT_EQ(ops[0][0], "ed");
  EXPECT_EQ(std::to_string(ops[0][1].get<std::uint64_t>()), ed);
  ASSERT_EQ(ops[0][2].size(), 3u);
  EXPECT_EQ(ops[0][2][1]["n"], "div");
  EXPECT_EQ(ops[0][2][1]["c"][0]["x"], "Buy\xc2\xa0 milk");
  {
    std::lock_guard lk(browser.m);
    EXPECT_EQ(browser.got.back()["e"], 3);
  }
  // The answered ids name the engine's nodes: the engine's own later change of one reaches the browser.
  std::uint64_t first = ops[0][2][0]["i"], second = ops[0][2][1]["i"];
  // The same content again changes nothing in the engine and is answered with the same ids.
  std::uint64_t version = win->document().version();
  before = browser.received();
  typed[3] = 4;
  ASSERT_TRUE(view->receive(7, typed.dump()));
  EXPECT_EQ(win->document().version(), version);
  ops = browser.ops_after(before, [](const std::vector<json>& o) { return !o.empty(); });
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0][0], "ed");
  EXPECT_EQ(ops[0][2][1]["i"], second);
  before = browser.received();
  eval(u"document.getElementById('ed').children[1].innerText = 'changed'");
  auto inserted = [&](const std::vector<json>& o) {
    return std::any_of(o.begin(), o.end(), [&](const json& op) { return op[0] == "i" && op[1] == second; });
  };
  EXPECT_TRUE(inserted(browser.ops_after(before, inserted)));
  // The engine's selection moves go to the browser; the browser's own come back as nothing.
  before = browser.received();
  ASSERT_TRUE(view->receive(7, R"(["r",)" + ed + ",1]"));
  ASSERT_TRUE(view->receive(7, R"(["m","click",)" + id("plain") + ",1,1,1,0]"));
  ops = browser.ops_after(before, [](const std::vector<json>& o) { return !o.empty(); });
  ASSERT_EQ(ops.size(), 1u) << json(ops).dump();
  EXPECT_EQ(ops[0], json::array({"rs", first, 0}));
  // Also a move that no input led to (a timer's, script run from outside): a caret this time.
  before = browser.received();
  eval(u"var r = document.body.createTextRange(); r.moveToElementText(document.getElementById('ed').children[1]);"
       u" r.collapse(); r.select(); 1");
  ops = browser.ops_after(before, [](const std::vector<json>& o) { return !o.empty(); });
  ASSERT_EQ(ops.size(), 1u) << json(ops).dump();
  EXPECT_EQ(ops[0], json::array({"rs", second, 1}));

  // A key left to the engine is answered, also when it changed nothing and when it was refused.
  for (const std::string& key : {R"(["k","keydown",)" + id("t") + ",13,0,7]", std::string(R"(["k","keydown",987654321,13,0,8])")}) {
    before = browser.received();
    view->receive(7, key);
    std::uint64_t answered = 0;
    for (int i = 0; i < 300 && !answered; ++i) {
      pump();
      {
        std::lock_guard lk(browser.m);
        for (std::size_t k = before; k < browser.got.size(); ++k)
          if (browser.got[k]["op"] == "batch" && browser.got[k].contains("k")) answered = browser.got[k]["k"];
      }
      if (!answered) Sleep(10);
    }
    EXPECT_EQ(answered, std::stoull(key.substr(key.rfind(',') + 1))) << key;
  }
}

namespace {

// A browser's socket spoken byte by byte, on a thread of its own, while the test's thread (the
// server's owner) serves its queue.
struct RawSocket {
  int fd = -1;
  ~RawSocket() {
    if (fd >= 0) ::close(fd);
  }
  bool connect(ViewServer& server, std::uint64_t view) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    put("GET /ws?t=" + server.token() + "&v=" + std::to_string(view) + " HTTP/1.1\r\nHost: " + host +
        "\r\nOrigin: " + server.origin() +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    return head.rfind("HTTP/1.1 101", 0) == 0;
  }
  void put(const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // A browser's frame: masked unless told otherwise.
  static std::string frame(unsigned char first, const std::string& payload, bool masked = true) {
    std::string f(1, static_cast<char>(first));
    unsigned char m = masked ? 0x80 : 0;
    if (payload.size() < 126) {
      f += static_cast<char>(m | payload.size());
    } else {
      f += static_cast<char>(m | 126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xFF);
    }
    if (!masked) return f + payload;
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ key[i & 3]);
    return f;
  }
  bool read_exact(std::string& out, std::size_t n) {
    out.resize(n);
    for (std::size_t at = 0; at < n;) {
      ssize_t r = ::recv(fd, out.data() + at, n - at, 0);
      if (r <= 0) return false;
      at += static_cast<std::size_t>(r);
    }
    return true;
  }
  // The next frame from the server: opcode and payload; nullopt at the end of the connection.
  std::optional<std::pair<int, std::string>> next() {
    std::string h;
    if (!read_exact(h, 2)) return std::nullopt;
    std::uint64_t len = static_cast<unsigned char>(h[1]) & 0x7F;
    std::string ext;
    if (len == 126 && read_exact(ext, 2)) len = (std::uint64_t(static_cast<unsigned char>(ext[0])) << 8) | static_cast<unsigned char>(ext[1]);
    else if (len == 127 && read_exact(ext, 8)) {
      len = 0;
      for (char c : ext) len = (len << 8) | static_cast<unsigned char>(c);
    }
    std::string payload;
    if (!read_exact(payload, static_cast<std::size_t>(len))) return std::nullopt;
    return std::make_pair(static_cast<unsigned char>(h[0]) & 0x0F, payload);
  }
  // Frames up to the first one that is not a text frame (or the end).
  std::optional<std::pair<int, std::string>> next_control(std::vector<std::string>* texts = nullptr) {
    for (;;) {
      auto f = next();
      if (!f || f->first != 1) return f;
      if (texts) texts->push_back(f->second);
    }
  }
};

// Runs `client` on a thread of its own while this thread serves its queue and its sockets.
template <class F>
void while_serving(F client) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    client();
    done = true;
  });
  while (!done) {
    pump();
    Sleep(2);
  }
  t.join();
  pump();
}

}  // namespace

// Input is read while the owner thread is busy outside any wait (no hand-over waits for it): a
// ping is answered at once, and a message read meanwhile is handled once the owner serves its queue.
TEST_F(ViewTest, InputIsReadWhileTheOwnerIsBusyAndHandledOnceItServes) {
  std::atomic<bool> attached{false}, ponged{false}, release{false};
  std::atomic<std::size_t> texts_at_pong{0};
  std::vector<std::string> texts;
  std::optional<std::pair<int, std::string>> reply;
  std::thread client([&] {
    RawSocket s;
    if (!s.connect(*server, 1)) return;
    auto snap = s.next();
    attached = snap && snap->first == 1;
    while (!release) Sleep(1);  // the owner is busy now
    s.put(RawSocket::frame(0x81, "[\"zap\"]") + RawSocket::frame(0x89, "busy"));
    auto pong = s.next_control(&texts);
    texts_at_pong = texts.size();
    ponged = pong && pong->first == 0xA && pong->second == "busy";
    reply = s.next();
  });
  while (!attached) {
    pump();
    Sleep(2);
  }
  std::uint64_t refused = server->refused();
  release = true;
  // Busy, in no wait of the thread kernel, until the pong came or 5 s passed.
  for (int i = 0; i < 5000 && !ponged; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ponged);
  EXPECT_EQ(texts_at_pong, 0u);  // the message waits for the owner
  while_serving([&] { client.join(); });
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->first, 1);
  EXPECT_EQ(json::parse(reply->second).value("reason", ""), "unknown message");
  EXPECT_EQ(server->refused(), refused + 1);
}

// A question asked in a window of its own outlives its page reloaded meanwhile: the browser back
// is asked again, and its answer is the one the page gets.
TEST_F(ViewTest, AWindowsQuestionIsAskedAgainInItsReloadedPage) {
  view->on_windows_closed([] {}, 60000);
  std::atomic<bool> attached{false};
  auto question = [](RawSocket& s) -> json {
    for (auto m = s.next(); m; m = s.next()) {
      json j = json::parse(m->second, nullptr, false);
      if (j.is_object() && j.value("op", "") == "ask") return j;
    }
    return json();
  };
  json first, again;
  std::thread person([&] {
    {
      RawSocket shown;
      if (!shown.connect(*server, 1)) return;
      attached = true;
      first = question(shown);
    }  // reloaded before it answered
    RawSocket back;
    if (!back.connect(*server, 1)) return;
    again = question(back);
    if (again.is_object()) back.put(RawSocket::frame(0x81, json::array({"d", again["id"], "Harbour"}).dump()));
  });
  for (int i = 0; i < 5000 && !(attached && view->connections() == 1); ++i) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::optional<vlt::html::String> answer = view->ask(*win, "prompt", u"Name?", u"");
  while_serving([&] { person.join(); });
  ASSERT_TRUE(first.is_object() && again.is_object());
  EXPECT_EQ(again, first);
  ASSERT_TRUE(answer);
  EXPECT_EQ(vlt::to_utf8(*answer), "Harbour");
}

namespace {

// A player control is sent as the browser's media element: its source routed through the view
// server where the view lets the page play it, its kind by the source's type, its state; the
// person's doing there comes back as the control's events, and a bad report is refused.
TEST_F(ViewTest, APlayerShowsAsAMediaElementAndHearsWhatThePersonDoesThere) {
  vlt::win32::use_manual_clock(1000);
  struct SystemClock {
    ~SystemClock() { vlt::win32::use_system_clock(); }
  } restore;
  constexpr char16_t kPlayer[] = uR"html(<html><body>
<object id="p" classid="clsid:6BF52A52-394A-11D3-B153-00C04F79FAA6"></object>
<script>var states = ''; document.getElementById('p').attachEvent('playStateChange', function (s) { states += ' ' + s; });</script>
</body></html>)html";
  struct Case {
    const char16_t* page;
    const char16_t* source;
    bool routed;
    const char* kind;
  } cases[] = {
      {u"file:///pages/p.htm", u"/tmp/a b.wav", true, "audio"},  // a local path, checked as its file
      {u"file:///pages/p.htm", u"https://example.com/v.webm", true, "video"},
      {u"file:///pages/p.htm", u"javascript:alert(1)", false, "video"},
      {u"vlt://{page}/default.htm", u"file:///tmp/a.ogg", true, "audio"},
      {u"https://example.com/p.htm", u"/tmp/a.wav", false, "audio"},  // no local file for a web page
      {u"https://example.com/p.htm", u"song.mp3", true, "audio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.page) + " " + vlt::to_utf8(c.source));
    view.reset();
    win->unload();
    win = vlt::html::Window::create();
    ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
    win->load(kPlayer, c.page);
    // The control instantiates once the page's script has returned, on a timer of the window.
    vlt::win32::advance_clock(50);
    pump();
    eval(u"var pl = document.getElementById('p'); pl.settings.autoStart = false; pl.URL = '" + std::u16string(c.source) + u"'; 1");
    view = std::make_unique<DocumentView>(*server, 1);
    view->show(win);
    snap = json::parse(view->snapshot());
    const json* p = find("p");
    ASSERT_TRUE(p && p->contains("pl"));
    const json& pl = (*p)["pl"];
    EXPECT_EQ(pl["k"], c.kind);
    std::string src = pl["src"];
    EXPECT_EQ(src.rfind("/r/" + server->token() + "/", 0) == 0, c.routed) << src;
    if (!c.routed) EXPECT_EQ(src, "");
    EXPECT_EQ(pl["play"], false);
    EXPECT_EQ(pl["stop"], true);
    EXPECT_EQ(pl["ctl"], true);
  }
  std::string p = std::to_string(id_of("p"));
  for (const char* what : {"play", "pause", "play", "ended"}) EXPECT_TRUE(view->receive(7, R"(["pl",)" + p + ",\"" + what + "\"]"));
  EXPECT_EQ(eval(u"states"), " 10 3 2 3 8 1");
  EXPECT_TRUE(view->receive(7, R"(["pl",)" + p + R"(,"play"])"));
  EXPECT_EQ(json::parse(view->snapshot()).dump().find("\"play\":true") != std::string::npos, true);
  std::uint64_t refused = server->refused();
  for (const std::string& bad : {R"(["pl",)" + p + R"(,"explode"])", R"(["pl",)" + p + "]", R"(["pl",)" + p + ",3]",
                                 std::string(R"(["pl",987654321,"play"])"), R"(["pl",)" + std::to_string(id_of("p") + 1) + R"(,"play"])"})
    EXPECT_FALSE(view->receive(7, bad)) << bad;
  EXPECT_EQ(server->refused(), refused + 5);
  EXPECT_EQ(eval(u"states"), " 10 3 2 3 8 1 3");

  // Where the element stands, its mute and its volume become the control's; what the page moves
  // and sets reaches the element's state.
  for (const std::string& told : {R"(["pl",)" + p + R"(,"volume",1,30])", R"(["pl",)" + p + R"(,"seeked",1500])",
                                  R"(["pl",)" + p + R"(,"pause",1750])"})
    EXPECT_TRUE(view->receive(7, told)) << told;
  EXPECT_EQ(eval(u"pl.settings.mute + ' ' + pl.settings.volume + ' ' + pl.controls.currentPosition + states.slice(-2)"), "true 30 1.75 2");
  eval(u"pl.controls.currentPosition = 0.5; pl.settings.volume = 80; 1");
  std::string shown = json::parse(view->snapshot()).dump();
  for (const char* part : {"\"at\":500", "\"seek\":1", "\"vol\":80", "\"mute\":true"})
    EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
  refused = server->refused();
  for (const std::string& bad : {R"(["pl",)" + p + R"(,"volume",2,30])", R"(["pl",)" + p + R"(,"volume",1,101])",
                                 R"(["pl",)" + p + R"(,"volume",1])", R"(["pl",)" + p + R"(,"seeked"])",
                                 R"(["pl",)" + p + R"(,"seeked",-1])", R"(["pl",)" + p + R"(,"play","x"])",
                                 R"(["pl",)" + p + R"(,"play",1,2])", R"(["pl",)" + std::to_string(id_of("p") + 1) + R"(,"volume",0,5])"})
    EXPECT_FALSE(view->receive(7, bad)) << bad;
  EXPECT_EQ(server->refused(), refused + 8);
  EXPECT_EQ(eval(u"pl.settings.volume + ' ' + pl.controls.currentPosition"), "80 0.5");
  // Where the element stands as it plays, with the source's length.
  EXPECT_TRUE(view->receive(7, R"(["pl",)" + p + R"(,"time",800,3000])"));
  EXPECT_EQ(eval(u"'' + pl.controls.currentPosition"), "0.8");
  refused = server->refused();
  for (const std::string& bad : {R"(["pl",)" + p + R"(,"time",800])", R"(["pl",)" + p + R"(,"time",-1,3000])",
                                 R"(["pl",)" + p + R"(,"time",800,"x"])", R"(["pl",)" + p + R"(,"time",800,3000,1])"})
    EXPECT_FALSE(view->receive(7, bad)) << bad;
  EXPECT_EQ(server->refused(), refused + 4);

  // The second kind shows as a media element too, its controls as its own say.
  view.reset();
  win->unload();
  win = vlt::html::Window::create();
  ASSERT_EQ(vlt::html::enable_script(*win), S_OK);
  win->load(uR"html(<html><body><object id="p" classid="clsid:CFCDAA03-8BE4-11CF-B84B-0020AFBBCCFA"></object></body></html>)html",
            u"vlt://{page}/default.htm");
  vlt::win32::advance_clock(50);
  pump();
  eval(u"var pl = document.getElementById('p'); pl.controls = 'ImageWindow'; pl.SetSource('file:///tmp/a.wav'); 1");
  view = std::make_unique<DocumentView>(*server, 1);
  view->show(win);
  snap = json::parse(view->snapshot());
  const json* second = find("p");
  ASSERT_TRUE(second && second->contains("pl"));
  EXPECT_EQ((*second)["pl"]["k"], "audio");
  EXPECT_EQ((*second)["pl"]["ctl"], false);
  EXPECT_EQ(std::string((*second)["pl"]["src"]).rfind("/r/" + server->token() + "/", 0), 0u);
}


// A browser host of one tab and the dialogs its page opens as tabs.
struct DialogHost final : BrowserHost {
  ViewServer* server = nullptr;
  std::vector<CComPtr<IWebBrowser2>> dialogs;
  CComPtr<IWebBrowser2> open_browser(const std::u16string&, bool) override {
    CComPtr<IWebBrowser2> b;
    if (FAILED(CreateWebBrowser(*server, 50 + dialogs.size(), this, &b))) return nullptr;
    dialogs.push_back(b);
    return b;
  }
  void close_browser(WebBrowser&) override {}
  void browser_changed(WebBrowser&) override {}
  void activate_browser(WebBrowser& b) override { activated.push_back(&b); }
  std::vector<WebBrowser*> activated;  // the tabs brought to the front, in order
};

// The page `html`, in a folder of its own in the test's home beside the dialog page d.htm, shown
// in tab 1 of `host`.
void ShowOpener(ViewServer& server, DialogHost& host, const char* folder, const char* html, CComPtr<IWebBrowser2>& opener) {
  const std::string dir = vlt::reg::home() + "/" + folder;
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/o.htm") << html;
  std::ofstream(dir + "/d.htm") << "<html><body>dialog</body></html>";
  ASSERT_EQ(CreateWebBrowser(server, 1, &host, &opener), S_OK);
  CComVariant missing;
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  ASSERT_EQ(opener->Navigate2(CComVariant(vlt::from_utf8("file://" + dir + "/o.htm").c_str()), missing, missing, missing, missing), S_OK);
}

// The page that waits on its modal dialog takes no input while the dialog is up, as an owner
// window does; a press on it brings the dialog's tab to the front instead, a mere move does not.
// Once the dialog has closed it takes input again at once, though its script may still be inside
// a wait of its own that began meanwhile (a call to another process, serving the thread) before
// the dialog's loop looks again: a click then is not lost.
// A window of its own whose page the person closed in the browser: its owner hears it once the
// grace passed with no browser back. A browser back within it (the page reloaded) keeps the
// window, and browsers the program itself sent away are no close of the person's.
TEST_F(ViewTest, AWindowsPageClosedInItsBrowserClosesItOnceItsGracePassedWithNoneBack) {
  vlt::win32::use_manual_clock(1000);
  struct SystemClock {
    ~SystemClock() { vlt::win32::use_system_clock(); }
  } restore;
  int closed = 0;
  view->on_windows_closed([&] { ++closed; }, 500);
  auto serve_until = [&](std::size_t connections) {
    for (int i = 0; i < 5000 && view->connections() != connections; ++i) {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return view->connections() == connections;
  };
  auto later = [&](std::uint64_t ms) {
    vlt::win32::advance_clock(ms);
    pump();
    return closed;
  };
  const std::string address = server->view_address(1);
  {
    auto first = std::make_unique<SocketBrowser>(*server, address);
    ASSERT_TRUE(serve_until(1));
    first.reset();
    ASSERT_TRUE(serve_until(0));
    EXPECT_EQ(later(400), 0);
    SocketBrowser reloaded(*server, address);
    ASSERT_TRUE(serve_until(1));
    EXPECT_EQ(later(5000), 0);
  }
  ASSERT_TRUE(serve_until(0));
  EXPECT_EQ(later(499), 0);
  EXPECT_EQ(later(1), 1);
  EXPECT_EQ(later(5000), 1);  // once
  {
    SocketBrowser shown(*server, address);
    ASSERT_TRUE(serve_until(1));
    view->close_windows();
  }
  ASSERT_TRUE(serve_until(0));
  EXPECT_EQ(later(5000), 1);
}

// A window whose document ended: a browser that shows it is told so; one that comes later, to a
// view still kept or to one already gone, is told the same and is shown no page.
TEST_F(ViewTest, ABrowserAtAnEndedWindowsAddressIsToldItEndedAndShownNoPage) {
  // The ops received once at least n came and a while passed for any that would follow.
  auto messages = [](SocketBrowser& b, std::size_t n) {
    for (int i = 0, after = 0; i < 500 && after < 20; ++i, after += b.received() >= n) {
      pump();
      Sleep(10);
    }
    std::lock_guard lk(b.m);
    std::vector<std::string> ops;
    for (auto& m : b.got) ops.push_back(m["op"]);
    return ops;
  };
  const std::string address = server->view_address(1);
  {
    SocketBrowser shown(*server, address);
    ASSERT_TRUE(shown.wait_snapshot([](const json&) { return true; }));
    view->end();
    std::vector<std::string> ops = messages(shown, 2);
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), "close");
  }
  for (bool gone : {false, true}) {
    if (gone) view.reset();
    SocketBrowser later(*server, address);
    EXPECT_EQ(messages(later, 1), std::vector<std::string>{"ended"}) << (gone ? "the view gone" : "the view kept");
    EXPECT_EQ(view ? view->connections() : 0u, 0u);
  }
}

TEST(ModalDialogInput, APageTakesInputAgainOnceItsModalDialogClosed) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  {
    std::unique_ptr<ViewServer> server = ViewServer::start(nullptr);
    ASSERT_TRUE(server);
    DialogHost host;
    host.server = server.get();
    CComPtr<IWebBrowser2> opener;
    ASSERT_NO_FATAL_FAILURE(ShowOpener(*server, host, "modal",
                                       "<html><body><div id=box onclick='clicks++'>box</div><script>var clicks = 0;</script></body></html>", opener));
    vlt::html::Window& page = *BrowserOf(opener)->window();
    DocumentView& view = BrowserOf(opener)->view();
    {
      SocketBrowser person(*server, server->view_address(1));  // a person's browser shows the page
      const std::uint64_t box = person.node_id("box");
      ASSERT_TRUE(box);
      const std::string click = R"(["m","click",)" + std::to_string(box) + ",3,3,1,0]";
      const DWORD self = GetCurrentThreadId();
      std::vector<std::string> seen;
      vlt::win32::post_task(self, [&] {
        ASSERT_EQ(host.dialogs.size(), 1u);
        // While the dialog is up a click on its opener goes nowhere; its press shows the dialog.
        WebBrowser* dialog = BrowserOf(host.dialogs[0]);
        host.activated.clear();
        view.receive(7, R"(["m","mousemove",)" + std::to_string(box) + ",3,3,0,0]");
        EXPECT_TRUE(host.activated.empty());
        view.receive(7, R"(["m","mousedown",)" + std::to_string(box) + ",3,3,1,0]");
        view.receive(7, click);
        view.receive(7, R"(["k","keydown",)" + std::to_string(box) + ",65,0]");
        EXPECT_EQ(host.activated, (std::vector<WebBrowser*>{dialog, dialog}));
        seen.push_back(eval_in(page, u"clicks"));
        // The person closes the dialog while the opener's script waits inside a call of its own.
        host.dialogs[0]->Quit();
        bool done = false;
        vlt::win32::post_task(self, [&] {
          view.receive(7, click);
          seen.push_back(eval_in(page, u"clicks"));
          done = true;
          PostThreadMessageW(self, WM_NULL, 0, 0);
        });
        run_modal([&] { return done; });
      });
      EXPECT_EQ(eval_in(page, u"String(showModalDialog('d.htm'))"), "undefined");
      EXPECT_EQ(seen, (std::vector<std::string>{"0", "1"}));
      // A page that has unloaded (a band replaced while its script waited on another process)
      // opens no dialog: nobody would wait for its answer, and the tab would stay held by it.
      std::shared_ptr<vlt::html::Window> gone = page.shared_from_this();
      const std::size_t opened = host.dialogs.size();
      ASSERT_TRUE(gone->unload());
      EXPECT_TRUE(gone->host()->show_modal_dialog(*gone, u"d.htm", {}, u"").empty());
      EXPECT_EQ(host.dialogs.size(), opened);
      EXPECT_FALSE(json::parse(view.snapshot()).contains("held"));
    }
    for (auto& d : host.dialogs) d->Quit();
    opener->Quit();
  }
  CoUninitialize();
}

}  // namespace

// Typing while a dialog holds the page is dropped: the browser's field and editable content are
// given the engine's content back, so nothing stands there that a later save would not keep.
TEST_F(BrowserViewTest, TypingDroppedUnderADialogsHoldIsUndoneInTheBrowser) {
  ASSERT_NO_FATAL_FAILURE(show(u"<html><body><input id=\"t\" value=\"kept\"><div id=\"ed\" contenteditable=\"true\">old</div></body></html>"));
  SocketBrowser browser(*server, server->view_address(1));
  json snap;
  ASSERT_TRUE(browser.wait_snapshot([&](const json& s) { return snap = s, true; }));
  std::uint64_t t = (*node_with_id(snap["root"], "t"))["i"], ed = (*node_with_id(snap["root"], "ed"))["i"];
  std::uint64_t hold = view->hold_input();
  std::size_t before = browser.received();
  ASSERT_TRUE(view->receive(7, json::array({"v", t, "kept!", 4}).dump()));
  ASSERT_TRUE(view->receive(7, json::array({"h", ed, "old!", 5}).dump()));
  EXPECT_EQ(eval(u"document.getElementById('t').value + '|' + document.getElementById('ed').innerText"), "kept|old");
  auto ops = browser.ops_after(before, [](const std::vector<json>& o) { return o.size() >= 2; });
  ASSERT_EQ(ops.size(), 2u) << json(ops).dump();
  EXPECT_EQ(ops[0], json::array({"p", t, "value", "kept"}));
  EXPECT_EQ(ops[1][0], "ed");
  EXPECT_EQ(ops[1][2][0]["x"], "old");
  {
    std::lock_guard lk(browser.m);
    EXPECT_EQ(browser.got.back()["e"], 5);  // answers the browser's edits, so it is not taken as stale
  }
  // Once the hold ends, typing is the page's again.
  view->release_input(hold);
  ASSERT_TRUE(view->receive(7, json::array({"v", t, "typed", 6}).dump()));
  EXPECT_EQ(eval(u"document.getElementById('t').value"), "typed");
}
