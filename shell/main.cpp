// Veltrane, the main program: a tabbed window of browsers over the HTML engine, shown through the
// view in Chromium's app mode (or the desktop's browser), and a COM local server whose
// application object lists the tabs. One runs per user: a second start hands its address to the
// first and ends.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Veltrane.h"
#include "VeltraneBars.h"
#include "tabstore.h"
#include "atl/object.h"
#include "com/apartment.h"
#include "com/strings.h"
#include "inet/http.h"
#include "mshtml/behavior.h"
#include "mshtml/dom.h"
#include "shdocvw/browser.h"
#include "shdocvw/windows.h"
#include "win32/screen.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/main_program.h"
#include "vltbase/variant_util.h"
#include "win32/desktop.h"
#include "win32/kernel.h"
#include "win32/opener.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/thread.h"

extern char** environ;

namespace {

using vlt::shdocvw::BrowserOf;
using vlt::shdocvw::TabInfo;
using vlt::shdocvw::WebBrowser;

constexpr GUID kAjaxList = "3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid;
constexpr GUID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
constexpr GUID kClientHelper = "E113AF9C-C807-4F9A-8278-C45621A14A97"_guid;
static_assert(CLSID_Application2 == vltbase::kMainProgramClsid, "the hand-over reaches this program's class");
constexpr char16_t kStartUrl[] = u"vlt://{general}/start.htm?mode=organize";
constexpr std::u16string_view kStartPage = u"vlt://{general}/start.htm";
// The page the toolbar area draws the plug-ins' toolbars on, under the tab strip.
constexpr char16_t kToolbarPage[] = u"vlt://{system}/toolbar.htm";

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && vlt::iequals(s.substr(0, prefix.size()), prefix);
}
// The organiser's start page itself, not a page framed in it (those carry url=).
bool IsStartPage(std::u16string_view url) {
  if (!StartsWithNoCase(url, kStartPage)) return false;
  if (url.size() > kStartPage.size() && url[kStartPage.size()] != u'?' && url[kStartPage.size()] != u'#') return false;
  return url.find(u"url=") == std::u16string_view::npos;
}
// A page shown from the open data file: the organiser's own pages but the login page, which
// changes the file itself.
bool ShowsDataFile(std::u16string_view url) {
  return StartsWithNoCase(url, u"vlt:") && !StartsWithNoCase(url, u"vlt://{system}/login.htm");
}
// A stored tab that is open already: the same address; every plain start page is the one.
bool SameTab(std::u16string_view a, std::u16string_view b) { return a == b || (IsStartPage(a) && IsStartPage(b)); }

// The address the main program is given: a URL, or a file of this machine.
std::u16string ToUrl(const std::string& arg) {
  if (arg.find("://") != std::string::npos || arg.rfind("about:", 0) == 0) return vlt::from_utf8(arg);
  std::error_code ec;
  auto abs = std::filesystem::absolute(arg, ec);
  return vlt::from_utf8("file://" + (ec ? arg : abs.string()));
}

// The context flags of an element the person right-clicked, as the entries' "Contexts" name them:
// 1 the page, 2 an image, 4 a control, 8 a table, 32 a link.
DWORD ContextsOf(vlt::html::Element& target) {
  DWORD flags = 0;
  for (vlt::html::Node* n = &target; n; n = n->parent()) {
    auto* e = dynamic_cast<vlt::html::Element*>(n);
    if (!e) continue;
    std::u16string tag = vlt::to_lower(e->tag_name());
    if (tag == u"a" && e->has_attribute(u"href")) flags |= 32;
    else if (tag == u"img") flags |= 2;
    else if (tag == u"input" || tag == u"textarea" || tag == u"select" || tag == u"button") flags |= 4;
    else if (tag == u"table") flags |= 8;
  }
  return flags ? flags : 1;
}

struct MenuEntry {
  std::u16string name, url;
};

// The plug-ins' context-menu entries (the per-user entry keys the context-menu manager writes)
// that show for these context flags.
std::vector<MenuEntry> MenuEntries(DWORD flags) {
  constexpr char16_t kKey[] = u"Software\\Microsoft\\Internet Explorer\\MenuExt";
  constexpr std::u16string_view kPrefix = u"Veltrane:";
  std::vector<MenuEntry> out;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::u16string entry(name);
    if (entry.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::u16string path = std::u16string(kKey) + u"\\" + entry;
    char16_t url[1024];
    DWORD urlSize = sizeof(url), contexts = 63, contextsSize = sizeof(contexts);
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, url, &urlSize) != ERROR_SUCCESS) continue;
    RegGetValueW(HKEY_CURRENT_USER, path.c_str(), u"Contexts", RRF_RT_REG_DWORD, nullptr, &contexts, &contextsSize);
    if (contexts & flags) out.push_back({entry, url});
  }
  RegCloseKey(key);
  return out;
}

class Shell;
Shell* g_shell = nullptr;

// A callback for script-style callers (invoked as the object's default member).
class Callback final : public atl::Object<Callback, IDispatch> {
 public:
  std::function<void()> run;
  HRESULT GetTypeInfoCount(UINT* c) override { return c ? (*c = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return atl::guard([&] {
      if (run) run();
    });
  }
};

class Shell final : public vlt::shdocvw::BrowserHost, public vlt::shdocvw::ViewHost {
 public:
  std::unique_ptr<vlt::shdocvw::ViewServer> server;

  CComPtr<IWebBrowser2> open_browser(const std::u16string& url, bool activate) override {
    CComPtr<IWebBrowser2> b;
    if (FAILED(vlt::shdocvw::CreateWebBrowser(*server, next_++, this, &b))) return nullptr;
    tabs_.push_back(b);
    if (activate || !active_) bring_to_front(BrowserOf(b)->id());
    CComVariant u(url.c_str()), missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    b->Navigate2(u, missing, missing, missing, missing);
    tabs_changed();
    return b;
  }
  void close_browser(WebBrowser& b) override {
    if (toolbar_ && BrowserOf(toolbar_) == &b) return;  // the toolbar's page goes with the program
    auto it = std::find_if(tabs_.begin(), tabs_.end(), [&](auto& t) { return BrowserOf(t) == &b; });
    if (it == tabs_.end()) return;
    CComPtr<IWebBrowser2> keep = *it;
    std::size_t at = static_cast<std::size_t>(it - tabs_.begin());
    tabs_.erase(it);
    shown_.erase(b.id());
    auto back = returnTo_.find(b.id());
    std::uint64_t opener = back != returnTo_.end() && find(back->second) ? back->second : 0;
    if (back != returnTo_.end()) returnTo_.erase(back);
    if (active_ == b.id())
      active_ = opener ? opener : tabs_.empty() ? 0 : BrowserOf(tabs_[std::min(at, tabs_.size() - 1)])->id();
    tabs_changed();
    // The window never stands empty: a blank tab takes the last one's place.
    if (tabs_.empty() && !ending_) open_browser(u"about:blank", true);
  }
  // The program ends: the toolbar area and the tabs close for good.
  void end() {
    ending_ = true;
    if (area_) area_->Stop();
    area_.Release();
    if (toolbar_) toolbar_->Quit();
    toolbar_.Release();
    while (!tabs_.empty()) {
      CComPtr<IWebBrowser2> b = tabs_.front();
      b->Quit();
    }
  }
  void browser_changed(WebBrowser& b) override {
    if (toolbar_ && BrowserOf(toolbar_) == &b) {
      // Its page has loaded: the area starts from the main loop, outside the page's load.
      if (!area_ && !ending_ && b.url() == kToolbarPage)
        vlt::win32::post_task(GetCurrentThreadId(), [] {
          if (g_shell) g_shell->start_toolbar();
        });
      return;
    }
    server->tabs_changed();
    // The data file each page was shown from, counted by its opening.
    if (auto& shown = shown_[b.id()]; shown.first != b.url()) shown = {b.url(), vltbase::DataFileOpening()};
    // The start page stays once a data file is open (without one the login page takes its place,
    // unless none was ever made): the tabs of the last run come back then. Later, from the main
    // loop at rest, as this runs inside the page's load; the page's own step to the login page,
    // asked for during its load, comes first, and then the start page no longer stands. A task
    // left when the program ends finds no shell.
    if (restorePending_ && !ending_ && IsStartPage(b.url())) {
      restorePending_ = false;
      vlt::com::post_at_rest([id = b.id()] {
        if (g_shell) g_shell->restore_tabs_if_started(id);
      });
    }
  }
  void restore_tabs_if_started(std::uint64_t id) {
    CComPtr<IWebBrowser2> b = find(id);
    if (!b || !IsStartPage(BrowserOf(b)->url())) {
      restorePending_ = true;  // the next start page that stays brings them back
      return;
    }
    restore_tabs(id);
  }
  // The tabs as they are, for the next run. While the last run's tabs were not brought back (no
  // data file was opened) they stay stored as they were.
  void save_tabs() {
    if (restorePending_) return;
    std::vector<std::u16string> urls;
    std::optional<std::size_t> active;
    for (auto& t : tabs_) {
      WebBrowser* b = BrowserOf(t);
      if (b->id() == active_) active = urls.size();
      urls.push_back(b->url());
    }
    // The pages of items shown now are of the open file: the next run brings them back only to it.
    vlt::shell::SaveTabs(urls, active, vltbase::LastOpenedDataFile());
  }

  // The client helper says when a data file opened (a quick switch between its polls too).
  void follow_data_file() {
    if (FAILED(CoCreateInstance(kClientHelper, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&client_))))
      return;
    CComPtr<IDispatch> params;
    if (SUCCEEDED(CoCreateInstance(kEntityset, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&params)))) {
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, params, u"AddNew");
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, params, u"Item",
                                    {CComVariant(u"setConfig"), vltbase::MissingVariant(), CComVariant(false)});
    }
    auto started = atl::make<Callback>();
    started->run = [this] { show_anew(); };
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, client_, u"Initialize", {CComVariant(params.p)});
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, client_, u"OnShouldStart",
                                  {CComVariant(static_cast<IDispatch*>(started.p))});
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, client_, u"Start", {CComVariant(false)});
  }
  void stop_following() {
    if (client_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, client_, u"Dispose");
    client_.Release();
  }
  // Another data file opened: the pages shown from the one before are shown anew from it (what
  // they held unsaved went with the file it belonged to); a page of one of its items closes, as
  // the new file holds no such item, and so is not kept for the next run either. Not at the
  // first start of this run: the pages open then were opened for the file open at the time.
  void show_anew() {
    if (!followedOnce_) {
      followedOnce_ = true;
      return;
    }
    DWORD now = vltbase::DataFileOpening();
    for (auto t : std::vector<CComPtr<IWebBrowser2>>(tabs_)) {
      WebBrowser* b = BrowserOf(t);
      auto& shown = shown_[b->id()];
      if (shown.second == now || !ShowsDataFile(b->url())) continue;
      if (vlt::shell::NamesItem(b->url())) {
        t->Quit();
        continue;
      }
      shown = {b->url(), now};
      t->Refresh();
    }
  }

  // The toolbar area: a browser of its own, shown under the tab strip.
  void open_toolbar() {
    if (FAILED(vlt::shdocvw::CreateWebBrowser(*server, next_++, this, &toolbar_))) return;
    CComVariant u(kToolbarPage), missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    toolbar_->Navigate2(u, missing, missing, missing, missing);
  }
  void start_toolbar() {
    if (area_ || ending_ || !toolbar_) return;
    CLSID clsid;
    CComPtr<IToolbarAreaSite> area;
    HRESULT hr = CLSIDFromProgID(u"VeltraneBars.ToolbarArea", &clsid);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IToolbarAreaSite::iid, reinterpret_cast<void**>(&area));
    CComPtr<IDispatch> document;
    if (SUCCEEDED(hr)) hr = toolbar_->get_Document(&document);
    CComVariant window;
    if (SUCCEEDED(hr)) hr = document ? atl::GetPropertyByName(document, u"parentWindow", &window) : E_POINTER;
    if (SUCCEEDED(hr)) hr = window.vt == VT_DISPATCH && window.pdispVal ? area->SetBrowser(active_dispatch()) : E_POINTER;
    if (SUCCEEDED(hr)) hr = area->Start(window.pdispVal);
    if (FAILED(hr)) {
      std::fprintf(stderr, "Veltrane: the toolbar area did not start (0x%08X)\n", static_cast<unsigned>(hr));
      if (area) area->Stop();
      return;
    }
    area_ = area;
    // The plug-ins' context-menu entries of this window's menu, written afresh from the
    // configuration now that it can be read (the language store rewrites them after a change).
    CComPtr<IDispatch> manager;
    if (SUCCEEDED(CLSIDFromProgID(u"VeltraneBars.MenuExtManager", &clsid)) &&
        SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&manager))))
      atl::InvokeByName(manager, u"Register", DISPATCH_METHOD, nullptr, 0, nullptr);
  }
  // The window's own context menu, for a right-click that a tab's page left to its browser: the
  // plug-ins' context-menu entries whose contexts fit the element clicked. A choice runs the
  // entry's command through the context-menu manager, with the window of the page and the element
  // (the page's own handlers never see the menu's event again); the toolbar's page, the program's
  // own, owns its dialogs.
  void context_menu(WebBrowser& b, vlt::html::Window& w, vlt::html::Element& target, int x, int y) override {
    std::vector<MenuEntry> entries = MenuEntries(ContextsOf(target));
    if (entries.empty() || !b.view().connections()) return;
    nlohmann::json items = nlohmann::json::array();
    for (auto& e : entries) items.push_back(vlt::to_utf8(e.name));
    std::string asked = nlohmann::json{{"x", x}, {"y", y}, {"items", items}}.dump();
    std::optional<std::u16string> choice = b.view().ask(w, "menu", u"Veltrane", vlt::from_utf8(asked));
    if (!choice || choice->empty()) return;
    std::size_t at = std::strtoul(vlt::to_utf8(*choice).c_str(), nullptr, 10);
    if (at >= entries.size()) return;
    CLSID clsid;
    CComPtr<IDispatch> manager;
    if (FAILED(CLSIDFromProgID(u"VeltraneBars.MenuExtManager", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&manager))))
      return;
    CComPtr<IDispatch> window = vlt::html::window_com(w);
    CComPtr<IHTMLElement> element = vlt::html::element_com(target);
    WebBrowser* bar = toolbar_ ? BrowserOf(toolbar_) : nullptr;
    CComPtr<IDispatch> owner = bar && bar->window() ? vlt::html::window_com(*bar->window()) : nullptr;
    CComVariant args[4] = {CComVariant(entries[at].url.c_str()), CComVariant(window.p), CComVariant(element.p),
                           owner ? CComVariant(owner.p) : vltbase::MissingVariant()};
    atl::InvokeByName(manager, u"Handle", DISPATCH_METHOD, args, 4, nullptr);
  }
  std::uint64_t toolbar_view() override { return toolbar_ ? BrowserOf(toolbar_)->id() : 0; }
  // The toolbar serves the tab shown.
  IDispatch* active_dispatch() {
    CComPtr<IWebBrowser2> b = find(active_);
    return b ? static_cast<IDispatch*>(b.p) : nullptr;
  }
  void tabs_changed() {
    server->tabs_changed();
    if (area_) area_->SetBrowser(active_dispatch());
  }

  std::vector<TabInfo> tabs() override {
    std::vector<TabInfo> out;
    for (auto& t : tabs_) {
      WebBrowser* b = BrowserOf(t);
      out.push_back({b->id(), b->title(), b->url(), b->id() == active_, b->can_go(-1), b->can_go(1)});
    }
    return out;
  }
  void activate_browser(WebBrowser& b) override {
    if (find(b.id())) bring_to_front(b.id());
    tabs_changed();
  }
  // The person chose the tab: neither it nor the one left goes back where it came from.
  void activate_tab(std::uint64_t id) override {
    if (find(id) && id != active_) {
      returnTo_.erase(active_);
      returnTo_.erase(id);
      active_ = id;
    }
    tabs_changed();
  }
  // The person closes the tab (its close box, Ctrl+W, Delete in the strip): its page is asked as
  // when it is left, while the tab still shows it (Quit takes the tab away first).
  void close_tab(std::uint64_t id) override {
    if (CComPtr<IWebBrowser2> b = find(id)) BrowserOf(b)->request_close();
  }
  // A new tab the person asks for shows the organiser's start page, as the program's own start
  // does; with no vlt: pages to show, the engine's blank one.
  void new_tab() override { open_browser(organiser_ ? std::u16string(kStartUrl) : std::u16string(u"about:blank"), true); }
  void offer_organiser() { organiser_ = true; }
  void go(std::uint64_t id, int delta) override {
    if (CComPtr<IWebBrowser2> b = find(id)) delta < 0 ? b->GoBack() : b->GoForward();
  }
  // A page's dialog opens in a window of its own through the system's window service, loaded
  // into this process (one for the program: it keeps the free windows it opened).
  std::optional<vlt::html::Value> show_dialog(WebBrowser&, vlt::html::Window&, const vlt::shdocvw::DialogRequest& r) override {
    // Without windows of their own the person reaches the program through its main window's one
    // address, and dialogs are tabs of it.
    if (!vlt::shdocvw::own_windows()) return std::nullopt;
    if (!windows_) {
      CLSID clsid;
      if (FAILED(CLSIDFromProgID(u"VeltraneSystem.WindowService", &clsid)) ||
          FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&windows_)))) {
        std::fprintf(stderr, "Veltrane: the system's window service is not registered; the dialog opens as a tab\n");
        return std::nullopt;
      }
    }
    CComVariant params = DialogParams(r);
    CComVariant arg, out;
    vlt::html::to_variant(r.args, &arg);
    CComVariant missing = vltbase::MissingVariant();
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &out, windows_,
                                               r.modal ? u"WindowService_OpenDialog" : u"WindowService_OpenWindow",
                                               {CComVariant(r.url.c_str()), missing, arg, params});
    if (FAILED(hr)) return vlt::html::Value();
    if (r.modal) return vlt::html::from_variant(out);
    WebBrowser* b = out.vt == VT_DISPATCH ? BrowserOf(out.pdispVal) : nullptr;
    if (!b || !b->window()) return vlt::html::Value();
    CComPtr<IDispatch> face = vlt::html::window_com(*b->window());
    return vlt::html::Value(static_cast<IUnknown*>(face.p));
  }
  // The free windows close with the program.
  void end_windows() { windows_.Release(); }
  const std::vector<CComPtr<IWebBrowser2>>& browsers() const { return tabs_; }
  // Opens the stored tabs that are not open yet, and activates the one that was active unless the
  // person has moved on from the start page `start` meanwhile (a tab they opened stays in front).
  void restore_tabs(std::uint64_t start) {
    if (ending_) return;
    vlt::shell::StoredTabs stored = vlt::shell::LoadTabs(vltbase::LastOpenedDataFile());
    std::uint64_t activate = 0;
    std::vector<std::uint64_t> matched;  // each open tab stands for one stored tab at most
    for (std::size_t i = 0; i < stored.urls.size(); ++i) {
      std::uint64_t id = 0;
      for (auto& t : tabs_) {
        WebBrowser* b = BrowserOf(t);
        if (std::find(matched.begin(), matched.end(), b->id()) != matched.end() || !SameTab(b->url(), stored.urls[i])) continue;
        id = b->id();
        matched.push_back(id);
        break;
      }
      if (!id)
        if (CComPtr<IWebBrowser2> b = open_browser(stored.urls[i], false)) {
          id = BrowserOf(b)->id();
          matched.push_back(id);
        }
      if (stored.active == i) activate = id;
    }
    if (activate && active_ == start) activate_tab(activate);
  }
  WebBrowser* active_browser() {
    CComPtr<IWebBrowser2> b = find(active_);
    return b ? BrowserOf(b) : nullptr;
  }

 private:
  CComPtr<IWebBrowser2> find(std::uint64_t id) {
    for (auto& t : tabs_)
      if (BrowserOf(t)->id() == id) return t;
    return nullptr;
  }
  // A tab opened or shown for the tab in front (a dialog, a window asked for from its page or the
  // toolbar) gives it back the front when it closes while still in front, as a browser does.
  void bring_to_front(std::uint64_t id) {
    if (id == active_) return;
    if (active_) returnTo_[id] = active_;
    active_ = id;
  }
  // The window options of a dialog: its size in pixels where the page gave one.
  static CComVariant DialogParams(const vlt::shdocvw::DialogRequest& r) {
    CComPtr<IDispatch> entity;
    if (FAILED(CoCreateInstance(kEntityset, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&entity))))
      return vltbase::MissingVariant();
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, entity, u"AddNew");
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, entity, u"Item", {CComVariant(u"width"), CComVariant(static_cast<LONG>(r.width))});
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, entity, u"Item", {CComVariant(u"height"), CComVariant(static_cast<LONG>(r.height))});
    return CComVariant(entity.p);
  }
  CComPtr<IDispatch> windows_;
  CComPtr<IDispatch> client_;
  bool followedOnce_ = false;
  std::map<std::uint64_t, std::pair<std::u16string, DWORD>> shown_;  // by browser: its address, its file's opening
  std::vector<CComPtr<IWebBrowser2>> tabs_;
  std::uint64_t next_ = 1;
  std::uint64_t active_ = 0;
  std::map<std::uint64_t, std::uint64_t> returnTo_;  // by tab: the tab in front before it was brought there
  bool ending_ = false;
  bool restorePending_ = true;
  bool organiser_ = false;  // vlt: pages are served
  CComPtr<IWebBrowser2> toolbar_;
  CComPtr<IToolbarAreaSite> area_;
};

class CServo final : public atl::Object<CServo, atl::IDispatchImpl<IServo>> {
 public:
  HRESULT GetBrowsers(VARIANT* result) override {
    if (!result) return E_POINTER;
    VariantInit(result);
    return atl::guard([&]() -> HRESULT {
      CComPtr<IDispatch> disp;
      HRESULT hr = CoCreateInstance(kAjaxList, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&disp));
      if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The core library's list is not available.", {}, IServo::iid);
      // Browsers travel as references, not copies.
      hr = atl::PutPropertyByName(disp, u"AsDCOM", CComVariant(true));
      if (FAILED(hr)) return hr;
      if (g_shell)
        for (auto& b : g_shell->browsers()) {
          CComVariant item(static_cast<IDispatch*>(b.p));
          CComVariant pos;
          hr = atl::InvokeByName(disp, u"AddTail", DISPATCH_METHOD, &item, 1, &pos);
          if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The list of browsers could not be made.", {}, IServo::iid);
        }
      result->vt = VT_DISPATCH;
      result->pdispVal = disp.Detach();
      return S_OK;
    });
  }
};

class CApplication final : public atl::Object<CApplication, atl::IDispatchImpl<IApplication2>> {
 public:
  HRESULT get_Servo(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (!servo_) {
        HRESULT hr = atl::CreateInstance(servo_);
        if (FAILED(hr)) return hr;
      }
      *result = static_cast<IDispatch*>(static_cast<IServo*>(servo_.p));
      (*result)->AddRef();
      return S_OK;
    });
  }

 private:
  CComPtr<CServo> servo_;
};

// Every client gets the one application object.
class Factory final : public atl::Object<Factory, IClassFactory> {
 public:
  CComPtr<CApplication> app;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return app->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

std::string SelfPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("Veltrane") : p.string();
}

std::u16string ClassKey() {
  LPOLESTR text = nullptr;
  StringFromCLSID(CLSID_Application2, &text);
  std::u16string k = u"CLSID\\" + std::u16string(text);
  CoTaskMemFree(text);
  return k;
}

int Register(bool on) {
  std::u16string key = ClassKey();
  std::u16string clsid = key.substr(6);
  if (!on) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Veltrane.Application2");
    RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Veltrane.Application2");
    return 0;
  }
  std::string self = SelfPath();
  std::string command = self.find(' ') == std::string::npos ? self : "\"" + self + "\"";
  bool ok = vlt::reg::set_string(HKEY_CLASSES_ROOT, key, u"", u"Veltrane Application") == ERROR_SUCCESS &&
            vlt::reg::set_string(HKEY_CLASSES_ROOT, key + u"\\LocalServer32", u"", vlt::from_utf8(command)) == ERROR_SUCCESS &&
            vlt::reg::set_string(HKEY_CLASSES_ROOT, key + u"\\ProgID", u"", u"Veltrane.Application2") == ERROR_SUCCESS &&
            vlt::reg::set_string(HKEY_CLASSES_ROOT, u"Veltrane.Application2\\CLSID", u"", clsid) == ERROR_SUCCESS;
  if (!ok) {
    std::fprintf(stderr, "Veltrane: the class registration could not be written\n");
    return 1;
  }
  std::printf("Veltrane: registered %s as Veltrane.Application2\n", command.c_str());
  return 0;
}

// A running main program takes the address as a new tab of its first browser.
int HandOver(const std::u16string& url) {
  HRESULT hr = vltbase::HandOverToRunningMainProgram(url);
  if (SUCCEEDED(hr)) {
    std::printf("Veltrane: opened %s in the running main program (to stop the organiser, close its window)\n",
                vlt::to_utf8(url).c_str());
    return 0;
  }
  std::fprintf(stderr, "Veltrane: %s\n", vlt::to_utf8(atl::TakeErrorDescription()).c_str());
  return 1;
}

pid_t Spawn(const std::vector<std::string>& args, bool quiet = false) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The browser's own chatter does not go where the launcher reads this program's lines.
  if (quiet) posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// The window: Chromium's app mode with a profile of our own, else the desktop's browser; with no
// display only the address, for a browser the person opens.
void ShowWindow(const std::string& address, DWORD mainThread) {
  // Also in the window log: a main program started by another (the agent's tray) is found there.
  vlt::desktop::print_line("Veltrane: the main window is at " + address);
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // The launcher passes the lines on up to this one: it is the last at start.
  auto stopLine = [](bool window) {
    if (window)
      std::printf("Veltrane: to stop the organiser, close its window or run: kill %d\n", static_cast<int>(getpid()));
    else
      std::printf("Veltrane: to stop the organiser, run: kill %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
  };
  if ((!x || !*x) && (!w || !*w)) {
    std::printf("Veltrane: no display; open that address in a browser of this user on this machine.\n");
    stopLine(false);
    return;
  }
  {
    pid_t pid = vlt::shdocvw::open_app_window(address);
    if (pid > 0) {
      stopLine(true);
      // Closing the window ends the program.
      std::thread([pid, mainThread] {
        waitpid(pid, nullptr, 0);
        vlt::win32::post_task(mainThread, [] { PostQuitMessage(0); });
      }).detach();
      return;
    }
  }
  if (std::vector<std::string> opener = vlt::desktop::opener_command(address); !opener.empty()) {
    pid_t pid = Spawn(opener, true);
    if (pid > 0) std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
  stopLine(false);
}

// Tests hold the start here, the program running but not ready, to ask it for a tab meanwhile.
void PauseStartForTests() {
  const char* ms = std::getenv("VELTRANE_START_PAUSE_MS");
  if (!ms || !*ms) return;
  long n = std::clamp(std::atol(ms), 0L, 60000L);
  std::this_thread::sleep_for(std::chrono::milliseconds(n));
}

int Run(const std::u16string& url, bool embedding) {
  HANDLE single = CreateMutexW(nullptr, TRUE, vltbase::kMainProgramMutex);
  if (single && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(single);
    // Started by COM for a client that found no class object yet (the first is still starting, or
    // busy): the client finds the running one when it asks again. Handing the start page over here
    // would add a tab for every such start, and each would start another while the first is busy.
    if (embedding) return 0;
    return HandOver(url);
  }
  Shell shell;
  g_shell = &shell;
  std::string error;
  shell.server = vlt::shdocvw::ViewServer::start(&shell, &error);
  if (!shell.server) {
    std::fprintf(stderr, "Veltrane: the view server could not start: %s\n", error.c_str());
    return 1;
  }
  vlt::shdocvw::ViewServer::set_process(shell.server.get());
  vlt::shdocvw::present_windows();
  // vlt: addresses are served by the protocol handler, loaded from its registration.
  HRESULT handler = vlt::inet::load_scheme_handler(u"vlt");
  if (FAILED(handler))
    std::fprintf(stderr, "Veltrane: no protocol handler for vlt: addresses is registered (0x%08X)\n", static_cast<unsigned>(handler));
  auto factory = atl::make<Factory>();
  atl::CreateInstance(factory->app);
  DWORD cookie = 0;
  // Offered once the first tab is open (below): a client that finds the object finds a tab to hand
  // its address to; until then it is told to ask again.
  HRESULT hr = CoRegisterClassObject(CLSID_Application2, static_cast<IClassFactory*>(factory.p), CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie);
  if (FAILED(hr)) std::fprintf(stderr, "Veltrane: the application object is not offered (0x%08X)\n", static_cast<unsigned>(hr));
  // The message boxes of pages and behaviours are asked in the active tab's browser.
  vlt::shdocvw::ask_message_boxes_in([&shell] { return shell.active_browser(); });
  // Mail of pages and plug-ins goes to the desktop's mail program.
  vlt::desktop::mail_with_desktop();
  // The toolbar area's page is a vlt: page: without the protocol handler there is none.
  if (SUCCEEDED(handler)) {
    shell.offer_organiser();
    shell.open_toolbar();
  }
  PauseStartForTests();
  shell.open_browser(url, true);
  CoResumeClassObjects();
  shell.follow_data_file();
  // SIGTERM and the like end the program as closing its window does: tabs unload, the class object
  // is revoked.
  vlt::win32::quit_on_stop_signals(GetCurrentThreadId());
  ShowWindow(shell.server->address(), GetCurrentThreadId());
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  if (cookie) CoRevokeClassObject(cookie);
  shell.save_tabs();
  shell.stop_following();
  shell.end_windows();
  shell.end();
  g_shell = nullptr;
  vlt::desktop::set_presenter(nullptr);
  vlt::shdocvw::ViewServer::set_process(nullptr);
  shell.server.reset();
  CloseHandle(single);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  bool embedding = false;
  std::string address;
  constexpr const char* kUsage = "usage: Veltrane [URL | file] | /RegServer | /UnregServer\n";
  for (auto& a : args) {
    std::string l = a;
    std::transform(l.begin(), l.end(), l.begin(), ::tolower);
    std::error_code ec;
    if (l == "-embedding" || l == "/embedding") embedding = true;
    else if (l == "/regserver" || l == "-regserver") return Register(true);
    else if (l == "/unregserver" || l == "-unregserver") return Register(false);
    else if (a.size() > 1 && (a[0] == '-' || (a[0] == '/' && a.find_first_of("/.", 1) == std::string::npos)) &&
             !std::filesystem::exists(a, ec)) {
      std::fprintf(stderr, "Veltrane: unknown switch %s\n%s", a.c_str(), kUsage);
      return 2;
    } else if (address.empty()) address = a;
    else {
      std::fprintf(stderr, "Veltrane: one address or file only (%s is a second)\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (!address.empty() && address.find("://") == std::string::npos && address.rfind("about:", 0) != 0) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(address, ec)) {
      std::fprintf(stderr, "Veltrane: no such file %s\n", address.c_str());
      return 1;
    }
    // Data files and exchange documents go the launcher's way (the agent, then the page that
    // opens them), not shown as text.
    std::string ext = std::filesystem::path(address).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".vlt" || ext == ".vltx") {
      char self[4096];
      ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      std::string me = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
      std::string launcher = me.substr(0, me.rfind('/') + 1) + "VeltraneStart";
      pid_t pid = Spawn({launcher, address});
      int status = 0;
      if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        std::fprintf(stderr, "Veltrane: the launcher %s could not be started\n", launcher.c_str());
        return 1;
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
  }
  // Started by COM with none running: the same program, opening its start page.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int rc = Run(address.empty() ? std::u16string(kStartUrl) : ToUrl(address), embedding);
  CoUninitialize();
  return rc;
}
