// The system plug-in's section of every toolbar: its buttons from the language file's toolbar and
// the user's customisation, the plug-in buttons, the commands behind them, the feed button that
// follows the feed links of the page shown, and the feed plug-in button's unread count. One
// object per toolbar, on the toolbar's user-interface thread; nothing is locked.
#include <cstdio>
#include <optional>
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
#include "common/data_events.h"
#include "com/strings.h"
#include "toolbar/texts.h"
#include "vltbase/invoke.h"
#include "vltbase/main_program.h"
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
constexpr std::u16string_view kOptionsPage = u"vlt://{general}/options.htm";

constexpr char16_t kImgFeedNo[] = u"vlt://images/rssfeedno.ico";
constexpr char16_t kImgFeedNew[] = u"vlt://images/rssfeednew.ico";
constexpr char16_t kImgFeed[] = u"vlt://images/rssfeed.ico";
constexpr LONG kFeedCheckMs = 600;
constexpr char16_t kImgComments[] = u"vlt://images/advancedcomments.ico";
constexpr char16_t kImgCommentsNoForm[] = u"vlt://images/advancedcomments_n.ico";
constexpr char16_t kImgCommentsForm[] = u"vlt://images/advancedcomments_y.ico";
constexpr char16_t kShowCommentButtons[] = u"feed.showcommentbuttonsontoolbar";
constexpr char16_t kBookmarkPlugin[] = u"{00000000-0000-0000-0002-000000000004}";
constexpr char16_t kSidebarThread[] = u"{579D63B4-83F0-49db-91C9-0A259E7C8881}";  // the page plug-in's sidebar
constexpr char16_t kTraceBar[] = u"{F3552187-F0F5-43CB-8D53-0E9D658BCB28}";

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
      CreateAdvancedComments();
      SubscribeFeedUnread(true);
      // The count follows every data file opened.
      dataEvents_.Start(package_, [this](const std::u16string&) {
        CComPtr<CToolbar> keep(this);
        if (toolbar_) RefreshFeedUnreadCount();
      });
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
      StartAdvancedComments(true);  // a new check for the new page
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
    ReleaseAdvancedComments();
    SubscribeFeedUnread(false);
    dataEvents_.Stop();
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
    std::u16string menuToolbars = PluginsFillingMenus();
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
        // A plug-in with nothing for its menu gets a plain button: an arrow would open nothing.
        std::u16string xml = PluginOffersMenu(guid, menuToolbars)
                                 ? u"<popup name=\"plugin:" + guid + u"\" showText=\"true\" arrowSplit=\"true\"/>"
                                 : u"<button name=\"plugin:" + guid + u"\" showText=\"true\"/>";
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

  // The plug-ins whose own toolbar callback also fills their menu, as a list of GUIDs.
  std::u16string PluginsFillingMenus() {
    std::u16string guids;
    CComPtr<IDispatch> records = Obj(Call(Package(u"VLTTools"), u"GetToolbars"));
    if (!records) return guids;
    Call(records, u"MoveFirst");
    for (; !vltbase::VariantToBool(vltbase::GetPropertyByName(records, u"End"), true); Call(records, u"MoveNext"))
      if (BoolOf(Attribute(records, u"pluginButtons", CComVariant(false))))
        guids += Str(Attribute(records, u"pluginGuid", Text(u""))) + u",";
    return guids;
  }

  // Whether a plug-in's menu gets any entry: the sources BuildPluginMenu and the plug-ins'
  // callbacks fill it from. A plug-in that cannot be read keeps its menu.
  bool PluginOffersMenu(const std::u16string& guid, const std::u16string& menuToolbars) {
    if (ListNames(menuToolbars, guid)) return true;
    bool offers = true;
    HRESULT hr = atl::guard([&] {
      CComPtr<IDispatch> tools = Package(u"VLTTools");
      CComVariant g(guid.c_str());
      auto any = [&](const char16_t* member, bool visibleOnly) {
        CComPtr<IDispatch> records = Obj(Call(tools, member, {g}));
        for (; records && !vltbase::VariantToBool(vltbase::GetPropertyByName(records, u"End"), true); Call(records, u"MoveNext"))
          if (!visibleOnly || BoolOf(Attribute(records, u"visible", CComVariant(true)))) return true;
        return false;
      };
      offers = any(u"GetPluginNewItems", false) || any(u"GetPluginMenuItems", true) || !PluginLanguageButtons(guid).empty();
    });
    return FAILED(hr) || offers;
  }

  // The language file's extra entries of a plug-in's menu, untranslated.
  std::u16string PluginLanguageButtons(const std::u16string& guid) {
    std::u16string path = u"bar/pluginButtons/plugin[@guid=\"" + guid + u"\"]/buttons";
    return Str(Call(Package(u"Language"), u"getValue",
                    {CComVariant(path.c_str()), vltbase::MissingVariant(), vltbase::MissingVariant(), CComVariant(true)}));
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
      StartAdvancedComments(false);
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
    StartAdvancedComments(true);
  }

  CComPtr<IDispatch> BrowserDocument() { return browser_ ? Prop(browser_, u"Document") : nullptr; }

  // The toolbar page's window: the served page may be a web page, which opens no system page.
  CComVariant OwnerWindow() {
    CComPtr<IDispatch> window;
    if (context_) atl::check(context_->get_OwnerWindow(&window));
    return window ? CComVariant(window.p) : vltbase::MissingVariant();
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
      // A publication already on its way when the toolbar stopped arrives after its unsubscription.
      if (!self->toolbar_) return;
      std::u16string what = context.vt == VT_BSTR ? Str(context) : std::u16string();
      if (what == u"checkRSS") {
        self->DiscoverFeeds(self->BrowserDocument(), false, self->toolbar_);
      } else if (what == u"feedunread") {
        CComQIPtr<IAjaxList> list(Obj(a));
        if (!list) return;
        CComVariant first;
        atl::check(list->get_Item(CComVariant(LONG(0)), &first));
        self->OnFeedUnreadEvent(Obj(first));
      } else if (what == u"advancedComments") {
        self->OnAdvancedCommentsEvent(Obj(a));
      }
    });
  }

  // ---- comment buttons

  // Made while starting. A feed plug-in that is missing or fails leaves the toolbar without
  // comment buttons; the toolbar itself starts.
  void CreateAdvancedComments() {
    CComPtr<IDispatch> created;
    HRESULT hr = atl::guard([&] {
      CComPtr<IDispatch> delegate = Delegate(u"advancedComments");
      vltbase::InvokeMemberByName(Package(u"page"), u"Item",
                                  {CComVariant(u"FormMatchReason"), vltbase::MissingVariant(), CComVariant(u"toolbar")},
                                  vltbase::kInvokePut);
      CLSID clsid;
      atl::check(CLSIDFromProgID(u"VeltraneFeed.AdvancedComments", &clsid));
      atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&created)));
      Call(created, u"Initialize", {CComVariant(Package(u"page").p), CComVariant(delegate.p)});
    });
    if (SUCCEEDED(hr)) {
      comments_ = created;
      return;
    }
    CComPtr<IErrorInfo> info;
    CComBSTR text;
    if (GetErrorInfo(0, &info) == S_OK && info) info->GetDescription(&text);
    std::fprintf(stderr, "Veltrane: the toolbar has no comment buttons: the feed plug-in's comments did not start (0x%08X%s%s)\n",
                 static_cast<unsigned>(hr), text.Length() ? ": " : "", vlt::to_utf8(Str(text)).c_str());
  }
  void ReleaseAdvancedComments() {
    if (!comments_) return;
    CComPtr<IDispatch> c;
    c.Attach(comments_.Detach());
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, c, u"Dispose", {});
  }
  // Without the object (it did not start) nothing is checked.
  void StartAdvancedComments(bool start) {
    if (!comments_) return;
    if (!start) {
      Call(comments_, u"Stop");
      return;
    }
    CComPtr<IDispatch> document = BrowserDocument();
    std::u16string url = document ? Str(vltbase::GetPropertyByName(document, u"URL")) : std::u16string();
    Call(comments_, u"Start", {CComVariant(url.c_str())});
  }
  // A call the comment commands and menus make: with no object it fails, as a call on none does.
  IDispatch* Comments() {
    if (!comments_) atl::check(atl::SetErrorInfoText(E_FAIL, u"The comment functions of the feed plug-in are not available."));
    return comments_;
  }

  void OnAdvancedCommentsEvent(IDispatch* event) {
    if (!event) return;
    std::u16string type = Str(Attribute(event, u"type", Text(u"")));
    if (vlt::iequals(type, u"start")) {
      RemoveCommentButtons(1, toolbar_);
      if (CComPtr<IDispatch> menu = AllButtonsMenu()) RemoveCommentButtons(3, menu);
    } else if (vlt::iequals(type, u"succeeded") || vlt::iequals(type, u"failed")) {
      RefreshCommentButtons(1, toolbar_);
      if (CComPtr<IDispatch> menu = AllButtonsMenu()) RefreshCommentButtons(3, menu);
    } else if (vlt::iequals(type, u"queryInfo")) {
      std::u16string name = Str(Attribute(event, u"name", Text(u"")));
      CComVariant answer;
      if (vlt::iequals(name, u"articleTitle")) {
        CComPtr<IDispatch> document = BrowserDocument();
        answer = Text(document ? Str(vltbase::GetPropertyByName(document, u"title")) : std::u16string());
      } else if (vlt::iequals(name, u"needRedirectURL")) {
        answer = CComVariant(false);
      } else if (vlt::iequals(name, u"allowReaderOnline")) {
        answer = CComVariant(true);
      } else if (vlt::iequals(name, u"window")) {
        CComPtr<IDispatch> document = BrowserDocument();
        answer = CComVariant(document ? Prop(document, u"parentWindow").p : nullptr);
      } else if (vlt::iequals(name, u"document")) {
        answer = CComVariant(BrowserDocument().p);
      } else {
        return;  // a question this toolbar does not answer
      }
      atl::check(vltbase::PutScriptProperty(event, u"returnValue", answer));
    }
  }

  // The Buttons menu once it was first shown: its comment entry follows the check as it ends,
  // also while the menu is open.
  CComPtr<IDispatch> AllButtonsMenu() {
    CComPtr<IDispatch> all = Button(toolbar_, u"allButtons");
    return Prop(all, u"PopupToolbar");
  }

  bool ShowCommentButtonsOption() {
    CComVariant v;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, Need(Prop(ClientContext(), u"Options")), u"Item",
                                             {CComVariant(kShowCommentButtons), vltbase::MissingVariant(), CComVariant(false)}));
    return BoolOf(v);
  }
  // A boolean option or property; a value that is no boolean ends the operation with its error.
  static bool BoolOf(const VARIANT& v) {
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) return false;
    CComVariant b;
    atl::check(VariantChangeType(&b, &v, 0, VT_BOOL));
    return b.boolVal != VARIANT_FALSE;
  }

  void RemoveCommentButtons(LONG mode, IDispatch* tb) {
    if (!tb) atl::check(E_POINTER);
    for (const char16_t* name : {u"trackComments", u"postComment", u"followComments", u"requestForm", u"advancedcomments_checkAgain",
                                 u"advancedCommentsSeparator1", u"advancedcomments_showcommentbuttonsontoolbar", u"configForm",
                                 u"advancedCommentsSeparator2"})
      if (CComPtr<IDispatch> b = Button(tb, name)) Call(b, u"Delete");
    if (mode == 1 || mode == 3)
      if (CComPtr<IDispatch> b = Button(tb, u"advancedComments")) {
        Put(b, u"ImageUrl", CComVariant(kImgComments));
        Put(b, u"Enabled", CComVariant(false));  // a new check: nothing decided to offer yet
      }
  }

  void AddCommentButtons(LONG mode, IDispatch* tb) {
    if (!tb) atl::check(E_POINTER);
    CComPtr<IDispatch> anchor = Button(tb, u"advancedComments");
    LONG position = anchor ? vltbase::VariantToLong(Get(anchor, u"Index"), -1) : -1;
    bool shown = mode == 2 || mode == 4;
    if (mode == 1)
      shown = anchor && vltbase::VariantToLong(Get(toolbar_, u"ButtonMode"), 0) != 1 && ShowCommentButtonsOption();
    IDispatch* comments = Comments();
    bool succeeded = BoolOf(Get(comments, u"ConfigSucceeded")), failed = BoolOf(Get(comments, u"ConfigFailed"));
    std::u16string form = GetText(comments, u"ConfigFormId");
    bool readerOnline = BoolOf(Get(comments, u"ConfigReaderOnline"));
    bool shortTexts = mode == 1 || mode == 3;
    bool added = false;
    auto add = [&](const char16_t* name, const char16_t* text, const char16_t* title) {
      CComVariant xml = mode == 1 ? CComVariant(u"<button showText=\"true\" />") : vltbase::MissingVariant();
      CComPtr<IDispatch> b = Obj(Call(tb, u"NewButton", {cookie_, xml, CComVariant(++position)}));
      if (!b) atl::check(E_POINTER);
      Put(b, u"Name", CComVariant(name));
      Put(b, u"Text", CComVariant(LanguageText(text).c_str()));
      Put(b, u"Title", CComVariant(LanguageText(title).c_str()));
      added = true;
      return b;
    };
    auto separator = [&](const char16_t* name) {
      CComPtr<IDispatch> b = Obj(Call(tb, u"NewSeparator", {cookie_, CComVariant(++position)}));
      if (b) Put(b, u"Name", CComVariant(name));
    };
    auto icon = [&](const char16_t* image) {
      if (shortTexts && anchor) Put(anchor, u"ImageUrl", CComVariant(image));
    };
    // The popup's own menu holds an entry only for a decided check (a page not on the web, a check
    // under way or a form of the reader alone offer none): without one the popup is disabled
    // rather than draw an arrow to a menu that never opens.
    if (shortTexts && anchor)
      Put(anchor, u"Enabled", CComVariant(succeeded ? form.empty() || !readerOnline : failed));
    if (succeeded) {
      if (form.empty()) {
        if (shown) add(u"requestForm", u"bar/request", u"bar/requestFormTitle");
        icon(kImgCommentsNoForm);
      } else {
        if (shown && !readerOnline) {
          add(u"trackComments", shortTexts ? u"bar/track" : u"bar/trackComments", u"bar/trackCommentsDesp");
          add(u"postComment", shortTexts ? u"bar/post" : u"bar/postComment", u"bar/postCommentDesp");
          add(u"followComments", shortTexts ? u"bar/follow" : u"bar/followComments", u"bar/followCommentsDesp");
        }
        icon(kImgCommentsForm);
      }
    } else if (failed) {
      if (shown) add(u"advancedcomments_checkAgain", u"bar/checkagain", u"bar/checkagain");
      icon(kImgComments);
    }
    if (!added || shortTexts) return;
    separator(u"advancedCommentsSeparator1");
    if (mode == 2 && vltbase::VariantToLong(Get(toolbar_, u"ButtonMode"), 0) == 0) {
      CComPtr<IDispatch> b = add(u"advancedcomments_showcommentbuttonsontoolbar", u"bar/showcommentbuttonsontoolbar",
                                 u"bar/showcommentbuttonsontoolbar");
      Put(b, u"Checked", CComVariant(ShowCommentButtonsOption()));
    }
    add(u"configForm", u"bar/configForm", u"bar/configForm");
    separator(u"advancedCommentsSeparator2");
  }

  void RefreshCommentButtons(LONG mode, IDispatch* tb) {
    RemoveCommentButtons(mode, tb);
    AddCommentButtons(mode, tb);
  }

  // The menu of an advancedComments popup: the long texts, and the show-on-toolbar choice only for
  // the one on the main toolbar.
  void FillCommentMenu(IDispatch* menu, IDispatch* popup) {
    CComPtr<IDispatch> owner = Prop(popup, u"Toolbar");
    LONG mode = owner && GetText(owner, u"Name").empty() ? 2 : 4;
    RefreshCommentButtons(mode, menu);
  }

  void FillCommentSamplesMenu(IDispatch* menu) {
    CComPtr<IDispatch> language = Need(Obj(Call(Need(Prop(ClientContext(), u"RemoteObject")), u"Create",
                                                {CComVariant(u"VeltraneSystem.Language")})));
    if (vlt::iequals(GetText(language, u"current"), u"zh-cn")) return;
    for (const char16_t* name : {u"advancedComments_samples_youdao", u"advancedComments_samples_xianguo"})
      if (CComPtr<IDispatch> b = Button(menu, name)) Call(b, u"Delete");
  }

  // The comment commands; false when the name is none of them.
  bool CommentCommand(const std::u16string& name, IDispatch* button) {
    if (name == u"trackComments") {
      std::u16string url = Str(Call(Comments(), u"GetCommentsParamsTrackURL"));
      if (!url.empty()) OpenInTab(url.c_str());
    } else if (name == u"postComment") {
      Call(Comments(), u"PostComment");
    } else if (name == u"followComments") {
      Call(Comments(), u"FollowComments");
    } else if (name == u"requestForm") {
      Call(Comments(), u"RequestForm");
    } else if (name == u"configForm") {
      Call(Comments(), u"ConfigForm");
    } else if (name == u"advancedcomments_checkAgain") {
      Comments();
      StartAdvancedComments(true);
    } else if (name == u"advancedcomments_showcommentbuttonsontoolbar") {
      bool checked = BoolOf(Get(button, u"Checked"));
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, Need(Prop(ClientContext(), u"Options")), u"Item",
                                               {CComVariant(kShowCommentButtons), vltbase::MissingVariant(), vltbase::MissingVariant(),
                                                CComVariant(!checked)}));
      RefreshCommentButtons(1, toolbar_);
    } else {
      return false;
    }
    return true;
  }

  // ---- commands

  static CComVariant Handle(LONGLONG value) {
    CComVariant h;
    h.vt = VT_I8;
    h.llVal = value;
    return h;
  }
  // A modal dialog owned by the toolbar's window; its answer.
  CComVariant ShowDialog(const std::u16string& url, const VARIANT& options, const VARIANT& input = vltbase::MissingVariant()) {
    return Call(Package(u"Tools"), u"ShowHTMLDialog", {CComVariant(url.c_str()), input, options, OwnerWindow()});
  }
  void GuardedDialog(const std::u16string& url, const VARIANT& options = vltbase::MissingVariant()) {
    if (vltbase::VariantToBool(Call(Package(u"Tools"), u"Login", {CComVariant(false)}), false)) ShowDialog(url, options);
  }

  bool HandleCommand(IDispatch* button) {
    CComPtr<IDispatch> remote = Need(Prop(ClientContext(), u"RemoteObject"));
    if (!button) atl::check(E_POINTER);
    std::u16string name = GetText(button, u"Name");
    auto value = [&] { return Get(button, u"Value"); };
    if (name == u"tracebar") {
      Call(Need(CComPtr<IDispatch>(browser_)), u"ShowBrowserBar", {CComVariant(kTraceBar), CComVariant(true)});
      return false;
    }
    if (name == u"tipOfDay") {
      CComPtr<IDispatch> tip = Need(Obj(Call(remote, u"Create", {CComVariant(u"VeltraneSystem.TipOfDay")})));
      Call(tip, u"showTip", {CComVariant(package_.p)});
      return false;
    }
    if (name == u"buttonMode_item") {
      Put(toolbar_, u"ButtonMode", vltbase::VariantToLong(value(), 0));
      return false;
    }
    if (name == u"language_item" || name == u"theme_item") {
      ChangeLanguageOrTheme(remote, name == u"language_item", Str(Get(button, u"value")));
      return false;
    }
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
    if (name == u"feed" || name == u"_feedItem") {
      OnFeedCommand(Str(value()));
      return false;
    }
    if (name == u"sidebarStart" || name == u"sidebarSettingsLoad" || name == u"sidebarSettingsSave") {
      SidebarCommand(name);
      return false;
    }
    if (name == u"helpmailsupport") {
      CComVariant hwnd;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &hwnd, Package(u"page"), u"HWND", {});
      Call(Package(u"VLTTools"), u"MAPISendMail", {Handle(vltbase::VariantToLongLong(hwnd, 0)), vltbase::MissingVariant(),
                                                   vltbase::MissingVariant(), value(), vltbase::MissingVariant()});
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
    if (CommentCommand(name, button)) return false;
    if (name == u"options") {
      OpenOptions();
      return false;
    }
    if (HasPrefix(name, u"plugin:")) {
      ShowPluginBand(button);
      return false;
    }
    if (HasPrefix(name, u"pluginrecent:") || name == u"recent") {
      ShowPopupWindowFor(u"log", button, true);
      return false;
    }
    if (HasPrefix(name, u"pluginflag:") || name == u"flag") {
      ShowPopupWindowFor(u"flag", button, true);
      return false;
    }
    if (name == u"search") {
      ShowPopupWindowFor(u"search", button, false);
      return false;
    }
    // The button has no arrow: its click opens what its drop-down would.
    if (name == u"today") {
      ShowPopupWindowFor(u"today", button, false, false);
      return false;
    }
    if (HasPrefix(name, u"pluginoption:")) {
      OpenPluginOptions(button);
      return true;
    }
    std::u16string type = Str(Call(button, u"GetAttribute", {CComVariant(u"_type"), CComVariant(u"")}));
    if (type == u"plugin-go") {
      atl::check(context_->ShowBand(value()));
      return false;
    }
    if (type == u"plugin-new") {
      CComVariant dialog = Call(button, u"GetAttribute", {CComVariant(u"useDialog"), CComVariant(false)});
      if (!vltbase::VariantToBool(dialog, false)) return true;
      CComVariant features = Call(button, u"GetAttribute", {CComVariant(u"dialogFeatures"), CComVariant(u"")});
      GuardedDialog(GetText(button, u"NavigateUrl"), features);
      return false;
    }
    if (CComPtr<IDispatch> profile = Obj(Call(button, u"getProfileNode")))
      if (Str(Attribute(profile, u"_type", Text(u""))) == u"plugin-go") {
        atl::check(context_->ShowBand(Attribute(profile, u"guid", Text(u""))));
        return false;
      }
    return true;
  }

  // The language or theme chosen in its menu, asked first; the page shown is shown again when
  // the person says so.
  void ChangeLanguageOrTheme(IDispatch* remote, bool language, const std::u16string& chosen) {
    CComPtr<IDispatch> store =
        Need(Obj(Call(remote, u"Create", {CComVariant(language ? u"VeltraneSystem.Language" : u"VeltraneSystem.Theme")})));
    if (GetText(store, u"current") == chosen) return;
    const char16_t* confirmKey = u"verifyTheme/confirmText";
    if (language) {
      CComVariant verified = ShowDialog(u"vlt://{system}/verifyLanguage.htm", vltbase::MissingVariant(), CComVariant(chosen.c_str()));
      if (!vltbase::VariantToBool(verified, false)) return;
      confirmKey = u"verifyLanguage.htm/confirmText";
    }
    // A language is set once the person confirmed it, as the start menu does: its dialog only asks.
    Put(store, u"current", CComVariant(chosen.c_str()));
    if (!language) {
      CLSID clsid;
      atl::check(CLSIDFromProgID(u"VeltraneSystem.Theme", &clsid));
      CComPtr<IDispatch> local;
      atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&local)));
      Call(local, u"ConfirmChanged");
    }
    CComVariant answer = Call(Package(u"page"), u"MsgBox",
                              {CComVariant(LanguageText(confirmKey, kSystemGuid).c_str()), CComVariant(LONG(4))});
    if (vltbase::VariantToLong(answer, 0) == 6) Call(Need(CComPtr<IDispatch>(browser_)), u"Refresh");
  }

  // The page plug-in keeps the sidebar on a thread of its own; without its service the commands
  // say so.
  void SidebarCommand(const std::u16string& name) {
    CComVariant plugin;
    CComPtr<IDispatch> service;
    if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &plugin, ClientContext(), u"Plugin",
                                                {CComVariant(kSidebarThread)})))
      service = Obj(plugin);
    if (!service) atl::check(atl::SetErrorInfoText(E_NOTIMPL, u"The sidebar is not available: the page plug-in offers no sidebar service."));
    if (name == u"sidebarStart") {
      Call(service, u"InitSidebar");
      return;
    }
    if (!vltbase::VariantToBool(Call(Package(u"Tools"), u"Login", {CComVariant(false)}), false)) return;
    bool load = name == u"sidebarSettingsLoad";
    CComVariant done = ShowDialog(load ? u"vlt://{page}/sidebar/settingsload.htm" : u"vlt://{page}/sidebar/settingssave.htm",
                                  vltbase::MissingVariant());
    if (load && vltbase::VariantToBool(done, false)) Call(service, u"InitSidebar");  // again, with the settings loaded
  }

  // One options window: a tab that shows it already comes to the front, its page as it was.
  void OpenOptions() {
    if (vltbase::ShowMainProgramTab([](const std::u16string& at) { return vltbase::IsPageAddress(at, kOptionsPage); })) return;
    CComPtr<IDispatch> system = Need(Prop(ClientContext(), u"System"));
    CComPtr<IDispatch> document = BrowserDocument();
    std::u16string url = document ? Str(vltbase::GetPropertyByName(document, u"URL")) : std::u16string();
    Call(system, u"SetSessionValue", {CComVariant(u"{2D9B4F0A-9ADD-4326-BF63-2DD8F51EA384}"), CComVariant(url.c_str())});
    Call(system, u"SetSessionValue", {CComVariant(u"{8F96ABBF-E9D3-49AA-98AE-172DFDF4AAD5}"), CComVariant(u"")});
    OpenInTab(kOptionsPage.data());
  }

  // Opens url in a new tab beside the browser the toolbar serves now: the package's page is the
  // one shown when the toolbar started, whose tab may have closed since.
  void OpenInTab(const char16_t* url) {
    CComVariant missing = vltbase::MissingVariant();
    Call(Package(u"Tools"), u"OpenUrl",
         {CComVariant(url), CComVariant(true), CComVariant(true), missing, missing, CComVariant(browser_.p)});
  }

  bool HandleDropDown(IDispatch* button) {
    if (!button) atl::check(E_POINTER);
    std::u16string name = GetText(button, u"Name");
    if (name == u"recent") ShowPopupWindowFor(u"log", button, true);
    else if (name == u"flag") ShowPopupWindowFor(u"flag", button, true);
    else if (name == u"search") ShowPopupWindowFor(u"search", button, false);
    else if (name == u"today") ShowPopupWindowFor(u"today", button, false, false);
    else return true;
    return false;
  }

  // ---- plug-in menus and popup windows

  // The button on the main toolbar whose menu holds this one.
  CComPtr<IDispatch> TopButton(IDispatch* button) {
    CComPtr<IDispatch> b(button);
    for (;;) {
      CComPtr<IDispatch> tb = Prop(b, u"Toolbar");
      CComPtr<IDispatch> parent = tb ? Prop(tb, u"ParentButtonPopup") : nullptr;
      if (!parent) return b;
      b = parent;
    }
  }

  // A popup window of the system plug-in under the button: an item group (group true), search or
  // today. Search and the groups open under the main toolbar's button of a menu entry.
  void ShowPopupWindowFor(const char16_t* name, IDispatch* button, bool group, bool fromTop = true) {
    CComPtr<IDispatch> sys = Package(u"Sys");
    CComPtr<IDispatch> params = Need(Prop(sys, u"EventParamEntity"));
    auto put = [&](IDispatch* e, const char16_t* f, const CComVariant& v) {
      vltbase::InvokeMemberByName(e, u"Item", {CComVariant(f), vltbase::MissingVariant(), v}, vltbase::kInvokePut);
    };
    // Both entities come with their one record: one more would reach the popup empty, since the
    // copy it gets stands on the first record.
    CComPtr<IDispatch> at = fromTop ? TopButton(button) : CComPtr<IDispatch>(button);
    CComPtr<IDispatch> rect = Obj(Call(at, u"GetRectPopup"));
    CComPtr<IDispatch> position = Need(Prop(sys, u"Entity"));
    for (const char16_t* f : {u"left", u"bottom"}) put(position, f, Attribute(rect, f, CComVariant(LONG(0))));
    put(params, u"positionMode", CComVariant(u"TopLeft"));
    put(params, u"position", CComVariant(position.p));
    put(params, u"showMode", CComVariant(LONG(2)));
    CComPtr<IDispatch> owner = Prop(at, u"Toolbar");
    CComVariant hwnd = owner ? Get(owner, u"HWND") : CComVariant(LONGLONG(0));
    put(params, u"hwnd", hwnd);
    CLSID objectEx;
    atl::check(CLSIDFromProgID(u"VeltraneCore.ObjectEx", &objectEx));
    CComPtr<IDispatch> context;
    atl::check(CoCreateInstance(objectEx, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&context)));
    Call(context, u"_setAttribute", {CComVariant(u"page"), CComVariant(Package(u"page").p)});
    Call(context, u"_setAttribute", {CComVariant(u"webBrowser"), CComVariant(browser_.p)});
    put(params, u"externalContext", CComVariant(context.p));
    if (group) {
      put(params, u"groupType", CComVariant(name));
      auto attr = [&](const char16_t* a) { return Call(button, u"GetAttribute", {CComVariant(a), CComVariant(u"")}); };
      put(params, u"pluginGuid", attr(u"_pluginGuid"));
      put(params, u"entityIndex", attr(u"_entityIndex"));
      put(params, u"logType", attr(u"_logType"));
    }
    Call(Package(u"VLTTools"), u"ShowPopupWindow", {CComVariant(name), CComVariant(params.p)});
  }

  std::u16string FirstPluginMenuGuid(const std::u16string& guid) {
    CComPtr<IDispatch> records = Obj(Call(Package(u"VLTTools"), u"GetPluginMenuItems", {CComVariant(guid.c_str())}));
    if (!records) return {};
    Call(records, u"MoveFirst");
    while (!vltbase::VariantToBool(vltbase::GetPropertyByName(records, u"End"), true)) {
      if (BoolOf(Attribute(records, u"visible", CComVariant(true)))) return Str(Attribute(records, u"guid", Text(u"")));
      Call(records, u"MoveNext");
    }
    return {};
  }

  void ShowPluginBand(IDispatch* button) {
    std::u16string guid = Str(Call(button, u"GetAttribute", {CComVariant(u"_pluginGuid"), CComVariant(u"")}));
    atl::check(context_->ShowBand(CComVariant(FirstPluginMenuGuid(guid).c_str())));
  }

  void OpenPluginOptions(IDispatch* button) {
    CComVariant url = Call(Package(u"Tools"), u"ConfirmFullUrlAndAppendQueryStringValue",
                           {CComVariant(u"vlt://{general}/options.htm"), CComVariant(u""), CComVariant(u"guid"), Get(button, u"Value")});
    Call(Package(u"Tools"), u"OpenUrl",
         {url, CComVariant(true), vltbase::MissingVariant(), CComVariant(u"_options"), vltbase::MissingVariant(), CComVariant(browser_.p)});
  }

  const std::u16string& CachedLabel(std::optional<std::u16string>& label, const char16_t* key) {
    if (!label) label = LanguageText(key);
    return *label;
  }

  // A button of a plug-in's menu record: its text, title and image; a prefixed one (in the
  // combined menu) reads "<prefix> <text>" and shows the menu's own image.
  CComPtr<IDispatch> AddPluginButton(IDispatch* menu, IDispatch* records, const char16_t* type, const char16_t* prefix,
                                     const char16_t* prefixedImage) {
    CComPtr<IDispatch> b = Need(Obj(Call(menu, u"NewButton", {cookie_})));
    Call(b, u"SetAttribute", {CComVariant(u"_type"), CComVariant(type)});
    std::u16string text = Str(Attribute(records, u"text", Text(u"")));
    if (prefix) text = prefix + (u" " + text);
    Put(b, u"Text", CComVariant(text.c_str()));
    if (!prefix) {
      Put(b, u"Title", Attribute(records, u"title", Text(u"")));
      Put(b, u"ImageUrl", Attribute(records, u"imageUrl", Text(u"")));
    } else {
      Put(b, u"ImageUrl", CComVariant(prefixedImage));
    }
    return b;
  }

  void AddGoItems(IDispatch* menu, IDispatch* records, bool prefixed) {
    if (!records) return;
    while (!vltbase::VariantToBool(vltbase::GetPropertyByName(records, u"End"), true)) {
      if (BoolOf(Attribute(records, u"visible", CComVariant(true)))) {
        const char16_t* prefix = prefixed ? CachedLabel(labelOrganize_, u"pageFrame/menu/organize").c_str() : nullptr;
        CComPtr<IDispatch> b = AddPluginButton(menu, records, u"plugin-go", prefix, u"vlt://images/organizesmall.ico");
        Put(b, u"Value", Attribute(records, u"guid", Text(u"")));
      }
      Call(records, u"MoveNext");
    }
  }

  void AddNewItems(IDispatch* menu, IDispatch* records, bool prefixed) {
    if (!records) return;
    while (!vltbase::VariantToBool(vltbase::GetPropertyByName(records, u"End"), true)) {
      const char16_t* prefix = prefixed ? CachedLabel(labelNew_, u"pageFrame/menu/new").c_str() : nullptr;
      CComPtr<IDispatch> b = AddPluginButton(menu, records, u"plugin-new", prefix, u"vlt://images/itemnew.ico");
      Put(b, u"NavigateUrl", Attribute(records, u"navigateUrl", Text(u"")));
      Put(b, u"TabNew", CComVariant(BoolOf(Attribute(records, u"tabNew", CComVariant(false)))));
      Put(b, u"TabNewActive", CComVariant(BoolOf(Attribute(records, u"tabNewActive", CComVariant(false)))));
      Put(b, u"TabName", Attribute(records, u"tabName", Text(u"")));
      Put(b, u"Target", Attribute(records, u"target", Text(u"")));
      Call(b, u"SetAttribute", {CComVariant(u"useDialog"), Attribute(records, u"useDialog", CComVariant(false))});
      Call(b, u"SetAttribute", {CComVariant(u"dialogFeatures"), Attribute(records, u"dialogFeatures", Text(u""))});
      Call(records, u"MoveNext");
    }
  }

  void AddSeparatorIfNeeded(IDispatch* tb) {
    LONG length = vltbase::VariantToLong(Call(tb, u"Length", {cookie_}), 0);
    if (length <= 0) return;
    CComPtr<IDispatch> last = Button(tb, CComVariant(LONG(length - 1)));
    if (last && vlt::iequals(GetText(last, u"Type"), u"separator")) return;
    Call(tb, u"NewSeparator", {cookie_});
  }

  // A plug-in's menu, filled at its first opening: its new-item and menu entries, the language
  // file's buttons for it, and the bookmark and page plug-ins' fixes.
  void BuildPluginMenu(IDispatch* menu, IDispatch* button) {
    if (vltbase::VariantToLong(Call(menu, u"Length", {cookie_}), 0) > 0) return;
    std::u16string guid = Str(Call(button, u"GetAttribute", {CComVariant(u"_pluginGuid"), CComVariant(u"")}));
    CComPtr<IDispatch> tools = Package(u"VLTTools");
    CComVariant g(guid.c_str());
    Call(tools, u"GetPluginXMLNode", {g});
    CComPtr<IDispatch> newItems = Obj(Call(tools, u"GetPluginNewItems", {g}));
    CComPtr<IDispatch> menuItems = Obj(Call(tools, u"GetPluginMenuItems", {g}));
    AddNewItems(menu, newItems, true);
    AddGoItems(menu, menuItems, true);
    AddSeparatorIfNeeded(menu);
    CComPtr<IDispatch> language = Package(u"Language");
    std::u16string extra = PluginLanguageButtons(guid);
    if (!extra.empty()) {
      CComVariant xml = Call(Package(u"Tools"), u"TranslateString", {CComVariant(language.p), CComVariant(extra.c_str())});
      Call(menu, u"NewButtons", {cookie_, xml});
    }
    if (vlt::iequals(guid, kBookmarkPlugin)) {
      if (CComPtr<IDispatch> first = Button(menu, CComVariant(LONG(0))))
        if (Str(Call(first, u"GetAttribute", {CComVariant(u"_type"), CComVariant(u"")})) == u"plugin-new") Call(first, u"Delete");
      if (CComPtr<IDispatch> add = Button(menu, u"addBookmark")) {
        CComPtr<IDispatch> top = Need(Obj(Call(menu, u"NewButton", {cookie_, vltbase::MissingVariant(), CComVariant(LONG(0))})));
        for (const char16_t* f : {u"Name", u"Text", u"ImageUrl"}) Put(top, f, Get(add, f));
        LONG index = vltbase::VariantToLong(Get(add, u"Index"), 0);
        if (CComPtr<IDispatch> next = Button(menu, CComVariant(LONG(index + 1)))) Call(next, u"Delete");
        Call(add, u"Delete");
      }
    }
    // The page plug-in's sidebar entry stays: here the sidebar is the page plug-in's own.
    Call(menu, u"NoTailerSeparator");
  }

  void FillItemMenu(IDispatch* menu, const char16_t* member, bool go) {
    if (vltbase::VariantToLong(Call(menu, u"Length", {cookie_}), 0) > 0) return;
    CComPtr<IDispatch> records = Obj(Call(Package(u"VLTTools"), member));
    if (go) AddGoItems(menu, records, false);
    else AddNewItems(menu, records, false);
  }

  void FillChoiceMenu(IDispatch* menu, bool language) {
    Call(menu, u"DeleteAllButtons", {cookie_});
    CComPtr<IDispatch> records = Obj(Call(Package(u"VLTTools"), language ? u"GetLanguageItems" : u"GetThemeItems"));
    if (!records) return;
    while (!vltbase::VariantToBool(vltbase::GetPropertyByName(records, u"End"), true)) {
      CComPtr<IDispatch> b = Need(Obj(Call(menu, u"NewButton", {cookie_})));
      Put(b, u"Name", CComVariant(language ? u"language_item" : u"theme_item"));
      CComVariant title = Attribute(records, u"title", Text(u""));
      if (!language) title = Call(Package(u"Tools"), u"TranslateString", {CComVariant(Package(u"Language").p), title});
      Put(b, u"Text", title);
      Put(b, u"Value", Attribute(records, u"name", Text(u"")));
      Put(b, u"GroupName", CComVariant(language ? u"languages" : u"themes"));
      Put(b, u"Checked", CComVariant(BoolOf(Attribute(records, u"current", CComVariant(false)))));
      Call(records, u"MoveNext");
    }
  }

  void HandlePopupPreshow(IDispatch* menu, IDispatch* button) {
    if (!button || !menu) atl::check(E_POINTER);
    std::u16string name = GetText(button, u"Name");
    if (name == u"go") {
      FillItemMenu(menu, u"GetMenuItems", true);
    } else if (name == u"new") {
      FillItemMenu(menu, u"GetNewItems", false);
    } else if (name == u"language" || name == u"theme") {
      FillChoiceMenu(menu, name == u"language");
    } else if (HasPrefix(name, u"plugin:")) {
      BuildPluginMenu(menu, button);
    } else if (name == u"buttonMode") {
      LONG mode = vltbase::VariantToLong(Get(menu, u"ButtonMode"), 0);
      if (CComPtr<IDispatch> item = Button(menu, CComVariant(mode))) Put(item, u"Checked", CComVariant(true));
    } else if (name == u"allButtons") {
      CComVariant done = Call(menu, u"GetAttribute", {CComVariant(u"__createPluginButtons"), CComVariant(false)});
      if (!vltbase::VariantToBool(done, false)) {
        Call(menu, u"SetAttribute", {CComVariant(u"__createPluginButtons"), CComVariant(true)});
        AddPluginButtons(menu, true);
        RefreshFeedButton(menu);
      }
      // The comment entry follows the page shown now, at every opening; without the feed
      // plug-in's comments it has nothing to offer.
      if (comments_) RefreshCommentButtons(3, menu);
      else if (CComPtr<IDispatch> b = Button(menu, u"advancedComments")) Put(b, u"Enabled", CComVariant(false));
    } else if (name == u"feed") {
      DiscoverFeeds(BrowserDocument(), true, menu);
    } else if (name == u"advancedComments") {
      FillCommentMenu(menu, button);
    } else if (name == u"advancedComments_samples") {
      FillCommentSamplesMenu(menu);
    }
  }

  CComVariant cookie_;
  std::optional<std::u16string> labelNew_, labelOrganize_;
  CComPtr<IDispatch> comments_;  // the feed plug-in's advanced comments; none when it could not start
  CComPtr<IToolbarContext> context_;
  CComPtr<IDispatch> browser_;
  CComPtr<IDispatch> toolbar_;
  CComPtr<IDispatch> pageHelper_, package_;
  CComPtr<IWebBrowserEventHandler> events_;
  LONG feedTimer_ = 0, unreadCookie_ = 0;
  vlt::system::DataFileEvents dataEvents_;
};

}  // namespace
}  // namespace vlt::system

VLT_OBJECT_ENTRY_AUTO(SystemToolbar, vlt::system::CToolbar)
