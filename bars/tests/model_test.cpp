// The toolbar model and its buttons over the real object package of a page helper (its XML,
// attribute reader and records), drawn on a recording provider, with plug-in callbacks that log.
#include <gtest/gtest.h>

#include <map>

#include "recording_provider.h"
#include "testsupport/home.h"
#include "testsupport/scripted.h"
#include "toolbar.h"
#include "vltbase/browser.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace {

using bars::CToolbar;
using bars::CToolbarButton;
using bars::test::RecordingProvider;

constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;
constexpr char16_t kGuidA[] = u"{0A000000-0000-0000-0000-00000000000A}";
constexpr char16_t kGuidB[] = u"{0B000000-0000-0000-0000-00000000000B}";

// A plug-in's toolbar callback: logs what it is told and answers continue as set.
class Callback final : public atl::Object<Callback, IToolbarCallback> {
 public:
  std::string name;
  std::vector<std::string>* log = nullptr;
  bool go = true, dropDown = true;
  std::function<void(IDispatch* menu)> fill;
  HRESULT OnStart(VARIANT, IDispatch*) override { return S_OK; }
  HRESULT OnStop() override { return S_OK; }
  HRESULT OnButtonCommand(IDispatch*, VARIANT_BOOL* c) override {
    log->push_back(name + ".command");
    *c = go ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT OnDropDown(IDispatch*, VARIANT_BOOL* c) override {
    log->push_back(name + ".dropdown");
    *c = dropDown ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT OnPopupPreshow(IDispatch* menu, IDispatch*) override {
    log->push_back(name + ".preshow");
    if (fill) fill(menu);
    return S_OK;
  }
  HRESULT OnSiteChanged() override { return S_OK; }
};

// The host's browser: a top-level browser showing a document whose window records what it opens.
class Browser final : public atl::Object<Browser, IDispatch, IServiceProvider> {
 public:
  CComPtr<vlt::test::Scripted> self, document, window;
  HRESULT FinalConstruct() {
    atl::CreateInstance(self);
    atl::CreateInstance(document);
    atl::CreateInstance(window);
    self->OnMethod(u"Navigate2", [](WORD, const vlt::test::Args&, VARIANT*) { return S_OK; });
    self->On(u"Document", [this](WORD, const vlt::test::Args&, VARIANT* r) {
      return vlt::test::Returns(r, CComVariant(static_cast<IDispatch*>(document.p)));
    });
    document->On(u"parentWindow", [this](WORD, const vlt::test::Args&, VARIANT* r) {
      return vlt::test::Returns(r, CComVariant(static_cast<IDispatch*>(window.p)));
    });
    window->OnMethod(u"open", [](WORD, const vlt::test::Args&, VARIANT*) { return S_OK; });
    return S_OK;
  }
  std::u16string Opened() const {
    auto* call = window->Last(u"open");
    return call ? vlt::test::Text(call->args[0]) : std::u16string();
  }
  HRESULT GetTypeInfoCount(UINT* c) override { return self->GetTypeInfoCount(c); }
  HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override { return self->GetTypeInfo(i, l, t); }
  HRESULT GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) override { return self->GetIDsOfNames(r, n, c, l, d); }
  HRESULT Invoke(DISPID id, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e, UINT* a) override {
    return self->Invoke(id, r, l, f, p, v, e, a);
  }
  HRESULT QueryService(REFGUID sid, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (sid == vltbase::kSidTopLevelBrowser || sid == vltbase::kSidWebBrowserApp) return QueryInterface(riid, ppv);
    return E_NOINTERFACE;
  }
};

// What the controller gives the model: sections of two plug-ins, A (cookie 1) and B (cookie 2,
// which fills popups named after its GUID).
class Owner final : public bars::ToolbarOwner {
 public:
  LONG next = 0;
  bool inMenuCommand = false;
  LONG mode = 0;
  IToolbarProvider* provider = nullptr;
  CComPtr<IDispatch> browser;
  std::map<LONG, CComPtr<Callback>> callbacks;
  std::map<LONG, std::u16string> guids{{1, kGuidA}, {2, kGuidB}};
  std::map<LONG, CToolbarButton*> all;

  LONG NextCommandId() override { return ++next; }
  bool IsInMenuCommand() const override { return inMenuCommand; }
  CComPtr<IToolbarCallback> GetCallback(LONG cookie) override {
    auto it = callbacks.find(cookie);
    return it == callbacks.end() ? nullptr : CComPtr<IToolbarCallback>(it->second.p);
  }
  std::u16string PluginGuid(LONG cookie) const override {
    auto it = guids.find(cookie);
    return it == guids.end() ? std::u16string() : it->second;
  }
  LONG PluginButtonsCookie(const std::u16string& guid) const override { return guid == kGuidB ? 2 : -1; }
  LONG ButtonMode() const override { return mode; }
  HRESULT PutButtonMode(LONG m) override { return mode = m, S_OK; }
  IToolbarProvider* Provider() const override { return provider; }
  CComPtr<IDispatch> Browser() const override { return browser; }
  void RegisterButton(LONG id, CToolbarButton* b) override { all[id] = b; }
  void UnregisterButton(LONG id) override { all.erase(id); }
  CToolbarButton* FindButton(LONG id) const override {
    auto it = all.find(id);
    return it == all.end() ? nullptr : it->second;
  }
};

class Model : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (const char* lib : {"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so", "libVeltraneBars.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    ASSERT_EQ(CoCreateInstance(kPageHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&helper_)), S_OK);
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, helper_, u"Initialize",
                                            {CComVariant(u"ToolbarInfo")}),
              S_OK);
    CComVariant o = vltbase::GetPropertyByName(helper_, u"o");
    ASSERT_EQ(o.vt, VT_DISPATCH);
    package_ = o.pdispVal;
    ASSERT_EQ(atl::CreateInstance(provider_), S_OK);
    owner_.provider = provider_;
    for (auto [cookie, name] : {std::pair{LONG(1), "A"}, {LONG(2), "B"}}) {
      CComPtr<Callback> cb;
      ASSERT_EQ(atl::CreateInstance(cb), S_OK);
      cb->name = name;
      cb->log = &events_;
      owner_.callbacks[cookie] = cb;
    }
    ASSERT_EQ(atl::CreateInstance(toolbar_), S_OK);
    toolbar_->Initialize(&owner_, package_, RecordingProvider::kToolbar, 0, nullptr);
  }
  void TearDown() override {
    if (toolbar_) toolbar_->Uninitialize();
    toolbar_.Release();
    owner_.callbacks.clear();
    provider_.Release();
    package_.Release();
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper_, u"Dispose");
    helper_.Release();
    CoUninitialize();
  }
  HRESULT Load(LONG cookie, const char16_t* xml) { return toolbar_->Load(CComVariant(cookie), CComVariant(xml)); }
  CComPtr<IToolbarButton> Item(const VARIANT& cookie, const VARIANT& which) {
    CComPtr<IDispatch> d;
    EXPECT_EQ(toolbar_->get_Item(cookie, which, &d), S_OK);
    CComQIPtr<IToolbarButton> b(d);
    return b;
  }
  static std::u16string Str(IToolbarButton* b, HRESULT (IToolbarButton::*get)(BSTR*)) {
    CComBSTR s;
    if (b) (b->*get)(&s);
    return s ? std::u16string(vlt::view(s)) : std::u16string();
  }
  static CToolbarButton* Impl(IToolbarButton* b) { return static_cast<CToolbarButton*>(b); }

  CComPtr<IDispatch> helper_, package_;
  CComPtr<RecordingProvider> provider_;
  Owner owner_;
  CComPtr<CToolbar> toolbar_;
  std::vector<std::string> events_;
};

// Kinds from the element name or the type attribute, lower-cased; anything else is a button;
// invisible elements and text between elements make none.
TEST_F(Model, LoadMakesOneButtonPerVisibleElementOfItsKind) {
  ASSERT_EQ(Load(1, u"<toolbar name='a'><buttons>\n  <!-- c --> <button name='one' text='One'/>text"
                    u"<separator/><thing name='odd'/><x type='Popup' name='p'/><button visible='false' name='no'/>"
                    u"</buttons><other><button/></other></toolbar>"),
            S_OK);
  struct Row {
    LONG index;
    const char16_t* name;
    const char16_t* type;
  };
  const Row rows[] = {{0, u"one", u"button"}, {1, u"", u"separator"}, {2, u"odd", u"button"}, {3, u"p", u"popup"}};
  LONG n = 0;
  toolbar_->get_Length(vltbase::MissingVariant(), &n);
  EXPECT_EQ(n, 4);
  for (const Row& r : rows) {
    CComPtr<IToolbarButton> b = Item(CComVariant(LONG(1)), CComVariant(r.index));
    ASSERT_TRUE(b) << r.index;
    EXPECT_EQ(Str(b, &IToolbarButton::get_Name), r.name);
    EXPECT_EQ(Str(b, &IToolbarButton::get_Type), r.type);
  }
  CComBSTR name;
  toolbar_->get_Name(&name);
  EXPECT_EQ(std::u16string(vlt::view(name)), u"a");
  EXPECT_EQ(provider_->texts[1], u"One");
  // The native data is the command id, whatever the handle's width.
  EXPECT_EQ(provider_->bar, (std::vector<LONGLONG>{1, 2, 3, 4}));

  CComPtr<IDispatch> none;
  EXPECT_EQ(toolbar_->NewButton(CComVariant(LONG(1)), CComVariant(u"<button visible='false'/>"), vltbase::MissingVariant(), &none),
            S_FALSE);
  EXPECT_FALSE(none);
  EXPECT_EQ(toolbar_->NewButton(CComVariant(LONG(1)), CComVariant(u"<broken"), vltbase::MissingVariant(), &none), E_POINTER);
}

TEST_F(Model, ANewButtonWithoutXmlTakesEveryDefault) {
  CComPtr<IDispatch> d;
  ASSERT_EQ(toolbar_->NewButton(CComVariant(LONG(2)), vltbase::MissingVariant(), vltbase::MissingVariant(), &d), S_OK);
  CComQIPtr<IToolbarButton> b(d);
  CComQIPtr<IToolbarButtonInner> inner(d);
  ASSERT_TRUE(b && inner);
  EXPECT_EQ(Str(b, &IToolbarButton::get_Type), u"button");
  EXPECT_EQ(Str(b, &IToolbarButton::get_Target), u"_self");
  EXPECT_EQ(Str(b, &IToolbarButton::get_Text), u"");
  VARIANT_BOOL flag = VARIANT_FALSE;
  inner->Inner_GetEnabled(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  b->get_TabNewActive(&flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  CComBSTR checked;
  inner->Inner_GetChecked(&checked);
  EXPECT_EQ(checked.Length(), 0u);
  CComVariant value;
  b->get_Value(&value);
  EXPECT_EQ(value.vt, VT_NULL);
}

// Lookups count within a section in display order; names match case-sensitively.
TEST_F(Model, LookupsBySectionIndexAndName) {
  ASSERT_EQ(Load(1, u"<t name='a'><buttons><button name='a1'/><button name='x'/></buttons></t>"), S_OK);
  ASSERT_EQ(Load(2, u"<t name='b'><buttons><button name='b1'/><button name='X'/></buttons></t>"), S_OK);
  struct Row {
    CComVariant cookie, which;
    const char16_t* want;
  };
  const Row rows[] = {
      {CComVariant(LONG(2)), CComVariant(LONG(0)), u"b1"},       {CComVariant(LONG(-1)), CComVariant(LONG(0)), u"a1"},
      {vltbase::MissingVariant(), CComVariant(LONG(3)), u"X"}, {CComVariant(LONG(1)), CComVariant(u"x"), u"x"},
      {CComVariant(LONG(2)), CComVariant(u"x"), nullptr},   {CComVariant(LONG(1)), CComVariant(LONG(2)), nullptr},
      {CComVariant(LONG(1)), CComVariant(LONG(-1)), nullptr},    {CComVariant(u"nonsense"), CComVariant(u"b1"), u"b1"},
  };
  for (const Row& r : rows) {
    CComPtr<IToolbarButton> b = Item(r.cookie, r.which);
    if (!r.want) EXPECT_FALSE(b);
    else EXPECT_EQ(Str(b, &IToolbarButton::get_Name), r.want);
  }
  LONG n = -1;
  toolbar_->get_Length(CComVariant(LONG(3)), &n);
  EXPECT_EQ(n, 0);
  toolbar_->get_Length(CComVariant(LONG(2)), &n);
  EXPECT_EQ(n, 2);
  // The main toolbar carries the last name loaded; its name cannot be set.
  toolbar_->put_Name(CComBSTR(u"z"));
  CComBSTR name;
  toolbar_->get_Name(&name);
  EXPECT_EQ(std::u16string(vlt::view(name)), u"b");
}

TEST_F(Model, DeletingButtonsAndTheTrailingSeparator) {
  ASSERT_EQ(Load(1, u"<t><buttons><button name='a'/><separator/></buttons></t>"), S_OK);
  ASSERT_EQ(Load(2, u"<t><buttons><button name='b'/></buttons></t>"), S_OK);
  EXPECT_EQ(toolbar_->NoTailerSeparator(), S_OK);  // the last is a button: nothing goes
  EXPECT_EQ(provider_->bar.size(), 3u);
  EXPECT_EQ(toolbar_->DeleteAllButtons(CComVariant(LONG(2))), S_OK);
  EXPECT_EQ(toolbar_->NoTailerSeparator(), S_OK);
  EXPECT_EQ(provider_->bar, (std::vector<LONGLONG>{1}));
  EXPECT_EQ(owner_.all.size(), 1u);

  CComPtr<IToolbarButton> a = Item(CComVariant(LONG(1)), CComVariant(u"a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Delete(), S_OK);
  EXPECT_TRUE(provider_->bar.empty());
  // A deleted button answers from its fields and never reaches the provider.
  size_t calls = provider_->log.size();
  EXPECT_EQ(a->put_Text(CComBSTR(u"late")), S_OK);
  LONG index = 0;
  EXPECT_EQ(a->get_Index(&index), S_OK);
  EXPECT_EQ(index, -1);
  CComPtr<IDispatch> tb;
  a->get_Toolbar(&tb);
  EXPECT_FALSE(tb);
  EXPECT_EQ(a->Delete(), S_OK);
  EXPECT_EQ(provider_->log.size(), calls);
  EXPECT_EQ(toolbar_->NoTailerSeparator(), S_OK);  // empty: nothing to do
}

// Relative URLs resolve against the section's plug-in; a click that the plug-in lets continue
// opens the URL in the host's browser.
TEST_F(Model, AClickAsksThePluginThenOpensTheResolvedUrl) {
  CComPtr<Browser> browser;
  ASSERT_EQ(atl::CreateInstance(browser), S_OK);
  owner_.browser = static_cast<IDispatch*>(browser.p);
  ASSERT_EQ(Load(1, u"<t><buttons><button name='rel' navigateUrl='page.htm'/><button name='abs' "
                    u"navigateUrl='/{0C000000-0000-0000-0000-00000000000C}/x.htm'/>"
                    u"<button name='web' navigateUrl='http://example.org/a'/><button name='none'/></buttons></t>"),
            S_OK);
  ASSERT_EQ(Load(-1, u"<t><buttons><button name='free' navigateUrl='page.htm'/></buttons></t>"), S_OK);
  struct Row {
    LONG cookie;
    const char16_t* name;
    const char16_t* opened;
  };
  const Row rows[] = {
      {1, u"rel", u"vlt://{0A000000-0000-0000-0000-00000000000A}/page.htm"},
      {1, u"abs", u"vlt://{0C000000-0000-0000-0000-00000000000C}/x.htm"},
      {1, u"web", u"http://example.org/a"},
      {-1, u"free", u"page.htm"},
  };
  for (const Row& r : rows) {
    CToolbarButton* b = Impl(Item(CComVariant(r.cookie), CComVariant(r.name)));
    ASSERT_TRUE(b) << vlt::to_utf8(r.name);
    browser->window->calls.clear();
    EXPECT_EQ(b->RunCommand(), S_OK);
    EXPECT_EQ(browser->Opened(), r.opened);
  }
  // No URL: only the plug-in hears of it; a plug-in that answers false keeps the navigation.
  browser->window->calls.clear();
  events_.clear();
  EXPECT_EQ(Impl(Item(CComVariant(LONG(1)), CComVariant(u"none")))->RunCommand(), S_OK);
  owner_.callbacks[1]->go = false;
  EXPECT_EQ(Impl(Item(CComVariant(LONG(1)), CComVariant(u"rel")))->RunCommand(), S_OK);
  EXPECT_EQ(browser->window->Count(u"open"), 0u);
  EXPECT_EQ(events_, (std::vector<std::string>{"A.command", "A.command"}));
}

// A popup's menu is built once per opening cycle; its own plug-in is told first, then the
// plug-in whose GUID names it; a plug-in that refuses the drop-down gets no menu.
TEST_F(Model, PopupMenusAreFilledByTheirPluginAndTheNamedOne) {
  std::u16string xml = std::u16string(u"<t><buttons><popup name='plugin:") + kGuidB +
                       u"'><buttons><button name='own'/></buttons></popup><popup name='plain'/></buttons></t>";
  ASSERT_EQ(Load(1, xml.c_str()), S_OK);
  owner_.callbacks[2]->fill = [](IDispatch* menu) {
    CComQIPtr<IToolbar> m(menu);
    m->NewButton(CComVariant(LONG(2)), CComVariant(u"<button name='fromB'/>"), vltbase::MissingVariant(), nullptr);
  };
  auto* popup = static_cast<bars::CToolbarButtonPopup*>(Impl(Item(CComVariant(LONG(1)), CComVariant(LONG(0)))));
  ASSERT_TRUE(popup);
  CComPtr<IDispatch> menu;
  EXPECT_EQ(popup->get_PopupToolbar(&menu), S_OK);
  EXPECT_FALSE(menu);
  EXPECT_TRUE(popup->OnDropDown());
  EXPECT_EQ(events_, (std::vector<std::string>{"A.dropdown", "A.preshow", "B.preshow"}));
  ASSERT_TRUE(popup->Menu());
  LONG n = 0;
  popup->Menu()->get_Length(vltbase::MissingVariant(), &n);
  EXPECT_EQ(n, 2);
  // The menu carries the popup's command id as its data, and the owner's table finds it.
  LONGLONG data = 0;
  provider_->GetMenuData(popup->GetPopupMenuHandle(), &data);
  EXPECT_EQ(owner_.FindButton(static_cast<LONG>(data)), popup);
  events_.clear();
  popup->OnInitMenuPopup();  // the same menu opening: told again, not rebuilt
  EXPECT_EQ(events_, (std::vector<std::string>{"A.preshow", "B.preshow"}));
  popup->Menu()->get_Length(vltbase::MissingVariant(), &n);
  EXPECT_EQ(n, 3);

  // Inside a menu command the menu's model neither grows nor shrinks.
  owner_.inMenuCommand = true;
  CComPtr<IToolbarButton> own = Item(vltbase::MissingVariant(), CComVariant(LONG(0)));
  CComPtr<IDispatch> item;
  CComVariant all(-1L), first(0L);
  ASSERT_EQ(popup->Menu()->GetButton(all, first, &item), S_OK);
  CComQIPtr<IToolbarButton> ownItem(item);
  ASSERT_TRUE(ownItem);
  EXPECT_EQ(ownItem->Delete(), E_FAIL);
  EXPECT_EQ(popup->Menu()->NewButton(CComVariant(LONG(1)), vltbase::MissingVariant(), vltbase::MissingVariant(), nullptr), E_FAIL);
  owner_.inMenuCommand = false;

  popup->DestroyPopupMenu();
  EXPECT_FALSE(popup->Menu());
  EXPECT_EQ(owner_.all.size(), 2u);  // the menu's items are gone from the table

  auto* plain = static_cast<bars::CToolbarButtonPopup*>(Impl(Item(CComVariant(LONG(1)), CComVariant(LONG(1)))));
  owner_.callbacks[1]->dropDown = false;
  events_.clear();
  size_t before = provider_->log.size();
  EXPECT_FALSE(plain->OnDropDown());
  EXPECT_FALSE(plain->Menu());
  EXPECT_EQ(provider_->log.size(), before);
}

TEST_F(Model, CheckedItemsOfAGroupShowOneRadioMark) {
  ASSERT_EQ(Load(1, u"<t><buttons><popup name='p'><buttons><button name='free' checked='false'/>"
                    u"<button name='r1' groupName='g' checked='true'/><button name='r2' groupName='g' checked='false'/>"
                    u"<button name='other'/><button name='r3' groupName='g'/></buttons></popup></buttons></t>"),
            S_OK);
  auto* popup = static_cast<bars::CToolbarButtonPopup*>(Impl(Item(CComVariant(LONG(1)), CComVariant(LONG(0)))));
  ASSERT_TRUE(popup->OnDropDown());
  CToolbar* menu = popup->Menu();
  auto item = [&](const char16_t* name) {
    CComPtr<IDispatch> d;
    menu->GetButton(CComVariant(LONG(1)), CComVariant(name), &d);
    CComQIPtr<IToolbarButton> b(d);
    return b;
  };
  CComQIPtr<IToolbarButtonInner> free(item(u"free"));
  CComBSTR text;
  VARIANT_BOOL state = VARIANT_TRUE;
  free->Inner_GetChecked(&text);
  free->Inner_GetChecked2(&state);
  EXPECT_EQ(std::u16string(vlt::view(text)), u"false");  // a check item, unchecked
  EXPECT_EQ(state, VARIANT_FALSE);
  provider_->log.clear();
  item(u"r2")->put_Checked(VARIANT_TRUE);
  item(u"r2")->put_Checked(VARIANT_FALSE);  // a grouped item set to false changes nothing
  item(u"free")->put_Checked(VARIANT_TRUE);
  LONG r1 = Impl(item(u"r1"))->CmdId(), r2 = Impl(item(u"r2"))->CmdId(), f = Impl(item(u"free"))->CmdId();
  EXPECT_EQ(provider_->Joined(), "Radio " + std::to_string(r1) + ".." + std::to_string(r2) + "=" + std::to_string(r2) +
                                     ";Check " + std::to_string(f) + "+");
}

TEST_F(Model, ProfileAndAttributeRecords) {
  ASSERT_EQ(Load(1, u"<t><buttons><button name='b' size='12'/></buttons></t>"), S_OK);
  CComPtr<IToolbarButton> b = Item(CComVariant(LONG(1)), CComVariant(LONG(0)));
  CComVariant v;
  ASSERT_EQ(b->getProfileAttribute(CComVariant(u"size"), CComVariant(LONG(0)), &v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 12);
  v.Clear();
  b->getProfileAttribute(CComVariant(u"absent"), CComVariant(LONG(0)), &v);
  EXPECT_EQ(vltbase::VariantToLong(v, -1), 0);
  b->setProfileAttribute(CComVariant(u"absent"), CComVariant(u"now"));
  v.Clear();
  b->getProfileAttribute(CComVariant(u"absent"), vltbase::MissingVariant(), &v);
  EXPECT_EQ(vltbase::VariantToString(v), u"now");
  b->removeProfileAttribute(CComVariant(u"absent"));
  v.Clear();
  b->getProfileAttribute(CComVariant(u"absent"), CComVariant(u"gone"), &v);
  EXPECT_EQ(vltbase::VariantToString(v), u"gone");

  v.Clear();
  ASSERT_EQ(toolbar_->GetAttribute(CComBSTR(u"k"), CComVariant(LONG(5)), &v), S_OK);
  EXPECT_EQ(vltbase::VariantToLong(v), 5);
  ASSERT_EQ(toolbar_->SetAttribute(CComBSTR(u"k"), CComVariant(u"v")), S_OK);
  v.Clear();
  toolbar_->GetAttribute(CComBSTR(u"k"), CComVariant(LONG(5)), &v);
  EXPECT_EQ(vltbase::VariantToString(v), u"v");

  CComPtr<IDispatch> rect;
  ASSERT_EQ(b->GetRectPopup(&rect), S_OK);
  ASSERT_TRUE(rect);
  v.Clear();
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, rect, u"GetAttribute", {CComVariant(u"left")});
  EXPECT_EQ(vltbase::VariantToLong(v, -1), 1);
  v.Clear();
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, rect, u"GetAttribute", {CComVariant(u"top")});
  EXPECT_EQ(vltbase::VariantToLong(v, -1), 100);
}

// What the provider answers reaches script; positions are native, over all sections.
TEST_F(Model, ProviderBackedMembersOfTheToolbarAndItsMenus) {
  LONG width = 0;
  toolbar_->Inner_GetActualWidth(&width);
  EXPECT_EQ(width, -1);  // no buttons
  ASSERT_EQ(Load(1, u"<t><buttons><button name='a'/><popup name='p'/></buttons></t>"), S_OK);
  CComPtr<IDispatch> sep;
  ASSERT_EQ(toolbar_->NewSeparator(CComVariant(LONG(2)), CComVariant(LONG(0)), &sep), S_OK);
  CComQIPtr<IToolbarButton> separator(sep);
  LONG index = -1;
  separator->get_Index(&index);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(provider_->bar, (std::vector<LONGLONG>{3, 1, 2}));
  toolbar_->Inner_GetActualWidth(&width);
  EXPECT_EQ(width, 60);  // the right edge of the last native button

  CComPtr<IToolbarButton> a = Item(CComVariant(LONG(1)), CComVariant(u"a"));
  VARIANT_BOOL state = VARIANT_TRUE;
  a->put_Enabled(VARIANT_FALSE);
  a->get_Enabled(&state);
  EXPECT_EQ(state, VARIANT_FALSE);
  a->put_Checked(VARIANT_TRUE);
  a->get_Checked(&state);
  EXPECT_EQ(state, VARIANT_TRUE);
  CComPtr<IDispatch> none;
  EXPECT_EQ(a->get_PopupToolbar(&none), E_FAIL);

  provider_->log.clear();
  toolbar_->UpdateButtonModes(1);
  EXPECT_EQ(provider_->Joined(), "Mode 3=1;Mode 1=1;Mode 2=1");

  LONGLONG hwnd = 0;
  toolbar_->get_HWND(&hwnd);
  EXPECT_EQ(hwnd, RecordingProvider::kToolbar);
  // A provider that adds the popup to a menu asks for its handle: made, but not loaded.
  auto* popup = static_cast<bars::CToolbarButtonPopup*>(Impl(Item(CComVariant(LONG(1)), CComVariant(u"p"))));
  CComQIPtr<IToolbarButtonInner> inner(static_cast<IToolbarButton*>(popup));
  LONGLONG menu = 0;
  inner->Inner_GetPopupMenuHandle(&menu);
  EXPECT_NE(menu, 0);
  EXPECT_FALSE(popup->Menu());
  popup->OnInitMenuPopup();
  ASSERT_TRUE(popup->Menu());
  popup->Menu()->get_HWND(&hwnd);
  EXPECT_EQ(hwnd, menu);
  CComPtr<IDispatch> parent;
  popup->Menu()->get_ParentButtonPopup(&parent);
  EXPECT_EQ(parent.p, static_cast<IDispatch*>(static_cast<IToolbarButton*>(popup)));
  toolbar_->get_ParentButtonPopup(&none);
  EXPECT_FALSE(none);
  // The menu's name is the popup's, and can be set; the main toolbar's cannot.
  popup->Menu()->put_Name(CComBSTR(u"renamed"));
  CComBSTR name;
  popup->Menu()->get_Name(&name);
  EXPECT_EQ(std::u16string(vlt::view(name)), u"renamed");
}

TEST_F(Model, UninitialisingDeletesEveryButtonThenClearsTheImageList) {
  ASSERT_EQ(Load(1, u"<t><buttons><button/><popup/></buttons></t>"), S_OK);
  provider_->log.clear();
  toolbar_->Uninitialize();
  EXPECT_EQ(provider_->Joined(), "DeleteAt 0;DeleteAt 0;ClearImageList");
  EXPECT_TRUE(owner_.all.empty());
  LONG n = 1;
  toolbar_->get_Length(vltbase::MissingVariant(), &n);
  EXPECT_EQ(n, 0);
}

}  // namespace
