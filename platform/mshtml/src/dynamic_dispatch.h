// The dynamic dispatch base of the object model's COM faces: members by name in any case from a
// table, expandos (ids from 10000) and names forwarded elsewhere (ids from 20000); and what the
// faces of one kind need of the others.
#pragma once

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "atl/dispatch.h"
#include "atl/object.h"
#include "com/strings.h"
#include "internal.h"
#include "mshtml/behavior.h"
#include "atl/setout.h"

namespace vlt::html {

inline BSTR make_bstr(std::u16string_view s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }
inline Value obj(IDispatch* d) { return Value(static_cast<IUnknown*>(d)); }

// The engine's node behind a script value (any face answering IHTMLNative), or null.
Node* native_node(const Value& v);
Value node_value(Node* n);
// Keeps nodes made for script alive while their COM face lives (a clone nobody inserted).
Value node_value_owned(NodePtr n);
Value window_value(Window* w);
Value collection_value(std::vector<NodePtr> items);
template <class T>
Value collection_of(const std::vector<T*>& v) {
  std::vector<NodePtr> items;
  for (T* x : v) items.push_back(x->shared_from_this());
  return collection_value(std::move(items));
}
CComPtr<IHTMLEventObj> event_face(EventObject& e);
Handler handler_for(Document* doc, const Value& v, bool this_is_element);
enum class StyleKind { inline_style, runtime, current };
Value style_value(ElementPtr e, StyleKind kind);

struct Call {
  WORD flags;
  std::vector<Value> args;  // natural order, without the put value
  Value value;              // the put value
  VARIANT* result;
  bool get() const { return !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)); }
  bool put() const { return !get(); }
  const Value& arg(std::size_t i) const {
    static const Value none;
    return i < args.size() ? args[i] : none;
  }
  HRESULT ret(const Value& v) {
    if (result) to_variant(v, result);
    return S_OK;
  }
};

// Members called as methods: read as a property they answer DISP_E_MEMBERNOTFOUND, which tells
// callers (the script engine among them) that the name is a method.
bool is_method_name(std::u16string_view n);

constexpr DISPID kExpandoBase = 10000;
constexpr DISPID kForwardBase = 20000;

template <class Derived, class... Itfs>
class Dyn : public atl::Object<Derived, Itfs..., IDispatchEx, IHTMLNative> {
 public:
  using Fn = HRESULT (*)(Derived&, Call&);
  struct Member {
    const char16_t* name;
    Fn fn;
  };

  HRESULT GetTypeInfoCount(UINT* n) override { return atl::SetOut(n, 0); }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_POINTER;
    HRESULT hr = lookup(view(names[0]), false, &ids[0]);
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* ex,
                 UINT*) override {
    return InvokeEx(id, lcid, flags, p, result, ex, nullptr);
  }
  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    if (!id) return E_POINTER;
    return lookup(bstr_view(name), (grfdex & fdexNameEnsure) != 0, id);
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* excep,
                   IServiceProvider*) override {
    if (result) VariantInit(result);
    Call c{flags, {}, {}, result};
    if (p) {
      UINT named_put = 0;
      for (UINT i = 0; i < p->cNamedArgs; ++i)
        if (p->rgdispidNamedArgs && p->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT) {
          c.value = from_variant(p->rgvarg[i]);
          named_put = 1;
        }
      UINT named = p->cNamedArgs;
      // A put without a named value takes the last positional argument as it; a plain put then
      // leaves no arguments, and nothing is allocated for them.
      UINT first = named;
      if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !named_put && p->cArgs > named) {
        c.value = from_variant(p->rgvarg[named]);
        first = named + 1;
      }
      if (p->cArgs > first) c.args.reserve(p->cArgs - first);
      for (UINT i = p->cArgs; i > first; --i) c.args.push_back(from_variant(p->rgvarg[i - 1]));
    }
    HRESULT hr = atl::guard([&]() -> HRESULT { return dispatch(id, c); });
    if (FAILED(hr) && excep && hr != DISP_E_MEMBERNOTFOUND && hr != DISP_E_UNKNOWNNAME) {
      atl::FillExcepInfo(excep, hr);
      return DISP_E_EXCEPTION;
    }
    return hr;
  }
  HRESULT DeleteMemberByName(BSTR name, DWORD) override {
    return static_cast<Derived*>(this)->expando_remove(bstr_view(name)) ? S_OK : S_FALSE;
  }
  HRESULT DeleteMemberByDispID(DISPID id) override {
    if (id < kExpandoBase || id >= kForwardBase) return S_FALSE;
    std::size_t i = static_cast<std::size_t>(id - kExpandoBase);
    if (i >= names_.size()) return S_FALSE;
    return static_cast<Derived*>(this)->expando_remove(names_[i]) ? S_OK : S_FALSE;
  }
  // Tells script which members to call and which to read: script calls a method with its
  // arguments at once and reads properties and expandos as values, so a function kept in one is
  // called by script itself. Forwarded names say nothing: their owner's dispatch decides.
  HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) override {
    if (!props) return E_POINTER;
    auto& t = Derived::members();
    DWORD p = 0;
    // A table member's name is looked up first, so it always gives this id; expandos and
    // forwarded names may give way to each other.
    if (id >= 1 && id <= static_cast<DISPID>(t.size()))
      p = fdexPropFixedId | (method_members()[static_cast<std::size_t>(id - 1)]
                                 ? fdexPropCanCall | fdexPropCannotGet | fdexPropCannotPut
                                 : fdexPropCanGet | fdexPropCanPut | fdexPropCannotCall);
    else if (id >= kExpandoBase && id < kForwardBase)
      p = fdexPropCanGet | fdexPropCanPut;
    *props = p & fetch;
    return S_OK;
  }
  HRESULT GetMemberName(DISPID id, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    auto& t = Derived::members();
    if (id >= 1 && id <= static_cast<DISPID>(t.size())) *name = make_bstr(t[static_cast<std::size_t>(id - 1)].name);
    else if (id >= kExpandoBase && id < kForwardBase && static_cast<std::size_t>(id - kExpandoBase) < names_.size())
      *name = make_bstr(names_[static_cast<std::size_t>(id - kExpandoBase)]);
    else return DISP_E_MEMBERNOTFOUND;
    return S_OK;
  }
  HRESULT GetNextDispID(DWORD grfdex, DISPID id, DISPID* next) override {
    if (!next) return E_POINTER;
    // fdexEnumAll: the built-in members too (the script engine makes the window's globals from
    // them); otherwise the own properties, the expandos present now.
    std::vector<DISPID> ids;
    if (grfdex & fdexEnumAll)
      for (std::size_t i = 0; i < Derived::members().size(); ++i) ids.push_back(static_cast<DISPID>(i + 1));
    for (auto& n : static_cast<Derived*>(this)->expando_names()) {
      DISPID d;
      if (SUCCEEDED(lookup(n, true, &d)) && d >= kExpandoBase && d < kForwardBase) ids.push_back(d);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (DISPID d : ids)
      if (id == DISPID_UNKNOWN || d > id) {
        *next = d;
        return S_OK;
      }
    *next = DISPID_UNKNOWN;
    return S_FALSE;
  }
  HRESULT GetNameSpaceParent(IUnknown** parent) override {
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
  }
  Node* node() override { return nullptr; }
  EventObject* event_object() override { return nullptr; }
  Window* window() override { return nullptr; }

  // The object answers the dispatch-only faces of its kind with its IDispatchEx.
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
    *ppv = nullptr;
    if (!static_cast<Derived*>(this)->answers(riid)) return E_NOINTERFACE;
    *ppv = static_cast<IDispatchEx*>(this);
    this->AddRef();
    return S_OK;
  }
  bool answers(REFIID) { return false; }

  // Hooks with defaults.
  std::vector<String> expando_names() { return {}; }
  bool expando_get(std::u16string_view, Value&) { return false; }
  void expando_put(std::u16string_view, Value) {}
  bool expando_remove(std::u16string_view) { return false; }
  bool forward_lookup(std::u16string_view, DISPID*) { return false; }
  // A name the object lacked answers from now on (a name handed out for an expando to come).
  void name_handed_out() {}
  // See Document::names_stamp; 0: the object's misses are not kept.
  std::uint64_t names_stamp() override { return 0; }
  // See IHTMLNative::member_stamp; table members are fixed ids, and the rest asked again.
  std::uint64_t member_stamp(DISPID) override { return 0; }
  // A method member that may be assigned (its member then handles puts and gets itself).
  bool replaceable(std::u16string_view) { return false; }
  HRESULT forward_invoke(DISPID, Call&) { return DISP_E_MEMBERNOTFOUND; }
  static constexpr bool accepts_expandos = true;

 protected:
  HRESULT lookup(std::u16string_view name, bool ensure, DISPID* id) {
    auto& index = member_index();
    if (auto it = index.find(name); it != index.end()) {
      *id = it->second;
      return S_OK;
    }
    Derived& self = *static_cast<Derived*>(this);
    if (self.forward_lookup(name, id)) return S_OK;
    // A name handed out once keeps its id.
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (iequals(names_[i], name)) {
        *id = kExpandoBase + static_cast<DISPID>(i);
        return S_OK;
      }
    Value v;
    bool exists = self.expando_get(name, v);
    if (!exists && !(ensure && Derived::accepts_expandos)) {
      *id = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    names_.emplace_back(name);
    self.name_handed_out();
    *id = kExpandoBase + static_cast<DISPID>(names_.size() - 1);
    return S_OK;
  }

  // The member table by name, compared as iequals compares (the first of equal names wins), and
  // which of its members are methods: built once per class, as the tables are.
  struct FoldedHash {
    std::size_t operator()(std::u16string_view s) const noexcept {
      std::size_t h = 14695981039346656037ull;
      for (char16_t ch : s) h = (h ^ fold_case(ch)) * 1099511628211ull;
      return h;
    }
  };
  struct FoldedEqual {
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept { return iequals(a, b); }
  };
  static const std::unordered_map<std::u16string_view, DISPID, FoldedHash, FoldedEqual>& member_index() {
    static const auto index = [] {
      std::unordered_map<std::u16string_view, DISPID, FoldedHash, FoldedEqual> m;
      auto& t = Derived::members();
      for (std::size_t i = 0; i < t.size(); ++i) m.emplace(t[i].name, static_cast<DISPID>(i + 1));
      return m;
    }();
    return index;
  }
  static const std::vector<bool>& method_members() {
    static const std::vector<bool> methods = [] {
      auto& t = Derived::members();
      std::vector<bool> v(t.size());
      for (std::size_t i = 0; i < t.size(); ++i) v[i] = is_method_name(t[i].name);
      return v;
    }();
    return methods;
  }

  HRESULT dispatch(DISPID id, Call& c) {
    Derived& self = *static_cast<Derived*>(this);
    auto& t = Derived::members();
    if (id == DISPID_VALUE) return self.default_member(c);
    if (id >= 1 && id <= static_cast<DISPID>(t.size())) {
      const Member& m = t[static_cast<std::size_t>(id - 1)];
      if (!(c.flags & DISPATCH_METHOD) && method_members()[static_cast<std::size_t>(id - 1)] && !self.replaceable(m.name))
        return DISP_E_MEMBERNOTFOUND;
      return m.fn(self, c);
    }
    if (id >= kForwardBase) return self.forward_invoke(id, c);
    if (id >= kExpandoBase && static_cast<std::size_t>(id - kExpandoBase) < names_.size()) {
      const String& name = names_[static_cast<std::size_t>(id - kExpandoBase)];
      if (c.put()) {
        self.expando_put(name, c.value);
        return S_OK;
      }
      Value v;
      if (!self.expando_get(name, v)) return c.ret(Value());
      if ((c.flags & DISPATCH_METHOD) && !(c.flags & DISPATCH_PROPERTYGET) && v.is_object()) {
        // A function kept as an expando (a replaced alert): call it.
        CComPtr<IDispatch> f;
        if (FAILED(v.object()->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&f))) || !f) return DISP_E_TYPEMISMATCH;
        std::vector<VARIANT> args(c.args.size());
        for (std::size_t i = 0; i < c.args.size(); ++i) to_variant(c.args[c.args.size() - 1 - i], &args[i]);
        DISPPARAMS p{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
        HRESULT hr = f->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &p, c.result, nullptr, nullptr);
        for (auto& a : args) VariantClear(&a);
        return hr;
      }
      return c.ret(v);
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT default_member(Call& c) { return DISP_E_MEMBERNOTFOUND; }

  std::vector<String> names_;
};

#define M(name, ...) Member{u"" name, [](Self& o, Call& c) -> HRESULT __VA_ARGS__}

// Names that resolve to an object each time they are read (document.formName, window.frameName).
struct NamedForwards {
  std::vector<String> names;
  DISPID id_of(std::u16string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (iequals(names[i], name)) return kForwardBase + static_cast<DISPID>(i);
    names.emplace_back(name);
    return kForwardBase + static_cast<DISPID>(names.size() - 1);
  }
  const String* name_of(DISPID id) const {
    std::size_t i = static_cast<std::size_t>(id - kForwardBase);
    return i < names.size() ? &names[i] : nullptr;
  }
};

// A range's members as script calls them: parentElement is a property of elements but a method
// of ranges.
template <class Range>
HRESULT range_member_properties(Range& range, DISPID id, DWORD fetch, DWORD* props) {
  const auto& m = Range::members();
  if (props && id >= 1 && id <= static_cast<DISPID>(m.size()) &&
      iequals(m[static_cast<std::size_t>(id - 1)].name, u"parentElement")) {
    *props = (fdexPropCanCall | fdexPropCannotGet | fdexPropCannotPut) & fetch;
    return S_OK;
  }
  return range.Dyn<Range>::GetMemberProperties(id, fetch, props);
}

}  // namespace vlt::html
