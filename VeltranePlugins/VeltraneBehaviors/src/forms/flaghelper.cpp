// The flag machinery: the two script functions of flag icons, the flag menu in a popup toolbar,
// the flag catalogue read once from the data side and dropped when the flag manager says the
// flags changed. Its functions and delegates reach the helper through an OwnerRelay.
#include "behaviors/flaghelper.h"

#include "behaviors/owner_relay.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

namespace {
constexpr char16_t kFlagChanged[] = u"flagChangedEvent";
constexpr char16_t kClick[] = u"flag_click";
constexpr char16_t kContextMenu[] = u"flag_contextmenu";
constexpr char16_t kToolbarContext[] = u"toolbar";

bool IsNullish(const VARIANT& v) { return vltbase::IsVariantEmpty(v); }
}  // namespace

using FlagRelay = OwnerRelay<CFlagHelper>;

HRESULT CFlagHelper::FlagCallback(VARIANT a1, VARIANT a2, VARIANT, VARIANT context, IUnknown* instance, VARIANT* result) {
  return atl::guard([&]() -> HRESULT {
    CFlagHelper* owner = FlagRelay::Of(instance);
    if (!owner) return S_OK;
    CComPtr<IUnknown> keep = static_cast<IUnknown*>(owner);
    std::u16string ctx = Text(context);
    if (ctx == kToolbarContext) {
      owner->OnToolbarEvent(QueryDispatchIn(a1));
      return S_OK;
    }
    return owner->OnFlagDelegate(a1, a2, ctx, result);
  });
}

CFlagHelper::CFlagHelper() = default;

CFlagHelper::~CFlagHelper() { FlagRelay::Cut(relay_); }

void CFlagHelper::AttachEvents(IDispatch* package) {
  if (package_) return;
  Package pkg(package);
  relay_ = FlagRelay::Make(this);
  package_ = package;
  clickFuncId_ = pkg.AppendFunction(Delegate(CComVariant(kClick)));
  contextMenuFuncId_ = pkg.AppendFunction(Delegate(CComVariant(kContextMenu)));
}

CComPtr<IDispatch> CFlagHelper::Delegate(const VARIANT& context) const {
  return Package(package_).DelegateN(3, relay_, reinterpret_cast<void*>(&FlagCallback), context);
}

void CFlagHelper::DetachEvents() {
  if (!package_) return;
  // Each step runs even when an earlier one failed: a page going away must not keep our functions.
  try { SubscribeFlagEvents(false); } catch (const atl::com_error&) {}
  ClearFlagCache();
  try { AttachToolbarEvents(false); } catch (const atl::com_error&) {}
  if (popupControl_) {
    Call(popupControl_, u"RemoveNode", {CComVariant(true)});
    popupControl_.Release();
  }
  popupToolbar_.Release();
  menuTarget_.Release();
  FlagRelay::Cut(relay_);
  package_.Release();
}

bool CFlagHelper::FlagChangesRefused() const { return PackageRestricted(package_); }

CComPtr<IDispatch> CFlagHelper::Client() const {
  CComPtr<IDispatch> client = QueryDispatchIn(Prop(package_, u"ClientContext"));
  if (!client) throw atl::com_error(E_FAIL, u"the page has no client context");
  return client;
}

std::u16string CFlagHelper::LanguageText(const char16_t* key) const {
  CComPtr<IDispatch> lang = Package(package_).Member(u"Language");
  return Text(Call(lang, u"getValue", {CComVariant(key)}));
}

HRESULT CFlagHelper::OnFlagDelegate(const VARIANT& first, const VARIANT& second, const std::u16string& context,
                                    VARIANT* result) {
  if (context == kFlagChanged) {
    OnFlagInfoChanged(QueryDispatchIn(first));
    return S_OK;
  }
  std::u16string what = IsNullish(second) ? std::u16string() : Text(second);
  if (what == u"icon") {
    CComVariant url = Var(GetFlagIconUrl(vltbase::VariantToLong(first, 0)));
    if (result) url.Detach(result);
    return S_OK;
  }
  if (what == u"over") {
    ShowFlagTooltip(QueryDispatchIn(first));
    return S_OK;
  }
  Package pkg(package_);
  if (CComPtr<IDispatch> event = QueryDispatchIn(Prop(pkg.Window(), u"event"))) {
    Put(event, u"returnValue", CComVariant(false));
    Put(event, u"cancelBubble", CComVariant(true));
  }
  // No flag change starts on a restricted page.
  if (FlagChangesRefused()) return S_OK;
  if (context == kClick) OnFlagClick(first, second);
  else if (context == kContextMenu) OnFlagContextMenu(first, second);
  return S_OK;
}

void CFlagHelper::ShowFlagTooltip(IDispatch* element) {
  if (!element) return;
  std::u16string text = GetFlagDesp(element);
  if (text.empty()) text = GetFlagTitleText(GetFlag(element));
  if (text.empty()) {
    if (tooltipFallback_.empty()) tooltipFallback_ = LanguageText(u"listView/flagText/despPrompt2");
    text = tooltipFallback_;
  }
  Package(package_).SetAttr(element, u"title", Var(text));
}

void CFlagHelper::ShowFlagMenu(IDispatch* target) {
  Package pkg(package_);
  menuTarget_ = target;
  if (!popupControl_) {
    CComPtr<IDispatch> lang = pkg.Member(u"Language");
    CComVariant layout = Call(lang, u"getValue", {CComVariant(u"listView/flagToolbar"), MissingVariant(), MissingVariant(),
                                                  CComVariant(true)});
    CComPtr<IDispatch> tools = pkg.Tools();
    CComVariant text = Call(tools, u"TranslateString", {Var(lang), layout, MissingVariant(), CComVariant(true)});
    CComPtr<IDispatch> node = QueryDispatchIn(Call(tools, u"NodeFromXML", {text, Var(pkg.Window())}));
    if (!node) throw atl::com_error(E_FAIL, u"the flag menu layout does not parse");
    Call(node, u"setAttribute", {CComVariant(u"forPopupMenu"), CComVariant(u"true")});
    CComPtr<IDispatch> popup = QueryDispatchIn(Call(pkg.Root(), u"CreatePopup"));
    if (!popup) throw atl::com_error(E_FAIL, u"the page made no popup");
    Call(popup, u"AddBehavior", {CComVariant(u"##Toolbar"), Var(node)});
    CComPtr<IDispatch> toolbar = QueryDispatchIn(Call(popup, u"GetBehavior", {CComVariant(u"Toolbar")}));
    if (!toolbar) throw atl::com_error(E_FAIL, u"the flag menu has no toolbar");
    popupControl_ = popup;
    popupToolbar_ = toolbar;
    AttachToolbarEvents(true);
  }
  BuildFlagToolbar();
  CComPtr<IDispatch> pos = QueryDispatchIn(Call(pkg.Root(), u"getCursorPos"));
  if (pos) {
    Put(popupControl_, u"x", Prop(pos, u"x"));
    Put(popupControl_, u"y", Prop(pos, u"y"));
  }
  Call(popupControl_, u"show");
}

void CFlagHelper::BuildFlagToolbar() {
  Package pkg(package_);
  if (pkg.AttrBool(popupControl_, u"__popupToolbarInited", false)) return;
  // The flag buttons sit between the first button and "separator1"; the index is read again on
  // every pass, and a layout without the separator keeps only its own buttons.
  for (int guard = 0; guard < 100000; ++guard) {
    CComVariant sep;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &sep, popupToolbar_, u"GetButton",
                                  {CComVariant(u"separator1")});
    CComPtr<IDispatch> s = QueryDispatchIn(sep);
    if (!s || PropLong(s, u"Index", 0) <= 1) break;
    Call(popupToolbar_, u"DeleteButton", {I4(1)});
  }
  LoadFlags();
  if (flagList_) {
    Call(flagList_, u"MoveFirst");
    LONG index = 1;
    while (!vltbase::VariantToBool(Prop(flagList_, u"End"), true)) {
      CComPtr<IDispatch> b = QueryDispatchIn(Call(popupToolbar_, u"NewButton", {MissingVariant(), I4(index)}));
      if (b) {
        Put(b, u"Name", CComVariant(u"f"));
        Put(b, u"ImageUrl", CComVariant(Text(pkg.Attr(flagList_, u"RealFlagIcon", CComVariant(u""))).c_str()));
        Put(b, u"Value", I4(vltbase::VariantToLong(pkg.Attr(flagList_, u"FlagId", I4(0)), 0)));
        Put(b, u"text", CComVariant(Text(pkg.Attr(flagList_, u"FlagTitle", CComVariant(u""))).c_str()));
      }
      ++index;
      Call(flagList_, u"MoveNext");
    }
  }
  pkg.SetAttr(popupControl_, u"__popupToolbarInited", CComVariant(true));
}

void CFlagHelper::AttachToolbarEvents(bool attach) {
  if (attach) {
    toolbarDelegate_ = Delegate(CComVariant(kToolbarContext));
    if (popupControl_) Call(popupControl_, u"AttachEvent", {CComVariant(u"onbuttonclick"), Var(toolbarDelegate_)});
    return;
  }
  if (toolbarDelegate_) {
    CComPtr<IDispatch> d = std::move(toolbarDelegate_);
    toolbarDelegate_.Release();
    if (popupControl_) Call(popupControl_, u"DetachEvent", {CComVariant(u"onbuttonclick"), Var(d)});
  }
  if (!package_) return;
  Package(package_).RemoveFunctions({&clickFuncId_, &contextMenuFuncId_});
}

void CFlagHelper::OnToolbarEvent(IDispatch* event) {
  if (event && Text(Prop(event, u"type")) == u"buttonclick") OnFlagMenuButtonClick(event);
}

void CFlagHelper::OnFlagMenuButtonClick(IDispatch* event) {
  Package pkg(package_);
  CComPtr<IDispatch> button = pkg.AttrObject(event, u"toolbarButton");
  // A button's name and value as the toolbar holds them (a flag button made here has no markup).
  std::u16string name = button ? Text(Prop(button, u"Name")) : std::u16string();
  bool known = name == u"f" || name == u"editDesp" || name == u"setQuickClick";
  // Every item-changing command is refused on a restricted page.
  if (known && FlagChangesRefused()) return;
  if (name == u"f") {
    LONG id = vltbase::VariantToLong(Prop(button, u"Value"), 0);
    if (id != GetFlag(menuTarget_)) SetFlag(id, menuTarget_);
  } else if (name == u"editDesp") {
    std::u16string prompt = LanguageText(u"listView/flagText/despPrompt");
    std::u16string old = GetFlagDesp(menuTarget_);
    CComVariant answer = Call(pkg.Window(), u"prompt", {Var(prompt), Var(old)});
    if (IsNullish(answer)) return;
    std::u16string text = Text(answer);
    if (text != old) SetFlagDesp(text, menuTarget_);
  } else if (name == u"setQuickClick") {
    CComPtr<IDispatch> args = QueryDispatchIn(Prop(pkg.Sys(), u"Entity"));
    if (args) {
      Put(args, u"source", CComVariant(u"data"));
      Put(args, u"showQuickClickDesp", CComVariant(true));
    }
    CComVariant answer = Call(pkg.Window(), u"showModalDialog",
                              {CComVariant(u"vlt://{general}/selectflag.htm"), Var(args),
                               CComVariant(u"dialogWidth:200px;dialogHeight:150px;")});
    CComPtr<IDispatch> chosen = QueryDispatchIn(answer);
    if (!chosen) return;
    LONG id = vltbase::VariantToLong(pkg.Attr(chosen, u"FlagId", I4(-1)), -1);
    quickClickFlag_ = id;
    CComPtr<IDispatch> general = QueryDispatchIn(Prop(Client(), u"General"));
    if (!general) throw atl::com_error(E_FAIL, u"the general plug-in is not reachable");
    Call(general, u"SetQuickClickFlag", {I4(id)});
  } else if (name == u"manageAllFlags") {
    CComPtr<IDispatch> tools = pkg.Tools();
    CComVariant url = Call(tools, u"ConfirmFullUrlAndAppendQueryStringValue",
                           {CComVariant(u"vlt://{general}/options.htm"), CComVariant(u""), CComVariant(u"guid"),
                            CComVariant(u"{11E2B1DB-B595-4d52-8C87-0E4D7A6142A7}")});
    Call(tools, u"OpenUrl", {url, CComVariant(true), CComVariant(true)});
  }
}

std::u16string CFlagHelper::GetFlagIconUrl(LONG flagId) {
  if (flagId == -1) return {};
  if (flagId == 0) return u"vlt://images/flag/0.ico";
  return GetFlagInfo(flagId).icon;
}

std::u16string CFlagHelper::GetFlagTitleText(LONG flagId) {
  if (flagId <= 0) return {};
  return GetFlagInfo(flagId).title;
}

LONG CFlagHelper::GetQuickClickFlag() {
  if (quickClickFlag_ == -1) {
    SubscribeFlagEvents(true);
    CComPtr<IDispatch> reader = QueryDispatchIn(Prop(Client(), u"DataRead"));
    if (!reader) throw atl::com_error(E_FAIL, u"the data side is not reachable");
    quickClickFlag_ = vltbase::VariantToLong(Call(reader, u"GetQuickClickFlag"), -1);
  }
  return quickClickFlag_;
}

void CFlagHelper::LoadFlags() {
  if (!flags_.empty()) return;
  SubscribeFlagEvents(true);
  CComPtr<IDispatch> reader = QueryDispatchIn(Prop(Client(), u"DataRead"));
  if (!reader) throw atl::com_error(E_FAIL, u"the data side is not reachable");
  flagList_ = QueryDispatchIn(Call(reader, u"GetAllFlags"));
  if (!flagList_) return;
  Package pkg(package_);
  Call(flagList_, u"MoveFirst");
  while (!vltbase::VariantToBool(Prop(flagList_, u"End"), true)) {
    AddFlagInfo(vltbase::VariantToLong(pkg.Attr(flagList_, u"FlagId", I4(-1)), -1),
                Text(pkg.Attr(flagList_, u"FlagTitle", CComVariant(u""))),
                Text(pkg.Attr(flagList_, u"RealFlagIcon", CComVariant(u""))));
    Call(flagList_, u"MoveNext");
  }
}

const CFlagHelper::FlagInfo& CFlagHelper::GetFlagInfo(LONG flagId) {
  LoadFlags();
  auto it = flags_.find(flagId);
  if (it != flags_.end()) return it->second;
  CComPtr<IDispatch> reader = QueryDispatchIn(Prop(Client(), u"DataRead"));
  if (!reader) throw atl::com_error(E_FAIL, u"the data side is not reachable");
  std::u16string title = Text(Call(reader, u"GetFlagTitle", {I4(flagId), CComVariant(u"system")}));
  std::u16string icon = Text(Call(reader, u"GetRealFlagIcon", {I4(flagId)}));
  return AddFlagInfo(flagId, title, icon);
}

const CFlagHelper::FlagInfo& CFlagHelper::AddFlagInfo(LONG flagId, const std::u16string& title,
                                                      const std::u16string& icon) {
  FlagInfo& f = flags_[flagId];
  f = {flagId, title, icon};
  return f;
}

void CFlagHelper::SubscribeFlagEvents(bool subscribe) {
  if (subscribe) {
    if (subscriptionCookie_ != 0) return;
    Package pkg(package_);
    CComPtr<IDispatch> d = Delegate(CComVariant(kFlagChanged));
    CComPtr<IDispatch> params = QueryDispatchIn(Prop(pkg.Sys(), u"EventParamList"));
    if (!params) throw atl::com_error(E_FAIL, u"no event parameter list");
    Call(params, u"AddTail", {Var(d)});
    CComPtr<IDispatch> bus = QueryDispatchIn(Prop(Client(), u"Event"));
    if (!bus) throw atl::com_error(E_FAIL, u"the event service is not reachable");
    subscriptionCookie_ = vltbase::VariantToLong(
        Call(bus, u"addSubscription", {I4(2), Var(params), CComVariant(u"flagInfoChanged")}), 0);
    return;
  }
  if (subscriptionCookie_ == 0) return;
  LONG cookie = subscriptionCookie_;
  subscriptionCookie_ = 0;
  CComPtr<IDispatch> bus = QueryDispatchIn(Prop(Client(), u"Event"));
  if (bus) Call(bus, u"deleteSubscription", {I4(cookie)});
}

void CFlagHelper::OnFlagInfoChanged(IDispatch* params) {
  if (!params) return;
  std::u16string type = Text(Call(params, u"Item", {CComVariant(u"type")}));
  LONG quick = vltbase::VariantToLong(Call(params, u"Item", {CComVariant(u"quickClickFlag"), I4(-1)}), -1);
  if (type == u"itemschange") {
    quickClickFlag_ = quick;
    ClearFlagCache();
    ResetFlagToolbar();
  } else if (type == u"quickclickchange") {
    quickClickFlag_ = quick;
  }
}

void CFlagHelper::ClearFlagCache() {
  flags_.clear();
  flagList_.Release();
}

void CFlagHelper::ResetFlagToolbar() {
  if (popupControl_) Package(package_).SetAttr(popupControl_, u"__popupToolbarInited", CComVariant(false));
}

}  // namespace vlt::behaviors
