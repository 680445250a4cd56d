// The window face and what hangs off it: location, history, clipboardData, navigator, timers.
#include <map>

#include "dynamic_dispatch.h"
#include "jscript/engine.h"
#include "mshtml/trust.h"
#include "mshtml/window.h"
#include "win32/desktop.h"

namespace vlt::html {

Value window_value(Window* w) {
  if (!w) return Value(Null{});
  CComPtr<IDispatch> d = window_com(*w);
  return Value(static_cast<IUnknown*>(d.p));
}

int dialog_pixels(std::u16string_view value) {
  if (value.size() > 2 && iequals(value.substr(value.size() - 2), u"px")) value.remove_suffix(2);
  while (!value.empty() && value.front() == u' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == u' ') value.remove_suffix(1);
  if (value.empty() || value.size() > 5) return -1;
  int n = 0;
  for (char16_t c : value) {
    if (c < u'0' || c > u'9') return -1;
    n = n * 10 + (c - u'0');
  }
  return n > 0 ? n : -1;
}

namespace {

class LocationObject final : public Dyn<LocationObject> {
 public:
  using Self = LocationObject;
  explicit LocationObject(std::shared_ptr<Window> w) : weak_(w) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("href", { if (c.get()) return c.ret(Value(o.win()->document().url())); o.win()->navigate(c.value.to_string(), u"_self"); return S_OK; }),
        M("assign", { o.win()->navigate(c.arg(0).to_string(), u"_self"); return S_OK; }),
        M("replace", { o.win()->navigate(c.arg(0).to_string(), u"_self", true); return S_OK; }),
        M("reload", { o.win()->navigate(o.win()->document().url(), u"_self"); return S_OK; }),
        M("toString", { return c.ret(Value(o.win()->document().url())); }),
        M("protocol", {
          String u = o.win()->document().url();
          auto colon = u.find(u':');
          return c.ret(Value(colon == String::npos ? String() : u.substr(0, colon + 1)));
        }),
    };
    return m;
  }
  HRESULT default_member(Call& c) { return c.ret(Value(win()->document().url())); }
  static constexpr bool accepts_expandos = false;
  // Weak: a location kept in the page must not keep its window alive.
  std::shared_ptr<Window> win() {
    auto w = weak_.lock();
    if (!w) throw atl::com_error(E_UNEXPECTED, u"the window is closed");
    return w;
  }
  std::weak_ptr<Window> weak_;
};

class HistoryObject final : public Dyn<HistoryObject> {
 public:
  using Self = HistoryObject;
  explicit HistoryObject(std::shared_ptr<Window> w) : weak_(w) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("back", { return o.go(-1); }),
        M("forward", { return o.go(1); }),
        M("go", { return o.go(c.arg(0).to_int(0)); }),
        M("length", { return c.ret(Value(0)); }),
    };
    return m;
  }
  HRESULT go(int delta) {
    auto w = weak_.lock();
    if (!w) return E_UNEXPECTED;
    if (w->host()) w->host()->history(*w, delta);
    return S_OK;
  }
  static constexpr bool accepts_expandos = false;
  std::weak_ptr<Window> weak_;
};

// clipboardData: text only, the process's clipboard (what another page or the shell tools paste);
// the window keeps what it last set.
class ClipboardObject final : public Dyn<ClipboardObject> {
 public:
  using Self = ClipboardObject;
  explicit ClipboardObject(std::shared_ptr<Window> w) : weak_(w) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("setData", {
          auto w = o.weak_.lock();
          if (!w || !iequals(c.arg(0).to_string(), u"Text")) return c.ret(Value(false));
          w->clipboard_text = c.arg(1).to_string();
          return c.ret(Value(vlt::desktop::set_clipboard_text(w->clipboard_text)));
        }),
        M("getData", {
          auto w = o.weak_.lock();
          if (!w || !iequals(c.arg(0).to_string(), u"Text")) return c.ret(Value(Null{}));
          return c.ret(Value(String(vlt::desktop::clipboard_text())));
        }),
        M("clearData", {
          if (auto w = o.weak_.lock()) w->clipboard_text.clear();
          return c.ret(Value(vlt::desktop::set_clipboard_text(u"")));
        }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  std::weak_ptr<Window> weak_;
};

class NavigatorObject final : public Dyn<NavigatorObject> {
 public:
  using Self = NavigatorObject;
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("userAgent", { return c.ret(Value(String(u"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1; Veltrane)"))); }),
        M("appName", { return c.ret(Value(String(u"Microsoft Internet Explorer"))); }),
        M("appVersion", { return c.ret(Value(String(u"4.0 (compatible; MSIE 7.0; Windows NT 6.1)"))); }),
        M("platform", { return c.ret(Value(String(u"Win32"))); }),
        M("cookieEnabled", { return c.ret(Value(true)); }),
        M("onLine", { return c.ret(Value(true)); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
};

// A timer callback: a function (called with no arguments) or code text.
std::function<void()> timer_callback(Window& w, const Value& cb) {
  std::weak_ptr<Window> weak = w.weak_from_this();
  if (IUnknown* u = cb.object()) {
    CComPtr<IDispatch> f;
    u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&f));
    return [weak, f]() {
      auto w = weak.lock();
      if (!w || !f) return;
      DISPPARAMS p{nullptr, nullptr, 0, 0};
      VARIANT r;
      VariantInit(&r);
      HRESULT hr = f->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &p, &r, nullptr, nullptr);
      VariantClear(&r);
      if (FAILED(hr)) w->report_error(u"error in a timer callback: " + atl::TakeErrorDescription());
    };
  }
  String code = cb.to_string();
  return [weak, code]() {
    auto w = weak.lock();
    if (!w) return;
    HRESULT hr = w->exec_script(code, u"javascript");
    if (FAILED(hr)) w->report_error(u"error in a timer script: " + atl::TakeErrorDescription());
  };
}

class WindowObject final : public Dyn<WindowObject, IServiceProvider> {
 public:
  using Self = WindowObject;
  explicit WindowObject(const std::shared_ptr<Window>& w) : weak_(w), raw_(w.get()) { w->com_face = static_cast<IDispatchEx*>(this); }
  ~WindowObject() override {
    if (auto w = weak_.lock(); w && w->com_face == static_cast<IDispatchEx*>(this)) w->com_face = nullptr;
  }
  Window* window() override { return weak_.lock().get(); }
  bool answers(REFIID r) { return r == IHTMLWindow2::iid || r == IHTMLWindow3::iid; }
  // The window's services are its host's (the browser that shows it), but for its script's
  // built-ins, which its script engine gives.
  HRESULT QueryService(REFGUID sid, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto w = weak_.lock();
    if (w && sid == jscript::IScriptIntrinsics::iid) {
      IDispatch* g = w->script() ? w->script()->global_object() : nullptr;
      return g ? g->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    if (!w || !w->host()) return E_NOINTERFACE;
    return w->host()->query_service(*w, sid, riid, ppv);
  }
  static const std::vector<Member>& members();
  std::vector<String> expando_names() { std::vector<String> n; for (auto& [k, v] : win()->expandos) n.push_back(k); return n; }
  // The window's expando of that name (in any case), or null.
  static Value* held(Window& w, std::u16string_view name) {
    for (auto& [k, x] : w.expandos)
      if (iequals(k, name)) return &x;
    return nullptr;
  }
  bool expando_get(std::u16string_view name, Value& v) {
    auto w = win();
    if (Value* x = held(*w, name)) {
      v = *x;
      return true;
    }
    // Script's own globals read as the window's properties (frame.contentWindow.someVar). The
    // engine asks the window for names it lacks, so a nested ask is answered "no".
    thread_local bool asking = false;
    IDispatch* g = w->script() ? w->script()->global_object() : nullptr;
    if (!g || asking) return false;
    asking = true;
    struct Reset { bool& b; ~Reset() { b = false; } } reset{asking};
    CComPtr<IDispatchEx> ex;
    if (FAILED(g->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&ex))) || !ex) return false;
    BSTR n = make_bstr(name);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = ex->GetDispID(n, fdexNameCaseSensitive, &id);
    SysFreeString(n);
    if (FAILED(hr)) return false;
    VARIANT r;
    VariantInit(&r);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    hr = ex->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr);
    if (FAILED(hr) || r.vt == VT_EMPTY) {
      VariantClear(&r);
      return false;
    }
    v = from_variant(r);
    VariantClear(&r);
    return true;
  }
  void expando_put(std::u16string_view name, Value v) {
    auto w = win();
    if (Value* x = held(*w, name)) *x = std::move(v);
    else w->expandos.emplace(String(name), std::move(v));
  }
  bool expando_remove(std::u16string_view name) {
    for (auto it = win()->expandos.begin(); it != win()->expandos.end(); ++it)
      if (iequals(it->first, name)) { win()->expandos.erase(it); return true; }
    return false;
  }
  // A name the window holds as an expando gives its expando's id whatever the page and its
  // script hold (lookup asks the expandos before the named parts and the script's globals): 1
  // while it holds it, asked each time, as the expandos change behind any stamp (unload clears
  // them). Other answers are asked again.
  std::uint64_t member_stamp(DISPID id) override {
    if (id < kExpandoBase || id >= kForwardBase || static_cast<std::size_t>(id - kExpandoBase) >= names_.size()) return 0;
    auto w = weak_.lock();
    return w && held(*w, names_[static_cast<std::size_t>(id - kExpandoBase)]) ? 1 : 0;
  }
  // dialogWidth and dialogHeight ("400px"): a dialog's page sets its own size; other windows,
  // and values other than whole pixels, leave it as it is.
  HRESULT dialog_size(Call& c, bool width) {
    auto w = win();
    int& side = width ? w->dialog_width : w->dialog_height;
    if (c.get()) return c.ret(side < 0 ? Value(String()) : Value(String(from_utf8(std::to_string(side) + "px"))));
    if (!w->dialog || w->parent() != w.get()) return S_OK;
    int n = dialog_pixels(c.value.to_string());
    if (n < 0) return S_OK;
    side = n;
    if (w->host()) w->host()->resize_dialog(*w, width ? n : -1, width ? -1 : n);
    return S_OK;
  }
  // alert, confirm, prompt and showModalDialog may be replaced (a page wraps them): the
  // replacement is kept as an expando of that name and answers calls and reads until it is
  // deleted, which brings the window's own back.
  bool replaceable(std::u16string_view name) {
    return iequals(name, u"alert") || iequals(name, u"confirm") || iequals(name, u"prompt") || iequals(name, u"showModalDialog");
  }
  bool replaced(std::u16string_view name, Call& c, HRESULT& hr) {
    if (c.put()) {
      expando_put(name, c.value);
      hr = S_OK;
      return true;
    }
    Value v;
    bool has = false;
    for (auto& [k, x] : win()->expandos)
      if (iequals(k, name)) { v = x; has = true; }
    if (!(c.flags & DISPATCH_METHOD)) {
      // A read: the replacement, else the window's own (not readable as a value here).
      hr = has ? c.ret(v) : DISP_E_MEMBERNOTFOUND;
      return true;
    }
    if (!has || !v.is_object()) return false;
    CComPtr<IDispatch> f;
    if (FAILED(v.object()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&f))) || !f) {
      hr = DISP_E_TYPEMISMATCH;
      return true;
    }
    std::vector<VARIANT> args(c.args.size());
    for (std::size_t i = 0; i < c.args.size(); ++i) to_variant(c.args[c.args.size() - 1 - i], &args[i]);
    DISPPARAMS p{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    hr = f->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &p, c.result, nullptr, nullptr);
    for (auto& a : args) VariantClear(&a);
    return true;
  }
  // window.frameName gives the frame's window, window.elementId the element, as in IE (after
  // the window's own expandos, so script globals win).
  Value named(std::u16string_view name) {
    if (Element* e = win()->document().first_named(name, {u"iframe", u"frame"})) {
      auto cw = e->content_window();
      return cw ? window_value(cw.get()) : Value();
    }
    if (Element* e = win()->document().get_element_by_id(name); e && e->id() == name) return node_value(e);
    return Value();
  }
  bool forward_lookup(std::u16string_view name, DISPID* id) {
    Value v;
    if (expando_get(name, v) || named(name).empty()) return false;
    *id = named_.id_of(name);
    return true;
  }
  HRESULT forward_invoke(DISPID id, Call& c) {
    const String* n = named_.name_of(id);
    if (!n) return DISP_E_MEMBERNOTFOUND;
    if (c.put()) {
      expando_put(*n, c.value);  // script assigning the name makes it its own
      return S_OK;
    }
    Value v = named(*n);
    return v.empty() ? c.ret(Value()) : c.ret(v);
  }
  NamedForwards named_;
  // Weak: the window object is kept by script and by the page (attributes, expandos), which the
  // window itself owns.
  std::shared_ptr<Window> win() {
    auto w = weak_.lock();
    if (!w) throw atl::com_error(E_UNEXPECTED, u"the window is closed");
    return w;
  }
  std::weak_ptr<Window> weak_;
  Window* raw_;
};

const std::vector<WindowObject::Member>& WindowObject::members() {
  static const std::vector<Member> m = {
      M("document", { return c.ret(node_value(&o.win()->document())); }),
      M("event", { EventObject* e = o.win()->event(); if (!e) return c.ret(Value(Null{})); CComPtr<IHTMLEventObj> f = event_face(*e); return c.ret(Value(static_cast<IUnknown*>(f.p))); }),
      M("window", { return c.ret(window_value(o.win().get())); }),
      M("self", { return c.ret(window_value(o.win().get())); }),
      M("parent", { return c.ret(window_value(o.win()->parent())); }),
      M("top", { return c.ret(window_value(o.win()->top())); }),
      M("frameElement", { return c.ret(node_value(o.win()->frame_element())); }),
      M("name", { if (c.get()) return c.ret(Value(o.win()->name)); o.win()->name = c.value.to_string(); return S_OK; }),
      M("location", {
        if (c.put()) { o.win()->navigate(c.value.to_string(), u"_self"); return S_OK; }
        CComPtr<LocationObject> l = atl::make<LocationObject>(o.win());
        return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatchEx*>(l.p))));
      }),
      M("navigator", { CComPtr<NavigatorObject> n = atl::make<NavigatorObject>(); return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatchEx*>(n.p)))); }),
      M("setTimeout", { return c.ret(Value(static_cast<int>(o.win()->set_timeout(timer_callback(*o.win(), c.arg(0)), c.arg(1).to_int(0))))); }),
      M("setInterval", { return c.ret(Value(static_cast<int>(o.win()->set_interval(timer_callback(*o.win(), c.arg(0)), c.arg(1).to_int(0))))); }),
      M("clearTimeout", { o.win()->clear_timeout(c.arg(0).to_int(0)); return S_OK; }),
      M("clearInterval", { o.win()->clear_interval(c.arg(0).to_int(0)); return S_OK; }),
      M("execScript", {
        String lang = c.arg(1).empty() ? String(u"javascript") : c.arg(1).to_string();
        Value r;
        HRESULT hr = o.win()->exec_script(c.arg(0).to_string(), lang, &r);
        if (FAILED(hr)) return hr;
        return c.ret(Value());
      }),
      M("alert", {
        if (HRESULT hr; o.replaced(u"alert", c, hr)) return hr;
        o.win()->alert(c.arg(0).to_string());
        return S_OK;
      }),
      M("confirm", {
        if (HRESULT hr; o.replaced(u"confirm", c, hr)) return hr;
        return c.ret(Value(o.win()->confirm(c.arg(0).to_string())));
      }),
      M("prompt", {
        if (HRESULT hr; o.replaced(u"prompt", c, hr)) return hr;
        auto r = o.win()->prompt(c.arg(0).to_string(), c.arg(1).empty() ? String(u"undefined") : c.arg(1).to_string());
        return c.ret(r ? Value(*r) : Value(Null{}));
      }),
      M("showModalDialog", {
        if (HRESULT hr; o.replaced(u"showModalDialog", c, hr)) return hr;
        return c.ret(o.win()->show_modal_dialog(c.arg(0).to_string(), c.arg(1), c.arg(2).to_string()));
      }),
      M("open", {
        auto self = o.win();
        auto w = self->open(c.arg(0).to_string(), c.arg(1).to_string(), c.arg(2).to_string(), c.arg(3).to_bool());
        // A window of another origin opens, but its opener gets nothing of it.
        return c.ret(w && may_access(*self, *w) ? window_value(w.get()) : Value(Null{}));
      }),
      M("opener", {
        auto w = o.win()->opener.lock();
        return c.ret(w ? window_value(w.get()) : Value(Null{}));
      }),
      M("navigate", { o.win()->navigate(c.arg(0).to_string(), u"_self"); return S_OK; }),
      M("close", { o.win()->close(); return S_OK; }),
      M("history", { CComPtr<HistoryObject> h = atl::make<HistoryObject>(o.win()); return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatchEx*>(h.p)))); }),
      M("clipboardData", { CComPtr<ClipboardObject> h = atl::make<ClipboardObject>(o.win()); return c.ret(Value(static_cast<IUnknown*>(static_cast<IDispatchEx*>(h.p)))); }),
      M("frames", { return c.ret(window_value(o.win().get())); }),
      M("screenLeft", { return c.ret(Value(o.win()->screen_left)); }),
      M("screenTop", { return c.ret(Value(o.win()->screen_top)); }),
      M("focus", { return S_OK; }),
      M("blur", { return S_OK; }),
      M("dialogArguments", { return c.ret(o.win()->dialog_arguments); }),
      M("dialogWidth", { return o.dialog_size(c, true); }),
      M("dialogHeight", { return o.dialog_size(c, false); }),
      M("returnValue", { if (c.get()) return c.ret(o.win()->return_value); o.win()->return_value = c.value; return S_OK; }),
      M("attachEvent", {
        Handler h = handler_for(&o.win()->document(), c.arg(1), false);
        return c.ret(Value(h && o.win()->attach_event(c.arg(0).to_string(), h)));
      }),
      M("detachEvent", {
        Handler h = handler_for(&o.win()->document(), c.arg(1), false);
        if (h) o.win()->detach_event(c.arg(0).to_string(), h->identity());
        return S_OK;
      }),
  };
  return m;
}

}  // namespace

CComPtr<IDispatch> window_com(Window& w) {
  if (w.com_face) return CComPtr<IDispatch>(static_cast<IDispatchEx*>(w.com_face));
  // (the face is weak: it answers E_UNEXPECTED once the window is gone)
  CComPtr<WindowObject> o = atl::make<WindowObject>(w.shared_from_this());
  return CComPtr<IDispatch>(static_cast<IDispatchEx*>(o.p));
}

}  // namespace vlt::html
