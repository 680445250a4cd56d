// The list view on application pages loaded through the built core and behaviour libraries: the
// size watcher, binding entity sets, XML and script sources, paging, ordering, row operations,
// flag and star cells and the row context menu with its item commands. The data reader, the
// general plug-in and the shell tools are recording doubles; time runs on the manual clock.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "vltbase/invoke.h"
#include "win32/desktop.h"
#include "win32/registry.h"

namespace {

using namespace behaviors_test;
using client_test::Args;
using client_test::Returns;

constexpr char16_t kDataRead[] = u"{00000000-0000-1000-0001-000000000001}";
constexpr char16_t kGeneral[] = u"{00000000-0000-0000-0001-000000000001}";
constexpr CLSID kToolsClsid = "5B0F7A61-0C2E-4D3B-9E71-2A64C8D1F0B3"_guid;
constexpr CLSID kMenuClsid = "7E2D4C18-3F6A-4B90-8D15-C0A9E3B27F44"_guid;

// The pager's buttons as the language files give them: item commands, a separator, paging.
constexpr char16_t kPagerToolbar[] =
    uR"(<toolbar><buttons><button name="do" text="Do"/><button name="edit" text="Edit"/><button name="view" text="View"/>)"
    uR"(<button name="preview" text="Preview"/><button name="delete" text="Delete"/><button name="export" text="Export"/>)"
    uR"(<button name="export2email" text="Mail"/><button name="separator" type="Separator"/>)"
    uR"(<button name="pageFirst" text="F"/><button name="pagePrevious" text="P"/><button name="pageNext" text="N"/>)"
    uR"(<button name="pageLast" text="L"/><popup name="more" text="more"/></buttons></toolbar>)";

// Plug-in configuration: one entity with every page, one without view and do, and a context-menu class.
constexpr char16_t kConfig[] =
    uR"(<config><plugins><plugin guid="{AAAAAAAA-0000-0000-0000-00000000000A}"><entities>)"
    uR"(<entity index="0"><capability contextMenuClass="Test.ListMenu"/><pages><page name="edit" url="edit.htm"/>)"
    uR"(<page name="view" url="view.htm"/><page name="do" url="do.htm" class="x"/></pages></entity>)"
    uR"(<entity index="1"><pages><page name="edit" url="edit.htm"/></pages></entity>)"
    uR"(</entities></plugin></plugins></config>)";

class OneObject : public atl::Object<OneObject, IClassFactory> {
 public:
  CComPtr<IDispatch> object;
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return object->QueryInterface(riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Script helpers of every page: the log, the rows' texts and classes.
constexpr char16_t kHelpers[] = uR"js(<script>var log = [], L, store = [];
function rows() { var t = L.RowCount, out = []; for (var i = 0; i < t; i++) { var r = L.GetRow(i);
  out.push(r.cells[1].innerText); } return out.join(','); }
function classes() { var out = []; for (var i = 0; i < L.RowCount; i++) out.push(L.GetRow(i).className.indexOf('Alternating') >= 0 ? 'a' : 'r'); return out.join(''); }
function keys(list) { var out = []; for (var i = 0; i < list.Length; i++) out.push(list.Item(i)); return out.join(','); }
// An entity set of records n..m of a store of `total` items, a page of `size`.
function entities(first, count, total, size) { var s = page.ActiveXObject('VeltraneCore.Entityset');
  for (var i = first; i < first + count && i < total; i++) { s.AddNew(); s.SetAttribute('ItemId', 'id' + i); s.SetAttribute('ItemTitle', 'Item ' + i);
    s.SetAttribute('Flag', i % 3 == 0 ? 0 : 2); s.SetAttribute('Rating', i % 6); s.SetAttribute('EntityIndex', i % 2); }
  s.RealRecordCount = total; s.PageSize = size; s.MoveFirst(); return s; }
function note(name) { return function () { var e = event; log.push(name + (e.pageIndexNew ? ':' + e.pageIndexOld + '>' + e.pageIndexNew : '')
  + (e.row ? ':' + e.row.id.replace('lv:row:', 'r') : '') + (e.byCode !== undefined && e.byCode !== null && name == 'check' ? ':' + e.byCode : '')
  + (e.rowIndexNew !== undefined && name == 'mark' ? ':' + e.rowIndexOld + '>' + e.rowIndexNew : '') + (e.viewType ? ':' + e.viewType : '')); }; }
function attach(markup) { var c = page.CreateControl('lv');
  var n = ['needrefresh','needrebind','pagechange','orderchange','rowclick','cellclick','checkchange','bookmarkchange','itemcommand','colchange','rowcontextmenu'];
  var short = {needrefresh:'refresh',needrebind:'rebind',pagechange:'page',orderchange:'order',rowclick:'click',cellclick:'cell',checkchange:'check',bookmarkchange:'mark',itemcommand:'command',colchange:'cols',rowcontextmenu:'rowmenu'};
  for (var i = 0; i < n.length; i++) c.Element.attachEvent('on' + n[i], note(short[n[i]]));
  c.AddBehavior('##ListView', markup); L = c.GetBehavior('ListView'); return L; }
</script>)js";

constexpr char16_t kColumns[] =
    uR"(<ListView forVeltrane="true"><header><cols><button name="title" basic="true"/><button name="flag" basic="true"/>)"
    uR"(<button name="rating" basic="true"/></cols></header></ListView>)";

constexpr char16_t kFlagToolbar[] =
    uR"(<Toolbar><buttons><Button name="clear" text="No flag"/><Button type="Separator" name="separator1"/>)"
    uR"(<Button name="editDesp" text="Edit"/><Button name="setQuickClick" text="Quick"/>)"
    uR"(<Button name="manageAllFlags" text="Manage"/></buttons></Toolbar>)";

class ListViewTest : public PageTest {
 protected:
  CComPtr<Scripted> language, reader, general, tools, config, menu, bus;
  std::vector<std::string> effects;  // what went to the data side and the shell
  DWORD toolsCookie = 0, menuCookie = 0;
  bool menuVeto = false;
  vlt::html::Element* hovered = nullptr;  // the row the mouse is over
  LONG msgBoxAnswer = 1;

  void SetUp() override {
    PageTest::SetUp();
    if (!agent) return;
    language = atl::make<Scripted>();
    language->On(u"getValue", [](WORD, const Args& a, VARIANT* r) {
      std::u16string key = a.empty() ? u"" : vltbase::VariantToString(a[0]);
      if (key == u"listView/pagerToolbar") return Returns(r, CComVariant(kPagerToolbar));
      if (key == u"listView/flagToolbar") return Returns(r, CComVariant(kFlagToolbar));
      return Returns(r, CComVariant((u"T(" + key + u")").c_str()));
    });
    language->On(u"getValues", [](WORD, const Args& a, VARIANT* r) -> HRESULT {
      CComPtr<IDispatch> list;
      HRESULT hr = CoCreateInstance("3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid, nullptr, CLSCTX_INPROC_SERVER,
                                    IDispatch::iid, reinterpret_cast<void**>(&list));
      if (FAILED(hr)) return hr;
      std::u16string keys = a.empty() ? u"" : vltbase::VariantToString(a[0]);
      for (size_t at = 0; at <= keys.size();) {
        size_t comma = keys.find(u',', at);
        if (comma == std::u16string::npos) comma = keys.size();
        vltbase::InvokeMemberByName(list, u"AddTail", {CComVariant((u"T(" + keys.substr(at, comma - at) + u")").c_str())});
        at = comma + 1;
      }
      return Returns(r, CComVariant(list.p));
    });
    agent->language = language.p;
    config = atl::make<Scripted>();
    config->On(u"getConfigXML", [](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(kConfig)); });
    agent->config = config.p;

    reader = atl::make<Scripted>();
    reader->On(u"ItemById", [this](WORD, const Args& a, VARIANT* r) -> HRESULT {
      std::u16string id = vltbase::VariantToString(a[0]);
      effects.push_back("ItemById " + vlt::to_utf8(id));
      CComPtr<IDispatch> set;
      HRESULT hr = CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER,
                                    IDispatch::iid, reinterpret_cast<void**>(&set));
      if (FAILED(hr)) return hr;
      if (id.size() > 2 && id.compare(0, 2, u"id") == 0) {
        vltbase::InvokeMemberByName(set, u"AddNew");
        int n = std::stoi(vlt::to_utf8(id.substr(2)));
        // The store answers the GUID in upper case; the configuration has it in lower case.
        vltbase::PutPropertyByName(set, u"PluginGuid", CComVariant(u"{AAAAAAAA-0000-0000-0000-00000000000A}"));
        vltbase::PutPropertyByName(set, u"EntityIndex", CComVariant(static_cast<LONG>(n % 2)));
        vltbase::InvokeMemberByName(set, u"MoveFirst");
      }
      return Returns(r, CComVariant(set.p));
    });
    reader->On(u"GetRealFlagIcon", [](WORD, const Args& a, VARIANT* r) {
      return Returns(r, CComVariant((u"vlt://images/flag/" + vltbase::VariantToString(a[0]) + u".ico").c_str()));
    });
    // The flag catalogue: flags 2 and 5, their icons as GetRealFlagIcon names them.
    reader->On(u"GetAllFlags", [this](WORD, const Args&, VARIANT* r) -> HRESULT {
      effects.push_back("GetAllFlags");
      CComPtr<IDispatch> set;
      HRESULT hr = CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER,
                                    IDispatch::iid, reinterpret_cast<void**>(&set));
      if (FAILED(hr)) return hr;
      for (auto [id, title] : {std::pair{2L, u"Blue"}, std::pair{5L, u"Red"}}) {
        vltbase::InvokeMemberByName(set, u"AddNew");
        vltbase::PutPropertyByName(set, u"FlagId", CComVariant(id));
        vltbase::PutPropertyByName(set, u"FlagTitle", CComVariant(title));
        vltbase::PutPropertyByName(set, u"RealFlagIcon",
                                   CComVariant((u"vlt://images/flag/" + vlt::from_utf8(std::to_string(id)) + u".ico").c_str()));
      }
      return Returns(r, CComVariant(set.p));
    });
    reader->On(u"GetQuickClickFlag", [](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(5L)); });
    general = atl::make<Scripted>();
    general->On(u"ItemDelete", [this](WORD, const Args& a, VARIANT*) {
      effects.push_back("ItemDelete " + vlt::to_utf8(vltbase::VariantToString(a[0])));
      return S_OK;
    });
    agent->proxies[kDataRead] = reader.p;
    agent->proxies[kGeneral] = general.p;
    bus = atl::make<Scripted>();
    bus->On(u"addSubscription", [](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(41L)); });
    bus->On(u"deleteSubscription", [](WORD, const Args&, VARIANT*) { return S_OK; });
    agent->event = bus.p;

    // The shell tools: every call recorded; call_a fails for the item "fail".
    tools = atl::make<Scripted>();
    tools->On(u"Initialize", [](WORD, const Args&, VARIANT*) { return S_OK; });
    tools->On(u"call_a", [this](WORD, const Args& a, VARIANT*) -> HRESULT {
      std::string line = "call_a";
      for (size_t i = 1; i < a.size() && i < 5; ++i) line += " " + vlt::to_utf8(vltbase::VariantToString(a[i]));
      effects.push_back(line);
      return a.size() > 3 && vltbase::VariantToString(a[3]) == u"fail" ? E_FAIL : S_OK;
    });
    tools->On(u"gotoitem", [this](WORD, const Args& a, VARIANT*) {
      effects.push_back("gotoitem " + vlt::to_utf8(vltbase::VariantToString(a[0])) + " " +
                        vlt::to_utf8(vltbase::VariantToString(a[1])));
      return S_OK;
    });
    tools->On(u"getitemicon", [](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(u"javascript:alert(1)")); });
    tools->On(u"ExportAndEmail", [this](WORD, const Args& a, VARIANT*) {
      CComVariant t, s;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &t, a[0].pdispVal, u"targetType");
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &s, a[0].pdispVal, u"source");
      effects.push_back("export " + vlt::to_utf8(vltbase::VariantToString(s)) + " " + vlt::to_utf8(vltbase::VariantToString(t)));
      return S_OK;
    });
    Register(tools, kToolsClsid, u"VeltraneGeneral2.VLTTools", toolsCookie);
    menu = atl::make<Scripted>();
    menu->On(u"ContextMenu_onshow", [this](WORD, const Args& a, VARIANT*) {
      effects.push_back("menu shown " + vlt::to_utf8(vltbase::VariantToString(a[0])));
      return S_OK;
    });
    menu->On(u"ContextMenu_onbuttonclick", [this](WORD, const Args&, VARIANT* r) {
      return Returns(r, CComVariant(!menuVeto));
    });
    Register(menu, kMenuClsid, u"Test.ListMenu", menuCookie);
  }
  void TearDown() override {
    PageTest::TearDown();
    CoRevokeClassObject(toolsCookie);
    CoRevokeClassObject(menuCookie);
  }
  void Register(IDispatch* object, REFCLSID clsid, const char16_t* progid, DWORD& cookie) {
    auto f = atl::make<OneObject>();
    f->object = object;
    ASSERT_EQ(CoRegisterClassObject(clsid, static_cast<IClassFactory*>(f.p), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(clsid, &text), S_OK);
    ASSERT_EQ(vlt::reg::set_string(HKEY_CLASSES_ROOT, std::u16string(progid) + u"\\CLSID", u"", text), ERROR_SUCCESS);
    CoTaskMemFree(text);
  }
  void Load(std::u16string_view body, int width = 800, int height = 600) {
    PageTest::Load(std::u16string(body) + kHelpers, width, height);
  }
  std::string log() { return eval(u"log.join(' ')"); }
  void clear() {
    run(u"log = [];");
    effects.clear();
  }
  // A right click on a row as a person makes it: the mouse enters the row first. An open menu is
  // closed before, as the click that moves away from it would.
  void RightClick(const char16_t* id) {
    run(u"root.HidePopupAll();");
    auto* e = el(id);
    ASSERT_NE(e, nullptr);
    auto r = doc().layout().bounding_rect(*e);
    if (hovered && hovered != e) doc().mouse(hovered, u"mouseout", r.left + r.width / 2, r.top + r.height / 2);
    hovered = e;
    doc().mouse(e, u"mouseover", r.left + r.width / 2, r.top + r.height / 2);
    doc().mouse(e, u"contextmenu", r.left + r.width / 2, r.top + r.height / 2);
  }
  std::string Effects() {
    std::string out;
    for (auto& e : effects) out += (out.empty() ? "" : "; ") + e;
    return out;
  }
  // The cell of a toolbar's button, the toolbar named by a script expression.
  vlt::html::Element* ButtonCell(const std::u16string& toolbarExpr, const char16_t* name) {
    return el(vlt::from_utf8(eval(toolbarExpr + u".GetButton('" + name + u"').Control.Id")));
  }
  // Puts the extras of a profile-backed list view into `extras`.
  void ProfileExtras(std::u16string_view stockXml) {
    run(u"extras = null;");
    PageTest::ProfileExtras(u"extras", stockXml);
  }
  // The list bound on refresh to page PageIndex of a store of `total` items.
  void BindOnRefresh(int total) {
    run(u"document.getElementById('lv').attachEvent('onneedrefresh', function () {"
        u" var size = L.PageSize; L.DataSource = entities((L.PageIndex - 1) * size, size, " +
        vlt::from_utf8(std::to_string(total)) + u", size); L.DataBind(); });");
  }
};

// ---- the size watcher and the first binding

TEST_F(ListViewTest, AHiddenListAsksForDataOnceWhenItGetsASize) {
  Load(u"<div id=lv style=\"width:400px;height:230px;display:none\"></div>");
  run(uR"(attach('<ListView/>'); L.Refresh();)");
  run_for(1000);
  EXPECT_EQ(log(), "");
  run(u"document.getElementById('lv').style.display = 'block';");
  run_for(210);
  EXPECT_EQ(log(), "refresh");
  run_for(1000);
  EXPECT_EQ(log(), "refresh");
  // Shown already: at once, inside the call.
  run(u"L.Refresh();");
  EXPECT_EQ(log(), "refresh refresh");
}

// Rows fetched before the element had its height (or while it was laid out again) leave the page
// short of rows that exist: the list asks once more for what fits, and stops when the page is full,
// on the last page, or when a source ignores the page size.
TEST_F(ListViewTest, AShortPageIsFetchedAgainForTheRowsThatFit) {
  auto refreshes = [this] { return eval(u"log.filter(function (x) { return x == 'refresh'; }).join(' ')"); };
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"');");
  // The store answers a page of the size asked, or three rows whatever the size.
  run(u"window.answered = 0; document.getElementById('lv').attachEvent('onneedrefresh', function () {"
      u" var size = window.answered || L.PageSize; L.DataSource = entities(0, size, 30, size); L.DataBind(); });");
  run(u"L.DataSource = entities(0, 0, 30, 0); L.DataBind();");
  EXPECT_EQ(eval(u"L.RowCount"), "0");
  run_for(210);
  EXPECT_EQ(refreshes(), "refresh");
  EXPECT_EQ(eval(u"L.RowCount + ' ' + document.getElementById('lv:pager:info').innerText"), "8 1/4(30)");
  run_for(1000);
  EXPECT_EQ(refreshes(), "refresh");
  // A source that ignores the size is asked once more, not in a loop.
  clear();
  run(u"window.answered = 3; L.DataSource = entities(0, 3, 30, 3); L.DataBind();");
  run_for(1000);
  EXPECT_EQ(eval(u"L.RowCount"), "3");
  EXPECT_EQ(refreshes(), "refresh");
}

// The cells of row i: title text, flag icon, filled stars, check box.
constexpr char16_t kCellsOf[] = uR"js(function cellsOf(i) { var r = L.GetRow(i); var c = r.cells;
  var imgs = c[3].getElementsByTagName('img'), filled = 0;
  for (var k = 0; k < imgs.length; k++) if (imgs[k].src.indexOf('FilledStar') >= 0) filled++;
  var box = c[0].getElementsByTagName('input')[0];
  return c[1].innerText + '|' + c[2].getElementsByTagName('img')[0].src + '|' + filled + '/' + imgs.length + '|' +
    (box ? box.type + ':' + box.name : 'none'); }
)js";

TEST_F(ListViewTest, ThirtyEntitiesFillExactlyTheRowsThatFitWithTheirCells) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"');");
  BindOnRefresh(30);
  run(u"L.Refresh();");
  // The rows that fit the height the header and the pager leave: (230 - header - 22) / 22.
  std::string fit = eval(u"Math.floor((230 - L.Header.offsetHeight - 22) / 22)");
  EXPECT_EQ(fit, "8");
  EXPECT_EQ(eval(u"L.FitRowCount + ',' + L.PageSize + ',' + L.RowCount"), "8,8,8");
  EXPECT_EQ(eval(u"classes()"), "rararara");
  run(std::u16string(u"cellsOf = ") + kCellsOf + u";");
  // Compiled title, flag (0 and the store's icon of flag 2), rating and check-box cells.
  EXPECT_EQ(eval(u"cellsOf(0)"), "Item 0|vlt://images/flag/0.ico|0/5|checkbox:lv:checkbox:");
  EXPECT_EQ(eval(u"cellsOf(4)"), "Item 4|vlt://images/flag/2.ico|4/5|checkbox:lv:checkbox:");
  EXPECT_EQ(eval(u"document.getElementById('lv:pager:info').innerText"), "1/4(30)");
  EXPECT_EQ(eval(u"L.GetRow(4).id + ',' + L.RowKey(4) + ',' + (L.FindRow('id4') == L.GetRow(4))"), "lv:row:4,id4,true");
  // The first row is current after a bind.
  EXPECT_EQ(eval(u"L.CurrentRow == L.GetRow(0)"), "true");
}

TEST_F(ListViewTest, XmlAndScriptSourcesRenderTheSameRows) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"');");
  run(u"L.DataSource = entities(0, 8, 30, 8); L.DataBind();");
  std::string fromSet = eval(u"rows()");
  EXPECT_EQ(fromSet, "Item 0,Item 1,Item 2,Item 3,Item 4,Item 5,Item 6,Item 7");
  // A run of XML nodes: a node has no counts, so the run is one page of its nodes.
  run(uR"(var xml = '<items>'; for (var i = 0; i < 8; i++) xml += '<item ItemId="id' + i + '" ItemTitle="Item ' + i + '" Flag="0" Rating="1"/>';
      L.DataSource = Tools.NodeFromXML(xml + '</items>').firstChild; L.DataBind();)");
  EXPECT_EQ(eval(u"rows()"), fromSet);
  EXPECT_EQ(eval(u"document.getElementById('lv:pager:info').innerText"), "1/1(8)");
  // A script object with the cursor methods.
  run(uR"(var src = { i: 0, n: 8, getItem: function (k) { return k == 'ItemId' ? 'id' + this.i : k == 'ItemTitle' ? 'Item ' + this.i : k == 'Rating' ? 2 : null; },
      putItem: function () {}, moveFirst: function () { this.i = 0; }, moveNext: function () { this.i++; return true; },
      end: function () { return this.i >= this.n; }, pageCount: 2, rowCount: function () { return 16; } };
      L.DataSource = src; L.DataBind();)");
  EXPECT_EQ(eval(u"rows()"), fromSet);
  EXPECT_EQ(eval(u"document.getElementById('lv:pager:info').innerText"), "1/2(16)");
  // A script source's end that answers nothing ends the rows at once; a negative count is 0, and
  // a list with no page is on none.
  run(uR"(L.DataSource = { getItem: function () {}, moveFirst: function () {}, moveNext: function () {}, end: function () {},
      pageCount: -3, rowCount: -1 }; L.DataBind();)");
  EXPECT_EQ(eval(u"L.RowCount + ' ' + document.getElementById('lv:pager:info').innerText"), "0 0/0(0)");
}

// A template reads a record's values by call and by member: a value keeps its type (an empty text
// too), a missing or null one gives the default (or nothing), and a name that is not text is read
// as its text.
TEST_F(ListViewTest, TemplatesReadEachSourcesValuesAndTheirDefaults) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(uR"(attach('<ListView><header><cols><button name="v"><bind>[%=entity("ItemTitle","d")+"|"+entity("Nope","d")+"|"+entity("Nope")'
      + '+"|"+entity("Blank","d")+"|"+entity.ItemTitle+"|"+(entity("Rating")+1)+"|"+entity(7,"z")+"|"+entity("Nope",5)%]</bind></button></cols></header></ListView>');)");
  struct Case {
    const char16_t* source;
    const char* want;
  } cases[] = {
      {uR"({ i: 0, getItem: function (k) { return k == 'ItemId' ? 'id' + this.i : k == 'ItemTitle' ? 'Item ' + this.i : k == 'Rating' ? 2
          : k == 'Blank' ? '' : k == '7' ? 'seven' : null; }, putItem: function () {}, moveFirst: function () { this.i = 0; },
          moveNext: function () { this.i++; return true; }, end: function () { return this.i >= 1; }, pageCount: 1, rowCount: 1 })",
       "Item 0|d|||Item 0|3|seven|5"},
      {u"(function () { var s = entities(0, 1, 1, 8); s.MoveFirst(); s.SetAttribute('Blank', ''); s.SetAttribute('7', 'seven'); return s; })()",
       "Item 0|d|||Item 0|1|seven|5"},
  };
  for (const Case& c : cases) {
    run(u"L.DataSource = " + std::u16string(c.source) + u"; L.DataBind();");
    EXPECT_EQ(eval(u"L.RowCount + ':' + L.GetRow(0).cells[1].innerText"), std::string("1:") + c.want) << vlt::to_utf8(c.source);
  }
}

TEST_F(ListViewTest, RebindKeepsTheCurrentRowAndBindMakesTheFirstCurrent) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"');");
  run(u"set = entities(0, 8, 8, 8); L.DataSource = set; L.DataBind();");
  clear();
  MouseAt(el(u"lv:row:3"));
  EXPECT_EQ(log(), "mark:0>3 cell:r3 click:r3");
  // The bound set's cursor follows the current row.
  EXPECT_EQ(eval(u"set.Item('ItemId')"), "id3");
  clear();
  run(u"L.Rebind();");
  EXPECT_EQ(log(), "rebind");
  EXPECT_EQ(eval(u"L.RowIndex(L.CurrentRow) + ',' + L.GetRow(3).className"), "3,listViewAlternatingRow listViewBookmark");
  clear();
  run(u"L.DataBind();");
  EXPECT_EQ(eval(u"L.RowIndex(L.CurrentRow)"), "0");
}

// ---- paging and ordering


TEST_F(ListViewTest, PagerButtonsAndThePageTableChangePagesThenRefresh) {
  // Image buttons without images: the headless layout gives them the size the theme would.
  Load(u"<style>.toolbarButtonNormal { width: 20px; height: 16px; }</style><div id=lv style=\"width:400px;height:230px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"');");
  BindOnRefresh(30);
  run(u"L.Refresh(); P = page.FindControl('lv:pager:toolbar').GetBehavior('Toolbar');");
  // The pager keeps the paging buttons only; on page 1 the first and previous images are disabled.
  EXPECT_EQ(eval(u"P.GetButton('do') == null && P.GetButton('separator') == null"), "true");
  EXPECT_EQ(eval(u"P.GetButton('pageFirst').ImageUrl + ' ' + P.GetButton('pageNext').ImageUrl"),
            "page-first-disabled.gif page-next.gif");
  clear();
  MouseAt(ButtonCell(u"P", u"pageNext"));
  EXPECT_EQ(log(), "page:1>2 refresh mark:0>-1 mark:-1>0");
  EXPECT_EQ(eval(u"rows().split(',')[0] + ' ' + document.getElementById('lv:pager:info').innerText"), "Item 8 2/4(30)");
  clear();
  MouseAt(ButtonCell(u"P", u"pageLast"));
  EXPECT_EQ(log(), "page:2>4 refresh mark:0>-1 mark:-1>0");
  EXPECT_EQ(eval(u"L.RowCount + ' ' + P.GetButton('pageLast').ImageUrl"), "6 page-last-disabled.gif");
  // On the last page "pageLast" and "pageNext" do nothing; an onpagechange that cancels keeps the rows.
  clear();
  MouseAt(ButtonCell(u"P", u"pageNext"));
  EXPECT_EQ(log(), "");
  run(u"document.getElementById('lv').attachEvent('onpagechange', function () { event.returnValue = false; });");
  MouseAt(ButtonCell(u"P", u"pageFirst"));
  EXPECT_EQ(log(), "page:4>1");
  EXPECT_EQ(eval(u"L.PageIndex + ' ' + rows().split(',')[0]"), "1 Item 24");
  run(u"document.getElementById('lv').detachEvent('onpagechange', document.getElementById('lv').onpagechange);");
  // The page table of the "more" popup: 8 cells a row, the current page red; a click moves there.
  MouseAt(ButtonCell(u"P", u"more"));
  vlt::html::Element* three = nullptr;
  for (auto* e : doc().get_elements_by_tag_name(u"td"))
    if (e->get_attribute(u"value").to_string() == u"3") three = e;
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(eval(u"(function(){ var t = document.getElementsByTagName('td'), n = 0, red = '';"
                 u" for (var i = 0; i < t.length; i++) if (t[i].getAttribute('value')) { n++; if (t[i].style.color == 'red') red = t[i].getAttribute('value'); }"
                 u" return n + ':' + red; })()"),
            "4:1");
  clear();
  MouseAt(three);
  EXPECT_EQ(log().substr(0, 8), "page:1>3");
}

TEST_F(ListViewTest, HeaderClicksToggleTheOrderWithArrowsAndCanBeCancelled) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"'); L.DataSource = entities(0, 8, 8, 8); L.DataBind();"
      u" H = page.FindControl(L.Header.id).GetBehavior('Toolbar');");
  struct Step {
    const char16_t* button;
    std::string log, order, titleImage, ratingImage;
  };
  const Step steps[] = {
      {u"title", "order refresh", "ItemTitle ", "orderup.gif", ""},
      {u"title", "order refresh", "ItemTitle desc", "orderdown.gif", ""},
      {u"title", "order refresh", "ItemTitle ", "orderup.gif", ""},
      // Another column starts with its own direction; the old one gets its image back.
      {u"rating", "order refresh", "Rating desc", "", "orderdown.gif"},
  };
  for (const Step& s : steps) {
    clear();
    MouseAt(ButtonCell(u"H", s.button));
    EXPECT_EQ(log(), s.log) << vlt::to_utf8(s.button);
    EXPECT_EQ(eval(u"L.Order"), s.order);
    std::string t = eval(u"H.GetButton('title').ImageUrl"), r = eval(u"H.GetButton('rating').ImageUrl");
    EXPECT_EQ(t.substr(t.rfind('/') + 1), s.titleImage) << t;
    EXPECT_EQ(r.substr(r.rfind('/') + 1), s.ratingImage) << r;
  }
  // An onorderchange handler that says no keeps the new order and its arrow but asks for no data.
  run(u"document.getElementById('lv').attachEvent('onorderchange', function () { event.returnValue = false; });");
  clear();
  MouseAt(ButtonCell(u"H", u"rating"));
  EXPECT_EQ(log(), "order");
  EXPECT_EQ(eval(u"L.Order"), "Rating ");
  // A column without an order field does nothing.
  clear();
  MouseAt(ButtonCell(u"H", u"flag"));
  EXPECT_EQ(eval(u"L.Order"), "Flag ");
}

// ---- selection and row operations

TEST_F(ListViewTest, ACheckBoxClickFiresOnlyTheCheckChange) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"'); L.DataSource = entities(0, 4, 4, 8); L.DataBind();");
  clear();
  vlt::html::Element* box = nullptr;
  for (auto* e : doc().get_elements_by_tag_name(u"input"))
    if (e->get_attribute(u"name").to_string() == u"lv:checkbox:" && !box) box = e;
  ASSERT_NE(box, nullptr);
  MouseAt(box);
  EXPECT_EQ(log(), "check:r0:false");
  EXPECT_EQ(eval(u"L.RowSelected(0) + ',' + L.SelectedCount + ',' + keys(L.SelectedItems) + ',' + L.GetRow(0).className"),
            "true,1,id0,listViewRow listViewBookmark listViewSelectedRow");
  clear();
  run(u"L.SelectRow(1, 2); L.SelectRow(1, 2); L.SelectRow(2, 7);");
  EXPECT_EQ(log(), "check:r1:true check:r1:true check:r2:true");
  EXPECT_EQ(eval(u"keys(L.SelectedItems) + '|' + keys(L.AllItems)"), "id0|id0,id1,id2,id3");
  run(u"L.SelectRows(1);");
  EXPECT_EQ(eval(u"L.SelectedCount"), "4");
}

// What the list shows against what the bound set holds: DOM order of keys, the key maps, the
// set's records in order, and the current row.
constexpr char16_t kConsistency[] = uR"js(function state() {
  var dom = [], maps = true;
  for (var i = 0; i < L.RowCount; i++) { var k = L.RowKey(i); dom.push(k); if (L.FindRow(k) != L.GetRow(i)) maps = false; }
  var set = L.DataSource, mark = set.Bookmark, recs = [];
  for (set.MoveFirst(); !set.End; set.MoveNext()) recs.push(set.Item('ItemId'));
  set.Bookmark = mark;
  return dom.join(',') + '|' + (maps ? 'maps' : 'MAPS BROKEN') + '|' + recs.join(',') + '|' + L.RowIndex(L.CurrentRow); }
)js";

TEST_F(ListViewTest, RowOperationsKeepTheRowsTheKeysAndTheBoundSetInStep) {
  Load(u"<div id=lv style=\"width:400px;height:300px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"');");
  run(std::u16string(u"state = ") + kConsistency + u";");
  struct Case {
    const char16_t* op;
    std::string state, log;
  };
  const Case cases[] = {
      {u"", "id0,id1,id2,id3,id4|maps|id0,id1,id2,id3,id4|0", ""},
      {u"L.InsertRow(1, entities(9, 1, 10, 8))", "id0,id9,id1,id2,id3,id4|maps|id0,id9,id1,id2,id3,id4|1", "mark:0>1"},
      {u"L.InsertRow(null, entities(7, 1, 10, 8))", "id0,id9,id1,id2,id3,id4,id7|maps|id0,id9,id1,id2,id3,id4,id7|6",
       "mark:1>6"},
      {u"L.UpdateRow(2, entities(8, 1, 10, 8))", "id0,id9,id8,id2,id3,id4,id7|maps|id0,id9,id8,id2,id3,id4,id7|6", ""},
      {u"L.SwapRow(0, 2)", "id8,id9,id0,id2,id3,id4,id7|maps|id8,id9,id0,id2,id3,id4,id7|6", ""},
      {u"L.MoveUp(6)", "id8,id9,id0,id2,id3,id7,id4|maps|id8,id9,id0,id2,id3,id7,id4|5", ""},
      {u"L.MoveDown(6)", "id8,id9,id0,id2,id3,id7,id4|maps|id8,id9,id0,id2,id3,id7,id4|5", ""},
      // Deleting the current row makes the next current; the last row's delete makes the previous.
      {u"L.DeleteRow(5)", "id8,id9,id0,id2,id3,id4|maps|id8,id9,id0,id2,id3,id4|5", "mark:5>6"},
      {u"L.DeleteRow(5)", "id8,id9,id0,id2,id3|maps|id8,id9,id0,id2,id3|4", "mark:5>4"},
      // A row that is not current goes with its record only.
      {u"L.DeleteRow(0)", "id9,id0,id2,id3|maps|id9,id0,id2,id3|3", ""},
      {u"L.DeleteRow(17); L.MoveUp(0)", "id9,id0,id2,id3|maps|id9,id0,id2,id3|3", ""},
  };
  run(u"L.DataSource = entities(0, 5, 5, 8); L.DataBind();");
  for (const Case& c : cases) {
    clear();
    if (*c.op) run(std::u16string(c.op) + u";");
    EXPECT_EQ(eval(u"state()"), c.state) << vlt::to_utf8(c.op);
    std::string events = eval(u"log.filter(function (x) { return x.indexOf('mark') == 0; }).join(' ')");
    EXPECT_EQ(events, c.log) << vlt::to_utf8(c.op);
  }
  EXPECT_EQ(eval(u"(function () { try { L.MoveUp(-5); return 'no error'; } catch (e) { return 'error'; } })()"), "error");
  // Alternation follows the row numbers, not the places.
  EXPECT_EQ(eval(u"L.GetRow(0).id + ':' + L.GetRow(0).className.split(' ')[0]"), "lv:row:5:listViewAlternatingRow");
}

TEST_F(ListViewTest, DeletingTheOnlyCurrentRowAndARowWithoutBookmarkLoseNoOtherRecord) {
  Load(u"<div id=lv style=\"width:400px;height:300px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"');");
  run(std::u16string(u"state = ") + kConsistency + u";");
  run(u"L.DataSource = entities(0, 1, 1, 8); L.DataBind();");
  clear();
  run(u"L.DeleteRow(0);");
  EXPECT_EQ(log(), "mark:0>-1");
  EXPECT_EQ(eval(u"state()"), "|maps||-1");
  // Rows made from a script source carry no bookmarks: deleting one edits no set.
  run(uR"(var src = { i: 0, getItem: function (k) { return k == 'ItemId' ? 'x' + this.i : ''; }, moveFirst: function () {},
      moveNext: function () { this.i++; return true; }, end: function () { return this.i >= 3; }, pageCount: 1, rowCount: 3 };
      L.DataSource = src; L.DataBind(); L.DeleteRow(1);)");
  EXPECT_EQ(eval(u"keys(L.AllItems)"), "x0,x2");
}

// A row's hover comes with the mouse: the row it enters, on any page, after any rebuild, takes
// the hover class and is the hover row; the row it leaves gives them up.
TEST_F(ListViewTest, TheRowTheMouseEntersIsHoveredOnEveryPage) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"');");
  run(u"lv = document.getElementById('lv'); lv.attachEvent('onrowhover', note('hover'));"
      u" lv.attachEvent('onrowunhover', note('unhover'));"
      u" hovered = function () { var out = []; for (var i = 0; i < L.RowCount; i++)"
      u"   if (L.GetRow(i).className.indexOf('listViewHoverRow') >= 0) out.push(i);"
      u"   var h = L.GetHoverRow(); return out.join(',') + '|' + (h ? L.RowIndex(h) : 'none'); };");
  BindOnRefresh(30);
  run(u"L.Refresh();");
  struct Case {
    const char16_t *id, *type, *op;
    std::string log, hovered;
  };
  const Case cases[] = {
      {nullptr, nullptr, u"", "", "|none"},
      // Into a row through one of its cells, then across its cells: one hover.
      {u"lv:flag:1", u"mouseover", u"", "hover:r1", "1|1"},
      {u"lv:row:1", u"mouseover", u"", "", "1|1"},
      {u"lv:row:1", u"mouseout", u"", "unhover:r1", "|none"},
      {u"lv:row:2", u"mouseover", u"", "hover:r2", "2|2"},
      {u"lv:row:3", u"mouseover", u"", "hover:r3", "2,3|3"},
      {u"lv:row:2", u"mouseout", u"", "unhover:r2", "3|3"},
      // The next page's rows have the same ids on new elements.
      {u"lv:row:3", u"mouseover", u"L.PageIndex = 2", "hover:r3", "3|3"},
      {u"lv:row:3", u"mouseout", u"", "unhover:r3", "|none"},
      // A row put in place of another, and a row inserted.
      {u"lv:row:0", u"mouseover", u"L.UpdateRow(0, entities(20, 1, 30, 8))", "hover:r0", "0|0"},
      {u"lv:row:8", u"mouseover", u"L.InsertRow(null, entities(21, 1, 30, 8))", "hover:r8", "0,8|8"},
      {u"lv:row:0", u"mouseout", u"L.DeleteRow(8)", "unhover:r0", "|none"},
  };
  for (const Case& c : cases) {
    if (*c.op) run(std::u16string(c.op) + u";");
    clear();
    if (c.id) {
      auto* e = el(c.id);
      ASSERT_NE(e, nullptr) << vlt::to_utf8(c.id);
      doc().mouse(e, c.type);
    }
    std::string events = eval(u"log.filter(function (x) { return x.indexOf('hover') >= 0; }).join(' ')");
    EXPECT_EQ(events, c.log) << (c.id ? vlt::to_utf8(c.id) + " " + vlt::to_utf8(c.type) : "");
    EXPECT_EQ(eval(u"hovered()"), c.hovered) << (c.id ? vlt::to_utf8(c.id) + " " + vlt::to_utf8(c.type) : "");
  }
}

// A page's rows fire their life events only when a handler hears them (nothing sees an event
// object otherwise); a handler attached or set after pages nobody heard hears the next ones.
TEST_F(ListViewTest, RowLifeEventsReachHandlersAttachedAfterPagesNobodyHeard) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"');");
  BindOnRefresh(30);
  run(u"L.Refresh(); L.PageIndex = 2;");
  auto rowEvents = [this] {
    return eval(u"log.filter(function (x) { return /^(create|destroy)/.test(x); }).join(' ')");
  };
  auto each = [](const char* name, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (out.empty() ? "" : " ") + std::string(name) + ":r" + std::to_string(i);
    return out;
  };
  struct Case {
    const char16_t* op;
    std::string events;
  };
  const Case cases[] = {
      {u"lv = document.getElementById('lv'); created = note('create'); lv.attachEvent('onrowcreate', created);"
       u" L.PageIndex = 3",
       each("create", 8)},
      // A handler property, as a page sets it, hears the old rows go.
      {u"lv.onrowdestroy = note('destroy'); L.PageIndex = 1", each("destroy", 8) + " " + each("create", 8)},
      {u"lv.detachEvent('onrowcreate', created); L.InsertRow(null, entities(21, 1, 30, 8)); L.DeleteRow(0)",
       "destroy:r0"},
      {u"lv.onrowdestroy = null; L.PageIndex = 2", ""},
      {u"lv.attachEvent('onrowcreate', created); L.UpdateRow(0, entities(20, 1, 30, 8))", "create:r0"},
  };
  for (const Case& c : cases) {
    clear();
    run(std::u16string(c.op) + u";");
    EXPECT_EQ(rowEvents(), c.events) << vlt::to_utf8(c.op);
  }
  EXPECT_EQ(eval(u"L.RowCount"), "8");
}

// ---- flag and rating cells

TEST_F(ListViewTest, FlagAndStarClicksShowAtOnceAndAFailedStoreCallPutsTheCellBack) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"'); var s = entities(0, 3, 3, 8); L.DataSource = s; L.DataBind();");
  clear();
  // Row 0 has no flag: a click sets the quick-click flag (5); row 1's flag 2 is cleared.
  MouseAt(el(u"lv:flag:0"));
  EXPECT_EQ(eval(u"document.getElementById('lv:flag:0').getAttribute('flag') + ' ' + document.getElementById('lv:flag:0').src"),
            "5 vlt://images/flag/5.ico");
  run(u"L.FlagRow(1);");
  EXPECT_EQ(eval(u"document.getElementById('lv:flag:1').getAttribute('flag')"), "0");
  EXPECT_EQ(Effects(), "call_a {00000000-0000-0000-0001-000000000001} SetItemFlag id0 5; "
                       "call_a {00000000-0000-0000-0001-000000000001} SetItemFlag id1 0");
  // A record whose key the store refuses: the cell shows what it showed before.
  run(u"L.UpdateRow(2, (function () { var e = entities(2, 1, 3, 8); e.SetAttribute('ItemId', 'fail'); return e; })());");
  clear();
  MouseAt(el(u"lv:flag:2"));
  EXPECT_EQ(eval(u"document.getElementById('lv:flag:2').getAttribute('flag') + ' ' + document.getElementById('lv:flag:2').src"),
            "2 vlt://images/flag/2.ico");
  EXPECT_EQ(Effects(), "call_a {00000000-0000-0000-0001-000000000001} SetItemFlag fail 0");
  // The third star of row 0.
  clear();
  vlt::html::Element* stars = nullptr;
  for (auto* e : doc().get_elements_by_tag_name(u"div"))
    if (e->has_attribute(u"rating") && !stars) stars = e;
  ASSERT_NE(stars, nullptr);
  std::vector<vlt::html::Element*> imgs;
  for (auto* c : doc().get_elements_by_tag_name(u"img"))
    if (c->parent_element() == stars) imgs.push_back(c);
  ASSERT_EQ(imgs.size(), 5u);
  MouseAt(imgs[2]);
  EXPECT_EQ(Effects(), "call_a {00000000-0000-0000-0001-000000000001} SetItemRating id0 3");
  EXPECT_EQ(eval(u"L.GetRow(0).cells[3].firstChild.firstChild.getAttribute('rating')"), "3");
}

TEST_F(ListViewTest, ARightClickOnAFlagCellOpensTheFlagMenuAndItsButtonsChangeThatRow) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"'); var s = entities(0, 3, 3, 8); L.DataSource = s; L.DataBind();");
  clear();
  MouseAt(el(u"lv:flag:1"), u"contextmenu");
  std::string popupId = eval(uR"((function () { var all = document.all;
      for (var i = 0; i < all.length; ++i) if (all[i].__popupToolbarInited) return all[i].id; return ''; })())");
  ASSERT_FALSE(popupId.empty());
  std::u16string tb = u"page.FindControl('" + vlt::from_utf8(popupId) + u"').GetBehavior('Toolbar')";
  // The catalogue's flags sit between the layout's first button and its separator.
  EXPECT_EQ(eval(u"(function () { var t = " + tb + u"; var o = []; for (var i = 0; i < t.Length; ++i)"
                 u" o.push(t.Item(i).Name + (t.Item(i).Name == 'f' ? ':' + t.Item(i).text + ':' + t.Item(i).Value : ''));"
                 u" return o.join(','); })()"),
            "clear,f:Blue:2,f:Red:5,separator1,editDesp,setQuickClick,manageAllFlags");
  // Choosing Red flags the row that was right-clicked, in the cell and in the store.
  clear();
  MouseAt(el(vlt::from_utf8(eval(tb + u".Item(2).Control.Id"))));
  EXPECT_EQ(eval(u"document.getElementById('lv:flag:1').getAttribute('flag') + ' ' + document.getElementById('lv:flag:1').src"),
            "5 vlt://images/flag/5.ico");
  EXPECT_EQ(Effects(), "call_a {00000000-0000-0000-0001-000000000001} SetItemFlag id1 5");
  // Hovering a flag cell shows the flag's title from the same catalogue.
  MouseAt(el(u"lv:flag:1"), u"mouseover");
  EXPECT_EQ(eval(u"document.getElementById('lv:flag:1').title"), "Red");
}

// ---- the row context menu and item commands

constexpr char16_t kMenuOf[] = uR"js(function menu() { var all = document.getElementsByTagName('*');
  for (var i = 0; i < all.length; i++) { if (!all[i].id) continue; var c = page.FindControl(all[i].id);
    var t = c ? c.GetBehavior('Toolbar') : null; if (t && t.GetButton('do')) return t; } return null; }
)js";

TEST_F(ListViewTest, TheRowMenuOffersTheEntitysPagesAndRunsItemCommands) {
  Load(u"<div id=lv style=\"width:400px;height:300px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"'); L.DataSource = entities(0, 3, 3, 8); L.DataBind();");
  run(std::u16string(u"menu = ") + kMenuOf + u";");
  auto shown = [&]() {
    return eval(u"(function () { var t = menu(), out = []; var n = ['do','edit','view','preview','delete','export','export2email','separator','pageFirst'];"
                u" for (var i = 0; i < n.length; i++) if (t.GetButton(n[i]).Visible) out.push(n[i]); return out.join(','); })()");
  };
  struct Case {
    const char16_t* row;
    bool details;
    std::string buttons, effects;
  };
  const Case cases[] = {
      // Entity 0 has every page and a context-menu class; entity 1 only an edit page.
      {u"lv:row:0", false, "do,edit,view,delete,export,export2email,separator,pageFirst", "ItemById id0; menu shown id0"},
      {u"lv:row:1", false, "edit,delete,export,export2email,separator,pageFirst", "ItemById id1"},
      {u"lv:row:0", true, "do,edit,view,preview,delete,export,export2email,separator,pageFirst",
       "ItemById id0; menu shown id0"},
  };
  for (const Case& c : cases) {
    clear();
    // A page alone shows details when its top page asks for the details assist.
    run(c.details ? u"root.Element.setAttribute('ShowDetailsAssist', 'true');" : u"root.Element.removeAttribute('ShowDetailsAssist');");
    RightClick(c.row);
    EXPECT_EQ(shown(), c.buttons) << vlt::to_utf8(c.row);
    EXPECT_EQ(Effects(), c.effects) << vlt::to_utf8(c.row);
    EXPECT_EQ(host.browserMenus, 0);
  }
  // "edit" goes through onitemcommand, which may cancel it.
  clear();
  RightClick(u"lv:row:0");
  MouseAt(ButtonCell(u"menu()", u"edit"));
  EXPECT_EQ(log(), "rowmenu:r0 command:edit");
  EXPECT_EQ(Effects(), "ItemById id0; menu shown id0; ItemById id0; gotoitem edit id0");
  run(u"document.getElementById('lv').attachEvent('onitemcommand', function () { event.returnValue = false; });");
  clear();
  RightClick(u"lv:row:0");
  MouseAt(ButtonCell(u"menu()", u"view"));
  EXPECT_EQ(Effects(), "ItemById id0; menu shown id0; ItemById id0");
  // The plug-in's menu object can stop every command, the delete before its prompt.
  menuVeto = true;
  clear();
  RightClick(u"lv:row:0");
  MouseAt(ButtonCell(u"menu()", u"delete"));
  EXPECT_EQ(eval(u"L.RowCount"), "3");
  menuVeto = false;
  // A cancelled prompt keeps the item; a confirmed one deletes it and then its row.
  vlt::desktop::clear();
  RightClick(u"lv:row:1");
  MouseAt(ButtonCell(u"menu()", u"delete"));
  EXPECT_EQ(eval(u"keys(L.AllItems)"), "id0,id1,id2");
  vlt::desktop::answer("MessageBox", 1);
  clear();
  RightClick(u"lv:row:1");
  MouseAt(ButtonCell(u"menu()", u"delete"));
  EXPECT_EQ(Effects(), "ItemById id1; ItemById id1; ItemDelete id1");
  EXPECT_EQ(eval(u"keys(L.AllItems)"), "id0,id2");
  // Export goes to the shell tools with the item as its source.
  clear();
  RightClick(u"lv:row:2");
  MouseAt(ButtonCell(u"menu()", u"export2email"));
  EXPECT_EQ(Effects(), "ItemById id2; menu shown id2; ItemById id2; export id2 email");
  // "pageFirst" on the first page is a paging button that has nowhere to go, not an item command.
  RightClick(u"lv:row:0");
  clear();
  MouseAt(ButtonCell(u"menu()", u"pageFirst"));
  EXPECT_EQ(Effects(), "");
  EXPECT_EQ(log(), "");
}

TEST_F(ListViewTest, RecordDataStaysInItsMarkupContext) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(uR"(attach('<ListView forVeltrane="true"><header><cols><button name="title" basic="true"/><button name="e"><bind><entityIcon/></bind></button>)"
      uR"(<button name="i"><bind><itemIcon/></bind></button><button name="g"><bind><edit/></bind></button></cols></header></ListView>');)");
  // A key that would end a script string, a title that would end an attribute, an icon that runs script.
  run(uR"(var s = entities(0, 1, 1, 8); s.SetAttribute('ItemId', "x');alert(1);('"); s.SetAttribute('ItemTitle', 'a" onclick="alert(2)');
      s.SetAttribute('EntityIcon', 'javascript:alert(3)'); s.SetAttribute('__groupName', ''); L.DataSource = s; L.DataBind();)");
  EXPECT_EQ(eval(u"L.RowCount"), "1");
  EXPECT_EQ(eval(u"L.GetRow(0).cells[1].getElementsByTagName('a')[0].getAttribute('title')"), "a\" onclick=\"alert(2)");
  EXPECT_EQ(eval(u"L.GetRow(0).cells[1].getElementsByTagName('a')[0].getAttribute('onclick') != null && "
                 u"L.GetRow(0).cells[1].getElementsByTagName('a')[0].getAttribute('onclick').indexOf('alert') < 0"),
            "true");
  EXPECT_EQ(eval(u"L.GetRow(0).cells[2].getElementsByTagName('img')[0].getAttribute('src')"), "");
  EXPECT_EQ(eval(u"L.GetRow(0).cells[3].getElementsByTagName('img')[0].getAttribute('src')"), "");
  // The key reaches the shell tools whole, as the row's own key.
  run(u"L.GetRow(0).cells[4].getElementsByTagName('a')[0].click();");
  EXPECT_EQ(Effects(), "gotoitem edit x');alert(1);('");
}

TEST_F(ListViewTest, SavedTemplatesRunNoCodeAndRecordGroupsAreNotStored) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  // The stock profile's template may compute; the same column saved with other code may not.
  ProfileExtras(uR"(<ListView><header><cols><button name="a"><bind>[%=1+1%]</bind></button><button name="b"><bind>[%=2+2%]</bind></button></cols></header></ListView>)");
  run(uR"(var c = page.CreateControl('lv'); c.AddBehavior('##ListView', '<ListView><header><cols><button name="a"><bind>[%=1+1%]</bind></button><button name="b"><bind>[%=window.hacked=1%]</bind></button></cols></header><groups/></ListView>', extras);
      L = c.GetBehavior('ListView');
      var s = entities(0, 2, 2, 8); s.MoveFirst(); s.SetAttribute('__groupName', 'mail'); s.MoveFirst(); L.DataSource = s; L.DataBind();)");
  EXPECT_EQ(eval(u"L.GetRow(1).cells[1].innerText + '|' + L.GetRow(1).cells[2].innerText + '|' + (window.hacked === undefined)"),
            "2|\xC2\xA0|true");
  // The record named a group the profile does not define: nothing of it is written there.
  EXPECT_EQ(eval(u"L.getProfileNode().selectSingleNode('groups').childNodes.length + '|' + L.GroupName(0)"), "0|mail");
}

TEST_F(ListViewTest, SettingsEdgesAndTheOuterSelectionFunction) {
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div><div id=lv2 style=\"width:400px;height:230px\"></div>");
  // A row height of 0 fits no rows rather than dividing by it.
  run(u"attach('<ListView rowHeight=\"0\" supportOuterSelect=\"true\"/>');");
  EXPECT_EQ(eval(u"L.FitRowCount + ',' + L.PageSize"), "0,0");
  EXPECT_EQ(eval(u"(function () { try { L.Initialize('x'); return 'ok'; } catch (e) { return 'invalid'; } })()"), "invalid");
  run(u"L.Initialize({pluginGuid: '{g}'}); L.PageIndex = 0;");
  EXPECT_EQ(eval(u"L.PageIndex + '|' + log.join(' ') + '|' + (typeof Veltrane_GetSelectedItems)"), "1||object");
  // The second list takes the page function; disposing the first leaves it with the second.
  run(u"var c2 = page.CreateControl('lv2'); c2.AddBehavior('##ListView', '<ListView supportOuterSelect=\"true\"/>'); L2 = c2.GetBehavior('ListView');");
  run(u"var f = Veltrane_GetSelectedItems; L.Dispose(); L.Dispose(); window.same = (Veltrane_GetSelectedItems === f);");
  EXPECT_EQ(eval(u"window.same"), "true");
  run(u"L2.Dispose();");
  EXPECT_EQ(eval(u"Veltrane_GetSelectedItems == null"), "true");
  // Without a header there is no select-all box: selecting every row still works.
  run(u"var c3 = page.CreateControl('lv2'); c3.AddBehavior('##ListView', '<ListView showHeader=\"false\"/>');"
      u" L = c3.GetBehavior('ListView'); L.DataSource = entities(0, 3, 3, 8); L.DataBind(); L.SelectRows(1);");
  EXPECT_EQ(eval(u"L.SelectedCount + ',' + (L.Header == null)"), "3,true");
}

// An ADO recordset of a data file as the source: its rows render; a row's delete leaves the file's
// records alone, since a recordset's rows carry no bookmark that would name the record.
TEST_F(ListViewTest, AnAdoRecordsetRendersAndItsRowsDeleteNoRecord) {
  auto reg = Export("libvltado.so", "DllRegisterServer");
  ASSERT_TRUE(reg) << "the data engine must load";
  ASSERT_EQ(reg(), S_OK);
  const char* home = getenv("VELTRANE_HOME");
  ASSERT_NE(home, nullptr);
  std::u16string file = vlt::from_utf8(std::string(home) + "/list.vlt");
  std::u16string cs = u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file + u";Jet OLEDB:Database Password=pw;";
  Load(u"<div id=lv style=\"width:400px;height:230px\"></div>");
  run(u"attach('" + std::u16string(kColumns) + u"'); cs = '" + cs + uR"js(';
      page.ActiveXObject('ADOX.Catalog').Create(cs);
      conn = page.ActiveXObject('ADODB.Connection'); conn.Open(cs);
      conn.Execute('create table T (ItemId varchar(20), ItemTitle varchar(50), Flag int, Rating int)');
      for (var i = 0; i < 3; i++) conn.Execute("insert into T values ('id" + i + "', 'Item " + i + "', 0, " + i + ")");
      L.DataSource = conn.Execute('select * from T order by ItemId'); L.DataBind();)js");
  EXPECT_EQ(eval(u"rows() + '|' + keys(L.AllItems)"), "Item 0,Item 1,Item 2|id0,id1,id2");
  run(u"L.DeleteRow(1);");
  EXPECT_EQ(eval(u"keys(L.AllItems) + '|' + conn.Execute('select count(*) as n from T').Collect('n')"), "id0,id2|3");
  run(u"conn.Close();");
}

}  // namespace
