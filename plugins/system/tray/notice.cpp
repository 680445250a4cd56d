#include "tray/notice.h"

#include <cstdio>

#include "VeltraneCoreSysObj.h"

#include "mshtml/behavior.h"
#include "mshtml/window.h"
#include "common/language_texts.h"
#include "com/strings.h"
#include "shdocvw/windows.h"
#include "tray/service.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/main_program.h"
#include "vltbase/variant_util.h"
#include "win32/screen.h"
#include "windows/placement.h"
#include "windows/service.h"
#include "atl/setout.h"

namespace vltsystem {

namespace {

constexpr char16_t kMessagePage[] = u"vlt://{system}/message.htm";
constexpr char16_t kQuestionPage[] = u"vlt://{system}/question.htm";
constexpr char16_t kShowTrayIcon[] = u"HKEY_CURRENT_USER\\Software\\Veltrane\\ShowTrayIcon";
constexpr char16_t kVersion[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane\\Version";
constexpr CLSID kReg = "744C1473-6838-4048-BFDA-71A81ED39A3B"_guid;
// The tray texts, in the order the menu reads them.
constexpr char16_t kTrayTexts[] =
    u"tray/menu/openMashupPage,tray/menu/openDataFile,tray/menu/closeDataFile,tray/menu/quitVeltrane,tray/menu/quitAlert,"
    u"tray/title,tray/menu/closeAlert,tray/menu/recentItems,tray/menu/flaggedItems,tray/menu/search,tray/menu/today,"
    u"tray/menu/sidebarStart,tray/menu/openOrganizePage";
constexpr LONG kDataEventClass = 4;  // the data file's events
enum Command {
  kOpenMashup = 32768, kOpenOrganize = 32769, kRecent = 32770, kFlagged = 32771, kSearch = 32772,
  kOpenData = 32773, kCloseData = 32774, kQuit = 32776,
};

// The path with its middle folders replaced by "...": /home/me/Documents/notes.vlt is
// /.../Documents/notes.vlt; a name in the root or without folders stays as it is.
std::u16string ShortenPath(const std::u16string& path) {
  std::size_t first = path.find(u'/'), last = path.rfind(u'/');
  if (first == std::u16string::npos || last == 0) return path;
  std::size_t second = path.rfind(u'/', last - 1);
  if (second == std::u16string::npos || first >= second) return path;
  return path.substr(0, first) + u"/..." + path.substr(second);
}

CComPtr<IDispatch> CreateReg() {
  CComPtr<IDispatch> reg;
  atl::check(CoCreateInstance(kReg, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&reg)));
  return reg;
}

// The service as the page holds it: calls reach it while the window lives. The page must not hold
// the service itself, which holds the window, whose page would then keep both alive.
class CServiceLink final : public atl::Object<CServiceLink, IDispatch> {
 public:
  IDispatch* target = nullptr;  // not counted; cleared when the window ends
  HRESULT GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return target ? target->GetIDsOfNames(riid, names, count, lcid, ids) : E_UNEXPECTED;
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e, UINT* a) override {
    return target ? target->Invoke(id, riid, lcid, flags, p, r, e, a) : E_UNEXPECTED;
  }
};

}  // namespace

void CTrayHtmlWnd::Init(CTrayService* owner, const std::u16string& title) {
  owner_ = owner;
  caption_ = title.empty() ? u"Veltrane" : title + u" - Veltrane";
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // Created hidden with its page loaded: the page is there before the first notice.
  doc_.Create(this, kMessagePage, caption_, NoticePlacement(area), {}, [this] { ShowWindowAnimated(false); });
  AddTrayIcon();
  try {
    SubscribeDataEvents(true);
  } catch (const atl::com_error&) {
    // Without the event bus the icon is brought up to date as its menu opens.
  }
}

void CTrayHtmlWnd::SubscribeDataEvents(bool on) {
  CComPtr<IDispatch> o = owner_ ? owner_->ObjectPackage() : nullptr;
  CComPtr<IDispatch> client = o ? vltbase::DispatchProperty(o, u"ClientContext") : nullptr;
  CComPtr<IDispatch> events = client ? vltbase::DispatchProperty(client, u"Event") : nullptr;
  if (!on) {
    if (dataEventCookie_ && events)
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, events, u"deleteSubscription",
                                    {CComVariant(dataEventCookie_)});
    dataEventCookie_ = 0;
    return;
  }
  if (!events) return;
  CComVariant sys2 = vltbase::GetPropertyByName(o, u"Sys2");
  CComQIPtr<IAjaxSystem_helper> helper((sys2.vt == VT_UNKNOWN || sys2.vt == VT_DISPATCH) ? sys2.punkVal : nullptr);
  if (!helper) atl::check(E_POINTER);
  CComPtr<IDispatch> delegate;
  atl::check(helper->CreateDelegateVC3(static_cast<IToolsExternalObjects*>(this), reinterpret_cast<LONGLONG>(&CTrayHtmlWnd::OnDataEvent),
                                       CComVariant(u"datafile"), &delegate));
  CComPtr<IDispatch> list = vltbase::DispatchProperty(vltbase::DispatchProperty(o, u"Sys"), u"EventParamList");
  if (!list) atl::check(E_POINTER);
  vltbase::InvokeMemberByName(list, u"AddTail", {CComVariant(delegate.p)});
  dataEventCookie_ = vltbase::VariantToLong(
      vltbase::InvokeMemberByName(events, u"addSubscription", {CComVariant(kDataEventClass), CComVariant(list.p)}), 0);
}

HRESULT CTrayHtmlWnd::OnDataEvent(VARIANT, VARIANT, VARIANT, VARIANT context, IUnknown* instance, VARIANT*) {
  auto* self = static_cast<CTrayHtmlWnd*>(static_cast<IToolsExternalObjects*>(instance));
  return atl::guard([&] {
    CComVariant text;
    if (FAILED(VariantChangeType(&text, &context, 0, VT_BSTR)) || vltbase::VariantToString(text) != u"datafile") return;
    self->RefreshTrayIcon();
  });
}

std::vector<std::u16string> CTrayHtmlWnd::TrayTexts() {
  std::vector<std::u16string> t;
  atl::check(vlt::system::GetLanguageTexts(owner_ ? owner_->Language() : nullptr, kTrayTexts, vlt::system::kSystemPlugin, t,
                                           vltbase::MissingVariant()));
  t.resize(13);
  return t;
}

CComPtr<IDispatch> CTrayHtmlWnd::NewEntity() {
  CComPtr<IDispatch> o = owner_ ? owner_->ObjectPackage() : nullptr;
  if (!o) atl::check(E_POINTER);
  CComVariant e = vltbase::InvokeMemberByName(vltbase::DispatchProperty(o, u"Sys"), u"Entity", {}, vltbase::kInvokeMethodOrGet);
  if (e.vt != VT_DISPATCH || !e.pdispVal) atl::check(E_POINTER);
  return CComPtr<IDispatch>(e.pdispVal);
}

bool CTrayHtmlWnd::Ask(const std::u16string& text, const std::u16string& caption) {
  // The agent has no window of the person's to own a message box: where it shows windows of its
  // own the question is one, a modal dialog on this thread; elsewhere the desktop's box answers.
  if (!vlt::shdocvw::own_windows()) return MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_YESNO) == IDYES;
  CComPtr<IDispatch> args = NewEntity();
  for (auto [name, value] : {std::pair{u"text", &text}, std::pair{u"caption", &caption}})
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, args, u"Item",
                                             {CComVariant(name), CComVariant(value->c_str())}));
  CComPtr<CWindowService> windows;
  atl::check(atl::CreateInstance(windows));
  WindowOptions size;
  size.width = 440;
  size.height = 180;
  size.cancelNewWindow = true;
  asking_ = true;
  struct Asked {
    bool& asking;
    ~Asked() { asking = false; }
  } asked{asking_};
  CComVariant answer = windows->RunDialog(kQuestionPage, {}, CComVariant(args.p), size);
  return answer.vt == VT_BOOL && answer.boolVal != VARIANT_FALSE;
}

bool CTrayHtmlWnd::ConfirmClose(IDispatch* data) {
  CComVariant dirty;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &dirty, data, u"Dirty", {vltbase::MissingVariant()}));
  if (!vltbase::VariantToBool(dirty, false)) return true;
  std::vector<std::u16string> t = TrayTexts();
  return Ask(t[6], t[2]);
}

void CTrayHtmlWnd::AddTrayIcon() {
  CComVariant show = vltbase::InvokeMemberByName(CreateReg(), u"Read", {CComVariant(kShowTrayIcon), CComVariant(false)});
  bool on = show.vt == VT_BOOL ? show.boolVal != VARIANT_FALSE : vltbase::VariantToBool(show, false);
  if (!on) return;
  vlt::sni::ItemHandlers h;
  std::weak_ptr<bool> alive = alive_;
  h.activate = [this, alive] {
    if (alive.lock()) OnCommand(kOpenOrganize);
  };
  h.clicked = [this, alive](int id) {
    if (alive.lock()) OnCommand(id);
  };
  h.menuOpening = [this, alive] {
    if (alive.lock()) RefreshTrayIcon();
  };
  // While the icon shows, the agent it belongs to stays: the icon is the person's way back in,
  // whoever started the agent. Held before the icon shows (inside the agent only).
  if (SUCCEEDED(vltbase::GetOwnAgentClassObject(&agentLock_)) && FAILED(agentLock_->LockServer(TRUE))) agentLock_.Release();
  std::string why;
  icon_ = vlt::sni::Item::start("veltrane", "Veltrane", std::move(h), &why);
  if (!icon_) {
    if (CComPtr<IClassFactory> lock = std::move(agentLock_)) lock->LockServer(FALSE);
    return;
  }
  RefreshTrayIcon();
}

bool CTrayHtmlWnd::DataFileState(std::u16string& name) {
  name.clear();
  CComPtr<IDispatch> data;
  try {
    CComPtr<IDispatch> o = owner_ ? owner_->ObjectPackage() : nullptr;
    CComPtr<IDispatch> client = o ? vltbase::DispatchProperty(o, u"ClientContext") : nullptr;
    data = client ? vltbase::DispatchProperty(client, u"DataManager") : nullptr;
  } catch (const atl::com_error&) {
    // No client context (the agent refuses one while no program is attached): no data manager,
    // and the menu still shows.
  }
  if (!data) return false;
  name = vltbase::VariantToString(vltbase::GetPropertyByName(data, u"FileName"));
  return vltbase::VariantToBool(vltbase::GetPropertyByName(data, u"Opened"), false);
}

void CTrayHtmlWnd::RefreshTrayIcon() {
  if (!icon_ || !owner_) return;
  try {
    std::u16string file;
    bool open = DataFileState(file);
    std::u16string version = vltbase::VariantToString(
        vltbase::InvokeMemberByName(CreateReg(), u"Read", {CComVariant(kVersion), CComVariant(u"")}));
    std::u16string product = u"Veltrane " + version;
    icon_->set_icon(open ? "folder-open" : "folder");
    icon_->set_tooltip(vlt::to_utf8(product), vlt::to_utf8(open ? ShortenPath(file) : std::u16string()));
    std::vector<std::u16string> t = TrayTexts();
    auto u8 = [&](int i) { return vlt::to_utf8(t[static_cast<std::size_t>(i)]); };
    // The resource's order; the sidebar entry and the separator above it are not on this desktop.
    icon_->set_menu({{kOpenOrganize, u8(12)},
                     {kOpenMashup, u8(0)},
                     {0, "", true, true},
                     {kRecent, u8(7)},
                     {kFlagged, u8(8)},
                     {kSearch, u8(9)},
                     {0, "", true, true},
                     {kOpenData, u8(1)},
                     {kCloseData, u8(2), open},
                     {0, "", true, true},
                     {kQuit, u8(3)}});
  } catch (const atl::com_error&) {
    // Without the texts the menu is not shown anew.
  }
}

void CTrayHtmlWnd::OpenPopup(const char16_t* type, const char16_t* groupType) {
  CComPtr<IDispatch> o = owner_ ? owner_->ObjectPackage() : nullptr;
  if (!o) return;
  auto put = [](IDispatch* e, const char16_t* name, const CComVariant& v) {
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, e, u"Item", {CComVariant(name), v}));
  };
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  CComPtr<IDispatch> args = NewEntity(), at = NewEntity();
  vltbase::InvokeDispatchByName(vltbase::kInvokePut, true, nullptr, args, u"AsDCOM", {CComVariant(true)});
  put(args, u"showEmbedded", CComVariant(true));
  put(at, u"x", CComVariant(static_cast<LONG>(area.right)));
  put(at, u"y", CComVariant(static_cast<LONG>(area.bottom)));
  put(args, u"position", CComVariant(at.p));
  put(args, u"positionMode", CComVariant(u"BottomRight"));
  put(args, u"showMode", CComVariant(1L));
  if (groupType) put(args, u"groupType", CComVariant(groupType));
  vltbase::InvokeMemberByName(vltbase::DispatchProperty(o, u"VLTTools"), u"ShowPopupWindow", {CComVariant(type), CComVariant(args.p)});
}

void CTrayHtmlWnd::OnCommand(int command) {
  if (asking_) return;  // the menu's next command waits for the answer to its question
  try {
    CComPtr<IDispatch> o = owner_ ? owner_->ObjectPackage() : nullptr;
    // The main program shows the page (started for it when none runs); a failure is told, as the
    // menu has no other way to say it.
    auto openInMain = [](const char16_t* url) {
      HRESULT hr = vltbase::OpenUrlInMainProgram(url);
      if (SUCCEEDED(hr)) return;
      // The description says what happened; the code only where there is none.
      std::u16string why = atl::TakeErrorDescription();
      char code[24];
      std::snprintf(code, sizeof code, "error 0x%08X", static_cast<unsigned>(hr));
      vlt::desktop::print_line("Veltrane: " + vlt::to_utf8(url) + " could not be opened in the main program: " +
                                   (why.empty() ? std::string(code) : vlt::to_utf8(why)),
                               true);
    };
    switch (command) {
      case kOpenMashup: openInMain(u"vlt://{page}/default.htm"); break;
      case kOpenOrganize: openInMain(u"vlt://{general}/start.htm"); break;
      case kRecent: OpenPopup(u"log", u"log"); break;
      case kFlagged: OpenPopup(u"flag", u"flag"); break;
      case kSearch: OpenPopup(u"search", nullptr); break;
      case kOpenData:
        if (CComPtr<IDispatch> tools = o ? vltbase::DispatchProperty(o, u"Tools") : nullptr)
          vltbase::InvokeMemberByName(tools, u"Login", {CComVariant(true)});
        break;
      case kCloseData: {
        CComPtr<IDispatch> client = o ? vltbase::DispatchProperty(o, u"ClientContext") : nullptr;
        CComPtr<IDispatch> data = client ? vltbase::DispatchProperty(client, u"DataManager") : nullptr;
        if (data && ConfirmClose(data)) vltbase::InvokeMemberByName(data, u"Close", {CComVariant(true)});
        RefreshTrayIcon();
        break;
      }
      case kQuit: {
        CComPtr<IDispatch> client = o ? vltbase::DispatchProperty(o, u"ClientContext") : nullptr;
        CComPtr<IDispatch> data = client ? vltbase::DispatchProperty(client, u"DataManager") : nullptr;
        if (data && !ConfirmClose(data)) break;
        // Inside the agent, the agent itself: an activation could start a second one as it quits.
        CComPtr<IDispatch> agent;
        CComPtr<IClassFactory> own;
        if (SUCCEEDED(vltbase::GetOwnAgentClassObject(&own))) {
          atl::check(own->CreateInstance(nullptr, IDispatch::iid, reinterpret_cast<void**>(&agent)));
        } else {
          CLSID clsid;
          atl::check(CLSIDFromProgID(u"VeltraneAgent.Agent", &clsid));
          atl::check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&agent)));
        }
        // The agent ends at once without clients; with some, the person says whether they go too.
        LONG clients = vltbase::VariantToLong(vltbase::InvokeMemberByName(agent, u"Quit"), 0);
        if (clients == 0) break;
        if (clients > 0) {
          std::vector<std::u16string> t = TrayTexts();
          if (!Ask(t[4], t[3])) break;
        }
        vltbase::InvokeMemberByName(agent, u"Quit", {CComVariant(true)});
        break;
      }
      default: break;
    }
  } catch (const atl::com_error&) {
    // A command that fails ends silently; the menu stays as it was.
  }
}

void CTrayHtmlWnd::Term() {
  *alive_ = false;
  SubscribeDataEvents(false);
  icon_.reset();
  if (CComPtr<IClassFactory> lock = std::move(agentLock_)) lock->LockServer(FALSE);
  if (link_) static_cast<CServiceLink*>(link_.p)->target = nullptr;
  link_.Release();
  queue_.clear();
  doc_.Destroy();
  owner_ = nullptr;
}

bool CTrayHtmlWnd::Visible() const {
  auto w = vlt::desktop::find_window(doc_.window);
  return w && w->visible;
}

HRESULT CTrayHtmlWnd::Publish(const VARIANT& record) {
  CComVariant copy;
  atl::check(VariantCopyInd(&copy, &record));
  queue_.push_back(std::move(copy));
  return ShowNext();
}

void CTrayHtmlWnd::GetMessage(VARIANT* out) {
  if (queue_.empty()) return;
  CComVariant first = std::move(queue_.front());
  queue_.pop_front();
  VariantClear(out);
  first.Detach(out);
}

void CTrayHtmlWnd::ShowWindowAnimated(bool show) {
  if (!doc_.window) return;
  if (show) {
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    vlt::desktop::move_window(doc_.window, NoticePlacement(area));
    vlt::desktop::show_window(doc_.window);
    return;
  }
  doc_.Hide();
  ShowNext();
}

HRESULT CTrayHtmlWnd::ShowNext() {
  return atl::guard([&] {
    if (queue_.empty() || Visible()) return;
    ShowWindowAnimated(true);
    // The page is told a notice waits: on the event bus, and through its own function, which
    // takes the record from the service it was handed.
    if (CComPtr<IDispatch> o = owner_ ? owner_->ObjectPackage() : nullptr)
      if (CComPtr<IDispatch> client = vltbase::DispatchProperty(o, u"ClientContext"))
        if (CComPtr<IDispatch> events = vltbase::DispatchProperty(client, u"Event"))
          vltbase::InvokeMemberByName(events, u"publish",
                                      {CComVariant(u"VeltraneGeneral2.EventClassSimple"), vltbase::MissingVariant(),
                                       CComVariant(u"trayHtmlWnd")});
    vlt::shdocvw::WebBrowser* native = doc_.Native();
    vlt::html::Window* page = native ? native->window() : nullptr;
    if (page) TellPage(*page);
  });
}

// The page takes the waiting record through its own function from the service it is handed; a
// page still loading (the first notice comes as the window is made) is told once it has loaded.
void CTrayHtmlWnd::TellPage(vlt::html::Window& page) {
  if (!owner_) return;
  if (!link_) {
    CComPtr<CServiceLink> link = atl::make<CServiceLink>();
    link->target = static_cast<ITrayService*>(owner_);
    link_ = link.p;
  }
  page.expandos[u"trayService"] = vlt::html::Value(static_cast<IUnknown*>(link_.p));
  vlt::html::Value told;
  untold_ = FAILED(page.exec_script(u"typeof trayHtmlWnd == 'function' ? (trayHtmlWnd(), true) : false", u"javascript",
                                    &told)) ||
            !told.to_bool();
}

// ---- IToolsExternalObjects

HRESULT CTrayHtmlWnd::GetPage(IDispatch** page) { return atl::SetOut(page, nullptr); }
HRESULT CTrayHtmlWnd::GetWebBrowser(IDispatch** browser) { return atl::SetOut(browser, nullptr); }
HRESULT CTrayHtmlWnd::CloseWindow(VARIANT) {
  return atl::guard([&] { ShowWindowAnimated(false); });
}
HRESULT CTrayHtmlWnd::GetWindowName(BSTR* name) {
  if (!name) return E_POINTER;
  *name = SysAllocString(u"trayHtml");
  return *name ? S_OK : E_OUTOFMEMORY;
}

// ---- the browser's host

bool CTrayHtmlWnd::page_closing(vlt::shdocvw::WebBrowser&) {
  // The close box, window.close() and Escape hide it as the service's Hide does.
  ShowWindowAnimated(false);
  return false;
}

void CTrayHtmlWnd::browser_changed(vlt::shdocvw::WebBrowser& b) {
  if (doc_.window) vlt::desktop::set_window_document(doc_.window, b.url());
  if (untold_ && Visible())
    if (vlt::html::Window* page = b.window()) atl::guard([&] { TellPage(*page); });
}

HRESULT CTrayHtmlWnd::query_service(REFGUID sid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (sid != IToolsExternalObjects::iid) return E_NOINTERFACE;
  return QueryInterface(riid, ppv);
}

}  // namespace vltsystem
