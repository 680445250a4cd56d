// Form and input widgets on application pages loaded through the built core and behaviour
// libraries: value behaviours in page forms (submitted and reset through the engine and through
// the page behaviour's submit list), the flag field with its menu and the flag catalogue, the
// rating, the calendar and its popup, the drop-down list, the confirm button. The data side is a
// scripted double behind the fake agent; input is injected into the engine's document.
#include <gtest/gtest.h>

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
function note(name) { return function () { log.push(name + ':' + event.byCode); }; }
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

}  // namespace
