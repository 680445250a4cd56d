// The gadget object model: `System`, `System.Gadget`, its `Settings` and its `Flyout`, faces of
// one shared state that the showing program (the site) drives.
#include "mshtml/gadget.h"

#include "dynamic_dispatch.h"

namespace vlt::html {

struct Gadget::State {
  GadgetSite* site = nullptr;  // cleared by detach
  bool docked = false, flyout_shown = false;
  String flyout_file;
  Value on_dock, on_undock, on_show, on_hide;

  GadgetSite& Site() const {
    if (!site) throw atl::com_error(E_UNEXPECTED, u"The gadget has closed.");
    return *site;
  }
};

namespace {

using StatePtr = std::shared_ptr<Gadget::State>;

// An event handler kept in the model (a script function or a native delegate), called without
// arguments; what it answers or raises is its page's own business.
void Raise(const Value& handler) {
  CComPtr<IDispatch> f;
  if (!handler.is_object() || FAILED(handler.object()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&f))) || !f)
    return;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  CComVariant ignored;
  f->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, &ignored, nullptr, nullptr);
}

// A handler slot: read it back, or replace it (null and non-objects clear it).
HRESULT HandlerMember(Value& slot, Call& c) {
  if (c.get()) return c.ret(slot.is_object() ? slot : Value(Null{}));
  slot = c.value.is_object() ? c.value : Value();
  return S_OK;
}

class SettingsFace final : public Dyn<SettingsFace> {
 public:
  using Self = SettingsFace;
  explicit SettingsFace(StatePtr s) : state(std::move(s)) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("readString", { return c.ret(Value(o.state->Site().read_setting(c.arg(0).to_string()))); }),
        M("writeString", {
          o.state->Site().write_setting(c.arg(0).to_string(), c.arg(1).to_string());
          return S_OK;
        }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  StatePtr state;
};

class FlyoutFace final : public Dyn<FlyoutFace> {
 public:
  using Self = FlyoutFace;
  explicit FlyoutFace(StatePtr s) : state(std::move(s)) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("file", {
          if (c.get()) return c.ret(Value(o.state->flyout_file));
          o.state->flyout_file = c.value.to_string();
          return S_OK;
        }),
        M("show", {
          if (c.get()) return c.ret(Value(o.state->flyout_shown));
          bool show = c.value.to_bool();
          if (show != o.state->flyout_shown) o.state->Site().show_flyout(show);
          return S_OK;
        }),
        M("document", {
          if (!c.get()) return DISP_E_MEMBERNOTFOUND;
          Window* w = o.state->site && o.state->flyout_shown ? o.state->site->flyout_window() : nullptr;
          return c.ret(w ? node_value(&w->document()) : Value(Null{}));
        }),
        M("onShow", { return HandlerMember(o.state->on_show, c); }),
        M("onHide", { return HandlerMember(o.state->on_hide, c); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  StatePtr state;
};

class GadgetFace final : public Dyn<GadgetFace> {
 public:
  using Self = GadgetFace;
  explicit GadgetFace(StatePtr s) : state(std::move(s)) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("docked", {
          if (!c.get()) return DISP_E_MEMBERNOTFOUND;  // the person docks a gadget, not its page
          return c.ret(Value(o.state->docked));
        }),
        M("onDock", { return HandlerMember(o.state->on_dock, c); }),
        M("onUndock", { return HandlerMember(o.state->on_undock, c); }),
        M("close", {
          o.state->Site().close_gadget();
          return S_OK;
        }),
        M("Settings", {
          CComPtr<SettingsFace> s = atl::make<SettingsFace>(o.state);
          return c.ret(obj(s.p));
        }),
        M("Flyout", {
          CComPtr<FlyoutFace> f = atl::make<FlyoutFace>(o.state);
          return c.ret(obj(f.p));
        }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = true;  // pages keep their own values on it
  std::vector<String> expando_names() {
    std::vector<String> n;
    for (auto& [k, v] : expandos) n.push_back(k);
    return n;
  }
  bool expando_get(std::u16string_view name, Value& v) {
    auto it = expandos.find(String(name));
    if (it == expandos.end()) return false;
    v = it->second;
    return true;
  }
  void expando_put(std::u16string_view name, Value v) { expandos[String(name)] = std::move(v); }
  StatePtr state;
  std::map<String, Value> expandos;
};

class SystemFace final : public Dyn<SystemFace> {
 public:
  using Self = SystemFace;
  explicit SystemFace(StatePtr s) : gadget(atl::make<GadgetFace>(std::move(s))) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("Gadget", { return c.ret(obj(o.gadget.p)); }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;
  CComPtr<GadgetFace> gadget;  // one per window: its expandos live as long as the page
};

}  // namespace

Gadget::Gadget(GadgetSite* site) : state_(std::make_shared<State>()) { state_->site = site; }
Gadget::~Gadget() { detach(); }

CComPtr<IDispatch> Gadget::system() {
  CComPtr<SystemFace> s = atl::make<SystemFace>(state_);
  return CComPtr<IDispatch>(static_cast<IDispatchEx*>(s.p));
}

bool Gadget::docked() const { return state_->docked; }

void Gadget::set_docked(bool docked) {
  if (docked == state_->docked) return;
  state_->docked = docked;
  StatePtr keep = state_;
  Raise(docked ? keep->on_dock : keep->on_undock);
}

const String& Gadget::flyout_file() const { return state_->flyout_file; }
bool Gadget::flyout_shown() const { return state_->flyout_shown; }

void Gadget::flyout_changed(bool shown) {
  StatePtr keep = state_;
  if (shown) {
    keep->flyout_shown = true;
    Raise(keep->on_show);
  } else if (keep->flyout_shown) {
    Raise(keep->on_hide);  // the flyout's page is still there for the handler
    keep->flyout_shown = false;
  }
}

void Gadget::detach() {
  state_->site = nullptr;
  state_->flyout_shown = false;
  state_->on_dock = state_->on_undock = state_->on_show = state_->on_hide = Value();
}

}  // namespace vlt::html
