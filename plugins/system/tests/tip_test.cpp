// The tip of the day from the built system plug-in: the service on a page loaded through the
// built core and behaviour libraries (its start-up timer on the manual clock), the tip panel in
// that page with its check box and next-tip button, and the namespace factory. The shell tools
// and the language are doubles (they live in the agent); the tray receives what they record.
#include <map>

#include "../../../VeltranePlugins/VeltraneBehaviors/tests/page_fixture.h"
#include "VltBase.h"
#include "atl/module.h"
#include "testsupport/behavior_factory.h"
#include "testsupport/scripted.h"

namespace {

using namespace behaviors_test;
using vlt::test::Args;
using vlt::test::Returns;
using vlt::test::Scripted;

constexpr char16_t kAlert[] = u"{3130DDC9-8289-4c5f-AE69-430979CBA0F2}";
constexpr char16_t kSystem[] = u"{00000000-0000-0000-0001-000000000000}";
constexpr CLSID kToolsDouble = "5E0C2B7A-93D4-4F61-8A27-0C3B9D1E6F42"_guid;

CComPtr<IDispatch> NewList() {
  CComPtr<IDispatch> list;
  EXPECT_EQ(list.CoCreateInstance(u"VeltraneCore.AjaxList"), S_OK);
  return list;
}

// The shell tools as the service and the panel use them: the alert switch and the tray.
struct Shell {
  bool alertOn = true;
  HRESULT alertResult = S_OK;  // what reading the switch answers
  std::vector<std::map<std::u16string, std::u16string>> notices;
  HRESULT publishResult = S_OK;
  CComPtr<Scripted> tools = atl::make<Scripted>();
  Shell() {
    tools->OnMethod(u"Initialize", [](WORD, const Args&, VARIANT*) { return S_OK; });
    tools->On(u"AlertEnabled", [this](WORD flags, const Args& a, VARIANT* r) {
      if (a.empty() || vltbase::VariantToString(a[0]) != kAlert) return E_INVALIDARG;
      if (flags & DISPATCH_PROPERTYPUT) return alertOn = vltbase::VariantToBool(a.back(), true), S_OK;
      if (FAILED(alertResult)) return alertResult;
      return Returns(r, CComVariant(alertOn));
    });
    tools->OnMethod(u"PublishTrayMessage", [this](WORD, const Args& a, VARIANT*) {
      if (FAILED(publishResult)) return publishResult;
      std::map<std::u16string, std::u16string> fields;
      for (auto& name : vltbase::EntityFieldNames(a.at(0).pdispVal)) {
        CComVariant v;
        vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, a[0].pdispVal, u"Item", {CComVariant(name.c_str())});
        fields[vlt::to_lower(name)] = vltbase::VariantToString(v);
      }
      notices.push_back(fields);
      return S_OK;
    });
  }
};

// The system plug-in's texts; tips are read as "tipOfDay/tips/tip[n]" (XPath positions).
CComPtr<Scripted> Language(std::map<std::u16string, std::u16string> texts) {
  auto lang = atl::make<Scripted>();
  auto text = [texts](const CComVariant& key, const CComVariant& guid) {
    if (vltbase::VariantToString(guid) != kSystem) return std::u16string();
    auto it = texts.find(vltbase::VariantToString(key));
    return it == texts.end() ? std::u16string() : it->second;
  };
  lang->OnMethod(u"getValue", [text](WORD, const Args& a, VARIANT* r) {
    return Returns(r, CComVariant(text(a.at(0), a.size() > 1 ? a[1] : CComVariant()).c_str()));
  });
  lang->OnMethod(u"GetValues", [text](WORD, const Args& a, VARIANT* r) {
    CComPtr<IDispatch> keys = NewList(), out = NewList();
    vltbase::InvokeMemberByName(keys, u"Split", {a.at(0)});
    LONG n = vltbase::VariantToLong(vltbase::GetPropertyByName(keys, u"Count"), 0);
    for (LONG i = 0; i < n; ++i) {
      CComVariant key;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &key, keys, u"Item", {CComVariant(i)});
      vltbase::InvokeMemberByName(out, u"AddTail", {CComVariant(text(key, a.at(1)).c_str())});
    }
    return Returns(r, CComVariant(out.p));
  });
  return lang;
}

const std::map<std::u16string, std::u16string> kTexts = {
    {u"tipOfDay/title", u"Tip of the day"}, {u"tipOfDay/source", u"Veltrane"},
    {u"tipOfDay/showTips", u"Show tips"},   {u"tipOfDay/next", u"Next"},
    {u"tipOfDay/tips/tip[1]", u"first"},     {u"tipOfDay/tips/tip[2]", u"<b>second</b>"}};

std::u16string Notice(const char16_t* tip) {
  return u"<TipOfDay><tip><![CDATA[" + std::u16string(tip) + u"]]></tip></TipOfDay>";
}

LONG Counter() {
  auto v = vlt::reg::get_dword(HKEY_CURRENT_USER, u"Software\\Veltrane", u"TipCounter");
  return v ? static_cast<LONG>(*v) : -1;
}

class TipOfDay : public PageTest {
 protected:
  Shell shell;
  DWORD toolsCookie = 0;

  void SetUp() override {
    PageTest::SetUp();
    auto reg = Export("libVeltraneSystem.so", "DllRegisterServer");
    ASSERT_TRUE(reg) << "the system plug-in must load";
    ASSERT_EQ(reg(), S_OK);
    // Pages make their shell tools by this ProgID: here it names the double.
    ASSERT_EQ(vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\VeltraneGeneral2.VLTTools\\CLSID", u"",
                                   u"{5E0C2B7A-93D4-4F61-8A27-0C3B9D1E6F42}"),
              ERROR_SUCCESS);
    CComPtr<IClassFactory> f;
    ASSERT_EQ(atl::CreateClassFactory(
                  [](IUnknown*, REFIID riid, void** ppv) -> HRESULT { return current->shell.tools->QueryInterface(riid, ppv); },
                  IClassFactory::iid, reinterpret_cast<void**>(&f)),
              S_OK);
    current = this;
    ASSERT_EQ(CoRegisterClassObject(kToolsDouble, f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &toolsCookie), S_OK);
    agent->language = Language(kTexts).p;
  }
  void TearDown() override {
    CoRevokeClassObject(toolsCookie);
    current = nullptr;
    PageTest::TearDown();
  }
  void LoadTipPage() {
    Load(uR"(<div id="tip" style="width:400px;height:300px"></div>
<script>
var hidden = 0;
function hide() { hidden++; }
function input(i) { return document.getElementById('tip').getElementsByTagName('input')[i]; }
function show(markup) {
  var c = page.CreateControl('tip');
  if (markup === undefined) c.AddBehavior('#VeltraneSystem#TipOfDay');
  else c.AddBehavior('#VeltraneSystem#TipOfDay', markup);
}
</script>)",
         800, 600, u"<namespaces><namespace name=\"VeltraneSystem\" progid=\"VeltraneSystem.Factory\"/></namespaces><root/>");
  }
  CComPtr<IDispatch> Page() {
    vlt::html::Value v;
    EXPECT_EQ(win->exec_script(u"page", u"javascript", &v), S_OK);
    CComVariant d;
    vlt::html::to_variant(v, &d);
    return d.vt == VT_DISPATCH ? d.pdispVal : nullptr;
  }
  CComPtr<IDispatch> Service() {
    CComPtr<IDispatch> tip;
    EXPECT_EQ(tip.CoCreateInstance(u"VeltraneSystem.TipOfDay"), S_OK);
    return tip;
  }
  inline static TipOfDay* current = nullptr;
};

// The notice carries the tip in the behaviour's XML; the counter walks the tips and starts again
// past the last one.
TEST_F(TipOfDay, EachTipShownIsTheNextOneInTurn) {
  LoadTipPage();
  CComPtr<IDispatch> page = Page();
  ASSERT_TRUE(page);
  CComPtr<IDispatch> package;
  ASSERT_EQ(package.CoCreateInstance("0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid), S_OK);
  vltbase::PutPropertyByName(package, u"page", CComVariant(page.p));
  CComPtr<IDispatch> tip = Service();
  struct {
    const char16_t* tip;
    LONG counter;
  } turns[] = {{u"first", 1}, {u"<b>second</b>", 2}, {u"first", 1}, {u"<b>second</b>", 2}};
  EXPECT_EQ(Counter(), -1);
  for (auto& t : turns) {
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tip, u"ShowTip", {CComVariant(package.p)}),
              S_OK);
    ASSERT_FALSE(shell.notices.empty());
    EXPECT_EQ(shell.notices.back()[u"behaviorxml"], Notice(t.tip));
    EXPECT_EQ(Counter(), t.counter);
  }
  auto& n = shell.notices.back();
  std::map<std::u16string, std::u16string> fixed = {
      {u"type", u"0"},           {u"title", u"Tip of the day"},        {u"source", u"Veltrane"},
      {u"link", u""},            {u"contenttype", u"2"},               {u"behaviorname", u"TipOfDay"},
      {u"behaviornamespace", u"VeltraneSystem"}, {u"behaviorfactoryclass", u"VeltraneSystem.Factory"}};
  for (auto& [field, value] : fixed) EXPECT_EQ(n[field], value) << vlt::to_utf8(field);
  EXPECT_EQ(n.size(), fixed.size() + 1);

  // A tip that could not be published comes again.
  shell.publishResult = E_FAIL;
  EXPECT_NE(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tip, u"ShowTip", {CComVariant(package.p)}),
            S_OK);
  EXPECT_EQ(Counter(), 2);
  // Without tips the notice is empty and the counter 0.
  shell.publishResult = S_OK;
  agent->language = Language({{u"tipOfDay/title", u"T"}}).p;
  CComPtr<IDispatch> other;
  ASSERT_EQ(other.CoCreateInstance("0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid), S_OK);
  LoadTipPage();
  vltbase::PutPropertyByName(other, u"page", CComVariant(Page().p));
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tip, u"ShowTip", {CComVariant(other.p)}),
            S_OK);
  EXPECT_EQ(shell.notices.back()[u"behaviorxml"], Notice(u""));
  EXPECT_EQ(Counter(), 0);
  // No package at all: nothing to publish with.
  EXPECT_NE(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tip, u"ShowTip",
                                          {CComVariant(static_cast<IDispatch*>(nullptr))}),
            S_OK);
}

// As the run's service: the tip 4 s after the start, only with the alert on as it stands then
// (at the start the agent may not be reachable yet), never after the stop.
TEST_F(TipOfDay, TheStartUpTipFollowsTheAlertAndTheRunsStop) {
  LoadTipPage();
  struct {
    bool alertOn;
    std::uint64_t stopAfter;  // ms; 0: not stopped before the tip is due
    bool unreadableAtStart;   // the switch cannot be read until the tip is due
    size_t notices;
  } cases[] = {{true, 0, false, 1}, {false, 0, false, 0}, {true, 3990, false, 0}, {true, 0, true, 1},
               {false, 0, true, 0}};
  for (auto& c : cases) {
    shell.notices.clear();
    shell.alertOn = c.alertOn;
    shell.alertResult = c.unreadableAtStart ? E_FAIL : S_OK;
    CComPtr<IDispatch> tip = Service();
    CComQIPtr<IRunEvents> run(tip);
    ASSERT_TRUE(run);
    VARIANT_BOOL useData = VARIANT_TRUE;
    ASSERT_EQ(run->OnRunStart(Page(), &useData), S_OK);
    EXPECT_EQ(useData, VARIANT_TRUE);  // the caller's value stands
    shell.alertResult = S_OK;
    run_for(c.stopAfter ? c.stopAfter : 3990);
    EXPECT_TRUE(shell.notices.empty());
    if (c.stopAfter) ASSERT_EQ(run->OnRunStop(), S_OK);
    run_for(100);
    EXPECT_EQ(shell.notices.size(), c.notices) << c.alertOn << " " << c.stopAfter;
    if (!c.stopAfter) ASSERT_EQ(run->OnRunStop(), S_OK);
  }
}

// The panel: the tip in a box 30 px shorter than the element, the switch as the alert stands, and
// the two controls working through the page's Sys.
TEST_F(TipOfDay, ThePanelShowsTheTipAndItsControlsWork) {
  LoadTipPage();
  shell.alertOn = true;
  run(u"show('" + Notice(u"Use <i>keys</i>") + u"');");
  EXPECT_EQ(eval(u"document.getElementById('tip').firstChild.innerHTML.toLowerCase()"), "use <i>keys</i>");
  EXPECT_EQ(eval(u"document.getElementById('tip').firstChild.style.height"), "270px");
  EXPECT_EQ(eval(u"document.getElementById('tip').firstChild.style.width"), "400px");
  EXPECT_EQ(eval(u"input(0).checked"), "true");
  EXPECT_EQ(eval(u"input(1).value"), "Next");
  EXPECT_NE(eval(u"document.getElementById('tip').innerHTML").find("Show tips"), std::string::npos);

  run(u"input(0).click();");
  EXPECT_FALSE(shell.alertOn);
  run(u"input(0).click();");
  EXPECT_TRUE(shell.alertOn);

  run(u"input(1).click();");
  ASSERT_EQ(shell.notices.size(), 1u);
  EXPECT_EQ(shell.notices[0][u"behaviorxml"], Notice(u"first"));
  EXPECT_EQ(eval(u"hidden"), "1");
  run(u"input(1).click();");
  ASSERT_EQ(shell.notices.size(), 2u);
  EXPECT_EQ(shell.notices[1][u"behaviorxml"], Notice(u"<b>second</b>"));
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

TEST_F(TipOfDay, WithoutMarkupOrWithTheAlertOffThePanelSaysSo) {
  LoadTipPage();
  shell.alertOn = false;
  run(u"show();");
  EXPECT_EQ(eval(u"document.getElementById('tip').firstChild.innerHTML"), "");
  EXPECT_EQ(eval(u"input(0).checked"), "false");
  EXPECT_TRUE(host.errors.empty());
}

TEST_F(TipOfDay, TheFactoryMakesThePanelByNameAndDeclaresItsTag) {
  CComPtr<IUnknown> factory;
  ASSERT_EQ(factory.CoCreateInstance(u"VeltraneSystem.Factory"), S_OK);
  vlt::test::expect_behaviors(factory, {{u"tipofday", S_OK}, {u"TipOfDay", S_OK}, {u"Tip", E_FAIL}, {nullptr, E_FAIL}});
  EXPECT_EQ(vlt::test::declared_tags(factory), std::vector<std::u16string>{u"TipOfDay"});
}

// The basic service as the autorun host drives it, on a page with the agent's event service and
// texts: a burst of failed plug-in checks gives one tray notice 2 s after the last; the stop ends
// both of its subscriptions.
TEST_F(TipOfDay, TheBasicServiceTellsOfFailedPluginChecksOnceABurstIsOver) {
  LoadTipPage();
  agent->language = Language({{u"basicService/checkPlugin/errorMessage/title", u"Plug-ins"},
                              {u"basicService/checkPlugin/errorMessage/source", u"Veltrane"},
                              {u"basicService/checkPlugin/errorMessage/desp", u"Some plug-ins failed their check."}})
                        .p;
  auto events = atl::make<Scripted>();
  std::vector<std::pair<std::u16string, CComPtr<IDispatch>>> subs;
  std::vector<LONG> deleted;
  events->OnMethod(u"addSubscription", [&](WORD, const Args& a, VARIANT* r) {
    if (a.size() != 3 || vltbase::VariantToLong(a[0], 0) != 2) return E_INVALIDARG;
    CComVariant head = vltbase::InvokeMemberByName(a[1].pdispVal, u"GetHead");
    subs.emplace_back(vltbase::VariantToString(a[2]), vltbase::DispatchIn(head));
    return Returns(r, CComVariant(static_cast<LONG>(subs.size())));
  });
  events->OnMethod(u"deleteSubscription", [&](WORD, const Args& a, VARIANT*) {
    deleted.push_back(vltbase::VariantToLong(a.at(0), 0));
    return S_OK;
  });
  agent->event = events.p;
  CComPtr<IDispatch> service;
  ASSERT_EQ(service.CoCreateInstance(u"VeltraneSystem.BasicService"), S_OK);
  CComQIPtr<IRunEvents> run(service);
  ASSERT_TRUE(run);
  VARIANT_BOOL useData = VARIANT_FALSE;
  ASSERT_EQ(run->OnRunStart(Page(), &useData), S_OK);
  EXPECT_EQ(useData, VARIANT_TRUE);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].first, u"checkPluginFailed");
  EXPECT_EQ(subs[1].first, u"internetShortcutDownload");
  ASSERT_TRUE(subs[0].second);
  CComPtr<IDispatch> params = NewList();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, subs[0].second, nullptr,
                                            {CComVariant(params.p)}),
              S_OK);
    run_for(500);
  }
  run_for(1490);
  EXPECT_TRUE(shell.notices.empty());
  run_for(20);
  ASSERT_EQ(shell.notices.size(), 1u);
  auto& n = shell.notices[0];
  EXPECT_EQ(n[u"type"], u"2");
  EXPECT_EQ(n[u"title"], u"Plug-ins");
  EXPECT_EQ(n[u"source"], u"Veltrane");
  EXPECT_EQ(n[u"link"], u"vlt://{system}/plugins.htm");
  EXPECT_EQ(n[u"contenttype"], u"0");
  EXPECT_EQ(n[u"content"], u"Some plug-ins failed their check.");
  ASSERT_EQ(run->OnDataOpen(Page()), S_OK);
  ASSERT_EQ(run->OnDataClose(), S_OK);
  ASSERT_EQ(run->OnRunStop(), S_OK);
  EXPECT_EQ(deleted, (std::vector<LONG>{1, 2}));
  // Heard after the stop: nothing.
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, subs[0].second, nullptr, {CComVariant(params.p)});
  run_for(5000);
  EXPECT_EQ(shell.notices.size(), 1u);
}

}  // namespace
