// Event objects: the live event of a dispatch, and the copy script keeps once it ended.
#include <map>

#include "dynamic_dispatch.h"

namespace vlt::html {

namespace {

class EventCom final : public Dyn<EventCom, IHTMLEventObj> {
 public:
  using Self = EventCom;
  EventCom(EventObject* live, std::shared_ptr<EventObject> owned) : e_(live), owned_(std::move(owned)) {
    if (owned_) e_ = owned_.get();
  }
  ~EventCom() override;
  static const std::vector<Member>& members();
  EventObject* event_object() override { return e_; }
  std::vector<String> expando_names() {
    std::vector<String> n;
    for (auto& [k, v] : e_->expandos()) n.push_back(k);
    return n;
  }
  bool expando_get(std::u16string_view name, Value& v) {
    if (const Value* x = e_->expando(name)) {
      v = *x;
      return true;
    }
    return false;
  }
  void expando_put(std::u16string_view name, Value v) { e_->set_expando(name, std::move(v)); }
  // The dispatch ended while script still holds the object: keep what it saw.
  void orphan() {
    owned_ = std::make_shared<EventObject>(*e_);
    e_ = owned_.get();
  }
  EventObject* e_;
  std::shared_ptr<EventObject> owned_;
};

// The data a drag carries: getData and setData by format, compared without case ("Text", "URL").
class DataTransferObject final : public Dyn<DataTransferObject> {
 public:
  using Self = DataTransferObject;
  using Items = std::vector<std::pair<String, String>>;
  explicit DataTransferObject(std::shared_ptr<Items> items) : items_(std::move(items)) {}
  static const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        M("getData", {
          for (auto& [k, v] : *o.items_)
            if (iequals(k, c.arg(0).to_string())) return c.ret(Value(v));
          return c.ret(Value(Null{}));
        }),
        M("setData", {
          String format = c.arg(0).to_string();
          for (auto& [k, v] : *o.items_)
            if (iequals(k, format)) return v = c.arg(1).to_string(), c.ret(Value(true));
          o.items_->emplace_back(format, c.arg(1).to_string());
          return c.ret(Value(true));
        }),
        M("clearData", {
          String format = c.arg(0).to_string();
          std::erase_if(*o.items_, [&](auto& kv) { return format.empty() || iequals(kv.first, format); });
          return c.ret(Value(true));
        }),
    };
    return m;
  }
  static constexpr bool accepts_expandos = false;

 private:
  std::shared_ptr<Items> items_;
};

std::map<EventObject*, EventCom*>& live_events() {
  thread_local std::map<EventObject*, EventCom*> m;
  return m;
}

EventCom::~EventCom() {
  auto& m = live_events();
  auto it = m.find(e_);
  if (it != m.end() && it->second == this) m.erase(it);
}

#define EV_INT(name, field) M(name, { if (c.get()) return c.ret(Value(o.e_->field)); o.e_->field = c.value.to_int(0); return S_OK; })
#define EV_BOOL(name, field) M(name, { if (c.get()) return c.ret(Value(o.e_->field)); o.e_->field = c.value.to_bool(); return S_OK; })
#define EV_EL(name, field) M(name, { if (c.get()) return c.ret(node_value(o.e_->field.get())); \
    Node* n = native_node(c.value); o.e_->field = n && n->as_element() ? std::static_pointer_cast<Element>(n->shared_from_this()) : nullptr; return S_OK; })

const std::vector<EventCom::Member>& EventCom::members() {
  static const std::vector<Member> m = {
      M("type", { if (c.get()) return c.ret(Value(o.e_->type)); o.e_->type = c.value.to_string(); return S_OK; }),
      EV_EL("srcElement", src),
      EV_EL("fromElement", from),
      EV_EL("toElement", to),
      EV_INT("keyCode", key_code),
      EV_BOOL("shiftKey", shift),
      EV_BOOL("ctrlKey", ctrl),
      EV_BOOL("altKey", alt),
      EV_INT("button", button),
      EV_INT("clientX", client_x),
      EV_INT("clientY", client_y),
      EV_INT("screenX", screen_x),
      EV_INT("screenY", screen_y),
      EV_INT("offsetX", offset_x),
      EV_INT("offsetY", offset_y),
      EV_INT("x", client_x),
      EV_INT("y", client_y),
      EV_INT("detail", detail),
      M("returnValue", { if (c.get()) return c.ret(o.e_->return_value); o.e_->return_value = c.value; return S_OK; }),
      EV_BOOL("cancelBubble", cancel_bubble),
      M("dataTransfer", {
        if (!o.e_->transfer) return c.ret(Value(Null{}));
        CComPtr<DataTransferObject> t = atl::make<DataTransferObject>(o.e_->transfer);
        return c.ret(obj(t.p));
      }),
      M("getAttribute", {
        Call g{DISPATCH_PROPERTYGET, {}, {}, c.result};
        DISPID id;
        BSTR n = make_bstr(c.arg(0).to_string());
        HRESULT hr = o.GetDispID(n, 0, &id);
        SysFreeString(n);
        if (FAILED(hr)) return c.ret(Value(Null{}));
        return o.dispatch(id, g);
      }),
      M("setAttribute", {
        Call p{DISPATCH_PROPERTYPUT, {}, c.arg(1), nullptr};
        DISPID id;
        BSTR n = make_bstr(c.arg(0).to_string());
        HRESULT hr = o.GetDispID(n, fdexNameEnsure, &id);
        SysFreeString(n);
        if (FAILED(hr)) return hr;
        return o.dispatch(id, p);
      }),
  };
  return m;
}

}  // namespace

CComPtr<IHTMLEventObj> event_face(EventObject& e) {
  auto& m = live_events();
  auto it = m.find(&e);
  if (it != m.end()) return CComPtr<IHTMLEventObj>(it->second);
  CComPtr<EventCom> c = atl::make<EventCom>(&e, nullptr);
  m[&e] = c.p;
  return CComPtr<IHTMLEventObj>(c.p);
}

CComPtr<IHTMLEventObj> event_com(std::shared_ptr<EventObject> e) {
  CComPtr<EventCom> c = atl::make<EventCom>(nullptr, std::move(e));
  return CComPtr<IHTMLEventObj>(c.p);
}

void event_finished(EventObject* e) {
  auto& m = live_events();
  auto it = m.find(e);
  if (it == m.end()) return;
  EventCom* c = it->second;
  m.erase(it);
  c->orphan();
}


}  // namespace vlt::html
