// The page zone on an application page loaded through the built core, behaviour and page
// libraries: its namespace factory, a page of three regions shown with its web parts (of kinds
// this install does not know: each keeps its place and its values), Value and the change event,
// a layout change that keeps every web part, and a text that is no page.
#include "VltBase.h"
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

// Two kinds of the catalog that have no object of their own: the note (its catalog id, a content
// property) and a plain one. Each gets the general sheet (title, showCaption, ...) as installed.
constexpr char16_t kNoteKind[] = u"{F2675FC2-F98A-4131-9BB4-391BA34D695F}";
constexpr char16_t kPlainKind[] = u"{B0000000-0000-0000-0000-000000000003}";
constexpr const char16_t* kTemplates[] = {
    u"<webpart guid=\"{F2675FC2-F98A-4131-9BB4-391BA34D695F}\" name=\"note\" version=\"1\"><sheets><sheet><properties>"
    u"<property name=\"content\"/></properties></sheet></sheets></webpart>",
    u"<webpart guid=\"{B0000000-0000-0000-0000-000000000003}\" name=\"plain\" version=\"1\"><sheets/></webpart>",
    u"<webpart guid=\"{B0000000-0000-0000-0000-000000000004}\" progid=\"PageTest.Counting\" name=\"counting\" version=\"1\" height=\"180\"><sheets/></webpart>"};
constexpr char16_t kToolsClsid[] = u"{7A31C6E2-5D84-4B9F-A0E3-2C6F1B8D9E47}";
constexpr char16_t kCountingClsid[] = u"{7A31C6E2-5D84-4B9F-A0E3-2C6F1B8D9E48}";

// A web part of the tests' own: it logs the host's calls, and when it is made it changes its
// title through its context (the page is changed while its value loads).
std::vector<std::string> webPartCalls;
std::string pageId;  // as the last web part made read it from its context
std::function<void()> onAppend;  // what a test has a web part do as it is added
bool showWarning = false;  // what the web parts answer when asked whether they show a warning
CComPtr<IDispatch> lastContext;  // the context of the last web part made
class CountingWebPart final : public atl::Object<CountingWebPart, IWebPart> {
 public:
  HRESULT OnStart(IDispatch* c) override { return context = c, lastContext = c, Log("start"); }
  HRESULT OnStop() override { return context.Release(), Log("stop"); }
  HRESULT OnAppend() override {
    Log("append");
    if (onAppend) onAppend();
    return S_OK;
  }
  HRESULT OnRemove() override { return Log("remove"); }
  HRESULT OnCreate() override {
    vltbase::InvokeMemberByName(context, u"NotifyPropertyChanged", {CComVariant(u"title"), CComVariant(u"Counted"), CComVariant(false)});
    pageId = vlt::to_utf8(vltbase::VariantToString(vltbase::InvokeMemberByName(context, u"GetPageId", {})));
    return Log("create");
  }
  HRESULT OnDestroy() override { return Log("destroy"); }
  HRESULT OnSize() override { return Log("size"); }
  HRESULT OnPropertyLoad(BSTR, VARIANT*) override { return S_OK; }
  HRESULT OnPropertySave(BSTR, VARIANT) override { return S_OK; }
  HRESULT OnPropertyChanged(BSTR, VARIANT, VARIANT_BOOL*) override { return Log("changed"); }
  HRESULT OnAddCustomActions(IDispatch*, VARIANT_BOOL*) override { return S_OK; }
  HRESULT OnAction(BSTR, IDispatch*, VARIANT_BOOL*) override { return S_OK; }
  HRESULT OnWarningCreate(IDispatch*) override { return S_OK; }
  HRESULT OnWarningDestroy() override { return S_OK; }
  HRESULT OnWarningCheck(VARIANT_BOOL* show) override { return *show = showWarning ? VARIANT_TRUE : VARIANT_FALSE, S_OK; }
  HRESULT OnWarningShow() override { return S_OK; }
  HRESULT OnWarningHide() override { return S_OK; }
  HRESULT OnCheckValueMode(BSTR, BSTR, VARIANT, VARIANT*) override { return S_OK; }
  HRESULT OnCustomValueMode(BSTR, BSTR, VARIANT*) override { return S_OK; }

 private:
  HRESULT Log(const char* call) {
    // The size calls come with every layout: only the first after a start is kept.
    if (std::string(call) != "size" || webPartCalls.empty() || webPartCalls.back() == "start") webPartCalls.push_back(call);
    return S_OK;
  }
  CComPtr<IDispatch> context;
};

// The class object of a class the tests stand in for.
class Maker final : public atl::Object<Maker, IClassFactory> {
 public:
  std::function<CComPtr<IUnknown>()> make;
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    CComPtr<IUnknown> made = make();
    return made ? made->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

CComPtr<IEntityset> NewSet() {
  CComPtr<IEntityset> set;
  EXPECT_EQ(CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER, IEntityset::iid,
                             reinterpret_cast<void**>(&set)),
            S_OK);
  return set;
}
void Put(IEntityset* set, const char16_t* name, const VARIANT& v) { set->put_Item(CComVariant(name), vltbase::MissingVariant(), v); }

// The shell tools as far as the zone asks them (the installed ones read the agent's
// configuration): a web-part catalog of one group holding the two kinds.
CComPtr<IUnknown> CatalogTools() {
    auto tools = atl::make<vlt::test::Scripted>();
    tools->OnMethod(u"Initialize", [](WORD, const vlt::test::Args&, VARIANT*) { return S_OK; });
    tools->OnMethod(u"GetWebParts", [](WORD, const vlt::test::Args&, VARIANT* result) {
      CComPtr<IEntityset> parts = NewSet(), groups = NewSet();
      for (const char16_t* t : kTemplates) {
        parts->AddNew();
        std::u16string text(t);
        size_t at = text.find(u"guid=\"") + 6;
        Put(parts, u"guid", CComVariant(text.substr(at, 38).c_str()));
        Put(parts, u"__webpart", CComVariant(t));
      }
      groups->AddNew();
      Put(groups, u"webparts", CComVariant(static_cast<IDispatch*>(parts.p)));
      return vlt::test::Returns(result, CComVariant(static_cast<IDispatch*>(groups.p)));
    });
    return CComPtr<IUnknown>(static_cast<IDispatch*>(tools.p));
}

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
      Register(kToolsClsid, u"VeltraneGeneral2.VLTTools", &CatalogTools);
      Register(kCountingClsid, u"PageTest.Counting", [] { return CComPtr<IUnknown>(static_cast<IWebPart*>(atl::make<CountingWebPart>().p)); });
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
    for (DWORD c : cookies) CoRevokeClassObject(c);
    PageTest::TearDown();
    language.Release();
    webPartCalls.clear();
    pageId.clear();
    onAppend = nullptr;
    showWarning = false;
    lastContext.Release();
  }
  // A class of the tests under a ProgID, for this test.
  void Register(const char16_t* clsidText, const char16_t* progid, std::function<CComPtr<IUnknown>()> make) {
    CLSID clsid;
    ASSERT_EQ(CLSIDFromString(clsidText, &clsid), S_OK);
    auto maker = atl::make<Maker>();
    maker->make = std::move(make);
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, static_cast<IClassFactory*>(maker.p), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies.push_back(cookie);
    vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\" + std::u16string(progid) + u"\\CLSID", u"", clsidText);
  }
  CComPtr<vlt::test::Scripted> language;
  std::vector<DWORD> cookies;
  // The element of the n-th element of a class (document order), given an id to be found by.
  vlt::html::Element* Nth(const char16_t* className, int n) {
    std::u16string id = vlt::from_utf8(eval(u"(function () { var m = [], all = document.getElementsByTagName('div');"
                                            u" for (var i = 0; i < all.length; i++) if ((' ' + all[i].className + ' ').indexOf(' " +
                                            std::u16string(className) + u" ') >= 0) m.push(all[i]); var e = m[" +
                                            vlt::from_utf8(std::to_string(n)) + u"]; if (!e) return ''; if (!e.id) e.id = 'n' + Math.random().toString().substr(2); return e.id; })()"));
    return id.empty() ? nullptr : el(id);
  }
  // The region of a direction: the regions stand from left to right as Left, Center, Right.
  vlt::html::Element* RegionAt(int index) {
    std::u16string id = vlt::from_utf8(eval(u"(function () { var m = [], all = document.getElementsByTagName('div');"
                                            u" for (var i = 0; i < all.length; i++) if ((' ' + all[i].className + ' ').indexOf(' frameRegion ') >= 0) m.push(all[i]);"
                                            u" m.sort(function (a, b) { return a.getBoundingClientRect().left - b.getBoundingClientRect().left; });"
                                            u" var e = m[" + vlt::from_utf8(std::to_string(index)) + u"]; if (!e) return ''; if (!e.id) e.id = 'region' + " +
                                            vlt::from_utf8(std::to_string(index)) + u"; return e.id; })()"));
    return id.empty() ? nullptr : el(id);
  }
  // The first shown element whose text is `text` (a toolbar's button), given an id.
  vlt::html::Element* ByText(const std::u16string& text) {
    std::u16string id = vlt::from_utf8(eval(u"(function () { var all = document.getElementsByTagName('*'), found = null;"
                                            u" for (var i = 0; i < all.length; i++) if (!found && all[i].innerText == '" + text + u"' && all[i].offsetWidth > 0) found = all[i];"
                                            u" if (!found) return ''; if (!found.id) found.id = 't' + Math.random().toString().substr(2); return found.id; })()"));
    return id.empty() ? nullptr : el(id);
  }
  // A right click in the middle of an element, then the menu's command of that text.
  void MenuCommand(vlt::html::Element* at, const std::u16string& command) {
    ASSERT_NE(at, nullptr);
    auto r = doc().layout().bounding_rect(*at);
    doc().mouse(at, u"mousemove", r.left + r.width / 2, r.top + r.height / 2);
    doc().mouse(at, u"contextmenu", r.left + r.width / 2, r.top + r.height / 2);
    run_for(10);
    vlt::html::Element* button = ByText(command);
    ASSERT_NE(button, nullptr) << "the menu offers " << vlt::to_utf8(command);
    MouseAt(button);
    run_for(10);
  }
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

TEST_F(PageZone, TheFormSubmitsThePageUnderTheZonesNameAndResetGivesBackTheDefault) {
  run(std::u16string(u"zone.DefaultValue = '") + kPage + u"'; zone.Value = zone.DefaultValue;");
  std::string shown = eval(u"zone.Value");
  run(u"zone.ChangeLayout('<layout><regions><region direction=\"Center\"/></regions></layout>');");
  std::string changed = eval(u"zone.Value");
  ASSERT_NE(changed, shown);
  run(u"document.getElementById('form').submit();");
  ASSERT_EQ(host.left.size(), 1u);
  EXPECT_EQ(host.left[0], "submit vlt://{page}/save.htm Content=" + changed);
  run(u"window.changes = []; document.getElementById('form').reset();");
  EXPECT_EQ(eval(u"window.changes.join()"), "true");
  EXPECT_EQ(eval(u"zone.Value"), shown);
  EXPECT_EQ(Count(u"frameRegion"), "3");
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

// With the page plug-in's installed texts and a catalog of two kinds.
class PageZoneWithTexts : public PageZone {
 protected:
  PageZoneWithTexts() { withTexts = true; }
};

constexpr char16_t kPlacedPage[] =
    u"<page><layouts><layout __guid=\"{C0000000-0000-0000-0000-000000000001}\"><properties><property name=\"backgroundColor\">"
    u"<value text=\"\">#ffeedd</value></property></properties><regions>"
    u"<region direction=\"Left\" width=\"250\"><webparts>"
    u"<webpart __guid=\"{A0000000-0000-0000-0000-000000000001}\" guid=\"{B0000000-0000-0000-0000-000000000003}\">"
    u"<properties><property name=\"title\"><value text=\"\">First</value></property>"
    u"<property name=\"height\"><value text=\"\">120</value></property></properties></webpart>"
    u"<webpart __guid=\"{A0000000-0000-0000-0000-000000000002}\" guid=\"{B0000000-0000-0000-0000-000000000003}\">"
    u"<properties><property name=\"title\"><value text=\"\">Second</value></property>"
    u"<property name=\"showCaption\"><value text=\"\">false</value></property></properties></webpart></webparts></region>"
    u"<region direction=\"Center\"><webparts/></region>"
    u"<region direction=\"Right\" width=\"250\"><webparts>"
    u"<webpart __guid=\"{A0000000-0000-0000-0000-000000000003}\" guid=\"{B0000000-0000-0000-0000-000000000003}\">"
    u"<properties><property name=\"title\"><value text=\"\">Third</value></property></properties></webpart></webparts></region>"
    u"</regions></layout></layouts></page>";

// The instance ids of a region's web parts, in order.
constexpr char16_t kOrderOf[] =
    u"(function (d) { var x = new ActiveXObject('Msxml2.DOMDocument'); x.loadXML(zone.Value);"
    u" var r = x.selectSingleNode('//region[@direction=\"' + d + '\"]'), o = [], w = r.selectNodes('webparts/webpart');"
    u" for (var i = 0; i < w.length; i++) o.push(w.item(i).getAttribute('__guid').substr(1, 8) == 'A0000000' ? w.item(i).getAttribute('__guid').substr(35, 2) : 'new:' + w.item(i).getAttribute('guid').substr(1, 8));"
    u" return o.join(); })";

TEST_F(PageZoneWithTexts, ACopiedWebPartPastesUnderTheMenuPointAndForeignTextBecomesANoteOnlyWhenAllowed) {
  run(std::u16string(u"zone.Value = '") + kPlacedPage + u"';");
  ASSERT_EQ(Count(u"webpartContainer"), "3");
  // Copy from the first web part's caption.
  vlt::html::Element* copy = nullptr;
  for (int i = 0; i < 20 && !copy; ++i) copy = ByText(u"Copy");
  ASSERT_NE(copy, nullptr);
  MouseAt(copy);
  EXPECT_EQ(eval(u"window.clipboardData.getData('Text').indexOf('<!-- Clipboard Format: Veltrane WebPart -->\\r\\n<webpart') == 0"), "true");

  // Pasted under the menu point: last in the right region, with a new instance id (the page has
  // the copied one) and the copied values.
  run(u"window.changes = [];");
  MenuCommand(RegionAt(2), u"Paste");
  EXPECT_EQ(eval(std::u16string(kOrderOf) + u"('Right')"), "03,new:B0000000");
  EXPECT_EQ(eval(u"zone.Value.split('<value text=\"\">First</value>').length - 1"), "2");
  EXPECT_EQ(eval(u"window.changes.join()"), "false");

  // Text that is no web part: asked first; declined, nothing is added; allowed, a note of it.
  run(u"window.clipboardData.setData('Text', 'Buy milk');");
  host.confirmAnswer = false;
  MenuCommand(RegionAt(1), u"Paste");
  ASSERT_FALSE(host.asked.empty());
  EXPECT_EQ(host.asked.back(), "confirm T(toolbars/pasteAsNotePrompt)");
  EXPECT_EQ(Count(u"webpartContainer"), "4");
  host.confirmAnswer = true;
  MenuCommand(RegionAt(1), u"Paste");
  EXPECT_EQ(eval(std::u16string(kOrderOf) + u"('Center')"), "new:F2675FC2");
  EXPECT_EQ(eval(u"zone.Value.indexOf('<property name=\"content\"><value text=\"\">Buy milk</value>') > 0"), "true");

  // A web part chosen from the menu goes under the point; a layout chosen from it renders the
  // page anew, and the menu stays and works.
  run(u"window.showModalDialog = function (url) { return url.indexOf('selectwebpart') >= 0 ? '{B0000000-0000-0000-0000-000000000003}'"
      u" : '<layout><regions><region direction=\"Center\"/></regions></layout>'; };");
  MenuCommand(RegionAt(2), u"Add a web part...");
  EXPECT_EQ(eval(std::u16string(kOrderOf) + u"('Right')"), "03,new:B0000000,new:B0000000");
  MenuCommand(RegionAt(1), u"Change the layout...");
  EXPECT_EQ(Count(u"frameRegion"), "1");
  EXPECT_EQ(Count(u"webpartContainer"), "6");
  host.confirmAnswer = false;
  size_t asked = host.asked.size();
  MenuCommand(RegionAt(0), u"Paste");
  EXPECT_EQ(host.asked.size(), asked + 1);
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

// A right click on a web part's caption opens the caption's command popup at the pointer, not
// the page's menu; its commands act on that web part.
TEST_F(PageZoneWithTexts, ARightClickOnACaptionOpensItsCommandsInPlaceOfThePagesMenu) {
  run(std::u16string(u"zone.Value = '") + kPlacedPage + u"';");
  ASSERT_EQ(Count(u"webpartContainer"), "3");
  // The shown entry of a popup menu of that text, given an id.
  auto entry = [&](const char16_t* text) -> vlt::html::Element* {
    std::u16string id = vlt::from_utf8(eval(u"(function () { var all = document.getElementsByTagName('td');"
                                            u" for (var i = 0; i < all.length; i++) { var e = all[i];"
                                            u"  if (e.className.indexOf('_popup') >= 0 && e.offsetWidth > 0 && e.innerText.replace(/^\\s+|\\s+$/g, '') == '" +
                                            std::u16string(text) + u"') { if (!e.id) e.id = 'entry' + i; return e.id; } } return ''; })()"));
    return id.empty() ? nullptr : el(id);
  };
  vlt::html::Element* title = ByText(u"Third");  // the caption's title
  ASSERT_NE(title, nullptr);
  MouseAt(title, u"contextmenu");
  run_for(10);
  EXPECT_EQ(ByText(u"Paste"), nullptr) << "the page's menu stays shut";
  vlt::html::Element* copy = entry(u"Copy");
  ASSERT_NE(copy, nullptr) << "the caption's commands are shown";
  MouseAt(copy);
  run_for(10);
  EXPECT_EQ(eval(u"window.clipboardData.getData('Text').indexOf('<value text=\"\">Third</value>') > 0"), "true");
  EXPECT_EQ(entry(u"Copy"), nullptr) << "the popup closes with its command";
  // Elsewhere in the region the page's menu still opens.
  MenuCommand(RegionAt(1), u"Paste");
  EXPECT_EQ(Count(u"webpartContainer"), "4");
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

// The regions follow the zone's element when it is resized (a page of the window's width): the
// right region ends at the zone's right edge, never beyond it.
TEST_F(PageZoneWithTexts, TheRegionsFollowTheZoneWhenItsElementIsResized) {
  run(std::u16string(u"zone.Value = '") + kPlacedPage + u"';");
  ASSERT_EQ(Count(u"frameRegion"), "3");
  // The zone's width, and each region's left and right edges in the zone, left to right.
  auto edges = [&] {
    return eval(u"(function () { var z = document.getElementById('zone'), zl = z.getBoundingClientRect().left, o = [], all = document.getElementsByTagName('div');"
                u" for (var i = 0; i < all.length; i++) if ((' ' + all[i].className + ' ').indexOf(' frameRegion ') >= 0) {"
                u"  var r = all[i].getBoundingClientRect(); o.push([Math.round(r.left - zl), Math.round(r.right - zl)]); }"
                u" o.sort(function (a, b) { return a[0] - b[0]; });"
                u" return z.offsetWidth + ':' + o.join('|'); })()");
  };
  EXPECT_EQ(edges(), "800:0,250|250,550|550,800");
  for (const char16_t* width : {u"600", u"1000"}) {
    run(u"document.getElementById('zone').style.width = '" + std::u16string(width) + u"px';");
    run_for(100);
    std::string w = vlt::to_utf8(width);
    EXPECT_EQ(edges(), w + ":0,250|250," + std::to_string(std::stoi(w) - 250) + "|" + std::to_string(std::stoi(w) - 250) + "," + w);
  }
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

TEST_F(PageZoneWithTexts, TheLayoutKeepsThePageBackgroundAndAHiddenCaptionFloatsAtItsWebPartsTopEdge) {
  // The system plug-in keeps the call the properties page collects by the id in its address.
  auto system = atl::make<vlt::test::Scripted>();
  CComPtr<IDispatch> call;
  system->OnMethod(u"CreateSessionValueAndCombineURL", [&](WORD, const vlt::test::Args& args, VARIANT* result) {
    call = vltbase::QueryDispatchIn(args.at(0));
    return vlt::test::Returns(result, CComVariant((vltbase::VariantToString(args.at(1)) + u"?pageCallId={S}").c_str()));
  });
  agent->proxies[u"{00000000-0000-0000-0001-000000000000}"] = static_cast<IDispatch*>(system.p);
  run(std::u16string(u"zone.Value = '") + kPlacedPage + u"';");
  EXPECT_EQ(eval(u"document.getElementById('zone').style.backgroundColor"), "#ffeedd");
  // Its properties: outside the page frame (no details pane) they open as a dialog.
  run(u"window.opened = []; window.showModalDialog = function (url) { window.opened.push(url); };");
  run(u"zone.LayoutProperties();");
  EXPECT_EQ(eval(u"window.opened.join()"), "vlt://{page}/properties.htm?pageCallId={S}");
  ASSERT_TRUE(call);
  EXPECT_EQ(vltbase::VariantToString(vltbase::InvokeMemberByName(call, u"Item", {CComVariant(u"method")}, vltbase::kInvokeGet)),
            u"VeltranePage_ShowProperties");
  CComPtr<IDispatch> params = vltbase::QueryDispatchIn(vltbase::InvokeMemberByName(call, u"Item", {CComVariant(u"params")}, vltbase::kInvokeGet));
  EXPECT_EQ(vltbase::VariantToString(vltbase::InvokeMemberByName(params, u"Item", {CComVariant(u"WebPartGuid")}, vltbase::kInvokeGet)),
            u"{C0000000-0000-0000-0000-000000000001}");
  // Inside the page frame they open in its details pane, by the same address.
  run(u"root.Element.setAttribute('ShowDetailsAssist', 'true'); root.ShowDetailsAssist = function (where) {"
      u" window.opened.push(where.type + ' ' + where.url); };");
  run(u"window.opened = []; zone.LayoutProperties();");
  EXPECT_EQ(eval(u"window.opened.join()"), "url vlt://{page}/properties.htm?pageCallId={S}");
  call.Release();
  params.Release();
  vlt::html::Element* second = Nth(u"webpartContainer", 1);
  vlt::html::Element* caption = Nth(u"webpartCaption", 1);
  ASSERT_TRUE(second && caption);
  auto captionShown = [&] { return eval(u"(function (c) { return c.style.display + '|' + c.style.position; })(document.getElementById('" +
                                        vlt::from_utf8(vlt::to_utf8(caption->id())) + u"'))"); };
  EXPECT_EQ(captionShown().substr(0, 5), "none|");
  auto r = doc().layout().bounding_rect(*second);
  // The pointer in the band just above the web part: its caption floats over its body's top.
  doc().mouse(el(u"zone"), u"mousemove", r.left + 20, r.top - 2);
  EXPECT_EQ(captionShown(), "|absolute");
  doc().mouse(el(u"zone"), u"mousemove", r.left + 20, r.top + r.height + 40);
  EXPECT_EQ(captionShown().substr(0, 5), "none|");
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

TEST_F(PageZoneWithTexts, AWebPartDraggedByItsCaptionLandsBeforeTheOneUnderTheDropWhereTheBarShowed) {
  run(std::u16string(u"zone.Value = '") + kPlacedPage + u"';");
  vlt::html::Element* caption = Nth(u"webpartCaption", 0);
  vlt::html::Element* third = Nth(u"webpartContainer", 2);
  ASSERT_TRUE(caption && third);
  auto from = doc().layout().bounding_rect(*caption);
  auto to = doc().layout().bounding_rect(*third);
  run(u"window.changes = [];");
  doc().mouse(caption, u"mousedown", from.left + 5, from.top + 3);
  doc().mouse(caption, u"mousemove", from.left + 15, from.top + 10);
  doc().mouse(caption, u"mousemove", to.left + 10, to.top + 5);
  doc().mouse(caption, u"mousemove", to.left + 12, to.top + 6);
  // The outline that follows the pointer is as large as the whole web part, not its caption.
  EXPECT_EQ(eval(u"(function () { var c = document.body.childNodes, i; for (i = c.length - 1; i >= 0; i--)"
                 u" if (c[i].nodeType == 1 && c[i].getAttribute('UNSELECTABLE') == 'on') return c[i].offsetWidth + 'x' + c[i].offsetHeight; return 'none'; })()"),
            "250x120");
  // The bar stands 6 pixels above the web part the drop goes before, as wide as it (the bar of
  // the region the drag left is hidden).
  auto bars = [&] {
    return eval(u"(function () { var b = document.getElementsByTagName('div'), i, o = []; for (i = 0; i < b.length; i++)"
                u" if (b[i].className == 'webpartDragIndicator' && b[i].style.display != 'none')"
                u" o.push(b[i].offsetLeft + ',' + b[i].offsetTop + ' ' + b[i].offsetWidth + 'x' + b[i].offsetHeight); return o.join(); })()");
  };
  EXPECT_EQ(bars(), std::to_string(static_cast<int>(to.left)) + "," + std::to_string(static_cast<int>(to.top) - 6) + " " +
                        std::to_string(static_cast<int>(to.width)) + "x4");
  doc().mouse(caption, u"mouseup", to.left + 12, to.top + 6);
  EXPECT_EQ(eval(std::u16string(kOrderOf) + u"('Right')"), "01,03");
  EXPECT_EQ(eval(std::u16string(kOrderOf) + u"('Left')"), "02");
  EXPECT_EQ(eval(u"window.changes.join()"), "false");
  EXPECT_EQ(bars(), "") << "no bar stays after the drop";

  // A drag cancelled by Escape over a place it could drop moves nothing and leaves no bar either.
  caption = Nth(u"webpartCaption", 2);  // the third's, below the first in the right region
  vlt::html::Element* first = Nth(u"webpartContainer", 1);
  ASSERT_TRUE(caption && first);
  from = doc().layout().bounding_rect(*caption);
  to = doc().layout().bounding_rect(*first);
  doc().mouse(caption, u"mousedown", from.left + 5, from.top + 3);
  doc().mouse(caption, u"mousemove", from.left + 15, from.top + 10);
  doc().mouse(caption, u"mousemove", to.left + 10, to.top + 5);
  doc().mouse(caption, u"mousemove", to.left + 12, to.top + 6);
  EXPECT_NE(bars(), "");
  doc().key(caption, u"keydown", 27);
  doc().mouse(caption, u"mouseup", to.left + 12, to.top + 6);
  EXPECT_EQ(eval(std::u16string(kOrderOf) + u"('Right')"), "01,03");
  EXPECT_EQ(bars(), "") << "no bar stays after a cancelled drag";
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

// A web part's height is its own, else its definition's, else a default, and never its
// content's: content that sizes itself to the body on every tick (as a list view fitting rows
// does) scrolls inside a body that keeps its size.
TEST_F(PageZoneWithTexts, AWebPartKeepsItsHeightWhileItsContentSizesItselfToItsBody) {
  run(std::u16string(u"zone.Value = '") + kPlacedPage + u"';");
  // One is added while the page is hidden (behind a dialog), where nothing measures.
  run(u"document.getElementById('zone').style.display = 'none'; zone.AddWebPart('{B0000000-0000-0000-0000-000000000004}');");
  run_for(200);
  run(u"document.getElementById('zone').style.display = '';");
  run_for(200);
  ASSERT_EQ(Count(u"webpartContainer"), "4");
  // The content of every body grows to the body's height and a pager's row more, each tick.
  run(u"window.grow = setInterval(function () { var all = document.getElementsByTagName('div');"
      u" for (var i = 0; i < all.length; i++) if ((' ' + all[i].className + ' ').indexOf(' webpartBody ') >= 0) {"
      u"  var b = all[i], f = b.firstChild && b.firstChild.id == 'fill' + i ? b.firstChild : null;"
      u"  if (!f) { f = document.createElement('div'); f.id = 'fill' + i; b.insertBefore(f, b.firstChild); }"
      u"  f.style.height = (b.clientHeight + 22) + 'px'; } }, 100);");
  // Each frame's height, and the room its caption and body leave unused (its borders).
  auto heights = [&] {
    return eval(u"(function () { var o = [], all = document.getElementsByTagName('div');"
                u" for (var i = 0; i < all.length; i++) if ((' ' + all[i].className + ' ').indexOf(' webpartContainer ') >= 0) {"
                u"  var c = all[i], cap = c.firstChild, body = cap.nextSibling;"
                u"  o.push(c.offsetHeight + ':' + (c.offsetHeight - (cap.style.position == 'absolute' ? 0 : cap.offsetHeight) - body.offsetHeight)); }"
                u" return o.join(); })()");
  };
  run_for(200);
  const std::string first = heights();
  struct Case {
    int index;
    const char* why;
    int height;
  } cases[] = {{0, "its own height", 120}, {1, "no height: the default", 150}, {2, "added: its definition's height", 180},
               {3, "no height: the default", 150}};
  std::vector<std::string> shown;
  for (size_t at = 0, next; at <= first.size(); at = next + 1) {
    next = first.find(',', at);
    if (next == std::string::npos) next = first.size();
    shown.push_back(first.substr(at, next - at));
  }
  ASSERT_EQ(shown.size(), 4u) << first;  // in document order: Left's two, Center's, Right's
  for (const Case& c : cases) {
    // The container's outer height holds its borders too: within a few pixels of the value;
    // the body fills it below the caption.
    int h = std::stoi(shown[c.index]), unused = std::stoi(shown[c.index].substr(shown[c.index].find(':') + 1));
    EXPECT_GE(h, c.height) << c.why;
    EXPECT_LE(h, c.height + 4) << c.why;
    EXPECT_TRUE(unused >= 0 && unused <= 4) << c.why << ": " << shown[c.index];
  }
  for (int tick = 0; tick < 5; ++tick) {
    run_for(300);
    EXPECT_EQ(heights(), first) << "after tick " << tick;
  }
  run(u"clearInterval(window.grow);");
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

TEST_F(PageZoneWithTexts, AChangeAWebPartMakesWhileThePageLoadsIsToldOnceTheAssignmentIsOver) {
  constexpr char16_t kCounting[] =
      u"<page><layouts><layout><regions><region direction=\"Center\"><webparts>"
      u"<webpart __guid=\"{A0000000-0000-0000-0000-000000000009}\" guid=\"{B0000000-0000-0000-0000-000000000004}\"/>"
      u"</webparts></region></regions></layout></layouts></page>";
  // The page names its item among its values, as the page view does for the start page: the web
  // parts' item references carry it.
  run(u"page.QueryString.SetAttribute('ItemId', '{D0000000-0000-0000-0000-000000000001}');");
  // During the assignment nothing is told; the change follows as the person's.
  EXPECT_EQ(eval(std::u16string(u"(function () { window.changes = []; zone.Value = '") + kCounting + u"'; return window.changes.join(); })()"), "");
  run_for(200);  // the object package's timers tick every 100 ms
  EXPECT_EQ(eval(u"window.changes.join()"), "false");
  EXPECT_EQ(eval(u"zone.Value.indexOf('<value text=\"\">Counted</value>') > 0"), "true");
  // An existing placement is shown again without OnAppend; a new value ends it without OnRemove.
  EXPECT_EQ(webPartCalls, (std::vector<std::string>{"start", "size", "create"}));
  EXPECT_EQ(pageId, "{D0000000-0000-0000-0000-000000000001}");
  webPartCalls.clear();
  EXPECT_EQ(eval(std::u16string(u"(function () { window.changes = []; zone.Value = '") + kCounting + u"'; zone.Value = '" + kCounting +
                 u"'; return window.changes.join(); })()"),
            "");
  run_for(200);  // the object package's timers tick every 100 ms
  // Two assignments in a row leave one deferred change, not two.
  EXPECT_EQ(eval(u"window.changes.join()"), "false");
  EXPECT_EQ(webPartCalls, (std::vector<std::string>{"destroy", "stop", "start", "size", "create", "destroy", "stop", "start", "size", "create"}));
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

// A web part showing a warning (a list with nothing in it yet): the warning is drawn in its
// body's place, with the background the body is given, whether set before the warning shows or
// while it does.
TEST_F(PageZoneWithTexts, AWarningShownInTheBodysPlaceHasTheBodysBackground) {
  showWarning = true;
  run(u"zone.Value = '<page><layouts><layout><regions><region direction=\"Center\"><webparts>"
      u"<webpart __guid=\"{A0000000-0000-0000-0000-000000000009}\" guid=\"{B0000000-0000-0000-0000-000000000004}\"><properties>"
      u"<property name=\"backgroundColor\"><value text=\"\">#ffeedd</value></property>"
      u"<property name=\"backgroundImage\"><value text=\"\">{E0000000-0000-0000-0000-000000000001}</value></property>"
      u"</properties></webpart></webparts></region></regions></layout></layouts></page>';");
  run_for(200);
  ASSERT_TRUE(lastContext);
  auto shown = [&] {
    return eval(u"(function () { var o = [], all = document.getElementsByTagName('div');"
                u" for (var i = 0; i < all.length; i++) if (/webpart(Body|Warning)/.test(all[i].className)) {"
                u"  var s = all[i].style; o.push(all[i].className + ':' + s.display + ':' + s.backgroundColor + ':' + /getfile/.test(s.backgroundImage)); }"
                u" return o.join('|'); })()");
  };
  EXPECT_EQ(shown(), "webpartBody:none:#ffeedd:true|webpartWarning::#ffeedd:true");
  struct Case {
    const char16_t* colour;
    const char* want;
  } cases[] = {{u"#ddeeff", "webpartBody:none:#ddeeff:true|webpartWarning::#ddeeff:true"},
               {u"", "webpartBody:none::true|webpartWarning:::true"}};
  for (const Case& c : cases) {
    vltbase::InvokeMemberByName(lastContext, u"NotifyPropertyChanged", {CComVariant(u"backgroundColor"), CComVariant(c.colour), CComVariant(true)});
    run_for(10);
    EXPECT_EQ(shown(), c.want) << vlt::to_utf8(c.colour);
  }
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

// The page goes from under a web part while it is being added (another tab saved the page and
// this one shows what was saved): the add ends with its reason, the web part is let go, and the
// page shows the new document whole.
TEST_F(PageZoneWithTexts, APageReplacedWhileAWebPartIsAddedEndsTheAddAndShowsTheNewPage) {
  run(std::u16string(u"zone.Value = '") + kPage + u"';");
  webPartCalls.clear();
  onAppend = [this] { run(std::u16string(u"zone.Value = '") + kPage + u"';"); };
  EXPECT_EQ(eval(u"(function () { try { zone.AddWebPart('{B0000000-0000-0000-0000-000000000004}'); return 'added'; }"
                 u" catch (e) { return (e.number >>> 0).toString(16) + ' ' + e.message; } })()"),
            "80004004 The page closed while its web part was being made.");
  EXPECT_EQ(webPartCalls, (std::vector<std::string>{"start", "append", "destroy", "stop"}));
  EXPECT_EQ(eval(u"zone.Value.indexOf('{B0000000-0000-0000-0000-000000000004}')"), "-1");
  EXPECT_EQ(Count(u"webpartContainer"), "2");
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

}  // namespace
}  // namespace behaviors_test
