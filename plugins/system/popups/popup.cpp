#include "popups/popup.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "com/strings.h"
#include "popups/services.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "shdocvw/windows.h"
#include "win32/message.h"
#include "win32/screen.h"
#include "win32/thread.h"
#include "windows/placement.h"
#include "windows/service.h"

namespace vltsystem {

namespace {

constexpr IID kEntitysetIid = "BAFC3B89-0749-4BFC-AAC7-DD82B897FAE4"_guid;
constexpr char16_t kSystemPlugin[] = u"{00000000-0000-0000-0001-000000000000}";
constexpr char16_t kBandKey[] = u"{46101B51-96C8-4e0f-BE91-8D4FFFC6ED5B}";
constexpr char16_t kRecentKey[] = u"{3EF7DD2B-3E26-4d72-9284-45D9A6E9CC8D}";
constexpr char16_t kFlagKey[] = u"{754F0FB9-7FF9-4838-8108-07FD037AC026}";
constexpr char16_t kLoginPage[] = u"vlt://{system}/login.htm";
constexpr UINT kPresentDelayMs = 200;

// The popups waiting for their delayed show, by thread and timer (each holds a reference while it
// waits); each entry is used only on its thread.
std::mutex g_waitingMu;
std::map<std::pair<DWORD, UINT_PTR>, CPopupWindow*> g_waiting;

CComVariant Item(IDispatch* entity, const char16_t* name, const CComVariant& def) {
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, entity, u"Item", {CComVariant(name), def}))) return def;
  return v;
}

CComPtr<IDispatch> ObjectIn(const CComVariant& v) {
  return v.vt == VT_DISPATCH && v.pdispVal ? CComPtr<IDispatch>(v.pdispVal) : nullptr;
}

}  // namespace

void CPopupWindow::Initialize(CPopupServices* owner, PopupKind kind, std::u16string name, std::u16string url,
                              const std::u16string& title, bool statusBar) {
  owner_ = owner;
  kind_ = kind;
  name_ = std::move(name);
  url_ = std::move(url);
  title_ = title;
  caption_ = title.empty() ? u"Veltrane" : title + u" - Veltrane";
  hasStatusBar_ = statusBar;
  ResetArguments();
}

void CPopupWindow::ResetArguments() {
  popupMode_ = true;
  showMode_ = 0;
  positionMode_.clear();
  hasPosition_ = false;
  x_ = y_ = 0;
  callback_.Release();
  externalContext_.Release();
  logType_.clear();
  pluginGuid_.clear();
  bandGuid_.clear();
  groupType_ = name_;  // the popup's own kind when the caller names none
  entityIndex_ = sizeWidth_ = sizeHeight_ = -1;
}

void CPopupWindow::ParseArguments(IDispatch* a) {
  positionMode_ = vltbase::VariantToString(Item(a, u"positionMode", CComVariant(u"")));
  if (CComPtr<IDispatch> p = ObjectIn(Item(a, u"position", CComVariant()))) {
    hasPosition_ = true;
    // The toolbar gives its button's popup rectangle: the corner's edges stand for a missing point.
    bool fromRight = vlt::iequals(positionMode_, u"TopRight") || vlt::iequals(positionMode_, u"BottomRight");
    x_ = vltbase::VariantToLong(Item(p, u"x", Item(p, fromRight ? u"right" : u"left", CComVariant(0L))), 0);
    y_ = vltbase::VariantToLong(Item(p, u"y", Item(p, u"bottom", CComVariant(0L))), 0);
  }
  showMode_ = vltbase::VariantToLong(Item(a, u"showMode", CComVariant(0L)), 0);
  popupMode_ = vltbase::VariantToBool(Item(a, u"showEmbedded", CComVariant(true)), true);
  callback_ = ObjectIn(Item(a, u"callback", CComVariant()));
  externalContext_ = ObjectIn(Item(a, u"externalContext", CComVariant()));
  switch (kind_) {
    case PopupKind::kRecent:
      groupType_ = vltbase::VariantToString(Item(a, u"groupType", CComVariant(name_.c_str())));
      logType_ = vltbase::VariantToString(Item(a, u"logType", CComVariant(u"")));
      pluginGuid_ = vltbase::VariantToString(Item(a, u"pluginGuid", CComVariant(u"")));
      entityIndex_ = vltbase::VariantToLong(Item(a, u"entityIndex", CComVariant(-1L)), -1);
      if (!pluginGuid_.empty())
        PublishSessionValue(vlt::iequals(groupType_, u"log") ? kRecentKey : kFlagKey,
                            {{u"logType", CComVariant(logType_.c_str())},
                             {u"pluginGuid", CComVariant(pluginGuid_.c_str())},
                             {u"entityIndex", CComVariant(entityIndex_)}});
      break;
    case PopupKind::kOrganize:
    case PopupKind::kStartPage:
      sizeWidth_ = vltbase::VariantToLong(Item(a, u"sizeWidth", CComVariant(-1L)), -1);
      sizeHeight_ = vltbase::VariantToLong(Item(a, u"sizeHeight", CComVariant(-1L)), -1);
      if (kind_ == PopupKind::kOrganize) {
        bandGuid_ = vltbase::VariantToString(Item(a, u"bandGuid", CComVariant(u"")));
        if (!bandGuid_.empty()) PublishSessionValue(kBandKey, {{u"bandGuid", CComVariant(bandGuid_.c_str())}});
      }
      break;
    default:
      break;
  }
}

void CPopupWindow::PublishSessionValue(const std::u16string& key,
                                       std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
  CComPtr<IDispatch> o = owner_->ObjectPackage();
  CComPtr<IDispatch> entity = ObjectIn(vltbase::InvokeMemberByName(vltbase::DispatchProperty(o, u"Sys"), u"Entity", {}, vltbase::kInvokeMethodOrGet));
  if (!entity) atl::check(E_POINTER);
  for (auto& [name, value] : fields)
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, entity, u"Item", {CComVariant(name), value}));
  CComPtr<IDispatch> client = vltbase::DispatchProperty(o, u"ClientContext");
  if (!client) atl::check(E_POINTER);
  CComPtr<IDispatch> system = ObjectIn(vltbase::InvokeMemberByName(client, u"Plugin", {CComVariant(kSystemPlugin)}, vltbase::kInvokeMethodOrGet));
  if (!system) atl::check(E_POINTER);
  vltbase::InvokeMemberByName(system, u"SetSessionValue", {CComVariant(key.c_str()), CComVariant(entity.p)});
  CComPtr<IDispatch> events = vltbase::DispatchProperty(client, u"Event");
  if (!events) atl::check(E_POINTER);
  vltbase::InvokeMemberByName(events, u"publish",
                              {CComVariant(u"VeltraneGeneral2.EventClassSimple"), vltbase::MissingVariant(), CComVariant(key.c_str())});
}

SIZE CPopupWindow::Size() {
  SIZE size{520, 400};
  if (kind_ == PopupKind::kRecent) {
    // As many rows as the options ask for, where the data file says.
    CComPtr<IDispatch> data;
    try {
      data = owner_->DataObjectPackage();
    } catch (const atl::com_error&) {
    }
    CComPtr<IDispatch> client = data ? vltbase::DispatchProperty(data, u"ClientContext") : nullptr;
    CComPtr<IDispatch> options = client ? vltbase::DispatchProperty(client, u"Options") : nullptr;
    if (options) {
      CComVariant n;
      if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethodOrGet, false, &n, options, nullptr,
                                                  {CComVariant(u"general.recentCount")}))) {
        LONG count = vltbase::VariantToLong(n, -1);
        if (count >= 0) size.cy = 22 * count + 70;
      }
    }
  } else if ((kind_ == PopupKind::kOrganize || kind_ == PopupKind::kStartPage) && popupMode_) {
    // A side the caller did not give keeps the default.
    if (sizeWidth_ > 0) size.cx = sizeWidth_;
    if (sizeHeight_ > 0) size.cy = sizeHeight_;
  }
  return size;
}

bool CPopupWindow::Placement(RECT& rect) {
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  bool corner = vlt::iequals(positionMode_, u"TopLeft") || vlt::iequals(positionMode_, u"TopRight") ||
                vlt::iequals(positionMode_, u"BottomRight");
  if (corner && !hasPosition_)
    atl::check(atl::SetErrorInfoText(E_POINTER, u"A corner placement needs its position.", {}, IPopupServices::iid));
  rect = PopupPlacement(positionMode_, x_, y_, Size(), area);
  if (kind_ != PopupKind::kOrganize && kind_ != PopupKind::kStartPage) rect = ShiftIntoWorkArea(rect, area);
  return popupMode_;
}

void CPopupWindow::Open(IDispatch* arguments) {
  CComPtr<IUnknown> entity;
  if (!arguments || FAILED(arguments->QueryInterface(kEntitysetIid, reinterpret_cast<void**>(&entity))) || !entity)
    atl::check(atl::SetErrorInfoText(E_POINTER, u"The popup's arguments are not an entity.", {}, IPopupServices::iid));
  std::u16string url = url_;
  CComPtr<IDispatch> o = owner_->ObjectPackage();
  bool opened = false;
  if (CComPtr<IDispatch> client = vltbase::DispatchProperty(o, u"ClientContext"))
    if (CComPtr<IDispatch> data = vltbase::DispatchProperty(client, u"DataManager"))
      opened = vltbase::VariantToBool(vltbase::GetPropertyByName(data, u"Opened"), false);
  if (!opened)
    url = vltbase::VariantToString(vltbase::InvokeMemberByName(vltbase::DispatchProperty(o, u"Tools"), u"AppendQueryStringValue",
                                                               {CComVariant(kLoginPage), CComVariant(u"url"), CComVariant(url.c_str())}));
  ResetArguments();
  ParseArguments(arguments);
  if (!doc_) {  // an open popup keeps its page: only its arguments and place change
    RECT rect{};
    Placement(rect);
    doc_.Create(this, url, caption_, rect, {}, [this] { Hide(true); });
  } else if (auto w = vlt::desktop::find_window(doc_.window); w && !w->visible) {
    ShowPageAnew();
  }
  SchedulePresent(true);
}

// A hidden popup's page shows again as it was left, but for the details pane a click in it raised
// (a result's title asks for one). Lowered now, not as it hid: a double-click's second click,
// handled after the first one hid it, asks for the pane again.
void CPopupWindow::ShowPageAnew() {
  vlt::shdocvw::WebBrowser* b = doc_.Native();
  if (b && b->window())
    b->window()->exec_script(u"if (typeof root == 'object' && root) root.HideDetails();", u"javascript");
}

void CPopupWindow::SchedulePresent(bool on) {
  if (presentTimer_) {
    KillTimer(nullptr, presentTimer_);
    {
      std::lock_guard lk(g_waitingMu);
      g_waiting.erase({GetCurrentThreadId(), presentTimer_});
    }
    presentTimer_ = 0;
    Release();
  }
  if (!on) return;
  presentTimer_ = SetTimer(nullptr, 0, kPresentDelayMs, &CPopupWindow::OnPresentTimer);
  if (!presentTimer_) return;
  AddRef();
  std::lock_guard lk(g_waitingMu);
  g_waiting[{GetCurrentThreadId(), presentTimer_}] = this;
}

void ReportPopupError(std::u16string_view popup, HRESULT hr, std::u16string_view description) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  vlt::desktop::print_line("Veltrane: the popup " + vlt::to_utf8(popup) + " could not be shown (" + code + ")" +
                                      (description.empty() ? std::string() : ": " + vlt::to_utf8(description)),
                                  true);
}

void CPopupWindow::OnPresentTimer(HWND, UINT, UINT_PTR id, DWORD) {
  CComPtr<CPopupWindow> w;
  {
    std::lock_guard lk(g_waitingMu);
    auto it = g_waiting.find({GetCurrentThreadId(), id});
    if (it == g_waiting.end()) return;
    w = it->second;
  }
  w->SchedulePresent(false);
  try {
    w->Present();
  } catch (const atl::com_error& e) {
    // Its caller is gone by now: the error goes to the error output.
    ReportPopupError(w->Name(), e.Error(), e.Description());
  }
}

void CPopupWindow::Present() {
  if (!doc_) return;
  RECT rect{};
  bool normal = Placement(rect);
  vlt::desktop::move_window(doc_.window, rect);
  vlt::desktop::show_window(doc_.window, !normal);
}

void CPopupWindow::Hide(bool reset) {
  SchedulePresent(false);
  if (doc_) doc_.Hide();
  if (reset) ResetArguments();
}

void CPopupWindow::Close() {
  SchedulePresent(false);
  ResetArguments();
  doc_.Destroy();
}

void CPopupWindow::Shutdown() {
  Close();
  owner_ = nullptr;
}

// ---- IToolsExternalObjects

CComPtr<IDispatch> CPopupWindow::Attribute(const char16_t* name) {
  if (!externalContext_) return nullptr;
  CComVariant v;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, externalContext_, u"_getAttribute", {CComVariant(name)}));
  return ObjectIn(v);
}

HRESULT CPopupWindow::GetPage(IDispatch** page) {
  if (!page) return E_POINTER;
  *page = nullptr;
  return atl::guard([&] { *page = Attribute(u"page").Detach(); });
}
HRESULT CPopupWindow::GetWebBrowser(IDispatch** browser) {
  if (!browser) return E_POINTER;
  *browser = nullptr;
  return atl::guard([&] { *browser = Attribute(u"webBrowser").Detach(); });
}
HRESULT CPopupWindow::CloseWindow(VARIANT vForceHide) {
  return atl::guard([&] {
    if (vltbase::VariantToBool(vForceHide, false) || popupMode_) Hide(true);
  });
}
HRESULT CPopupWindow::GetWindowName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = SysAllocString(name_.c_str());
  return *name ? S_OK : E_OUTOFMEMORY;
}
HRESULT CPopupWindow::BeginModal() {
  ++modalCount_;
  return S_OK;
}
HRESULT CPopupWindow::EndModal(VARIANT vForceShow) {
  if (vltbase::VariantToBool(vForceShow, true) && doc_)
    if (auto w = vlt::desktop::find_window(doc_.window); w && w->visible) vlt::desktop::show_window(w->id, w->maximized);
  if (modalCount_ > 0) --modalCount_;
  return S_OK;
}

// ---- the browser's host

CComPtr<IWebBrowser2> CPopupWindow::open_browser(const std::u16string& url, bool) {
  // A link that asks for a new window opens in a background tab of the opener's browser.
  try {
    CComPtr<IDispatch> page = Attribute(u"page");
    CComPtr<IDispatch> tools = page ? vltbase::DispatchProperty(page, u"Tools") : nullptr;
    if (tools) {
      CComVariant missing = vltbase::MissingVariant();
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools, u"OpenUrl",
                                    {CComVariant(url.c_str()), CComVariant(true), CComVariant(false), missing, missing,
                                     CComVariant(Attribute(u"webBrowser").p)});
    }
  } catch (const atl::com_error&) {
  }
  return nullptr;
}

bool CPopupWindow::page_closing(vlt::shdocvw::WebBrowser&) {
  // window.close() and Escape hide the popup; its page stays.
  Hide(true);
  return false;
}

void CPopupWindow::browser_changed(vlt::shdocvw::WebBrowser& b) {
  if (!doc_.window) return;
  std::u16string title = b.title();
  vlt::desktop::set_window_title(doc_.window, title.empty() ? caption_ : title + u" - " + caption_);
  vlt::desktop::set_window_document(doc_.window, b.url());
}

std::optional<vlt::html::Value> CPopupWindow::show_dialog(vlt::shdocvw::WebBrowser&, vlt::html::Window&,
                                                           const vlt::shdocvw::DialogRequest& r) {
  if (!owner_) return std::nullopt;
  ++modalCount_;  // the popup stays up while its page waits on the dialog
  struct Done {
    int& n;
    ~Done() { --n; }
  } done{modalCount_};
  return owner_->Dialogs().ShowDialog(r);
}

HRESULT CPopupWindow::query_service(REFGUID sid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (sid != IToolsExternalObjects::iid) return E_NOINTERFACE;
  return QueryInterface(riid, ppv);
}

}  // namespace vltsystem
