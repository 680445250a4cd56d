// The document mirror without a browser: what the snapshot lets through, which messages are
// refused (and leave the engine as it was), and reported boxes as the engine's geometry.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "com/strings.h"
#include "mshtml/script.h"
#include "shdocvw/view.h"

namespace {

using json = nlohmann::json;
using vlt::shdocvw::DocumentView;
using vlt::shdocvw::ViewServer;

constexpr char16_t kPage[] = uR"html(<html><head><title>t</title></head><body>
<div id="box" onclick="hits++" style="width:50px">box</div>
<a id="go" href="next.htm">next</a><a id="bad" href=" JavaScript:alert(1)">bad</a>
<img id="pic" src="pic.png" onerror="hits++"><iframe id="frm" src="other.htm"></iframe>
<input id="field" value="start"><meta id="m" http-equiv="refresh" content="0;url=x">
<xml id="island"><data>1</data></xml>
<script>var hits = 0;</script>
</body></html>)html";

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
  const json* find(const std::string& id, const json* from = nullptr) const {
    const json& n = from ? *from : snap["root"];
    for (auto& a : n.value("a", json::array()))
      if (a[0] == "id" && a[1] == id) return &n;
    if (n.contains("c"))
      for (auto& c : n["c"])
        if (const json* f = find(id, &c)) return f;
    return nullptr;
  }
  std::string attr(const std::string& id, const std::string& name) const {
    const json* n = find(id);
    if (!n) return "<no element>";
    for (auto& a : n->value("a", json::array()))
      if (a[0] == name) return a[1];
    return "<none>";
  }
  std::uint64_t id_of(const std::string& id) const { return (*find(id))["i"].get<std::uint64_t>(); }
  std::string eval(std::u16string_view code) {
    vlt::html::Value v;
    EXPECT_EQ(win->exec_script(std::u16string(code), u"javascript", &v), S_OK);
    return vlt::to_utf8(v.to_string());
  }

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
  EXPECT_EQ(attr("frm", "src"), "<none>");
  EXPECT_EQ(attr("m", "http-equiv"), "<none>");
  EXPECT_EQ(attr("pic", "src").rfind("/r/" + server->token() + "/", 0), 0u) << attr("pic", "src");
  EXPECT_EQ((*find("box"))["s"], "WIDTH: 50px");  // as IE writes it; CSS names ignore case
  EXPECT_EQ((*find("field"))["p"]["value"], "start");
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
      R"(["k","keydown",)" + box + ",-4,0]",
      R"(["v",)" + field + ",5]",                                  // a value that is no text
      R"(["v",)" + box + R"(,"x"])",                               // not a field
      "[\"v\"," + field + ",\"\xff\xfe\"]",                         // not UTF-8
      R"(["b",1,800,600,[[1,2,3]]])",
      R"(["z",-1,10])",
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

TEST_F(ViewTest, ReportedBoxesAnswerTheEnginesGeometry) {
  std::string box = std::to_string(id_of("box"));
  std::string headless = eval(u"document.getElementById('go').offsetWidth");
  // [id, offset parent, offset l t w h, client l t w h, scroll l t w h, bounding l t w h]
  ASSERT_TRUE(view->receive(7, R"(["b",1,900,600,[[)" + box + ",0,8,30,196,56,3,3,190,50,0,0,190,80,8,30,196,56]]]"));
  EXPECT_EQ(view->boxes_reports(), 1u);
  EXPECT_EQ(eval(u"var b = document.getElementById('box'); b.offsetWidth + 'x' + b.offsetHeight"), "196x56");
  EXPECT_EQ(eval(u"b.offsetLeft + ',' + b.offsetTop + ' ' + b.clientWidth + ' ' + b.scrollHeight"), "8,30 190 80");
  EXPECT_EQ(eval(u"var r = b.getBoundingClientRect(); r.left + ',' + r.top + ',' + r.right + ',' + r.bottom"), "8,30,204,86");
  EXPECT_EQ(eval(u"document.elementFromPoint(100, 50).id"), "box");
  // What the report did not cover still has the headless estimate.
  EXPECT_EQ(eval(u"document.getElementById('go').offsetWidth"), headless);
  // The engine's scroll goes to the box too.
  eval(u"b.scrollTop = 12");
  EXPECT_EQ(eval(u"b.scrollTop"), "12");
}

}  // namespace
