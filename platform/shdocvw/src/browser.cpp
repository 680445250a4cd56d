// The browser object: navigation into the engine, the events its hosts hear, its view.
#include "shdocvw/browser.h"

#include <functional>

#include "shdocvw/windows.h"

#include "atl/enum.h"
#include "com/strings.h"
#include "inet/http.h"
#include "inet/urlmon.h"
#include "inet/wininet.h"
#include "mshtml/behavior.h"
#include "mshtml/script.h"
#include "mshtml/trust.h"
#include "win32/desktop.h"
#include "win32/kernel.h"
#include "win32/thread.h"
#include "win32/screen.h"
#include "atl/setout.h"

namespace vlt::shdocvw {

namespace {

constexpr IID kNativeBrowser = "1B7C5E20-8D41-4F3A-9E62-3C0D5A7B9F14"_guid;

// What names a hold after its dialog's title. A dialog in a window of its own is made by the
// window service while its opener waits: the browser made a dialog next on this thread takes the
// namer of the innermost hold still unnamed. Each namer ends with its hold (a weak reference).
using HoldNamer = std::function<void(const String&)>;
thread_local std::vector<std::weak_ptr<HoldNamer>> t_unnamed_holds;

String escape_html(std::u16string_view s) {
  String out;
  for (char16_t c : s) {
    if (c == u'<') out += u"&lt;";
    else if (c == u'>') out += u"&gt;";
    else if (c == u'&') out += u"&amp;";
    else if (c == u'"') out += u"&quot;";
    else out += c;
  }
  return out;
}

// application/x-www-form-urlencoded, UTF-8.
std::string form_encode(const std::vector<html::FormField>& fields) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  auto add = [&](const String& s) {
    for (unsigned char c : to_utf8(s)) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') out += static_cast<char>(c);
      else if (c == ' ') out += '+';
      else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  };
  for (auto& f : fields) {
    if (!out.empty()) out += '&';
    add(f.name);
    out += '=';
    add(f.value);
  }
  return out;
}

String variant_text(const VARIANT& v) {
  const VARIANT* p = &v;
  if (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
  if (p->vt == VT_BSTR) return String(vlt::bstr_view(p->bstrVal));
  return {};
}
LONG variant_long(const VARIANT& v) {
  const VARIANT* p = &v;
  if (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
  CComVariant c;
  if (p->vt == VT_EMPTY || p->vt == VT_ERROR || FAILED(VariantChangeType(&c, p, 0, VT_I4))) return 0;
  return c.lVal;
}

bool succeeded(const inet::Response& res) { return SUCCEEDED(res.hr) && res.status >= 200 && res.status < 300; }

String failure_reason(const inet::Response& res) {
  if (res.hr == INET_E_UNKNOWN_PROTOCOL) return u"No program is installed that opens addresses of this kind.";
  if (!res.error.empty()) return res.error;
  return res.status ? u"The server answered " + from_utf8(std::to_string(res.status)) + u"."
                    : u"The address could not be reached.";
}

String failure_page(const String& url, const String& reason) {
  return u"<html><head><title>Page not available</title></head><body style=\"font-family:sans-serif;margin:24px\">"
         u"<h2>This page could not be opened</h2><p style=\"word-break:break-all\">" +
         escape_html(url) + u"</p><p>" + escape_html(reason) + u"</p></body></html>";
}

DialogRequest dialog_request(const String& url, const html::Value& args, const String& features, bool modal) {
  DialogRequest r{url, args, features, modal};
  dialog_size(features, r.width, r.height);
  return r;
}

// The page's showModelessDialog(url, arguments, features): a function the browser puts on each
// of its pages' windows.
class CModelessDialog final : public atl::Object<CModelessDialog, IDispatch> {
 public:
  std::weak_ptr<html::Window> window;
  HRESULT GetTypeInfoCount(UINT* n) override { return n ? (*n = 0, S_OK) : E_POINTER; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    return atl::guard([&] {
      auto w = window.lock();
      if (!w) return;
      UINT n = p ? p->cArgs : 0;
      auto arg = [&](UINT i) { return i < n ? html::from_variant(p->rgvarg[n - 1 - i]) : html::Value(); };
      html::Value answer = w->show_modeless_dialog(arg(0).to_string(), arg(1), arg(2).empty() ? String() : arg(2).to_string());
      if (result) html::to_variant(answer, result);
    });
  }
};

}  // namespace

void dialog_size(std::u16string_view features, int& width, int& height) {
  width = height = -1;
  std::size_t at = 0;
  auto trim = [](std::u16string_view s) {
    while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
    return s;
  };
  while (at < features.size()) {
    std::size_t end = features.find_first_of(u";,", at);
    if (end == std::u16string_view::npos) end = features.size();
    std::u16string_view item = features.substr(at, end - at);
    at = end + 1;
    std::size_t colon = item.find_first_of(u":=");
    if (colon == std::u16string_view::npos) continue;
    std::u16string_view name = trim(item.substr(0, colon));
    int n = html::dialog_pixels(trim(item.substr(colon + 1)));
    if (n < 0) continue;
    if (iequals(name, u"dialogWidth")) width = n;
    else if (iequals(name, u"dialogHeight")) height = n;
  }
}

class CWebBrowser final : public atl::Object<CWebBrowser, atl::IDispatchImpl<IWebBrowser2>, IConnectionPointContainer,
                                             IServiceProvider>,
                          public WebBrowser,
                          public html::WindowHost {
 public:
  HRESULT FinalConstruct() { return points_.Add(this, DIID_DWebBrowserEvents2); }
  void FinalRelease() { close(); }
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
    *ppv = nullptr;
    if (riid != kNativeBrowser) return E_NOINTERFACE;
    *ppv = static_cast<WebBrowser*>(this);
    return S_OK;  // not counted: the caller holds the object already
  }

  void init(ViewServer& server, std::uint64_t id, BrowserHost* host) {
    id_ = id;
    host_ = host;
    view_ = std::make_unique<DocumentView>(server, id);
    view_->on_changed([this] {
      if (title() == shown_title_) return;
      shown_title_ = title();
      points_.Find(DIID_DWebBrowserEvents2)->Fire(DISPID_TITLECHANGE, {CComVariant(shown_title_.c_str())});
      name_opener_hold();
      if (host_) host_->browser_changed(*this);
    });
  }

  // ---- WebBrowser
  std::uint64_t id() const override { return id_; }
  std::u16string url() const override { return window_ ? window_->document().url() : std::u16string(u"about:blank"); }
  std::u16string title() const override { return window_ ? window_->document().title() : std::u16string(); }
  html::Window* window() override { return window_.get(); }
  DocumentView& view() override { return *view_; }
  bool can_go(int delta) const override {
    long to = static_cast<long>(at_) + delta;
    return !history_.empty() && to >= 0 && to < static_cast<long>(history_.size());
  }
  void make_dialog(const html::Value& args) override {
    dialog_ = true;
    dialogArgs_ = args;
    while (!names_hold_.lock() && !t_unnamed_holds.empty()) {
      names_hold_ = t_unnamed_holds.back();
      t_unnamed_holds.pop_back();
    }
    if (window_) {
      window_->dialog = true;
      window_->dialog_arguments = args;
    }
  }
  html::Value return_value() const override { return closed_ || !window_ ? returned_ : window_->return_value; }
  bool request_close() override {
    if (closed_) return true;
    // A second request while the page asks would ask it again over its own question.
    if (asking_close_) return false;
    CComPtr<CWebBrowser> self = this;
    asking_close_ = true;
    // The page may keep the person (changes not saved): its before-unload asks first.
    bool stays = window_ && !window_->unload();
    asking_close_ = false;
    if (stays) return false;
    if (closed_) return true;  // closed by the program while the person was asked
    if (host_) host_->close_browser(*this);
    close();
    return true;
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    if (dialog_ && window_) returned_ = window_->return_value;
    if (std::function<void()> hook = std::move(closed_hook_)) {
      closed_hook_ = nullptr;
      hook();
    }
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);  // wakes a modal loop that waits on this tab
    end_page();
    if (view_) {
      view_->show(nullptr);
      view_->end();
    }
    points_.Find(DIID_DWebBrowserEvents2)->Fire(DISPID_ONQUIT);
    host_ = nullptr;
  }

  // ---- IWebBrowser2
  HRESULT GoBack() override { return navigate_history(-1); }
  HRESULT GoForward() override { return navigate_history(1); }
  HRESULT Refresh() override {
    return atl::guard([&] { return load(url(), {}, kKeep); });
  }
  HRESULT Navigate(BSTR URL, VARIANT Flags, VARIANT Target, VARIANT PostData, VARIANT Headers) override {
    return atl::guard([&] {
      CComVariant u(URL ? URL : u"");
      return Navigate2(u, Flags, Target, PostData, Headers);
    });
  }
  HRESULT Stop() override { return S_OK; }
  HRESULT get_Document(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = window_ ? html::document_com(window_->document()).Detach() : nullptr;
    return S_OK;
  }
  HRESULT get_LocationName(BSTR* result) override { return text_out(title(), result); }
  HRESULT get_LocationURL(BSTR* result) override { return text_out(url(), result); }
  HRESULT get_Busy(VARIANT_BOOL* result) override { return atl::SetOut(result, VARIANT_FALSE); }
  // A browser is hidden only behind its host's other tabs: false leaves it where it is.
  HRESULT put_Visible(VARIANT_BOOL value) override {
    if (closed_) return E_UNEXPECTED;
    if (value && host_) host_->activate_browser(*this);
    return S_OK;
  }
  HRESULT Quit() override {
    return atl::guard([&] {
      if (host_) host_->close_browser(*this);
      close();
      return S_OK;
    });
  }
  HRESULT Navigate2(VARIANT URL, VARIANT Flags, VARIANT Target, VARIANT PostData, VARIANT Headers) override {
    return atl::guard([&]() -> HRESULT {
      if (closed_) return E_UNEXPECTED;
      String u = variant_text(URL);
      if (u.empty()) return E_INVALIDARG;
      LONG flags = variant_long(Flags);
      String target = variant_text(Target);
      if ((flags & (navOpenInNewWindow | navOpenInNewTab | navOpenInBackgroundTab)) || target == u"_blank") {
        if (!host_) return E_FAIL;
        // The caller is answered before the new page is built: a caller in another process
        // (a second start handing its address over) would otherwise hold this thread inside its
        // call, and every call the page makes would wait behind it.
        later([abs = absolute(u), activate = !(flags & navOpenInBackgroundTab)](CWebBrowser& b) {
          if (b.host_) b.host_->open_browser(abs, activate);
        });
        return S_OK;
      }
      return load(absolute(u), {}, flags & navNoHistory ? kReplace : kAdd, referer_of(variant_text(Headers)));
    });
  }
  HRESULT get_ReadyState(LONG* result) override {
    if (!result) return E_POINTER;
    *result = window_ ? 4 : 0;  // complete once a page is in
    return S_OK;
  }

  // ---- IConnectionPointContainer, IServiceProvider
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override { return points_.EnumConnectionPoints(out); }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override { return points_.FindConnectionPoint(iid, out); }
  HRESULT QueryService(REFGUID sid, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (sid == SID_SWebBrowserApp || sid == SID_STopLevelBrowser) return QueryInterface(riid, ppv);
    return host_ ? host_->query_service(sid, riid, ppv) : E_NOINTERFACE;
  }

  // ---- html::WindowHost: what the page asks of its browser
  void frame_loaded(html::Window& frame) override {
    if (view_) view_->frame_loaded(frame);
  }
  String resolve(html::Window&, const String& u) override { return absolute(u); }
  void navigate(html::Window& w, const String& url, const String& target, bool replace) override {
    // A new window is asked for alike from the page and from a frame inside it (an article's
    // "original page" link, in a page the frame page shows): the frame's own address is its base.
    if (target == u"_blank" && window_ && w.top() == window_.get()) {
      String abs = html::navigation_target(w, address_in(w, url));
      later([abs](CWebBrowser& b) {
        if (b.host_ && b.new_window_allowed(abs)) b.host_->open_browser(abs, true);
      });
      return;
    }
    if (&w != window_.get()) return;
    String abs = html::navigation_target(w, absolute(url));
    // The page that asked is still running its handler: it ends after that.
    later([abs, replace, from = page_address(w)](CWebBrowser& b) { b.load(abs, {}, replace ? kReplace : kAdd, from); });
  }
  void submit(html::Window& w, html::Element& form, const String& method, const String& action,
              const std::vector<html::FormField>& fields) override {
    if (&w != window_.get()) return;
    String target = absolute(action.empty() ? url() : action);
    // A form of a page may not hand its fields to a more trusted page: that one opens bare.
    bool raised = false;
    String bare = html::navigation_target(w, target, &raised);
    if (raised) {
      later([bare, from = page_address(w)](CWebBrowser& b) { b.load(bare, {}, kAdd, from); });
      return;
    }
    std::string body = form_encode(fields);
    if (method == u"post") {
      later([target, body, from = page_address(w)](CWebBrowser& b) { b.load(target, body, kAdd, from); });
      return;
    }
    auto hash = target.find(u'#');
    if (hash != String::npos) target.resize(hash);
    auto q = target.find(u'?');
    if (q != String::npos) target.resize(q);
    target += u"?" + from_utf8(body);
    later([target, from = page_address(w)](CWebBrowser& b) { b.load(target, {}, kAdd, from); });
  }
  std::shared_ptr<html::Window> open(html::Window& w, const String& url, const String& name, const String& features,
                                     bool replace) override {
    if (!host_) return nullptr;
    String abs = url.empty() ? String(u"about:blank") : html::navigation_target(w, absolute(url));
    if (!new_window_allowed(abs)) return nullptr;
    CComPtr<IWebBrowser2> b = host_->open_browser(abs, true);
    WebBrowser* nb = b ? BrowserOf(b) : nullptr;
    if (!nb || !nb->window()) return nullptr;
    return nb->window()->shared_from_this();
  }
  // The page's dialogs are the person's, in the browser that shows it; with no browser attached
  // the desktop's message box answers (a test's responder, or the default button).
  void alert(html::Window& w, const String& message) override {
    if (view_ && view_->ask(w, "alert", message, {})) return;
    if (!view_ || !view_->connections()) MessageBoxW(nullptr, message.c_str(), u"Veltrane", MB_OK);
  }
  bool confirm(html::Window& w, const String& message) override {
    if (view_ && view_->connections()) return view_->ask(w, "confirm", message, {}).has_value();
    return MessageBoxW(nullptr, message.c_str(), u"Veltrane", MB_OKCANCEL) == IDOK;
  }
  // A modal dialog is a tab of its own that the person answers; the opener's script waits for it
  // to close and gets its returnValue. The opener's tab takes no input meanwhile, and is shown
  // again afterwards. With no browser attached nobody could answer: nothing opens.
  // A page already unloaded (a band replaced while its script waited on another process) has no
  // one to answer: its dialog would only hold the tab, showing a page nobody asked for.
  html::Value show_modal_dialog(html::Window& w, const String& url, const html::Value& args, const String& features) override {
    if (!host_ || closed_ || !view_ || !view_->connections() || url.empty() || w.unloaded()) return {};
    bool raised = false;
    String abs = html::navigation_target(w, absolute(url), &raised);
    if (!new_window_allowed(abs)) return {};
    CComPtr<CWebBrowser> self = this;
    {
      std::uint64_t hold = view_->hold_input();
      auto namer = hold_namer(hold);
      t_unnamed_holds.push_back(namer);
      std::optional<html::Value> answer = host_->show_dialog(*this, w, dialog_request(abs, raised ? html::Value() : args, features, true));
      std::erase_if(t_unnamed_holds, [&](const std::weak_ptr<HoldNamer>& n) { return n.expired() || n.lock() == namer; });
      view_->release_input(hold);
      if (answer) return *answer;
    }
    CComPtr<IWebBrowser2> tab = host_->open_browser(u"about:blank", true);
    CWebBrowser* d = tab ? static_cast<CWebBrowser*>(BrowserOf(tab)) : nullptr;
    if (!d) return {};
    CComPtr<CWebBrowser> keep = d;
    d->dialog_ = true;
    if (!raised) d->dialogArgs_ = args;  // nor its arguments
    d->load(abs, {}, kAdd, page_address(w));
    std::weak_ptr<html::Window> opener = w.shared_from_this(), page = window_;
    // The person who turns to the opener's tab meanwhile is shown the dialog's.
    std::uint64_t hold = view_->hold_input([this, d] {
      if (host_ && !d->closed_) host_->activate_browser(*d);
    });
    auto namer = hold_namer(hold);
    d->names_hold_ = namer;
    d->name_opener_hold();
    // The opener takes input again as soon as its dialog closes, as an owner window does: its
    // script may still be inside a wait of its own (a call to another process that serves the
    // thread) before this loop looks again.
    bool held = true;
    auto release = [&] {
      if (held) view_->release_input(hold);
      held = false;
    };
    d->closed_hook_ = release;
    // The opener's page closed or navigated away, or its last browser left: nobody waits any more.
    run_modal([&] {
      return d->closed_ || closed_ || opener.expired() || page.expired() || window_ != page.lock() || !view_->connections();
    });
    d->closed_hook_ = nullptr;
    release();
    if (!d->closed_) {
      if (d->host_) d->host_->close_browser(*d);
      d->close();
    }
    if (host_ && !closed_) host_->activate_browser(*this);
    return d->returned_;
  }
  // Only a host with windows of its own shows one; the page goes on at once.
  html::Value show_modeless_dialog(html::Window& w, const String& url, const html::Value& args, const String& features) override {
    if (!host_ || closed_ || url.empty() || w.unloaded()) return {};
    bool raised = false;
    String abs = html::navigation_target(w, absolute(url), &raised);
    if (!new_window_allowed(abs)) return {};
    CComPtr<CWebBrowser> self = this;
    std::optional<html::Value> window = host_->show_dialog(*this, w, dialog_request(abs, raised ? html::Value() : args, features, false));
    return window ? *window : html::Value();
  }
  std::optional<String> prompt(html::Window& w, const String& message, const String& def) override {
    if (!view_) return std::nullopt;
    return view_->ask(w, "prompt", message, def);
  }
  // The page left the right-click to its browser: the window's own menu, where it has one.
  void context_menu(html::Window& w, html::Element& target, int x, int y) override {
    if (host_) host_->context_menu(*this, w, target, x, y);
  }
  void error(html::Window& w, const String& message) override {
    // A frame's page is named beside its tab's, which alone would not say where the error was.
    String page = w.document().url();
    std::string where = to_utf8(url()) + (page != url() ? " in " + to_utf8(page) : std::string());
    vlt::desktop::print_line("page error (" + where + "): " + to_utf8(message), true);
  }
  void close(html::Window& w) override {
    if (&w != window_.get()) return;
    later([](CWebBrowser& b) {
      if (b.host_ && !b.host_->page_closing(b)) return;
      b.request_close();
    });
  }
  void resize_dialog(html::Window& w, int width, int height) override {
    if (&w == window_.get() && dialog_ && host_) host_->resize_dialog(*this, width, height);
  }
  void history(html::Window& w, int delta) override {
    if (&w != window_.get()) return;
    later([delta](CWebBrowser& b) { b.navigate_history(delta); });
  }
  HRESULT query_service(html::Window&, REFGUID sid, REFIID riid, void** ppv) override { return QueryService(sid, riid, ppv); }
  std::optional<String> fetch(html::Window& w, const String& url) override {
    inet::Request r;
    r.url = absolute(url);
    add_referer(r, page_address(w));
    inet::Response res = inet::perform(r);
    if (!succeeded(res)) return std::nullopt;
    return from_utf8(res.body);
  }
  // A frame whose page cannot be had says so, as a tab does, instead of staying blank.
  std::optional<String> frame_page(html::Window& w, const String& url) override {
    inet::Request r;
    r.url = absolute(url);
    add_referer(r, page_address(w));
    inet::Response res = inet::perform(r);
    return succeeded(res) ? from_utf8(res.body) : failure_page(r.url, failure_reason(res));
  }

 private:
  static HRESULT text_out(const std::u16string& s, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  // The address of the page that asks, which what it asks for is told (a plug-in's .bin checks it).
  static String page_address(html::Window& w) {
    String u = html::effective_url(w);
    return u.rfind(u"about:", 0) == 0 ? String() : u;
  }
  static void add_referer(inet::Request& r, const String& from) {
    if (!from.empty() && from.find_first_of(u"\r\n") == String::npos) r.headers.push_back({"Referer", to_utf8(from)});
  }
  // The Referer line of headers a caller gave Navigate2 ("Referer:...\r\n").
  static String referer_of(const String& headers) {
    std::size_t at = 0;
    while (at < headers.size()) {
      std::size_t end = headers.find(u"\r\n", at);
      if (end == String::npos) end = headers.size();
      std::u16string_view line(headers.data() + at, end - at);
      if (line.size() > 8 && iequals(line.substr(0, 8), u"Referer:")) {
        line.remove_prefix(8);
        while (!line.empty() && line.front() == u' ') line.remove_prefix(1);
        return String(line);
      }
      at = end + 2;
    }
    return {};
  }

  String absolute(const String& u) const {
    String base = url();
    if (base.empty() || base == u"about:blank") return u;
    String abs = inet::combine_url(base, u);
    return abs.empty() ? u : abs;
  }
  // An address as a page of this browser reads it: a frame's page has its frame's address (as its
  // frame element names it, relative to the page around it) as its base.
  String address_in(html::Window& w, const String& u) {
    if (&w == window_.get() || w.parent() == &w) return absolute(u);
    String base = address_in(*w.parent(), w.document().url());
    if (base.empty() || base == u"about:blank") return u;
    String abs = inet::combine_url(base, u);
    return abs.empty() ? u : abs;
  }

  // NewWindow3 lets a host refuse a window the page asks for.
  bool new_window_allowed(const String& url) {
    CComPtr<IDispatch> none;
    IDispatch* out = nullptr;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    CComVariant outRef, cancelRef;
    outRef.vt = VT_BYREF | VT_DISPATCH;
    outRef.ppdispVal = &out;
    cancelRef.vt = VT_BYREF | VT_BOOL;
    cancelRef.pboolVal = &cancel;
    points_.Find(DIID_DWebBrowserEvents2)->Fire(DISPID_NEWWINDOW3, {outRef, cancelRef, CComVariant(0L),
                                                                     CComVariant(this->url().c_str()), CComVariant(url.c_str())});
    outRef.vt = VT_EMPTY;
    cancelRef.vt = VT_EMPTY;
    if (out) out->Release();  // a host's own window is not used: tabs are the host's
    return cancel != VARIANT_TRUE;
  }

  template <class F>
  void later(F f) {
    CComPtr<CWebBrowser> self = this;
    win32::post_task(GetCurrentThreadId(), [self, f] {
      if (!self->closed_) f(*self);
    });
  }

  HRESULT navigate_history(int delta) {
    return atl::guard([&]() -> HRESULT {
      if (!can_go(delta)) return E_FAIL;
      std::size_t from = at_;
      at_ = static_cast<std::size_t>(static_cast<long>(at_) + delta);
      HRESULT hr = load(history_[at_], {}, kKeep);
      if (hr != S_OK) at_ = from;  // refused or cancelled: the page stays, and so does its place
      return hr;
    });
  }

  void end_page() {
    if (!window_) return;
    auto w = std::move(window_);
    w->unload();
    w->set_host(nullptr);
  }

  // What a load does to the history: nothing (a step in it, a refresh), a new step after the
  // current one, or the current step's place (location.replace).
  enum Record { kKeep, kAdd, kReplace };

  // Loads a page: BeforeNavigate2 (a host may cancel), the old page unloads (it may keep the
  // person there), the new one parses and runs with the default behaviours, then the events.
  HRESULT load(const String& url, const std::string& post, Record record, const String& referer = {}) {
    if (host_ && !host_->allow_navigation(*this, url)) return S_FALSE;
    auto* events = points_.Find(DIID_DWebBrowserEvents2);
    CComPtr<IDispatch> self = static_cast<IWebBrowser2*>(this);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    CComVariant cancelRef;
    cancelRef.vt = VT_BYREF | VT_BOOL;
    cancelRef.pboolVal = &cancel;
    events->Fire(DISPID_BEFORENAVIGATE2, {CComVariant(self.p), CComVariant(url.c_str()), CComVariant(0L),
                                          CComVariant(u""), CComVariant(), CComVariant(u""), cancelRef});
    cancelRef.vt = VT_EMPTY;
    if (cancel || closed_) return S_FALSE;
    if (window_ && !window_->unload()) return S_FALSE;
    if (window_) window_->set_host(nullptr);
    window_.reset();

    String html;
    inet::Request r;
    r.url = url;
    add_referer(r, referer);
    if (!post.empty()) {
      r.method = "POST";
      r.body = post;
      r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    }
    inet::Response res;
    if (url != u"about:blank") res = inet::perform(r);
    if (url == u"about:blank") {
      html = u"<html><body></body></html>";
    } else if (!succeeded(res)) {
      html = failure_page(url, failure_reason(res));
      events->Fire(DISPID_NAVIGATEERROR, {CComVariant(self.p), CComVariant(url.c_str()), CComVariant(u""),
                                          CComVariant(static_cast<LONG>(res.status ? res.status : res.hr)), CComVariant(false)});
    } else {
      html = from_utf8(res.body);
    }
    auto w = html::Window::create(this);
    window_ = w;
    if (dialog_) {  // before the page's scripts read them
      w->dialog = true;
      w->dialog_arguments = dialogArgs_;
    }
    {
      CComPtr<CModelessDialog> modeless = atl::make<CModelessDialog>();
      modeless->window = w;
      w->expandos[u"showModelessDialog"] = html::Value(static_cast<IUnknown*>(static_cast<IDispatch*>(modeless.p)));
    }
    if (host_) host_->page_created(*this, *w);
    html::enable_script(*w);
    w->load(html, url);
    for (auto& name : html::default_behavior_names()) {
      HRESULT hr = html::attach_default_behavior(w->document(), name, nullptr, nullptr);
      if (FAILED(hr))
        std::fprintf(stderr, "default behaviour %s: 0x%08X\n", to_utf8(name).c_str(), static_cast<unsigned>(hr));
    }
    if (window_ != w) return S_OK;  // the page navigated away while it loaded
    view_->show(w);
    if (record == kReplace && !history_.empty()) {
      history_[at_] = url;
    } else if (record != kKeep) {
      if (!history_.empty()) history_.resize(at_ + 1);
      history_.push_back(url);
      at_ = history_.size() - 1;
    }
    events->Fire(DISPID_NAVIGATECOMPLETE2, {CComVariant(self.p), CComVariant(url.c_str())});
    events->Fire(DISPID_DOCUMENTCOMPLETE, {CComVariant(self.p), CComVariant(url.c_str())});
    shown_title_ = title();
    events->Fire(DISPID_TITLECHANGE, {CComVariant(shown_title_.c_str())});
    name_opener_hold();
    if (host_) host_->browser_changed(*this);
    return S_OK;
  }

  // The opener's hold, named after the title of this dialog's page.
  std::shared_ptr<HoldNamer> hold_namer(std::uint64_t hold) {
    return std::make_shared<HoldNamer>([this, hold](const String& title) {
      if (view_) view_->name_hold(hold, title);
    });
  }
  void name_opener_hold() {
    if (auto namer = names_hold_.lock(); namer && !title().empty()) (*namer)(title());
  }

  std::uint64_t id_ = 0;
  BrowserHost* host_ = nullptr;
  std::unique_ptr<DocumentView> view_;
  std::shared_ptr<html::Window> window_;
  atl::ConnectionPoints points_;
  std::vector<String> history_;
  std::size_t at_ = 0;
  String shown_title_;
  bool closed_ = false;
  bool asking_close_ = false;  // request_close() waits on the page's question
  bool dialog_ = false;  // a modal dialog's tab: its pages get the arguments, its close gives the answer
  std::function<void()> closed_hook_;  // a dialog's: gives its opener back its input when it closes
  std::weak_ptr<HoldNamer> names_hold_;  // a dialog's: names its opener's hold
  html::Value dialogArgs_, returned_;
};

HRESULT CreateWebBrowser(ViewServer& server, std::uint64_t id, BrowserHost* host, IWebBrowser2** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&]() -> HRESULT {
    CComPtr<CWebBrowser> b;
    HRESULT hr = atl::CreateInstance(b);
    if (FAILED(hr)) return hr;
    b->init(server, id, host);
    *out = static_cast<IWebBrowser2*>(b.Detach());
    return S_OK;
  });
}

WebBrowser* BrowserOf(IUnknown* unk) {
  if (!unk) return nullptr;
  void* p = nullptr;
  if (FAILED(unk->QueryInterface(kNativeBrowser, &p))) return nullptr;
  return static_cast<WebBrowser*>(p);
}

}  // namespace vlt::shdocvw
