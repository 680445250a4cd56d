// The page zone on an application page loaded through the built core, behaviour and page
// libraries: its namespace factory, a page of three regions shown with its web parts (of kinds
// this install does not know: each keeps its place and its values), Value and the change event,
// a layout change that keeps every web part, and a text that is no page.
#include "page_fixture.h"
#include "plugin_language.h"

namespace behaviors_test {
namespace {

constexpr char16_t kRoot[] =
    u"<namespaces><namespace name=\"VeltranePage\" progid=\"VeltranePage.Factory\"/></namespaces><root/>";
constexpr char16_t kPage[] =
    u"<page><layouts><layout __guid=\"{C0000000-0000-0000-0000-000000000001}\" version=\"2\"><regions>"
    u"<region direction=\"Left\"><webparts><webpart __guid=\"{A0000000-0000-0000-0000-000000000001}\" guid=\"{B0000000-0000-0000-0000-000000000001}\" name=\"gone\">"
    u"<properties><property name=\"title\"><value text=\"\">Kept</value></property></properties></webpart></webparts></region>"
    u"<region direction=\"Center\"><webparts/></region>"
    u"<region direction=\"Right\"><webparts><webpart __guid=\"{A0000000-0000-0000-0000-000000000002}\" guid=\"{B0000000-0000-0000-0000-000000000002}\"/></webparts></region>"
    u"</regions></layout></layouts></page>";

class PageZone : public PageTest {
 protected:
  bool withTexts = false;  // the page plug-in's installed texts (its layouts, menus, toolbars)
  void SetUp() override {
    pageUrl = u"vlt://{page}/view.htm";
    PageTest::SetUp();
    if (HasFatalFailure()) return;
    auto reg = Export("libVeltranePage.so", "DllRegisterServer");
    ASSERT_TRUE(reg) << "the page library must load";
    ASSERT_EQ(reg(), S_OK);
    if (withTexts) {
      language = PluginLanguage("plugins/page/languages/en-us.xml");
      ASSERT_TRUE(language);
      agent->language = language.p;
    }
    Load(u"<form id=\"form\" action=\"vlt://{page}/save.htm\"><div id=\"zone\" name=\"Content\" style=\"position:relative;width:800px;height:500px\"></div></form>",
         800, 600, kRoot);
    run_for(10);  // the page's services (the drag-and-drop manager among them) are ready
    ASSERT_EQ(eval(u"(function () { window.changes = []; var c = page.CreateControl('zone'); c.AddBehavior('#VeltranePage#PageZone');"
                   u" window.zone = c.GetBehavior('PageZone'); return typeof zone.Value; })()"),
              "string");
    run(u"document.getElementById('zone').attachEvent('onchange', function () { window.window.changes.push(event.byCode); });");
  }
  void TearDown() override {
    PageTest::TearDown();
    language.Release();
  }
  CComPtr<vlt::test::Scripted> language;
  std::string Count(const char16_t* className) {
    return eval(u"(function () { var n = 0, all = document.getElementsByTagName('div');"
                u" for (var i = 0; i < all.length; i++) if ((' ' + all[i].className + ' ').indexOf(' " + std::u16string(className) + u" ') >= 0) n++; return n; })()");
  }
};

TEST_F(PageZone, APageOfUnknownWebPartsShowsEveryOneAndGivesItsDocumentBackWhole) {
  EXPECT_EQ(eval(u"zone.Value"), "");
  run(std::u16string(u"zone.Value = '") + kPage + u"';");
  EXPECT_EQ(eval(u"window.changes.join()"), "true");
  EXPECT_EQ(Count(u"frameRegion"), "3");
  EXPECT_EQ(Count(u"webpartContainer"), "2");
  // Nothing of the document is lost for want of its kinds.
  EXPECT_EQ(eval(u"zone.Value.indexOf('<value text=\"\">Kept</value>') > 0"), "true");
  EXPECT_EQ(eval(u"zone.Value.split('<webpart ').length - 1"), "2");

  // A new layout without those regions: both web parts go to its centre, the layout's id and
  // version come along, and the change is the user's.
  run(u"zone.ChangeLayout('<layout><regions><region direction=\"Top\"/><region direction=\"Center\"/></regions></layout>');");
  EXPECT_EQ(eval(u"window.changes.join()"), "true,false");
  EXPECT_EQ(Count(u"frameRegion"), "2");
  EXPECT_EQ(Count(u"webpartContainer"), "2");
  EXPECT_EQ(eval(u"/<region direction=\"Center\"><webparts><webpart __guid=\"\\{A0000000-0000-0000-0000-000000000001\\}\"/.test(zone.Value)"), "true");
  EXPECT_EQ(eval(u"zone.Value.indexOf('__guid=\"{C0000000-0000-0000-0000-000000000001}\" version=\"2\"') > 0"), "true");

  // A text that is no page is refused and the page stays as it was.
  std::string before = eval(u"zone.Value");
  EXPECT_EQ(eval(u"(function () { try { zone.Value = '<html>'; return 'taken'; } catch (e) { return 'refused'; } })()"), "refused");
  EXPECT_EQ(eval(u"zone.Value"), before);
  EXPECT_EQ(Count(u"webpartContainer"), "2");
  // Without its definition in this install's texts the layout has no web part: nothing opens.
  EXPECT_EQ(eval(u"(function () { try { zone.LayoutProperties(); return 'nothing'; } catch (e) { return e.message; } })()"), "nothing");
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

TEST_F(PageZone, AnEmptyValueStartsFromTheEmptyPageAndAnUnknownKindIsNotAdded) {
  // No default layout text in this install's texts: the empty page has no layout to show.
  EXPECT_EQ(eval(u"(function () { try { zone.Value = ''; return 'shown'; } catch (e) { return 'not shown'; } })()"), "not shown");
  EXPECT_EQ(eval(u"zone.Value"), "<page><layouts/></page>");
  EXPECT_EQ(eval(u"(function () { try { zone.AddWebPart('{B0000000-0000-0000-0000-000000000009}'); return 'added'; } catch (e) { return 'refused'; } })()"),
            "refused");
  EXPECT_EQ(Count(u"webpartContainer"), "0");
}

}  // namespace
}  // namespace behaviors_test
