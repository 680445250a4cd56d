// Form and input widgets on application pages loaded through the built core and behaviour
// libraries: value behaviours in page forms (submitted and reset through the engine and through
// the page behaviour's submit list), the flag field with its menu and the flag catalogue, the
// rating, the calendar and its popup, the drop-down list, the confirm button. The data side is a
// scripted double behind the fake agent; input is injected into the engine's document.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "../../../../platform/inet/tests/test_server.h"
#include "mshtml/paint.h"
#include "page_fixture.h"
#include "VeltraneBehaviors.h"
#include "vltbase/invoke.h"

namespace {

using namespace behaviors_test;
using client_test::Args;

constexpr char16_t kDataRead[] = u"{00000000-0000-1000-0001-000000000001}";
constexpr char16_t kGeneral[] = u"{00000000-0000-0000-0001-000000000001}";
constexpr char16_t kSystem[] = u"{00000000-0000-0000-0001-000000000000}";

constexpr char16_t kHelpers[] = uR"js(<script>var log = [];
function attach(id, url, xml) { var c = page.CreateControl(id); c.AddBehavior(url, xml); return c; }
function note(name) { return function (e) { log.push(name + ':' + e.byCode); }; }
function cellOf(root, mode, date) { var all = root.getElementsByTagName('div');
  for (var i = 0; i < all.length; ++i) if (all[i].getAttribute('_mode') == mode && (date == null || all[i].getAttribute('_date') == date)) {
    all[i].id = all[i].id || 'cell' + (++cellOf.n); return all[i].id; } return ''; }
cellOf.n = 0;
function cells(root, mode) { var out = []; var all = root.getElementsByTagName('div');
  for (var i = 0; i < all.length; ++i) if (all[i].getAttribute('_mode') == mode) out.push(all[i].innerText); return out.join(' '); }
function partOf(root, mode) { var all = root.getElementsByTagName('div');
  for (var i = 0; i < all.length; ++i) if (all[i].getAttribute('_mode') == mode) return all[i]; return null; }
</script>)js";

// Collects the pairs a submit list hands out.
class SubmitData : public atl::Object<SubmitData, IHTMLSubmitData> {
 public:
  std::string pairs;
  HRESULT appendNameValuePair(BSTR name, BSTR value) override {
    pairs += (pairs.empty() ? "" : " ") + vlt::to_utf8(vlt::bstr_view(name)) + "=" + vlt::to_utf8(vlt::bstr_view(value));
    return S_OK;
  }
  HRESULT appendNameFilePair(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT appendItemSeparator() override { return S_OK; }
};

struct Flag {
  LONG id;
  const char16_t* title;
  const char16_t* icon;
};

class FormsTest : public PageTest {
 protected:
  CComPtr<Scripted> language, dataRead, general, bus, system;
  std::map<std::u16string, std::u16string> texts;
  std::vector<Flag> flags = {{1, u"Red", u"red.ico"}, {2, u"Blue", u"blue.ico"}};
  LONG quickClick = 2;
  std::vector<CComPtr<IDispatch>> subscribers;  // the delegates of each subscription

  void SetUp() override {
    PageTest::SetUp();
    if (!agent) return;
    texts = {
        {u"calendar/abbreviatedDayNames", u"Sun,Mon,Tue,Wed,Thu,Fri,Sat"},
        {u"calendar/abbreviatedMonthNames", u"Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec"},
        {u"listView/flagToolbar",
         u"<Toolbar><buttons><Button name=\"clear\" text=\"No flag\"/><Button type=\"Separator\" name=\"separator1\"/>"
         u"<Button name=\"editDesp\" text=\"Edit\"/><Button name=\"setQuickClick\" text=\"Quick\"/>"
         u"<Button name=\"manageAllFlags\" text=\"Manage\"/></buttons></Toolbar>"},
    };
    language = atl::make<Scripted>();
    language->On(u"getValue", [this](WORD, const Args& args, VARIANT* result) -> HRESULT {
      std::u16string key = args.empty() ? u"" : vltbase::VariantToString(args[0]);
      auto it = texts.find(key);
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = SysAllocString(it != texts.end() ? it->second.c_str() : (u"T(" + key + u")").c_str());
      return S_OK;
    });
    agent->language = language.p;
    dataRead = atl::make<Scripted>();
    dataRead->On(u"GetAllFlags", [this](WORD, const Args&, VARIANT* result) -> HRESULT {
      CComPtr<IDispatch> set;
      HRESULT hr = CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER,
                                    IDispatch::iid, reinterpret_cast<void**>(&set));
      if (FAILED(hr)) return hr;
      for (auto& f : flags) {
        vltbase::InvokeMemberByName(set, u"AddNew");
        auto put = [&](const char16_t* name, CComVariant v) {
          vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, set, u"Item",
                                        {CComVariant(name), vltbase::MissingVariant(), v});
        };
        put(u"FlagId", CComVariant(f.id));
        put(u"FlagTitle", CComVariant(f.title));
        put(u"RealFlagIcon", CComVariant(f.icon));
      }
      V_VT(result) = VT_DISPATCH;
      V_DISPATCH(result) = set.Detach();
      return S_OK;
    });
    dataRead->On(u"GetQuickClickFlag", [this](WORD, const Args&, VARIANT* r) { return client_test::Returns(r, CComVariant(quickClick)); });
    dataRead->On(u"GetFlagTitle", [](WORD, const Args& a, VARIANT* r) {
      return client_test::Returns(r, CComVariant((u"Title" + vltbase::VariantToString(a[0])).c_str()));
    });
    dataRead->On(u"GetRealFlagIcon", [](WORD, const Args& a, VARIANT* r) {
      return client_test::Returns(r, CComVariant((u"icon" + vltbase::VariantToString(a[0]) + u".ico").c_str()));
    });
    general = atl::make<Scripted>();
    general->On(u"SetQuickClickFlag", [](WORD, const Args&, VARIANT*) { return S_OK; });
    bus = atl::make<Scripted>();
    bus->On(u"addSubscription", [this](WORD, const Args& a, VARIANT* r) {
      CComPtr<IDispatch> list = a.size() > 1 && a[1].vt == VT_DISPATCH ? a[1].pdispVal : nullptr;
      CComVariant head;
      if (list) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &head, list, u"Item", {CComVariant(0)});
      subscribers.push_back(head.vt == VT_DISPATCH ? head.pdispVal : nullptr);
      return client_test::Returns(r, CComVariant(static_cast<LONG>(40 + subscribers.size())));
    });
    bus->On(u"deleteSubscription", [](WORD, const Args&, VARIANT*) { return S_OK; });
    agent->proxies[kDataRead] = dataRead.p;
    agent->proxies[kGeneral] = general.p;
    system = atl::make<Scripted>();
    system->On(u"CreateFileWrapperAndCombineURL", [](WORD, const Args&, VARIANT* r) { return client_test::Returns(r, CComVariant(u"vlt://{system}/file/1")); });
    agent->proxies[kSystem] = system.p;
    agent->event = bus.p;
  }
  void TearDown() override {
    subscribers.clear();
    PageTest::TearDown();
    language.Release();
    dataRead.Release();
    general.Release();
    bus.Release();
    system.Release();
  }
  void Load(std::u16string_view body, int width = 800, int height = 600) {
    PageTest::Load(std::u16string(body) + kHelpers, width, height);
  }
  // Publishes "flagInfoChanged" to every subscriber, as the flag manager does.
  void Publish(const char16_t* type, LONG quick) {
    CComPtr<IDispatch> params;
    ASSERT_EQ(CoCreateInstance("913B04AF-BFFB-491F-BD74-3113DF48400B"_guid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                               reinterpret_cast<void**>(&params)),
              S_OK);
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, params, u"Item",
                                  {CComVariant(u"type"), vltbase::MissingVariant(), CComVariant(type)});
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, params, u"Item",
                                  {CComVariant(u"quickClickFlag"), vltbase::MissingVariant(), CComVariant(quick)});
    for (auto& d : subscribers)
      if (d) EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, d, nullptr, {CComVariant(params.p)}), S_OK);
  }
  // The behaviours of the page behaviour's submit list, read natively as a page form reads them.
  std::vector<CComPtr<IElementBehaviorSubmit>> SubmitBehaviours() {
    std::vector<CComPtr<IElementBehaviorSubmit>> out;
    CComVariant b = vltbase::InvokeMemberByName(Root(), u"GetBehavior", {CComVariant(u"PageBehavior")});
    CComPtr<IPageBehavior_Helper> helper;
    if (b.vt == VT_DISPATCH && b.pdispVal) b.pdispVal->QueryInterface(IPageBehavior_Helper::iid, reinterpret_cast<void**>(&helper));
    CComPtr<IDispatch> registry;
    if (!helper || FAILED(helper->get_SubmitElements(&registry)) || !registry) return out;
    CComVariant list = vltbase::GetPropertyByName(registry, u"FieldList");
    if (list.vt != VT_DISPATCH || !list.pdispVal) return out;
    LONG n = vltbase::VariantToLong(vltbase::GetPropertyByName(list.pdispVal, u"Count"), 0);
    for (LONG i = 0; i < n; ++i) {
      CComVariant name = vltbase::InvokeMemberByName(list.pdispVal, u"Item", {CComVariant(i)}, vltbase::kInvokeGet);
      CComVariant item = vltbase::InvokeMemberByName(registry, u"Item", {name}, vltbase::kInvokeGet);
      CComPtr<IElementBehaviorSubmit> sub;
      if ((item.vt == VT_UNKNOWN || item.vt == VT_DISPATCH) && item.punkVal)
        item.punkVal->QueryInterface(IElementBehaviorSubmit::iid, reinterpret_cast<void**>(&sub));
      if (sub) out.push_back(sub);
    }
    return out;
  }
  std::string SubmitList() {
    CComPtr<SubmitData> data = atl::make<SubmitData>();
    auto subs = SubmitBehaviours();
    if (subs.empty()) return "no submit elements";
    for (auto& s : subs)
      if (FAILED(s->GetSubmitInfo(static_cast<IHTMLSubmitData*>(data.p)))) return "failed";
    return data->pairs;
  }
  HRESULT ResetList() {
    for (auto& s : SubmitBehaviours())
      if (HRESULT hr = s->Reset(); FAILED(hr)) return hr;
    return S_OK;
  }
  CComPtr<IDispatch> Root() {
    vlt::html::Value v;
    win->exec_script(u"root", u"javascript", &v);
    CComPtr<IDispatch> d;
    if (v.object()) v.object()->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
    return d;
  }
  vlt::html::Element* Child(const char16_t* id, int index) {
    return el(vlt::from_utf8(eval(u"(function () { var c = $('" + std::u16string(id) + u"').getElementsByTagName('img')[" +
                                  vlt::from_utf8(std::to_string(index)) + u"]; c.id = c.id || 'x' + Math.random(); return c.id; })()")));
  }
};

// ---- simple value -------------------------------------------------------------------------------

TEST_F(FormsTest, SimpleValueAsksThePageEachTime) {
  Load(u"<div id=s></div><div id=t></div>");
  run(uR"(store = 'kept'; reads = 0;
          S = attach('s', '##SimpleValue').GetBehavior('SimpleValue');
          $('s').attachEvent('ongetValue', function () { ++reads; event.value = store; });
          $('s').attachEvent('onputValue', function () { store = event.value + '!'; });)");
  EXPECT_EQ(eval(u"S.Value + '|' + S.Value + '|' + reads"), "kept|kept|2");
  run(u"S.Value = 'new';");
  EXPECT_EQ(eval(u"S.Value + '|' + store"), "new!|new!");
  // Without handlers a read gives nothing and a write does nothing.
  run(u"T = attach('t', '##SimpleValue').GetBehavior('SimpleValue'); T.Value = 3;");
  EXPECT_EQ(eval(u"typeof T.Value"), "undefined");
}

// ---- flag ---------------------------------------------------------------------------------------

TEST_F(FormsTest, FlagClickTogglesTheQuickClickFlagAndTheMenuEditsIt) {
  Load(u"<div id=f></div><input id=desp value='old text'>");
  run(uR"(F = attach('f', '##Flag', '<Flag value="0" flagDespId="desp" />').GetBehavior('Flag');
          $('f').attachEvent('onchange', note('change'));)");
  auto img = [&] { return el(vlt::from_utf8(eval(u"(function () { var i = $('f').firstChild; i.id = 'fimg'; return i.id; })()"))); };
  auto state = [&] { return eval(u"F.Value + '|' + $('fimg').src + '|' + log.join(',')"); };
  vlt::html::Element* icon = img();
  EXPECT_EQ(state(), "0|vlt://images/flag/0.ico|");
  doc().click(icon);
  EXPECT_EQ(state(), "2|blue.ico|change:false");
  doc().click(icon);
  EXPECT_EQ(state(), "0|vlt://images/flag/0.ico|change:false,change:false");
  EXPECT_EQ(dataRead->Count(u"GetQuickClickFlag"), 1u);
  // A tab stop, whose Enter is its click.
  EXPECT_EQ(eval(u"$('fimg').getAttribute('tabindex')"), "0");
  doc().key(icon, u"keydown", 13);
  EXPECT_EQ(state(), "2|blue.ico|change:false,change:false,change:false");
  doc().key(icon, u"keydown", 13);
  run(u"log = [];");
  // Hovering shows the description, else the flag title.
  doc().mouse(icon, u"mouseover");
  EXPECT_EQ(eval(u"$('fimg').title"), "old text");
  run(u"$('desp').value = ''; F.Value = 1;");
  doc().mouse(icon, u"mouseover");
  EXPECT_EQ(eval(u"$('fimg').title"), "Red");

  // The menu lists the catalogue between the layout's first button and its separator.
  run(u"log = [];");
  doc().mouse(icon, u"contextmenu");
  auto menu = [&] {
    return eval(uR"((function () { var tb = F_menu(); var out = [];
      for (var i = 0; i < tb.Length; ++i) out.push(tb.Item(i).Name + (tb.Item(i).Name == 'f' ? tb.Item(i).text : ''));
      return out.join(','); })())");
  };
  run(uR"(F_menu = function () { var p = null; var all = document.all;
            for (var i = 0; i < all.length; ++i) if (all[i].__popupToolbarInited != null) p = all[i];
            return p ? p.GetBehavior ? p.GetBehavior('Toolbar') : null : null; };)");
  EXPECT_EQ(dataRead->Count(u"GetAllFlags"), 1u);
  // Opening it again builds nothing new; "itemschange" drops the catalogue and the next menu
  // rebuilds the flag buttons from it.
  doc().mouse(icon, u"contextmenu");
  EXPECT_EQ(dataRead->Count(u"GetAllFlags"), 1u);
  flags.push_back({3, u"Green", u"green.ico"});
  Publish(u"quickclickchange", 1);
  doc().mouse(icon, u"contextmenu");
  EXPECT_EQ(dataRead->Count(u"GetAllFlags"), 1u);
  Publish(u"itemschange", 3);
  EXPECT_EQ(dataRead->Count(u"GetAllFlags"), 1u);
  doc().mouse(icon, u"contextmenu");
  EXPECT_EQ(dataRead->Count(u"GetAllFlags"), 2u);
  // The quick-click flag came with the publication.
  run(u"F.Value = 0;");
  doc().click(icon);
  EXPECT_EQ(eval(u"F.Value"), "3");
  EXPECT_EQ(dataRead->Count(u"GetQuickClickFlag"), 1u);
}

TEST_F(FormsTest, FlagMenuCommandsGoThroughTheirDialogs) {
  Load(u"<div id=f></div><input id=desp value='old'>");
  run(uR"(F = attach('f', '##Flag', '<Flag value="1" flagDespId="desp" />').GetBehavior('Flag');
          $('f').attachEvent('onchange', note('change'));
          $('f').firstChild.id = 'fimg';)");
  doc().mouse(el(u"fimg"), u"contextmenu");
  // The popup's toolbar: its buttons are reached through the toolbar behaviour on the popup.
  std::string popupId = eval(uR"((function () { var all = document.all;
      for (var i = 0; i < all.length; ++i) if (all[i].__popupToolbarInited) return all[i].id; return ''; })())");
  ASSERT_FALSE(popupId.empty());
  std::u16string tb = u"page.FindControl('" + vlt::from_utf8(popupId) + u"').GetBehavior('Toolbar')";
  std::u16string names = u"(function () { var t = " + tb +
                         u"; var o = []; for (var i = 0; i < t.Length; ++i) o.push(t.Item(i).Name + (t.Item(i).Name == 'f' ? ':' + t.Item(i).text + ':' + t.Item(i).Value : '')); return o.join(','); })()";
  EXPECT_EQ(eval(names), "clear,f:Red:1,f:Blue:2,separator1,editDesp,setQuickClick,manageAllFlags");
  auto press = [&](int index) {
    vlt::html::Element* cell = el(vlt::from_utf8(eval(tb + u".Item(" + vlt::from_utf8(std::to_string(index)) + u").Control.Id")));
    ASSERT_NE(cell, nullptr);
    doc().click(cell);
  };
  // A flag button of the flag already set changes nothing; another one sets it.
  press(1);
  EXPECT_EQ(eval(u"F.Value + '|' + log.join(',')"), "1|");
  doc().mouse(el(u"fimg"), u"contextmenu");
  press(2);
  EXPECT_EQ(eval(u"F.Value + '|' + log.join(',')"), "2|change:false");
  // The description goes through prompt; the same text or a cancel changes nothing.
  struct Case {
    std::optional<std::u16string> answer;
    const char* want;
  };
  const Case cases[] = {{std::nullopt, "old|change:false"}, {u"old", "old|change:false"}, {u"new", "new|change:false,change:false"}};
  for (auto& c : cases) {
    host.promptAnswer = c.answer;
    doc().mouse(el(u"fimg"), u"contextmenu");
    press(4);
    EXPECT_EQ(eval(u"$('desp').value + '|' + log.join(',')"), c.want);
  }
  ASSERT_FALSE(host.asked.empty());
  EXPECT_EQ(host.asked.back(), "prompt T(listView/flagText/despPrompt)|old");
}

TEST_F(FormsTest, ARestrictedPageChangesNoFlagOrRating) {
  pageUrl = u"vlt://{00000000-0000-0000-0001-000000000002}/login.htm";
  Load(u"<div id=f></div><div id=r></div><div id=i></div>");
  run(uR"(attach('i', '##Image', '<Image src="C:\\secret\\a.png" />');
          F = attach('f', '##Flag', '<Flag value="0" />').GetBehavior('Flag');
          R = attach('r', '##Rating', '<Rating value="1" />').GetBehavior('Rating');
          $('f').firstChild.id = 'fimg';)");
  ASSERT_EQ(eval(u"page.Restricted"), "true");
  doc().click(el(u"fimg"));
  doc().mouse(el(u"fimg"), u"contextmenu");
  MouseAt(Child(u"r", 3));
  EXPECT_EQ(eval(u"F.Value + '|' + R.Value"), "0|1");
  EXPECT_EQ(dataRead->calls.size() + general->calls.size() + bus->calls.size() + system->calls.size(), 0u);
  // A local file is no picture of a restricted page.
  EXPECT_EQ(eval(u"$('i').getElementsByTagName('img')[0].getAttribute('src')"), "");
}

// ---- rating -------------------------------------------------------------------------------------

TEST_F(FormsTest, RatingPreviewsOnHoverAndRestoresOnMouseOut) {
  Load(uR"(<style>img { display: inline-block; }</style><div id=r style="width:200px"></div><div id=away>away</div>)");
  run(uR"(R = attach('r', '##Rating', '<Rating maxValue="3" value="2" />').GetBehavior('Rating');
          $('r').attachEvent('onchange', note('change'));)");
  auto stars = [&] {
    return eval(uR"((function () { var o = ''; var c = $('r').getElementsByTagName('img');
      for (var i = 0; i < c.length; ++i) o += c[i].src.indexOf('Filled') >= 0 ? '*' : '.'; return o; })())");
  };
  EXPECT_EQ(stars(), "**.");
  MouseAt(Child(u"r", 2), u"mouseover");
  EXPECT_EQ(stars(), "***");
  doc().mouse(el(u"away"), u"mousemove");
  doc().mouse(el(u"r"), u"mouseout");
  EXPECT_EQ(stars(), "**.");
  // A click on the star that is the rating changes nothing; another sets it.
  MouseAt(Child(u"r", 1));
  EXPECT_EQ(eval(u"R.Value + '|' + log.join(',')"), "2|");
  MouseAt(Child(u"r", 0));
  EXPECT_EQ(eval(u"R.Value + '|' + log.join(',')"), "1|change:false");
  EXPECT_EQ(stars(), "*..");
  // Beyond the stars the value stays as given.
  run(u"R.Value = 7;");
  EXPECT_EQ(eval(u"R.Value + '|' + log.join(',')"), "7|change:false,change:true");
  EXPECT_EQ(stars(), "***");
  // Read-only: clicks and hovering do nothing, script still sets it.
  run(uR"(Q = attach('away', '##Rating', '<Rating readOnly="true" value="1" />').GetBehavior('Rating');)");
  MouseAt(Child(u"away", 4));
  EXPECT_EQ(eval(u"Q.Value"), "1");
}

// By the keys: a tab stop whose arrows take a star off or add one, Home and End giving none and
// all; Enter rates nothing (a click would rate by the pointer, which a key has not moved).
TEST_F(FormsTest, RatingIsATabStopRatedByTheArrows) {
  Load(uR"(<style>img { display: inline-block; }</style><div id=r style="width:200px"></div><div id=ro></div>)");
  run(uR"(R = attach('r', '##Rating', '<Rating maxValue="3" value="1" />').GetBehavior('Rating');
          attach('ro', '##Rating', '<Rating readOnly="true" value="1" />');
          $('r').attachEvent('onchange', note('change'));)");
  EXPECT_EQ(eval(u"$('r').getAttribute('tabindex') + '|' + $('ro').getAttribute('tabindex')"), "0|null");
  struct Case {
    int key;
    const char* want;
  };
  const Case cases[] = {{39, "2"}, {38, "3"}, {39, "3"}, {37, "2"}, {40, "1"}, {35, "3"}, {36, "0"}, {37, "0"}, {13, "0"}, {65, "0"}};
  for (const Case& c : cases) {
    doc().key(el(u"r"), u"keydown", c.key);
    EXPECT_EQ(eval(u"String(R.Value)"), c.want) << "key " << c.key;
  }
  // Each change the person's, none for a key that changed nothing.
  EXPECT_EQ(eval(u"log.join(',')"), "change:false,change:false,change:false,change:false,change:false,change:false");
  // A value beyond the stars steps down from the last star.
  run(u"R.Value = 7;");
  doc().key(el(u"r"), u"keydown", 37);
  EXPECT_EQ(eval(u"String(R.Value)"), "2");
}

// The stars are the container's elements whatever they are, in order; its text is no star.
TEST_F(FormsTest, RatingStarsAreTheContainersElements) {
  Load(uR"(<div id=r>rate: <span>a</span><b>b</b> and <i>c</i></div>)");
  run(uR"(R = attach('r', '##Rating', '<Rating maxValue="0" value="0" />').GetBehavior('Rating'); R.Value = 2;)");
  EXPECT_EQ(eval(uR"((function () { var o = []; var c = $('r').children;
      for (var i = 0; i < c.length; ++i) o.push(c[i].tagName + (String(c[i].getAttribute('src')).indexOf('Filled') >= 0 ? '*' : '.')); return o.join(','); })())"),
            "SPAN*,B*,I.");
}

// ---- calendar -----------------------------------------------------------------------------------

TEST_F(FormsTest, CalendarShowsTheMonthAndPicksADay) {
  Load(u"<div id=c></div>");
  run(uR"(C = attach('c', '##Calendar', '<Calendar value="2024-03-05" />').GetBehavior('Calendar');
          $('c').attachEvent('onchange', note('change')); $('c').attachEvent('onselectday', function () { log.push('select'); });)");
  EXPECT_EQ(eval(u"C.Value + '|' + partOf($('c'), 'title').innerText"), "2024-03-05|Mar, 2024");
  // 42 days from the Sunday before the 1st (25 February 2024); the value's cell is active, days
  // of the neighbouring months are "other", an ordinary day's class ends in a blank.
  EXPECT_EQ(eval(u"$('c').getElementsByTagName('table')[0].rows.length + '|' + cells($('c'), 'day').split(' ').length"), "7|42");
  EXPECT_EQ(eval(u"cells($('c'), 'day').substring(0, 20)"), "25 26 27 28 29 1 2 3");
  EXPECT_EQ(eval(u"$(cellOf($('c'), 'day', '2024-03-05')).className + '|' + $(cellOf($('c'), 'day', '2024-02-25')).className + '|' + "
                 u"$(cellOf($('c'), 'day', '2024-03-06')).getAttribute('class')"),
            "calendarDay calendarActive|calendarDay calendarOther|calendarDay ");
  doc().click(el(vlt::from_utf8(eval(u"cellOf($('c'), 'day', '2024-03-12')"))));
  EXPECT_EQ(eval(u"C.Value + '|' + log.join(',')"), "2024-03-12|change:false,select");
  // A day of the next month becomes the value and brings its month into view.
  doc().click(el(vlt::from_utf8(eval(u"cellOf($('c'), 'day', '2024-04-02')"))));
  EXPECT_EQ(eval(u"C.Value + '|' + partOf($('c'), 'title').innerText"), "2024-04-02|Apr, 2024");
  // The same value again: no event, back in the days view; a text that does not parse fires every time.
  run(u"log = []; C.Value = '2024-04-02'; C.Value = 'nonsense'; C.Value = 'nonsense';");
  EXPECT_EQ(eval(u"C.Value + '|' + log.join(',')"), "Invalid DateTime|change:true,change:true");
  // Years: the decade with a year on each side, ten years a step.
  run(u"C.Value = '2024-06-01';");
  doc().click(el(vlt::from_utf8(eval(u"cellOf($('c'), 'title')"))));
  EXPECT_EQ(eval(u"partOf($('c'), 'title').innerText + '|' + cells($('c'), 'month').split(' ').length"), "2024|12");
  doc().click(el(vlt::from_utf8(eval(u"cellOf($('c'), 'title')"))));
  EXPECT_EQ(eval(u"partOf($('c'), 'title').innerText + '|' + cells($('c'), 'year')"),
            "2020-2029|2019 2020 2021 2022 2023 2024 2025 2026 2027 2028 2029 2030");
  doc().click(el(vlt::from_utf8(eval(u"cellOf($('c'), 'prev')"))));
  EXPECT_EQ(eval(u"partOf($('c'), 'title').innerText"), "2010-2019");
  // A year and then a month lead back to the days view.
  doc().click(el(vlt::from_utf8(eval(u"cellOf($('c'), 'year', '2015-01-01')"))));
  doc().click(el(vlt::from_utf8(eval(u"cellOf($('c'), 'month', '2015-07-01')"))));
  EXPECT_EQ(eval(u"partOf($('c'), 'title').innerText + '|' + C.Value"), "Jul, 2015|2024-06-01");
}

TEST_F(FormsTest, CalendarReadsBackEveryDateItWrites) {
  struct Case {
    const char16_t* format;
    const char16_t* text;  // 5 March 2024 in the format
  };
  const Case cases[] = {
      {u"%Y-%m-%d", u"2024-03-05"},           {u"%d.%m.%Y", u"05.03.2024"}, {u"%m/%d/%Y", u"03/05/2024"},
      {u"%d %b %Y", u"05 Mar 2024"},          {u"%a %d %b %y", u"Tue 05 Mar 24"},
      {u"%Y-%m-%d %H:%M:%S", u"2024-03-05 00:00:00"},
  };
  std::u16string body;
  for (size_t i = 0; i < std::size(cases); ++i) body += u"<div id=c" + vlt::from_utf8(std::to_string(i)) + u"></div>";
  Load(body);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(vlt::to_utf8(c.format));
    std::u16string id = u"c" + vlt::from_utf8(std::to_string(i)), f(c.format), t(c.text);
    std::u16string e = u"$('" + id + u"')";
    run(u"C = attach('" + id + u"', '##Calendar', '<Calendar format=\"" + f + u"\" />').GetBehavior('Calendar'); C.Value = '" + t + u"';");
    // The value, its month shown and its active cell: the day is not read as the month.
    EXPECT_EQ(eval(u"C.Value + '|' + partOf(" + e + u", 'title').innerText + '|' + $(cellOf(" + e + u", 'day', C.Value)).innerText"),
              vlt::to_utf8(t) + "|Mar, 2024|5");
    // Each cell's date reads back as its own day.
    doc().click(el(vlt::from_utf8(eval(u"cellOf(" + e + u", 'day', partOf(" + e + u", 'next').getAttribute('_date'))"))));
    EXPECT_EQ(eval(u"partOf(" + e + u", 'title').innerText + '|' + C.DefaultValue.length"), "Apr, 2024|" + std::to_string(t.size()));
  }
}

TEST_F(FormsTest, CalendarPopupWritesThePickedDayIntoItsInput) {
  Load(u"<input id=d value='2024-03-20'><input id=other>");
  run(uR"(attach('d', '##CalendarPopup'); changes = 0; $('d').attachEvent('onchange', function () { ++changes; });)");
  EXPECT_EQ(eval(u"$('d').isPopupHidden"), "true");
  doc().click(el(u"d"));
  EXPECT_EQ(eval(u"$('d').isPopupHidden"), "false");
  std::u16string popup = u"$('d').popupControl.Element";
  EXPECT_EQ(eval(popup + u".GetBehavior == null ? partOf(" + popup + u", 'title').innerText : ''"), "Mar, 2024");
  // Navigating keeps it open (a whole press of the mouse, as a person clicks); the pick writes the
  // input, fires one native change and closes it.
  vlt::html::Element* next = el(vlt::from_utf8(eval(u"cellOf(" + popup + u", 'next')")));
  doc().mouse(next, u"mousedown");
  EXPECT_EQ(eval(u"$('d').isPopupHidden"), "false");
  doc().mouse(next, u"mouseup");
  EXPECT_EQ(eval(u"$('d').isPopupHidden"), "false");
  doc().click(next);
  doc().click(el(vlt::from_utf8(eval(u"cellOf(" + popup + u", 'prev')"))));
  EXPECT_EQ(eval(u"$('d').isPopupHidden"), "false");
  doc().click(el(vlt::from_utf8(eval(u"cellOf(" + popup + u", 'day', '2024-03-05')"))));
  EXPECT_EQ(eval(u"$('d').value + '|' + changes + '|' + $('d').isPopupHidden"), "2024-03-05|1|true");
  // The same day again still writes back and tells the input.
  doc().click(el(u"d"));
  doc().click(el(vlt::from_utf8(eval(u"cellOf(" + popup + u", 'day', '2024-03-05')"))));
  EXPECT_EQ(eval(u"$('d').value + '|' + changes"), "2024-03-05|2");
  // Without "enableFocus" the focus opens nothing.
  doc().focus(el(u"other"));
  doc().focus(el(u"d"));
  EXPECT_EQ(eval(u"$('d').isPopupHidden"), "true");
}

// ---- drop-down list -----------------------------------------------------------------------------

TEST_F(FormsTest, DropDownListKeepsIndexAndValueInStep) {
  Load(u"<div id=d></div>");
  run(uR"(D = attach('d', '##DropDownList', '<DropDownList value="B" caseInsensitive="true"><options>'
            + '<Button name="o1" value="a" text="A"/><Button name="o2" value="b" text="Bee"/><Button name="o3" value="c" text="C"/>'
            + '</options></DropDownList>').GetBehavior('DropDownList');
          $('d').attachEvent('onchange', note('change'));)");
  auto state = [&] { return eval(u"D.Value + '|' + D.selectedIndex + '|' + D.length + '|' + log.join(',')"); };
  EXPECT_EQ(state(), "B|1|3|");
  run(u"D.Value = 'B';");
  EXPECT_EQ(state(), "B|1|3|");
  run(u"D.Value = 'zz';");
  EXPECT_EQ(state(), "zz|-1|3|change:true");
  run(u"log = []; D.selectedIndex = 2;");
  EXPECT_EQ(state(), "c|2|3|change:true");
  // Deleting an option before the selected one keeps the selection on the same option.
  run(u"log = []; D.deleteOption(0);");
  EXPECT_EQ(state(), "c|1|2|");
  // An index that names no option selects none.
  run(u"D.selectedIndex = 5;");
  EXPECT_EQ(state(), "|-1|2|change:true");
  run(u"log = []; D.newOption(0); D.Value = 'b';");
  EXPECT_EQ(state(), "b|1|3|change:true");
  // A click on an option picks it as the user's choice.
  run(u"log = [];");
  // A whole press, as a person clicks: down, up, click.
  vlt::html::Element* cell = el(vlt::from_utf8(eval(u"$('d').getElementsByTagName('td')[0].id || ($('d').getElementsByTagName('td')[0].id = 'ddlcell')")));
  MouseAt(cell, u"mousedown");
  MouseAt(cell, u"mouseup");
  MouseAt(cell);
  std::string option = eval(uR"((function () { var all = document.getElementsByTagName('span');
      for (var i = 0; i < all.length; ++i) if (all[i].innerText == 'C') { all[i].id = 'optC'; return 'optC'; } return ''; })())");
  ASSERT_FALSE(option.empty());
  MouseAt(el(u"optC"));
  EXPECT_EQ(state(), "c|2|3|change:false");
  run(u"log = []; D.deleteAllOptions();");
  EXPECT_EQ(state(), "|-1|0|");
}

// ---- confirm button -----------------------------------------------------------------------------

TEST_F(FormsTest, ConfirmButtonCancelsOnlyWhenDeclined) {
  Load(u"<a id=b href='#x'>go</a><a id=n href='#y'>plain</a>");
  run(uR"(B = attach('b', '##ConfirmButton', '<ConfirmButton confirmText="Sure?" />').GetBehavior('ConfirmButton');
          attach('n', '##ConfirmButton');
          $('b').attachEvent('onclick', function () { log.push('other:' + event.returnValue); });)");
  struct Case {
    bool answer;
    const char* want;
  };
  for (auto& c : {Case{false, "other:false"}, Case{true, "other:undefined"}}) {
    host.confirmAnswer = c.answer;
    run(u"log = [];");
    doc().click(el(u"b"));
    EXPECT_EQ(eval(u"log.join(',')"), c.want);
  }
  EXPECT_EQ(host.asked, (std::vector<std::string>{"confirm Sure?", "confirm Sure?"}));
  doc().click(el(u"n"));
  run(u"B.confirmText = 'Really?';");
  doc().click(el(u"b"));
  EXPECT_EQ(host.asked.size(), 3u);
  EXPECT_EQ(host.asked.back(), "confirm Really?");
}

// ---- forms --------------------------------------------------------------------------------------

TEST_F(FormsTest, AFormSubmitsAndResetsEveryValueBehaviour) {
  Load(uR"(<form id=form action="vlt://{system}/save.htm"><div id=flag name=flag></div><div id=stars></div>
<div id=day name=day></div><div id=pick name=pick></div></form>)");
  run(uR"(F = attach('flag', '##Flag', '<Flag value="1" />').GetBehavior('Flag');
          R = attach('stars', '##Rating', '<Rating value="3" />').GetBehavior('Rating');
          C = attach('day', '##Calendar', '<Calendar value="2024-03-05" />').GetBehavior('Calendar');
          D = attach('pick', '##DropDownList', '<DropDownList value="b"><options><Button value="a" text="A"/><Button value="b" text="B"/></options></DropDownList>').GetBehavior('DropDownList');
          var ids = ['flag', 'stars', 'day', 'pick'];
          for (var i = 0; i < ids.length; ++i) $(ids[i]).attachEvent('onchange', note(ids[i]));)");
  const char* first = "flag=1 stars=3 day=2024-03-05 pick=b";
  EXPECT_EQ(SubmitList(), first);
  run(u"$('form').submit();");
  ASSERT_EQ(host.left.size(), 1u);
  EXPECT_EQ(host.left[0], std::string("submit vlt://{system}/save.htm ") + first);
  run(u"F.Value = 2; R.Value = 5; C.Value = '2025-01-31'; D.Value = 'a'; log = [];");
  EXPECT_EQ(SubmitList(), "flag=2 stars=5 day=2025-01-31 pick=a");
  // A reset through the engine's form and one through the submit list: each value back, each
  // change told "byCode"; a second reset changes nothing.
  run(u"$('form').reset();");
  EXPECT_EQ(eval(u"log.join(',')"), "flag:true,stars:true,day:true,pick:true");
  EXPECT_EQ(SubmitList(), first);
  run(u"F.Value = 0; D.Value = 'a'; log = [];");
  EXPECT_EQ(ResetList(), S_OK);
  EXPECT_EQ(eval(u"log.join(',')"), "flag:true,pick:true");
  EXPECT_EQ(ResetList(), S_OK);
  EXPECT_EQ(eval(u"log.join(',')"), "flag:true,pick:true");
  EXPECT_EQ(SubmitList(), first);
}

// A record parsed into a form reaches its value behaviours: each shows the stored value (a flag
// and a rating set elsewhere since the markup gave theirs), and the form submits it back.
TEST_F(FormsTest, AFormParsesARecordIntoItsValueBehaviours) {
  Load(uR"(<form id=form><input id=title name=title><span id=flag name=Flag></span><span id=stars name=Rating></span>
<div id=day name=day></div></form>)");
  run(uR"(P = attach('form', '##PageForm', '<PageForm/>').GetBehavior('PageForm');
          F = attach('flag', '##Flag', '<Flag value="0" />').GetBehavior('Flag');
          R = attach('stars', '##Rating', '<Rating value="3" />').GetBehavior('Rating');
          C = attach('day', '##Calendar', '<Calendar value="2024-03-05" />').GetBehavior('Calendar');
          $('flag').firstChild.id = 'fimg';
          e = Sys.Entity; e.title = 'Coast'; e.Flag = 1; e.Rating = 5; e.day = '2025-01-31'; P.parseData(e);)");
  EXPECT_EQ(eval(uR"([$('title').value, F.Value, R.Value, C.Value, $('fimg').src].join(','))"),
            "Coast,1,5,2025-01-31,red.ico");
  EXPECT_EQ(eval(uR"((function () { var o = ''; var c = $('stars').getElementsByTagName('img');
      for (var i = 0; i < c.length; ++i) o += c[i].src.indexOf('Filled') >= 0 ? '*' : '.'; return o; })())"), "*****");
  EXPECT_EQ(SubmitList(), "Flag=1 Rating=5 day=2025-01-31");
}

// ---- text box watermark -------------------------------------------------------------------------

TEST_F(FormsTest, AWatermarkHintIsNeverPosted) {
  Load(uR"(<form id=form action="vlt://{system}/find.htm"><input id=q name=q></form><input id=other>)");
  run(uR"(Q = attach('q', '##TextBoxWatermark', '<TextBoxWatermark watermarkText="Search" />').GetBehavior('TextBoxWatermark');)");
  EXPECT_EQ(eval(u"$('q').value + '|' + Q.Value"), "Search|");
  run(u"$('form').submit();");
  // Real text equal to the hint is the user's and goes out as typed.
  doc().focus(el(u"q"));
  run(u"$('q').value = 'Search';");
  doc().focus(el(u"other"));
  run(u"$('form').submit();");
  EXPECT_EQ(host.left, (std::vector<std::string>{"submit vlt://{system}/find.htm q=", "submit vlt://{system}/find.htm q=Search"}));
  EXPECT_EQ(eval(u"Q.Value"), "Search");
}

// ---- progress bar -------------------------------------------------------------------------------

TEST_F(FormsTest, ProgressBarShowsThePositionInPerCent) {
  Load(u"<div id=p style='width:200px'></div>");
  run(u"P = attach('p', '##ProgressBar').GetBehavior('ProgressBar'); show = function () { return $('p').lastChild.style.width + '|' + $('p').title; };");
  struct Case {
    const char16_t* script;
    const char* want;
  };
  const Case cases[] = {
      {u"", "0%|0%"},
      {u"P.SetRange(0, 8); P.SetStep(1); P.StepIt(); P.StepIt(); P.StepIt();", "37%|37%"},
      {u"for (var i = 0; i < 8; ++i) P.StepIt();", "100%|100%"},
      {u"P.SetRange(50, 150);", "0%|0%"},
      {u"P.SetPos(100);", "50%|50%"},
      {u"P.SetPos('abc');", "0%|0%"},
      {u"P.DeltaPos(-1000);", "0%|0%"},
      {u"P.SetPos(120); P.SetRange(9, 9);", "70%|70%"},  // an empty range leaves the bar as it was
  };
  for (auto& c : cases) {
    run(c.script);
    EXPECT_EQ(eval(u"show()"), c.want) << vlt::to_utf8(c.script);
  }
  run(u"P.SetRange(5, 9);");
  EXPECT_EQ(eval(u"P.GetRange().min + '-' + P.GetRange().max + '|' + P.GetPos() + '|' + $('p').className"), "5-9|5|progressBarContainer");
}

// ---- html editor --------------------------------------------------------------------------------

class EditorTest : public FormsTest {
 protected:
  // The editing document of the editor's frame.
  vlt::html::Document* Content() {
    std::string id = eval(u"(function () { var f = $('ed').getElementsByTagName('iframe')[0]; f.id = f.id || 'edframe'; return f.id; })()");
    vlt::html::Element* f = el(vlt::from_utf8(id));
    if (!f) return nullptr;
    auto w = f->content_window();
    return w ? &w->document() : nullptr;
  }
  // Runs the page until the editor says it is ready (its frame loads after the current event).
  void UntilReady() {
    for (int i = 0; i < 100 && eval(u"log.join(',')").find("ready") == std::string::npos; ++i) run_for(10);
  }
  void Key(int code, int mods = 0) {
    vlt::html::Document* d = Content();
    ASSERT_NE(d, nullptr);
    d->key(d->body(), u"keydown", code, mods);
  }
};

TEST_F(EditorTest, TheEditorLoadsItsValueWhenItsFrameIsReadyAndReportsTypingAfterAPause) {
  Load(uR"(<form id=form action="vlt://{system}/save.htm"><div id=ed name=note style="width:300px;height:200px"></div></form>)");
  run(uR"(E = attach('ed', '##HtmlEditor', '<HtmlEditor useToolbar="false" checkChangeInterval="600"><value>&lt;p&gt;Hello&lt;/p&gt;</value></HtmlEditor>').GetBehavior('HtmlEditor');
          $('ed').attachEvent('onchange', note('change')); $('ed').attachEvent('onready', function () { log.push('ready'); });)");
  // Before the frame is ready the markup's value is the value, and one put then is kept; loading
  // it is a change by code (the engine writes its tags in capitals), and leaves the editor clean.
  EXPECT_EQ(eval(u"E.Value + '|' + (E.ContentDocument == null) + '|' + log.join(',')"), "<p>Hello</p>|true|");
  run(u"E.Value = '<p>Early</p>';");
  UntilReady();
  EXPECT_EQ(eval(u"(E.ContentDocument.body.innerHTML + '|' + E.Value).toLowerCase() + '|' + E.IsDirty + '|' + log.join(',')"),
            "<p>early</p>|<p>early</p>|false|change:true,ready");
  EXPECT_EQ(eval(u"E.ContentDocument.body.contentEditable + '|' + E.ContentDocument.body.className"), "true|htmlEditorContent");
  // Typing: each key restarts the interval, so the change comes one interval after the last key.
  run(u"E.ContentDocument.body.innerHTML = '<p>Early typed</p>';");
  Key(65);
  run_for(500);
  Key(66);
  run_for(500);
  EXPECT_EQ(eval(u"log.join(',')"), "change:true,ready");
  run_for(120);
  EXPECT_EQ(eval(u"log.join(',') + '|' + E.IsDirty"), "change:true,ready,change:false|true");
  run_for(1300);
  EXPECT_EQ(eval(u"log.join(',')"), "change:true,ready,change:false");
  // A value put with new HTML is a change by code; the same HTML is none; the form posts the HTML.
  run(u"log = []; E.Value = E.Value; E.Value = '<p>New</p>'; E.IsDirty = false;");
  EXPECT_EQ(eval(u"log.join(',') + '|' + E.IsDirty"), "change:true|false");
  run(u"$('form').submit();");
  ASSERT_EQ(host.left.size(), 1u);
  EXPECT_EQ(vlt::to_utf8(vlt::to_lower(vlt::from_utf8(host.left[0]))), "submit vlt://{system}/save.htm note=<p>new</p>");
  run(u"log = []; $('form').reset();");
  EXPECT_EQ(eval(u"E.Value.toLowerCase() + '|' + log.join(',')"), "<p>hello</p>|change:true");
}

// Typed within the interval and the page closed at once: the change is told before the page
// goes, with what was typed, while the page's handlers still run.
TEST_F(EditorTest, AChangeNotYetFoundIsToldBeforeThePageGoes) {
  Load(uR"(<div id=ed style="width:300px;height:200px"></div>)");
  run(uR"(E = attach('ed', '##HtmlEditor', '<HtmlEditor useToolbar="false" checkChangeInterval="2000" />').GetBehavior('HtmlEditor');
          $('ed').attachEvent('onready', function () { log.push('ready'); });
          $('ed').attachEvent('onchange', function (e) {
            $('ed').setAttribute('told', (e.byCode ? 'code:' : 'typed:') + E.Value.toLowerCase());
          });)");
  UntilReady();
  run(u"E.ContentDocument.body.innerHTML = '<p>typed</p>';");
  Key(65);
  run_for(100);
  ASSERT_EQ(eval(u"String($('ed').getAttribute('told'))"), "null");
  win->unload();
  EXPECT_EQ(vlt::to_utf8(el(u"ed")->attr(u"told")), "typed:<p>typed</p>");
}

// Typed within the interval and the focus gone from the editing area (the person clicks the page
// around it, whose frame element hears nothing of it): the change is told at once.
TEST_F(EditorTest, AChangeIsToldWhenTheFocusLeavesTheEditingArea) {
  Load(uR"(<div id=ed style="width:300px;height:200px"></div><input id=other>)");
  run(uR"(E = attach('ed', '##HtmlEditor', '<HtmlEditor useToolbar="false" checkChangeInterval="2000" />').GetBehavior('HtmlEditor');
          $('ed').attachEvent('onready', function () { log.push('ready'); });
          $('ed').attachEvent('onchange', function () { log.push('change:' + E.Value.toLowerCase()); });)");
  UntilReady();
  vlt::html::Document* d = Content();
  ASSERT_NE(d, nullptr);
  d->focus(d->body());
  run(u"log = []; E.ContentDocument.body.innerHTML = '<p>typed</p>';");
  Key(65);
  run_for(100);
  ASSERT_EQ(eval(u"log.join(',')"), "");
  d->blur();
  EXPECT_EQ(eval(u"log.join(',')"), "change:<p>typed</p>");
  // Nothing new to tell at the next look.
  run_for(2100);
  EXPECT_EQ(eval(u"log.join(',')"), "change:<p>typed</p>");
}

TEST_F(EditorTest, TabMakesAListIndentsInsideOneAndShiftTabOutdents) {
  Load(uR"(<div id=ed style="width:300px;height:200px"></div>)");
  run(uR"(E = attach('ed', '##HtmlEditor', '<HtmlEditor useToolbar="false" />').GetBehavior('HtmlEditor');
          $('ed').attachEvent('onready', function () { log.push('ready'); });)");
  UntilReady();
  ASSERT_EQ(eval(u"log.join(',')"), "ready");
  run(uR"(var b = E.ContentDocument.body; b.innerHTML = '<p id=one>one</p>';
          var r = b.createTextRange(); r.moveToElementText(E.ContentDocument.getElementById('one')); r.select();)");
  auto html = [&] { return eval(u"E.ContentDocument.body.innerHTML.toLowerCase()"); };
  struct Step {
    int key, mods;
    const char* want;
  };
  const Step steps[] = {
      {9, 0, "<p id=\"one\"><ul><li>one</li></ul></p>"},                        // outside a list: a list
      {9, 0, "<p id=\"one\"><ul><li><ul><li>one</li></ul></li></ul></p>"},      // inside one: indent
      {255, 0, "<p id=\"one\"><ul><li><ul><li>one</li></ul></li></ul></p>"},    // key 255 is ignored
      {9, vlt::html::kShift, "<p id=\"one\"><ul><li>one<br></li></ul></p>"},   // shift: outdent
  };
  for (auto& s : steps) {
    Key(s.key, s.mods);
    EXPECT_EQ(html(), s.want) << s.key << "/" << s.mods;
  }
}


// ---- image --------------------------------------------------------------------------------------

TEST_F(FormsTest, ImageSourcesAreCheckedAndAFailingErrorSourceIsNotRetried) {
  Load(uR"(<div id=i style="width:200px;height:200px"></div>)");
  run(uR"(I = attach('i', '##Image', '<Image src="{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}" errorSrc="missing.gif" />').GetBehavior('Image');
          img = $('i').getElementsByTagName('img')[0];)");
  struct Case {
    const char16_t* src;
    const char* shown;
  };
  const Case cases[] = {
      {u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
       "vlt://{19F18D4C-C32A-4b07-A259-36651D6741D3}/getfile.bin?ItemId=%7B0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0%7D"},
      {u"{0F1E2D3C}&ItemId=x", ""},  // not an item id: nothing is asked of the item endpoint
      {u"C:\\\\pics\\\\a.png", "vlt://{system}/file/1"},
      // This system's own paths are local files too; the network form is not.
      {u"/home/ann/pics/a.png", "vlt://{system}/file/1"},
      {u"//server/pics/a.png", "//server/pics/a.png"},
      {u"vlt://{system}/images/a.gif", "vlt://{system}/images/a.gif"},
  };
  for (auto& c : cases) {
    run(u"I.src = '" + std::u16string(c.src) + u"';");
    EXPECT_EQ(eval(u"img.getAttribute('src')"), c.shown) << vlt::to_utf8(c.src);
  }
  EXPECT_EQ(system->Count(u"CreateFileWrapperAndCombineURL"), 2u);
  // A failed load shows the error source once; its own failure only fits the picture.
  run(u"img.fireEvent('onerror');");
  EXPECT_EQ(eval(u"img.getAttribute('src')"), "missing.gif");
  run(u"img.fireEvent('onerror'); img.fireEvent('onerror');");
  EXPECT_EQ(eval(u"img.getAttribute('src')"), "missing.gif");
  // A new error source replaces one that is showing; with the real picture showing it waits.
  run(u"I.errorSrc = 'other.gif';");
  EXPECT_EQ(eval(u"img.getAttribute('src') + '|' + I.errorSrc + '|' + I.mode"), "other.gif|other.gif|autoSize");
  run(u"I.src = 'real.gif'; I.errorSrc = 'third.gif';");
  EXPECT_EQ(eval(u"img.getAttribute('src')"), "real.gif");
}

// The fit inside a box at (10, 20) with a 2 px border and 3 px padding: the content box starts
// at (15, 25) and is 200 by 200; the picture's style counts from the box's padding edge (12, 22),
// so the content origin is (3, 3). The picture's natural size is the box the layout gives it.
TEST_F(FormsTest, ImageFitPlacesThePictureInsideTheContentBox) {
  Load(uR"(<div id=i style="position:absolute;left:10px;top:20px;width:200px;height:200px;border:2px solid black;padding:3px"></div>)");
  run(uR"(I = attach('i', '##Image', '<Image src="a.png" />').GetBehavior('Image');
          img = $('i').getElementsByTagName('img')[0]; img.id = 'pic';
          placed = function () { var s = img.style; return [s.left, s.top, s.width, s.height, s.position, $('i').style.overflow].join(' '); };)");
  auto* headless = dynamic_cast<vlt::html::HeadlessLayout*>(&doc().layout());
  ASSERT_NE(headless, nullptr);
  struct Case {
    int natW, natH;
    const char16_t* mode;
    const char* want;
  };
  const Case cases[] = {
      {400, 100, u"autoSize", "3px 78px 200px 50px absolute hidden"},   // wide: full width, centred down
      {100, 400, u"autoSize", "78px 3px 50px 200px absolute hidden"},    // tall: full height, centred across
      {100, 100, u"autoSize", "3px 3px 200px 200px absolute hidden"},     // same shape: fills the box
      {50, 40, u"normal", "78px 83px 50px 40px absolute auto"},          // smaller: centred at its own size
      {400, 300, u"normal", "3px 3px 400px 300px absolute auto"},       // larger: at the origin, the box scrolls
      {400, 300, u"stretch", "3px 3px 200px 200px absolute hidden"},
      {0, 100, u"autoSize", ""},                                 // nothing to fit: left alone
      {0, 0, u"normal", ""},                                     // its size not known yet: left alone
      {400, 300, u"Stretch", ""},                                // not a mode: natural size
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.mode) + " " + std::to_string(c.natW) + "x" + std::to_string(c.natH));
    run(u"img.style.cssText = ''; $('i').style.overflow = '';");
    headless->set_box(*el(u"pic"), {0, 0, c.natW, c.natH});
    run(u"I.mode = '" + std::u16string(c.mode) + u"';");
    std::string want = *c.want ? c.want : "     ";
    EXPECT_EQ(eval(u"placed()"), want);
  }
  // A resize of the element fits again.
  headless->set_box(*el(u"pic"), {0, 0, 400, 100});
  run(u"I.mode = 'autoSize'; $('i').style.width = '100px'; img.style.cssText = '';");
  doc().fire_event(el(u"i"), u"onresize");
  EXPECT_EQ(eval(u"placed()"), "3px 90px 100px 25px absolute hidden");
  // A picture fitted before the view laid it out is placed once it has its size, not at the
  // element's next resize.
  run(u"$('i').style.width = '200px'; img.style.cssText = ''; $('i').style.overflow = '';");
  headless->set_box(*el(u"pic"), {0, 0, 0, 0});
  run(u"I.mode = 'normal';");
  EXPECT_EQ(eval(u"placed()"), "     ");
  headless->set_box(*el(u"pic"), {0, 0, 50, 40});
  doc().fire_event(el(u"pic"), u"onresize");
  EXPECT_EQ(eval(u"placed()"), "78px 83px 50px 40px absolute auto");
}

// ---- text area assist ---------------------------------------------------------------------------

// A text area ten characters wide; `sel(a, b)` selects characters a to b of its value, `keys`
// records what the page's keydown handler saw after the assist's.
class TextAreaTest : public FormsTest {
 protected:
  void Open(std::u16string_view text) {
    Load(u"<textarea id=t style='position:absolute;left:0;top:0;width:80px;height:80px'></textarea><div id=d></div>");
    el(u"t")->set_value(std::u16string(text));
    run(uR"(A = attach('t', '##TextAreaAssist').GetBehavior('TextAreaAssist'); t = $('t');
            sel = function (a, b) { var r = t.createTextRange(); r.moveEnd('character', b - r.text.replace(/\r/g, '').length);
              r.moveStart('character', a); r.select(); };
            show = function (v) { return v.replace(/\t/g, '\\t').replace(/\r/g, '\\r').replace(/\n/g, '\\n'); };
            keys = []; document.attachEvent('onkeydown', function () { keys.push(event.keyCode + ':' + event.returnValue); });)");
  }
  std::string Key(int code, int mods = 0) {
    run(u"keys = [];");
    doc().key(el(u"t"), u"keydown", code, mods);
    return eval(u"keys.join(',')");
  }
  std::string Value() { return eval(u"show(t.value)"); }
};

TEST_F(TextAreaTest, VisualLinesComeFromTheWrappedText) {
  Open(u"the quick brown fox jumps\nabcdefghijklmnop");
  // One paragraph of three screen lines, then a word cut at the edge.
  EXPECT_EQ(eval(u"A.LineCount"), "5");
  EXPECT_EQ(eval(u"[A.LineText(0), A.LineText(1), A.LineText(2), A.LineText(3), A.LineText(4)].join('|')"),
            "the quick|brown fox|jumps|abcdefghij|klmnop");
  EXPECT_EQ(eval(u"A.LineRange(5) === null"), "true");
  EXPECT_EQ(eval(u"A.LineText(9)"), "");
  // No caret in the text area: no current line.
  EXPECT_EQ(eval(u"A.LineCurrent"), "-1");
  run(u"sel(12, 12);");
  EXPECT_EQ(eval(u"A.LineCurrent + '|' + A.LineText() + '|' + A.LineRange(-1).text + '|' + A.LineText('x')"),
            "1|brown fox|brown fox|brown fox");
  run(u"sel(4, 15);");
  EXPECT_EQ(eval(u"A.LineCurrent + '|' + A.SelectionText"), "-1|quick brown");
}

TEST_F(TextAreaTest, TabIndentsAndShiftTabUnindentsTheSelectedLines) {
  Open(u"one\ntwo\nthree");
  // Tab on one line: a tab in place of the selection, the caret after it.
  run(u"sel(1, 2);");
  EXPECT_EQ(Key(9), "9:false");
  EXPECT_EQ(Value(), "o\\te\\ntwo\\nthree");
  EXPECT_EQ(eval(u"A.SelectionText + '|' + A.LineCurrent"), "|0");
  // Over three lines: each line gains a tab and the lines stay selected; Shift+Tab takes
  // exactly those tabs away again.
  run(u"sel(2, 11);");
  EXPECT_EQ(Key(9), "9:false");
  EXPECT_EQ(Value(), "\\to\\te\\n\\ttwo\\n\\tthree");
  EXPECT_EQ(eval(u"show(A.SelectionText)"), "\\to\\te\\r\\n\\ttwo\\r\\n\\tthr");
  EXPECT_EQ(Key(9, vlt::html::kShift), "9:false");
  EXPECT_EQ(Value(), "o\\te\\ntwo\\nthree");
  // A line that does not start with a tab keeps its text.
  run(u"sel(6, 6);");
  EXPECT_EQ(Key(9, vlt::html::kShift), "9:false");
  EXPECT_EQ(Value(), "o\\te\\ntwo\\nthree");
}

TEST_F(TextAreaTest, EnterKeepsTheLeadingTabsAndOtherKeysAreTheBrowsers) {
  Open(u"\t\tab");
  run(u"sel(4, 4);");
  EXPECT_EQ(Key(13), "13:false");
  EXPECT_EQ(Value(), "\\t\\tab\\n\\t\\t");
  EXPECT_EQ(eval(u"A.LineCurrent"), "1");
  // Shift+Enter, Ctrl+Enter and other keys are left to the browser; 255 is no key at all.
  EXPECT_EQ(Key(13, vlt::html::kShift), "13:true");
  EXPECT_EQ(Key(13, vlt::html::kCtrl), "13:true");
  EXPECT_EQ(Key(65), "65:true");
  EXPECT_EQ(Key(255), "255:undefined");
  EXPECT_EQ(Value(), "\\t\\tab\\n\\t\\t");
}

TEST_F(TextAreaTest, AnAssistThatCannotWorkLetsTheKeysThrough) {
  Open(u"text");
  // The selection is elsewhere: Tab moves on as usual.
  run(u"document.selection.empty();");
  EXPECT_EQ(Key(9), "9:true");
  EXPECT_EQ(Value(), "text");
  // Not a text area: the members fail and no key is swallowed.
  run(uR"(B = attach('d', '##TextAreaAssist').GetBehavior('TextAreaAssist'); keys = [];
          try { B.LineCount; log.push('no error'); } catch (e) { log.push('refused'); })");
  doc().key(el(u"d"), u"keydown", 9, 0);
  EXPECT_EQ(eval(u"log.join(',') + '|' + keys.join(',')"), "refused|9:true");
}

// ---- thumbnail ----------------------------------------------------------------------------------

// A thumbnail element 60 by 40; `Shown` paints it as a view would and names the colour at a few
// points: r(ed), b(lue), w(hite) or ? for anything else.
class ThumbnailTest : public FormsTest {
 protected:
  std::u16string Picture(const char* name) { return u"file://" + vlt::from_utf8(std::string(VLT_PICTURES) + "/" + name); }
  void Open(std::u16string_view src) {
    Load(u"<div id=th style='position:absolute;left:5px;top:5px;width:60px;height:40px'></div>");
    run(u"T = attach('th', '##Thumbnail', '<Thumbnail src=\"" + std::u16string(src) + u"\" />').GetBehavior('Thumbnail');");
  }
  // Runs the page until the element asked for a repaint more often than `before` (the download
  // runs on a thread of its own).
  void UntilRepainted(int before) {
    for (int i = 0; i < 400 && vlt::html::paint_requests(*el(u"th")) <= before; ++i) {
      run_for(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::string Shown(std::initializer_list<std::pair<int, int>> points) {
    HBITMAP bmp = vlt::html::paint_element(*el(u"th"));
    if (!bmp) return "nothing";
    BITMAP bm{};
    GetObjectW(bmp, sizeof bm, &bm);
    std::string out = std::to_string(bm.bmWidth) + "x" + std::to_string(bm.bmHeight) + ":";
    for (auto [x, y] : points) {
      COLORREF c = static_cast<std::uint32_t*>(bm.bmBits)[y * bm.bmWidth + x];
      int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
      out += r > 200 && g > 200 && b > 200 ? "w" : r > 200 && g < 60 && b < 60 ? "r" : b > 200 && r < 60 && g < 60 ? "b" : "?";
    }
    DeleteObject(bmp);
    return out;
  }
};

TEST_F(ThumbnailTest, TheFetchedPictureIsDrawnCentredOnWhite) {
  Open(Picture("wide.png"));
  UntilRepainted(0);
  // 40 by 20 in 60 by 40: at (10, 10); its left half red, its transparent right half white.
  EXPECT_EQ(Shown({{5, 5}, {15, 15}, {35, 15}, {15, 5}, {15, 32}}), "60x40:wrwww");
  // A new source: the old thumbnail stays until the new one is there.
  int requests = vlt::html::paint_requests(*el(u"th"));
  run(u"T.src = '" + Picture("tall.jpg") + u"';");
  EXPECT_EQ(Shown({{15, 15}}), "60x40:r");
  UntilRepainted(requests + 1);
  EXPECT_EQ(Shown({{25, 5}, {25, 35}, {15, 15}, {45, 15}}), "60x40:bbww");
  // The same address with its scheme and host in capitals is no new source; a path in other
  // letters is another file.
  requests = vlt::html::paint_requests(*el(u"th"));
  run(u"T.src = '" + vlt::to_upper(u"file://") + Picture("tall.jpg").substr(7) + u"';");
  EXPECT_EQ(vlt::html::paint_requests(*el(u"th")), requests);
  run(u"T.src = '" + Picture("TALL.JPG") + u"';");
  EXPECT_EQ(vlt::html::paint_requests(*el(u"th")), requests + 1);
  for (int i = 0; i < 20; ++i) {
    run_for(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Shown({{25, 5}}), "60x40:b");  // no such file: what was shown stays
  // A smaller element makes a smaller thumbnail of the same file.
  run(u"T.src = '" + Picture("wide.png") + u"';");
  UntilRepainted(vlt::html::paint_requests(*el(u"th")));
  run(u"$('th').style.width = '20px'; $('th').style.height = '20px';");
  EXPECT_EQ(Shown({{5, 7}, {15, 7}, {5, 2}}), "20x20:rww");
  // No source: the download stops and the element is white.
  run(u"T.src = '';");
  EXPECT_EQ(Shown({{5, 7}}) + "|" + eval(u"T.src"), "20x20:w|");
}

TEST_F(ThumbnailTest, ASupersededRequestIsIgnoredAndFilesThatAreNoPictureShowWhite) {
  Open(Picture("wide.png"));
  run(u"T.src = '" + Picture("tall.jpg") + u"';");  // before the first one came back
  UntilRepainted(1);
  run_for(200);
  EXPECT_EQ(Shown({{25, 5}, {15, 15}}), "60x40:bw");
  run(u"T.src = '" + Picture("not-a-picture.png") + u"';");
  UntilRepainted(vlt::html::paint_requests(*el(u"th")));
  run_for(100);
  EXPECT_EQ(Shown({{25, 5}, {15, 15}}), "60x40:ww");
}

TEST_F(ThumbnailTest, ADownloadedPictureLeavesNoFileInTheTemporaryFolder) {
  // The temporary folder of this test alone, looked at while the thumbnail still shows its copy:
  // what is there would stay if the program ended now.
  std::filesystem::path tmp = vlt::test::home() + "/thumbnail-tmp";
  vlt::test::ScopedTempFolder scope(tmp);
  vlt::test::HttpServer server;
  server.set_document("/wide.png", "image/png", vlt::test::read_file(std::string(VLT_PICTURES) + "/wide.png"));
  Open(server.url("/wide.png"));
  UntilRepainted(0);
  EXPECT_EQ(Shown({{5, 5}, {15, 15}, {35, 15}}), "60x40:wrw");
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << (*std::filesystem::directory_iterator(tmp)).path();
  // The copy is still read for a thumbnail of another size.
  run(u"$('th').style.width = '20px'; $('th').style.height = '20px';");
  EXPECT_EQ(Shown({{5, 7}, {15, 7}, {5, 2}}), "20x20:rww");
}

TEST_F(ThumbnailTest, ARestrictedPageFetchesNoLocalFile) {
  pageUrl = u"vlt://{00000000-0000-0000-0001-000000000002}/login.htm";
  Open(Picture("wide.png"));
  ASSERT_EQ(eval(u"page.Restricted"), "true");
  run_for(300);
  EXPECT_EQ(Shown({{15, 15}}), "60x40:w");
}

TEST_F(EditorTest, ToolbarButtonsRunTheirCommandsAndDeleteStaysTheEngines) {
  texts[u"htmlEditor/toolbarZone"] =
      u"<ToolbarZone><toolbars><toolbar name=\"edit\"><buttons><button name=\"Delete\" text=\"Del\"/>"
      u"<button name=\"delete\" text=\"Clear\"/><button name=\"symbol\" value=\"&amp;lt;3\" text=\"S\"/>"
      u"<button name=\"face\" value=\"x.gif&quot; onerror=&quot;bad()\" text=\"F\"/></buttons></toolbar></toolbars></ToolbarZone>";
  Load(uR"(<div id=ed style="width:300px;height:200px"></div>)");
  run(uR"(E = attach('ed', '##HtmlEditor', '<HtmlEditor />').GetBehavior('HtmlEditor');
          $('ed').attachEvent('onready', function () { log.push('ready'); });)");
  UntilReady();
  ASSERT_EQ(eval(u"log.join(',')"), "ready");
  std::u16string zone = u"page.FindControl($('ed').firstChild.id).GetBehavior('ToolbarZone')";
  auto press = [&](const char16_t* name) { MouseAt(el(vlt::from_utf8(eval(zone + u".GetButton('" + name + u"').Control.Id")))); };
  auto html = [&] { return eval(u"E.ContentDocument.body.innerHTML.toLowerCase()"); };
  auto select = [&](const char16_t* id) {
    run(u"var r = E.ContentDocument.body.createTextRange(); r.moveToElementText(E.ContentDocument.getElementById('" +
        std::u16string(id) + u"')); r.select();");
  };
  run(u"E.ContentDocument.body.innerHTML = '<p id=a>keep</p><p id=b>drop</p>';");
  // The engine's Delete takes the selection only; the editor's own "delete" clears everything.
  select(u"b");
  press(u"Delete");
  EXPECT_EQ(html(), "<p id=\"a\">keep</p><p id=\"b\"></p>");
  select(u"a");
  press(u"symbol");
  EXPECT_EQ(html(), "<p id=\"a\">&lt;3</p><p id=\"b\"></p>");
  // A picture's address goes into the markup as text, never as more attributes.
  select(u"b");
  press(u"face");
  EXPECT_EQ(eval(u"E.ContentDocument.getElementsByTagName('img').length + '|' + E.ContentDocument.getElementsByTagName('img')[0].getAttribute('onerror')"),
            "1|null");
  press(u"delete");
  EXPECT_EQ(html(), "");
}

TEST_F(FormsTest, CalendarPopupOpensByItsRules) {
  Load(u"<input id=f><input id=b><button id=btn>...</button><input id=other>");
  run(uR"(attach('f', '##CalendarPopup', '<CalendarPopup enableFocus="true" />');
          attach('b', '##CalendarPopup', '<CalendarPopup enableFocus="true" popupButtonId="btn" />');)");
  auto hidden = [&](const char16_t* id) { return eval(u"$('" + std::u16string(id) + u"').isPopupHidden"); };
  // With "enableFocus": the focus opens, leaving closes.
  doc().focus(el(u"f"));
  EXPECT_EQ(hidden(u"f"), "false");
  doc().focus(el(u"other"));
  EXPECT_EQ(hidden(u"f"), "true");
  // With a popup button only the button opens it; the focus and a click of the input do nothing.
  doc().focus(el(u"b"));
  doc().click(el(u"b"));
  EXPECT_EQ(hidden(u"b"), "true");
  doc().click(el(u"btn"));
  EXPECT_EQ(hidden(u"b"), "false");
}

}  // namespace
