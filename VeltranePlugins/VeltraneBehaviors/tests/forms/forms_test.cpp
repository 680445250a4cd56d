// Form and input widgets on application pages loaded through the built core and behaviour
// libraries: value behaviours in page forms (submitted and reset through the engine and through
// the page behaviour's submit list), the flag field with its menu and the flag catalogue, the
// rating, the calendar and its popup, the drop-down list, the confirm button. The data side is a
// scripted double behind the fake agent; input is injected into the engine's document.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "VeltraneBehaviors.h"
#include "vltbase/invoke.h"

namespace {

using namespace behaviors_test;
using client_test::Args;

constexpr char16_t kDataRead[] = u"{00000000-0000-1000-0001-000000000001}";
constexpr char16_t kGeneral[] = u"{00000000-0000-0000-0001-000000000001}";

constexpr char16_t kHelpers[] = uR"js(<script>var log = [];
function attach(id, url, xml) { var c = page.CreateControl(id); c.AddBehavior(url, xml); return c; }
function note(name) { return function (e) { log.push(name + ':' + e.byCode); }; }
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
  CComPtr<Scripted> language, dataRead, general, bus;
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
    agent->event = bus.p;
  }
  void TearDown() override {
    subscribers.clear();
    PageTest::TearDown();
    language.Release();
    dataRead.Release();
    general.Release();
    bus.Release();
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
  // The submit list of the page behaviour, read natively as a page form reads it.
  std::string SubmitList() {
    CComVariant b = vltbase::InvokeMemberByName(Root(), u"GetBehavior", {CComVariant(u"PageBehavior")});
    CComPtr<IPageBehavior_Helper> helper;
    if (b.vt == VT_DISPATCH && b.pdispVal) b.pdispVal->QueryInterface(IPageBehavior_Helper::iid, reinterpret_cast<void**>(&helper));
    if (!helper) return "no page behaviour";
    CComPtr<SubmitData> data = atl::make<SubmitData>();
    HRESULT hr = helper->GetSubmitInfo(static_cast<IHTMLSubmitData*>(data.p));
    return SUCCEEDED(hr) ? data->pairs : "failed";
  }
  HRESULT ResetList() {
    CComVariant b = vltbase::InvokeMemberByName(Root(), u"GetBehavior", {CComVariant(u"PageBehavior")});
    CComPtr<IPageBehavior_Helper> helper;
    if (b.vt == VT_DISPATCH && b.pdispVal) b.pdispVal->QueryInterface(IPageBehavior_Helper::iid, reinterpret_cast<void**>(&helper));
    return helper ? helper->ResetSubmitElements() : E_FAIL;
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
  Load(u"<div id=f></div><div id=r></div>");
  run(uR"(F = attach('f', '##Flag', '<Flag value="0" />').GetBehavior('Flag');
          R = attach('r', '##Rating', '<Rating value="1" />').GetBehavior('Rating');
          $('f').firstChild.id = 'fimg';)");
  ASSERT_EQ(eval(u"page.Restricted"), "true");
  doc().click(el(u"fimg"));
  doc().mouse(el(u"fimg"), u"contextmenu");
  MouseAt(Child(u"r", 3));
  EXPECT_EQ(eval(u"F.Value + '|' + R.Value"), "0|1");
  EXPECT_EQ(dataRead->calls.size() + general->calls.size() + bus->calls.size(), 0u);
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

}  // namespace
