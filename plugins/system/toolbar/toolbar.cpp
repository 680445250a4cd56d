// The system plug-in's section of every toolbar: its buttons from the language file's toolbar and
// the user's customisation, the plug-in buttons, the commands behind them, the feed button that
// follows the feed links of the page shown, and the feed plug-in button's unread count. One
// object per toolbar, on the toolbar's user-interface thread; nothing is locked.
#include <string>

// Only the callback and context interfaces of the toolbar library are used by type: the model
// and its buttons are called by name, since the behaviour library's headers of this plug-in name
// interfaces of their own IToolbar and IToolbarButton.
#include "VeltraneBars.h"
#include "VeltraneCoreSysObj.h"
#include "VeltraneSystem.h"
#include "atl/enum.h"
#include "atl/module.h"
#include "browser_events.h"
#include "com/strings.h"
#include "toolbar/texts.h"
#include "vltbase/invoke.h"
#include "vltbase/url_policy.h"
#include "vltbase/variant_util.h"

namespace vlt::system {
namespace {

using namespace vlt::system::toolbar;

constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;
constexpr CLSID kBrowserEvents = "BDC3DB82-64CC-41AD-9A4C-1895A97A7ACE"_guid;
constexpr char16_t kSystemGuid[] = u"{00000000-0000-0000-0001-000000000000}";
// The feed plug-in: its own GUID names its button and its events; its objects are reached
// through the thread it runs on.
constexpr char16_t kFeedPlugin[] = u"{00000000-0000-0000-0002-000000000006}";
constexpr char16_t kFeedThread[] = u"{8FFE23EF-4572-4c11-A896-97692526CA4B}";
constexpr char16_t kImgFeedNo[] = u"vlt://images/rssfeedno.ico";
constexpr char16_t kImgFeedNew[] = u"vlt://images/rssfeednew.ico";
constexpr char16_t kImgFeed[] = u"vlt://images/rssfeed.ico";
constexpr LONG kFeedCheckMs = 600;

CComPtr<IDispatch> Obj(const VARIANT& v) { return vltbase::DispatchIn(v); }
CComPtr<IDispatch> Prop(IDispatch* o, const char16_t* name) { return o ? vltbase::DispatchProperty(o, name) : nullptr; }
CComPtr<IDispatch> Need(CComPtr<IDispatch> o) {
  if (!o) atl::check(E_POINTER);
  return o;
}
CComVariant Call(IDispatch* o, const char16_t* name, std::initializer_list<VARIANT> args = {}) {
  if (!o) atl::check(E_POINTER);
  return vltbase::InvokeMemberByName(o, name, args, vltbase::kInvokeMethod);
}
CComVariant Text(std::u16string_view s) { return CComVariant(std::u16string(s).c_str()); }
std::u16string Str(const CComBSTR& b) { return b.m_str ? std::u16string(b.m_str) : std::u16string(); }
std::u16string Str(const VARIANT& v) { return vltbase::VariantToString(v); }

CComPtr<IDispatch> AsButton(IDispatch* d) { return CComPtr<IDispatch>(d); }
CComVariant Get(IDispatch* o, const char16_t* name) {
  if (!o) atl::check(E_POINTER);
  return vltbase::InvokeMemberByName(o, name, {}, vltbase::kInvokeGet);
}
void Put(IDispatch* o, const char16_t* name, const CComVariant& v) {
  if (!o) atl::check(E_POINTER);
  vltbase::InvokeMemberByName(o, name, {v}, vltbase::kInvokePut);
}
std::u16string GetText(IDispatch* o, const char16_t* name) { return vltbase::VariantToString(Get(o, name)); }

class CToolbar final : public atl::Object<CToolbar, atl::IDispatchImpl<ISystemToolbar>, IToolbarCallback,
                                          IWebBrowserEventHandler_Callback, atl::IProvideClassInfo2Impl<coclass_SystemToolbar>> {
 public:
  void FinalRelease() { Stop(); }

  // IToolbarCallback
  HRESULT OnStart(VARIANT cookie, IDispatch* context) override {
    return atl::guard([&] {
      cookie_ = cookie;
      context_ = CComQIPtr<IToolbarContext>(context);
      if (!context_) atl::check(E_POINTER);
      CComPtr<IDispatch> model;
      atl::check(context_->get_Toolbar(&model));
      toolbar_ = model;
      if (!toolbar_) atl::check(E_POINTER);
      atl::check(CoCreateInstance(kPageHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&pageHelper_)));
      CComPtr<IDispatch> page;
      atl::check(context_->get_Page(&page));
      Call(pageHelper_, u"Initialize2", {CComVariant(page.p)});
      package_ = Need(Prop(pageHelper_, u"o"));
      CComPtr<IDispatch> language = Need(Prop(package_, u"Language"));
      CComVariant xml = Call(language, u"getValue",
                             {CComVariant(u"bar/toolbar"), vltbase::MissingVariant(), vltbase::MissingVariant(), CComVariant(true)});
      CComVariant text = Call(Need(Prop(package_, u"Tools")), u"TranslateString",
                              {CComVariant(language.p), xml, vltbase::MissingVariant(), CComVariant(true)});
      Call(toolbar_, u"Load", {cookie_, text});
      BuildSystemButtons();
      SubscribeFeedUnread(true);
      RefreshFeedUnreadCount();
      AttachBrowser(true);
    });
  }
  HRESULT OnStop() override { return atl::guard([&] { Stop(); }); }
  HRESULT OnButtonCommand(IDispatch* button, VARIANT_BOOL* go) override {
    if (!go) return E_POINTER;
    return atl::guard([&] { *go = HandleCommand(AsButton(button)) ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT OnDropDown(IDispatch* button, VARIANT_BOOL* go) override {
    if (!go) return E_POINTER;
    return atl::guard([&] { *go = HandleDropDown(AsButton(button)) ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  HRESULT OnPopupPreshow(IDispatch* menu, IDispatch* button) override {
    return atl::guard([&] { HandlePopupPreshow(menu, button); });
  }
  HRESULT OnSiteChanged() override {
    return atl::guard([&] {
      AttachBrowser(false);
      AttachBrowser(true);
    });
  }

  // IWebBrowserEventHandler_Callback
  HRESULT NavigateComplete2(IDispatch* frame, VARIANT*) override {
    return atl::guard([&] {
      if (!IsOwnBrowser(frame)) return;
      ResetFeedButton(true, false, toolbar_);
      SetFeedCheckTimer(true);
    });
  }
  HRESULT DocumentComplete(IDispatch* frame, VARIANT*) override {
    if (!frame) return E_FAIL;
    return atl::guard([&] {
      if (IsOwnBrowser(frame)) SetFeedCheckTimer(false);
      DiscoverFeeds(Prop(frame, u"Document"), false, toolbar_);
    });
  }
  HRESULT DefaultEvents(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  void Stop() {
    AttachBrowser(false);
    SubscribeFeedUnread(false);
    pageHelper_.Release();
    package_.Release();
    context_.Release();
    toolbar_.Release();
  }

  bool IsOwnBrowser(IDispatch* frame) const {
    if (!browser_ || !frame) return false;
    CComPtr<IUnknown> a, b;
    frame->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&a));
    browser_->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&b));
    return a == b;
  }

  CComPtr<IDispatch> Package(const char16_t* name) { return Need(Prop(package_, name)); }
  CComPtr<IDispatch> ClientContext() { return Package(u"ClientContext"); }

  std::u16string LanguageText(const char16_t* key, const char16_t* guid = nullptr) {
    CComVariant v = Call(Package(u"Language"), u"getValue", {CComVariant(key), guid ? CComVariant(guid) : vltbase::MissingVariant()});
    return Str(v);
  }

  CComPtr<IDispatch> Button(IDispatch* tb, const VARIANT& index) {
    if (!tb) atl::check(E_POINTER);
    return Obj(Call(tb, u"GetButton", {cookie_, index}));
  }
  CComPtr<IDispatch> Button(IDispatch* tb, const char16_t* name) { return Button(tb, CComVariant(name)); }

  CComVariant Attribute(IDispatch* of, const char16_t* name, const CComVariant& def) {
    return Call(Package(u"Sys"), u"GetAttribute", {CComVariant(of), CComVariant(name), def});
  }

  // ---- the buttons

  void BuildSystemButtons() {
    CComPtr<IDispatch> all = Button(toolbar_, u"allButtons");
    if (!all) atl::check(E_POINTER);
    CComPtr<IDispatch> list = Obj(Call(all, u"getProfileNode"));
    LONG index = vltbase::VariantToLong(Get(all, u"Index"), 0);
    CComPtr<IDispatch> separator = Obj(Call(toolbar_, u"NewSeparator", {cookie_, CComVariant(LONG(index + 1))}));
    if (CComPtr<IDispatch> s = AsButton(separator)) Put(s, u"Name", CComVariant(u"separator_system_1"));
    LONG position = AddPluginButtons(toolbar_, false);
    AddCustomizedButtons(list, position);
    Call(toolbar_, u"NoTailerSeparator");
  }

  // The user's choice of buttons: the customisation's toolbar element's two lists.
  std::pair<std::u16string, std::u16string> CustomizedLists() {
    CComPtr<IDispatch> system = Prop(ClientContext(), u"System");
    if (!system) return {};
    CComVariant xml;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &xml, system, u"LoadCustomizeXML", {});
    if (hr == E_NOTIMPL) return {};  // a system plug-in that keeps no customisation
    atl::check(hr);
    if (Str(xml).empty()) return {};
    CComPtr<IDispatch> root = Obj(Call(Package(u"Tools"), u"NodeFromXML", {CComVariant(Str(xml).c_str())}));
    CComPtr<IDispatch> element = root ? Obj(Call(root, u"selectSingleNode", {CComVariant(u"toolbar")})) : nullptr;
    if (!element) return {};
    return {Str(Attribute(element, u"buttonsEnabled", Text(u""))), Str(Attribute(element, u"buttonsDisabled", Text(u"")))};
  }

  LONG AddPluginButtons(IDispatch* tb, bool all) {
    CComPtr<IDispatch> records = Need(Obj(Call(Package(u"VLTTools"), u"GetPluginsForToolbar")));
    CComPtr<IDispatch> separator = Button(tb, u"separator_system_1");
    if (!separator) atl::check(E_POINTER);
    LONG position = vltbase::VariantToLong(Get(separator, u"Index"), 0);
    auto [enabled, disabled] = all ? std::pair<std::u16string, std::u16string>() : CustomizedLists();
    Call(records, u"MoveFirst");
    while (!vltbase::VariantToBool(vltbase::GetPropertyByName(records, u"End"), true)) {
      auto field = [&](const char16_t* name, const CComVariant& def) { return Attribute(records, name, def); };
      std::u16string guid = Str(field(u"pluginGuid", Text(u"")));
      bool show = false;
      if (!vltbase::VariantToBool(field(u"enablePluginMenu", CComVariant(true)), true)) show = false;
      else if (all || ListNames(enabled, guid)) show = true;
      else if (ListNames(disabled, guid)) show = false;
      else show = vltbase::VariantToBool(field(u"showPluginMenu", CComVariant(false)), false);
      if (show) {
        std::u16string xml = u"<popup name=\"plugin:" + guid + u"\" showText=\"true\" arrowSplit=\"true\"/>";
        CComPtr<IDispatch> d = Obj(Call(tb, u"NewButton", {cookie_, CComVariant(xml.c_str()), CComVariant(++position)}));
        if (CComPtr<IDispatch> b = AsButton(d)) {
          Put(b, u"Text", CComVariant(Str(field(u"text", Text(u""))).c_str()));
          Put(b, u"ImageUrl", CComVariant(Str(field(u"icon", Text(u""))).c_str()));
          Put(b, u"Title", CComVariant(Str(field(u"title", Text(u""))).c_str()));
          Call(b, u"SetAttribute", {CComVariant(u"_pluginGuid"), CComVariant(guid.c_str())});
        }
      }
      Call(records, u"MoveNext");
    }
    return position;
  }

  LONG AddCustomizedButtons(IDispatch* list, LONG position) {
    auto [enabled, disabled] = CustomizedLists();
    CComPtr<IDispatch> node = Obj(Call(Need(list), u"selectSingleNode",
                                       {CComVariant(u"buttons/separator[@name=\"separator_system_2\"]")}));
    for (; node; node = Prop(node, u"nextSibling")) {
      if (Str(vltbase::GetPropertyByName(node, u"baseName")).empty()) continue;
      std::u16string name = Str(Attribute(node, u"name", Text(u"")));
      bool show;
      if (ListNames(enabled, name)) show = true;
      else if (ListNames(disabled, name)) show = false;
      // A value that is no boolean ("yes") keeps the button off rather than failing the toolbar.
      else show = vltbase::VariantToBool(Attribute(node, u"showOnToolbar", CComVariant(false)), false);
      if (!show) continue;
      Call(toolbar_, u"NewButton", {cookie_, CComVariant(node.p), CComVariant(++position)});
    }
    return position;
  }

  // ---- the browser

  void AttachBrowser(bool attach) {
    if (!attach) {
      if (!browser_) return;
      SetFeedCheckTimer(false);
      if (events_) {
        events_->DetachBrowserEvents();
        events_->Dispose();
        events_.Release();
      }
      browser_.Release();
      return;
    }
    if (browser_) AttachBrowser(false);
    if (!context_) return;
    CComPtr<IDispatch> browser;
    atl::check(context_->get_WebBrowser(&browser));
    if (!browser) return;
    browser_ = browser;
    atl::check(CoCreateInstance(kBrowserEvents, nullptr, CLSCTX_ALL, IWebBrowserEventHandler::iid,
                                reinterpret_cast<void**>(&events_)));
    atl::check(events_->Init(static_cast<IWebBrowserEventHandler_Callback*>(this), browser_));
    atl::check(events_->AttachBrowserEvents());
    RefreshFeedButton(toolbar_);
  }

  CComPtr<IDispatch> BrowserDocument() { return browser_ ? Prop(browser_, u"Document") : nullptr; }

  LONGLONG HostWindow() {
    if (!browser_) return 0;
    CComVariant hwnd;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &hwnd, browser_, u"HWND", {}))) return 0;
    return vltbase::VariantToLongLong(hwnd, 0);
  }

  // ---- feeds

  void ResetFeedButton(bool reset, bool clearList, IDispatch* tb) {
    if (clearList)
      while (CComPtr<IDispatch> first = Button(tb, CComVariant(LONG(0)))) {
        if (GetText(first, u"Name") == u"feedSeparator") break;
        Call(first, u"Delete");
      }
    CComPtr<IDispatch> feed = Button(tb, u"feed");
    if (!reset || !feed) return;
    Put(feed, u"ImageUrl", CComVariant(kImgFeedNo));
    Put(feed, u"Value", CComVariant(u""));
    Put(feed, u"Title", CComVariant(LanguageText(u"bar/feednotitle").c_str()));
    Call(feed, u"SetAttribute", {CComVariant(u"_new"), CComVariant(false)});
    Put(feed, u"Enabled", CComVariant(false));
  }

  void RefreshFeedButton(IDispatch* tb) {
    ResetFeedButton(true, false, tb);
    DiscoverFeeds(BrowserDocument(), false, tb);
  }

  CComPtr<IDispatch> FeedPlugin() {
    CComPtr<IDispatch> client = ClientContext();
    CComPtr<IDispatch> data = Prop(client, u"DataManager");
    if (!data || !vltbase::VariantToBool(vltbase::GetPropertyByName(data, u"Opened"), false)) return nullptr;
    CComVariant plugin;
    if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &plugin, client, u"Plugin", {CComVariant(kFeedThread)})))
      return nullptr;
    return Obj(plugin);
  }

  bool IsNewFeedUrl(const std::u16string& address, std::u16string* itemId) {
    CComPtr<IDispatch> feeds = package_ ? FeedPlugin() : nullptr;
    if (!feeds) return true;
    CComPtr<IDispatch> records = Obj(Call(feeds, u"GetFeedByURL", {CComVariant(address.c_str())}));
    if (!records || vltbase::VariantToLong(vltbase::GetPropertyByName(records, u"RecordCount"), 0) <= 0) return true;
    if (itemId) *itemId = Str(Attribute(records, u"ItemId", Text(u"")));
    return false;
  }

  void DiscoverFeeds(CComPtr<IDispatch> document, bool fillList, IDispatch* tb) {
    if (!document || !tb) return;
    CComPtr<IDispatch> feed = Button(tb, u"feed");
    if (fillList) ResetFeedButton(false, true, tb);
    std::u16string base = Str(vltbase::GetPropertyByName(document, u"URL"));
    CComPtr<IDispatch> links = Obj(Call(document, u"getElementsByTagName", {CComVariant(u"link")}));
    if (!links) return;
    LONG count = vltbase::VariantToLong(vltbase::GetPropertyByName(links, u"length"), 0);
    LONG position = 0;
    bool first = true;
    std::u16string newText;
    for (LONG i = 0; i < count; ++i) {
      CComPtr<IDispatch> link = Obj(Call(links, u"item", {CComVariant(i)}));
      if (!link) continue;
      auto attr = [&](const char16_t* name) { return Str(Call(link, u"getAttribute", {CComVariant(name)})); };
      if (!IsFeedType(attr(u"type"))) continue;
      // The page is outside content: only an address the feed reader may download (http or
      // https) is offered.
      vltbase::url::Decision address =
          vltbase::url::Check(attr(u"href"), vltbase::url::Use::kFetch, vltbase::url::Trust::kRestricted, base);
      if (!address) continue;
      bool isNew = IsNewFeedUrl(address.url, nullptr);
      if (isNew && newText.empty()) newText = LanguageText(u"bar/new");
      std::u16string label = FeedLabel(attr(u"title"), isNew, newText);
      const char16_t* image = isNew ? kImgFeedNew : kImgFeed;
      if (fillList) {
        CComPtr<IDispatch> d = Obj(Call(tb, u"NewButton", {cookie_, vltbase::MissingVariant(), CComVariant(position++)}));
        if (CComPtr<IDispatch> b = AsButton(d)) {
          Put(b, u"Name", CComVariant(u"_feedItem"));
          Put(b, u"Text", CComVariant(label.c_str()));
          Put(b, u"Title", CComVariant(address.url.c_str()));
          Put(b, u"Value", CComVariant(address.url.c_str()));
          Put(b, u"ImageUrl", CComVariant(image));
        }
      } else if (first || !isNew) {
        first = false;
        if (feed) {
          Put(feed, u"ImageUrl", CComVariant(image));
          Put(feed, u"Value", CComVariant(address.url.c_str()));
          Put(feed, u"Title", CComVariant(label.c_str()));
          Call(feed, u"SetAttribute", {CComVariant(u"_new"), CComVariant(isNew)});
          Put(feed, u"Enabled", CComVariant(true));
        }
        SetFeedCheckTimer(false);
      }
    }
  }

  CComPtr<IAjaxSystem_helper> Delegates() {
    CComVariant sys2 = package_ ? vltbase::GetPropertyByName(package_, u"Sys2") : CComVariant();
    CComQIPtr<IAjaxSystem_helper> helper((sys2.vt == VT_UNKNOWN || sys2.vt == VT_DISPATCH) ? sys2.punkVal : nullptr);
    if (!helper) atl::check(E_POINTER);
    return CComPtr<IAjaxSystem_helper>(helper);
  }
  CComPtr<IDispatch> Delegate(const char16_t* context) {
    CComPtr<IDispatch> d;
    atl::check(Delegates()->CreateDelegateVC3(static_cast<ISystemToolbar*>(this), reinterpret_cast<LONGLONG>(&CToolbar::OnDelegate),
                                              CComVariant(context), &d));
    return d;
  }

  void SetFeedCheckTimer(bool start) {
    if (feedTimer_) {
      if (CComPtr<IDispatch> timer = Prop(package_, u"Timer")) Call(timer, u"clearInterval", {CComVariant(feedTimer_)});
      feedTimer_ = 0;
    }
    if (!start) return;
    CComVariant id = Call(Package(u"Timer"), u"setInterval", {CComVariant(Delegate(u"checkRSS").p), CComVariant(kFeedCheckMs)});
    feedTimer_ = vltbase::VariantToLong(id, 0);
  }

  void OnFeedCommand(const std::u16string& address) {
    if (address.empty()) return;
    CComPtr<IDispatch> tools = Package(u"Tools");
    if (!vltbase::VariantToBool(Call(tools, u"Login", {CComVariant(false)}), false)) return;
    std::u16string item;
    if (!IsNewFeedUrl(address, &item)) {
      Call(Package(u"VLTTools"), u"gotoitem", {CComVariant(u"do"), CComVariant(item.c_str()), CComVariant(true)});
      return;
    }
    CComVariant url = Call(tools, u"ConfirmFullUrlAndAppendQueryStringValue",
                           {CComVariant(u"vlt://{feed}/edit.htm"), CComVariant(u""), CComVariant(u"url"), CComVariant(address.c_str())});
    ShowDialog(Str(url), vltbase::MissingVariant());
    if (IsNewFeedUrl(address, nullptr)) return;
    CComPtr<IDispatch> feed = Button(toolbar_, u"feed");
    if (!feed) return;
    CComVariant value = Get(feed, u"Value");
    if (vltbase::url::Parse(Str(value)).url != vltbase::url::Parse(address).url) return;
    Put(feed, u"Title", CComVariant(WithoutNewMark(GetText(feed, u"Title"), LanguageText(u"bar/new")).c_str()));
    Put(feed, u"ImageUrl", CComVariant(kImgFeed));
  }

  // ---- unread counts

  void SubscribeFeedUnread(bool on) {
    CComPtr<IDispatch> events = package_ ? Prop(Prop(package_, u"ClientContext"), u"Event") : nullptr;
    if (!on) {
      if (unreadCookie_ && events)
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, events, u"deleteSubscription",
                                      {CComVariant(unreadCookie_)});
      unreadCookie_ = 0;
      return;
    }
    if (!events) return;  // a host without the agent's events: the count is read once
    CComPtr<IDispatch> sys = Package(u"Sys");
    CComPtr<IDispatch> params = Need(Prop(sys, u"EventParamEntity"));
    auto put = [&](const char16_t* f, const CComVariant& v) {
      vltbase::InvokeMemberByName(params, u"Item", {CComVariant(f), vltbase::MissingVariant(), v}, vltbase::kInvokePut);
    };
    Call(params, u"AddNew");
    put(u"pluginGuid", CComVariant(kFeedPlugin));
    put(u"entityIndex", CComVariant(LONG(0)));
    put(u"name", CComVariant(u"feedUnread"));
    put(u"source", CComVariant(u""));
    put(u"all", CComVariant(true));
    CComPtr<IDispatch> list = Need(Prop(sys, u"EventParamList"));
    Call(list, u"AddTail", {CComVariant(params.p)});
    CComPtr<IDispatch> delegate;
    atl::check(Delegates()->CreateDelegateVC1(static_cast<ISystemToolbar*>(this), reinterpret_cast<LONGLONG>(&CToolbar::OnEvent),
                                              CComVariant(u"feedunread"), &delegate));
    Call(list, u"AddTail", {CComVariant(delegate.p)});
    unreadCookie_ = vltbase::VariantToLong(Call(events, u"addSubscription", {CComVariant(LONG(5)), CComVariant(list.p)}), 0);
  }

  LONG CountFeedUnread() {
    CComPtr<IDispatch> feeds = FeedPlugin();
    if (!feeds) return 0;
    return vltbase::VariantToLong(Call(feeds, u"GetFeedUnreadCount", {CComVariant(u"")}), 0);
  }

  void RefreshFeedUnreadCount() {
    std::u16string name = std::u16string(u"plugin:") + kFeedPlugin;
    CComPtr<IDispatch> button = Button(toolbar_, name.c_str());
    if (!button) return;
    LONG count = CountFeedUnread();
    Put(button, u"Text", CComVariant(WithCount(GetText(button, u"Text"), count).c_str()));
  }

  void OnFeedUnreadEvent(IDispatch* records) {
    if (!records) return;
    while (!vltbase::VariantToBool(vltbase::GetPropertyByName(records, u"End"), true)) {
      if (Str(Attribute(records, u"Name", Text(u""))) == u"feedUnread") {
        std::u16string type = Str(Attribute(records, u"type", Text(u"")));
        if (type.find(u",new,") != std::u16string::npos || type.find(u",delete,") != std::u16string::npos) {
          RefreshFeedUnreadCount();
          return;
        }
      }
      Call(records, u"MoveNext");
    }
  }

  // The events' delegate, with the published list.
  static HRESULT OnEvent(VARIANT a, VARIANT context, IUnknown* instance, VARIANT* result) {
    CComVariant none;
    return OnDelegate(a, none, none, context, instance, result);
  }
  // The timer's and the events' delegate: its context text names the source.
  static HRESULT OnDelegate(VARIANT a, VARIANT, VARIANT, VARIANT context, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CToolbar*>(static_cast<ISystemToolbar*>(static_cast<IDispatch*>(instance)));
    return atl::guard([&] {
      CComPtr<CToolbar> keep(self);
      std::u16string what = context.vt == VT_BSTR ? Str(context) : std::u16string();
      if (what == u"checkRSS") {
        self->DiscoverFeeds(self->BrowserDocument(), false, self->toolbar_);
      } else if (what == u"feedunread") {
        CComQIPtr<IAjaxList> list(Obj(a));
        if (!list) return;
        CComVariant first;
        atl::check(list->get_Item(CComVariant(LONG(0)), &first));
        self->OnFeedUnreadEvent(Obj(first));
      } else if (what == u"datafile") {
        self->RefreshFeedUnreadCount();
      }
    });
  }

  // ---- commands

  void ShowDialog(const std::u16string& url, const VARIANT& options, const VARIANT& input = vltbase::MissingVariant()) {
    CComVariant owner;
    owner.vt = VT_I8;
    owner.llVal = HostWindow();
    Call(Package(u"Tools"), u"ShowHTMLDialog", {CComVariant(url.c_str()), input, options, owner});
  }
  void GuardedDialog(const std::u16string& url, const VARIANT& options = vltbase::MissingVariant()) {
    if (vltbase::VariantToBool(Call(Package(u"Tools"), u"Login", {CComVariant(false)}), false)) ShowDialog(url, options);
  }

  bool HandleCommand(IDispatch* button) {
    Need(Prop(ClientContext(), u"RemoteObject"));
    if (!button) atl::check(E_POINTER);
    std::u16string name = GetText(button, u"Name");
    auto value = [&] {
      return Get(button, u"Value");
    };
    struct Dialog { const char16_t* name; const char16_t* url; const char16_t* type; };
    static constexpr Dialog kDialogs[] = {
        {u"import", u"vlt://{general}/import.htm", nullptr},
        {u"importIEFavorites", u"vlt://{bookmark}/importie.htm", u"IE"},
        {u"importFiles", u"vlt://{bookmark}/importie.htm", u"File"},
        {u"importFolder", u"vlt://{bookmark}/importie.htm", u"Folder"},
        {u"importFileFiles", u"vlt://{file}/importfile.htm", u"File"},
        {u"importFileFolder", u"vlt://{file}/importfile.htm", u"Folder"},
        {u"importFeeds", u"vlt://{feed}/importfeeds.htm", nullptr},
        {u"exportOPML", u"vlt://{feed}/exportopml.htm", nullptr},
        {u"newFeed", u"vlt://{feed}/edit.htm", nullptr},
    };
    for (const Dialog& d : kDialogs)
      if (name == d.name) {
        GuardedDialog(d.type ? std::u16string(d.url) + u"?type=" + d.type : std::u16string(d.url));
        return false;
      }
    struct MenuExt { const char16_t* name; const char16_t* guid; };
    static constexpr MenuExt kMenuExt[] = {
        {u"appendArticle", u"{B96431BD-47FF-4e5e-A330-E37E03C6B310}"},
        {u"appendArticleSelection", u"{7377EDE0-8CB8-4219-A4C9-29755CF92632}"},
        {u"addBookmark", u"{123012D6-4DA4-446a-B768-4A6BDFEDC65C}"},
        {u"addCollection", u"{8BDABA85-BA2D-4a4b-AD7A-0AE775EBFC44}"},
        {u"addCollectionSelection", u"{EA184A9F-9DE2-461f-94D2-76EAC0B0F18E}"},
    };
    for (const MenuExt& m : kMenuExt)
      if (name == m.name) {
        atl::check(context_->InvokeMenuExtCommand(CComBSTR(m.guid)));
        return false;
      }
    if (name == u"buttonMode_item") {
      Put(toolbar_, u"ButtonMode", vltbase::VariantToLong(value(), 0));
      return false;
    }
    if (name == u"feed" || name == u"_feedItem") {
      OnFeedCommand(Str(value()));
      return false;
    }
    if (name == u"adjustButtons") {
      ShowDialog(u"vlt://{system}/toolbar/customize.htm", vltbase::MissingVariant());
      return false;
    }
    if (name == u"mypage" || name == u"organizePage") {
      Call(Package(u"VLTTools"), name == u"mypage" ? u"ShowStartPage" : u"ShowBand");
      return false;
    }
    if (name == u"tipOfDay") {
      CComPtr<IDispatch> tip = Need(Obj(Call(Need(Prop(ClientContext(), u"RemoteObject")), u"Create",
                                             {CComVariant(u"VeltraneSystem.TipOfDay")})));
      Call(tip, u"showTip", {CComVariant(package_.p)});
      return false;
    }
    if (name == u"options") {
      OpenOptions();
      return false;
    }
    if (HasPrefix(name, u"pluginrecent:") || name == u"recent" || HasPrefix(name, u"pluginflag:") || name == u"flag" ||
        name == u"search")
      return HandleDropDown(button);
    CComVariant type = Call(button, u"GetAttribute", {CComVariant(u"_type"), CComVariant(u"")});
    if (Str(type) == u"plugin-go") {
      atl::check(context_->ShowBand(value()));
      return false;
    }
    if (Str(type) == u"plugin-new") {
      CComVariant dialog = Call(button, u"GetAttribute", {CComVariant(u"useDialog"), CComVariant(false)});
      if (!vltbase::VariantToBool(dialog, false)) return true;
      CComVariant features = Call(button, u"GetAttribute", {CComVariant(u"dialogFeatures"), CComVariant(u"")});
      GuardedDialog(GetText(button, u"NavigateUrl"), features);
      return false;
    }
    return true;
  }

  void OpenOptions() {
    CComPtr<IDispatch> system = Need(Prop(ClientContext(), u"System"));
    CComPtr<IDispatch> document = BrowserDocument();
    std::u16string url = document ? Str(vltbase::GetPropertyByName(document, u"URL")) : std::u16string();
    Call(system, u"SetSessionValue", {CComVariant(u"{2D9B4F0A-9ADD-4326-BF63-2DD8F51EA384}"), CComVariant(url.c_str())});
    Call(system, u"SetSessionValue", {CComVariant(u"{8F96ABBF-E9D3-49AA-98AE-172DFDF4AAD5}"), CComVariant(u"")});
    Call(Package(u"Tools"), u"OpenUrl", {CComVariant(u"vlt://{general}/options.htm"), CComVariant(true), CComVariant(true)});
  }

  bool HandleDropDown(IDispatch* button) {
    if (!button) atl::check(E_POINTER);
    std::u16string name = GetText(button, u"Name");
    const char16_t* kind = nullptr;
    if (name == u"recent" || HasPrefix(name, u"pluginrecent:")) kind = u"log";
    else if (name == u"flag" || HasPrefix(name, u"pluginflag:")) kind = u"flag";
    else if (name == u"search") kind = u"search";
    else if (name == u"today") kind = u"today";
    if (!kind) return true;
    CComVariant shown;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &shown, Package(u"VLTTools"), u"ShowPopupWindow",
                                  {CComVariant(kind)});
    return false;
  }

  void HandlePopupPreshow(IDispatch* menu, IDispatch* button) {
    if (!button || !menu) atl::check(E_POINTER);
    std::u16string name = GetText(button, u"Name");
    if (name == u"feed") {
      DiscoverFeeds(BrowserDocument(), true, menu);
    } else if (name == u"buttonMode") {
      LONG mode = vltbase::VariantToLong(Get(menu, u"ButtonMode"), 0);
      if (CComPtr<IDispatch> item = Button(menu, CComVariant(mode))) Put(item, u"Checked", CComVariant(true));
    } else if (name == u"allButtons") {
      CComVariant done = Call(menu, u"GetAttribute", {CComVariant(u"__createPluginButtons"), CComVariant(false)});
      if (vltbase::VariantToBool(done, false)) return;
      Call(menu, u"SetAttribute", {CComVariant(u"__createPluginButtons"), CComVariant(true)});
      AddPluginButtons(menu, true);
      RefreshFeedButton(menu);
    }
  }

  CComVariant cookie_;
  CComPtr<IToolbarContext> context_;
  CComPtr<IDispatch> browser_;
  CComPtr<IDispatch> toolbar_;
  CComPtr<IDispatch> pageHelper_, package_;
  CComPtr<IWebBrowserEventHandler> events_;
  LONG feedTimer_ = 0, unreadCookie_ = 0;
};

}  // namespace
}  // namespace vlt::system

VLT_OBJECT_ENTRY_AUTO(SystemToolbar, vlt::system::CToolbar)
