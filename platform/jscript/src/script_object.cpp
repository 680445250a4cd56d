// Script values in native code: an IDispatchEx over a script object, function or array. The
// wrapper keeps its value alive through a slot of the heap's reference table; the same value
// always gives the same wrapper while native code holds it.
#include "core.h"
#include "win32/thread.h"
#include "atl/setout.h"

namespace vlt::jscript {

// Recognises our wrappers (and their engine) behind any interface pointer.
struct IScriptValue : IUnknown {
  VLT_IID("5E0C8A52-3B7D-4F1E-9A26-7C41D2B8E913");
  using base_type = IUnknown;
};

class ScriptObject : public atl::Object<ScriptObject, IDispatchEx, IScriptIntrinsics> {
 public:
  ScriptObject(std::shared_ptr<Core> core, std::uint32_t slot, void* heapptr)
      : core_(std::move(core)), slot_(slot), heapptr_(heapptr) {}

  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
    if (riid == IScriptValue::iid) {
      *ppv = static_cast<void*>(this);  // not counted: read only while the caller holds a reference
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }

  void FinalRelease() {
    Core& c = *core_;
    if (c.closed || GetCurrentThreadId() != c.thread || !c.ctx) return;
    auto it = c.scripts.find(heapptr_);
    if (it != c.scripts.end() && it->second == this) c.scripts.erase(it);
    duk_context* ctx = c.ctx;
    duk_push_global_stash(ctx);
    duk_get_prop_literal(ctx, -1, VLT_HIDDEN("refs"));
    duk_del_prop_index(ctx, -1, slot_);
    duk_pop_2(ctx);
  }

  Core* core() const { return core_.get(); }
  // The reference table's slot keeps the value alive, so its heap pointer stays good while the
  // engine is open (every caller checks that first).
  void push() const { duk_push_heapptr(core_->ctx, heapptr_); }

  // ---- IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override { return atl::SetOut(count, 0); }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    // The names here are plain strings, not BSTRs: a BSTR is made for the look-up.
    CComBSTR name(vlt::view(names[0]));
    HRESULT hr = GetDispID(name, fdexNameCaseInsensitive, &ids[0]);
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return FAILED(hr) ? hr : (count > 1 ? DISP_E_UNKNOWNNAME : S_OK);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT*) override {
    return InvokeEx(id, lcid, flags, params, result, excep, nullptr);
  }

  // ---- IDispatchEx
  HRESULT GetDispID(BSTR bname, DWORD grfdex, DISPID* id) override {
    if (!id) return E_POINTER;
    *id = DISPID_UNKNOWN;
    HRESULT hr = usable();
    if (FAILED(hr)) return hr;
    std::u16string name(vlt::bstr_view(bname));
    Entry entry(*core_);
    std::u16string found;
    bool ok = false;
    duk_int_t rc = protect(core_->ctx, [&](duk_context* ctx) -> duk_ret_t {
      push();
      ok = find_name(ctx, name, grfdex, &found);
      if (!ok && (grfdex & fdexNameEnsure)) {
        push_u16(ctx, name);
        duk_push_undefined(ctx);
        duk_put_prop(ctx, -3);
        found = name;
        ok = true;
      }
      return 0;
    });
    duk_pop(core_->ctx);
    if (rc != DUK_EXEC_SUCCESS) return DISP_E_UNKNOWNNAME;
    if (!ok) return DISP_E_UNKNOWNNAME;
    *id = core_->dispid_of(found);
    return S_OK;
  }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   IServiceProvider*) override {
    if (result) VariantInit(result);
    if (excep) *excep = EXCEPINFO{};
    HRESULT hr = usable();
    if (FAILED(hr)) return hr;
    DISPPARAMS empty{};
    if (!params) params = &empty;
    if (params->cArgs < params->cNamedArgs || (params->cArgs && !params->rgvarg)) return E_INVALIDARG;
    const std::u16string* name = nullptr;
    if (id != DISPID_VALUE) {
      name = core_->name_of(id);
      if (!name) return DISP_E_MEMBERNOTFOUND;
    }
    // Named arguments: DISPID_THIS and DISPID_PROPERTYPUT; the rest are positional.
    const VARIANT* this_arg = nullptr;
    const VARIANT* put_arg = nullptr;
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
      if (!params->rgdispidNamedArgs) return E_INVALIDARG;
      if (params->rgdispidNamedArgs[i] == DISPID_THIS) this_arg = &params->rgvarg[i];
      else if (params->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT) put_arg = &params->rgvarg[i];
      else return DISP_E_NONAMEDARGS;
    }
    UINT positional = params->cArgs - params->cNamedArgs;
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    if (put && !put_arg) {
      if (positional == 0) return DISP_E_PARAMNOTOPTIONAL;
      put_arg = &params->rgvarg[0];
      --positional;
    }
    Entry entry(*core_);
    HRESULT status = S_OK;
    duk_context* ctx = core_->ctx;
    duk_int_t rc = protect(ctx, [&](duk_context* ctx) -> duk_ret_t {
      push();
      duk_idx_t obj = duk_get_top_index(ctx);
      auto push_args = [&] {
        for (UINT i = 0; i < positional; ++i) push_variant(*core_, params->rgvarg[params->cArgs - 1 - i]);
      };
      if (put) {
        if (!name) {
          status = DISP_E_MEMBERNOTFOUND;
          return 0;
        }
        push_u16(ctx, *name);
        push_variant(*core_, *put_arg);
        duk_put_prop(ctx, obj);
        return 0;
      }
      if (name) {
        push_u16(ctx, *name);  // the key made once: the check and the read both take it
        duk_dup_top(ctx);
        if (!duk_has_prop(ctx, obj)) {
          status = DISP_E_MEMBERNOTFOUND;
          return 0;
        }
        duk_get_prop(ctx, obj);
      } else {
        duk_dup(ctx, obj);
      }
      duk_idx_t fn = duk_get_top_index(ctx);
      bool callable = duk_is_callable(ctx, fn);
      if (flags & DISPATCH_CONSTRUCT) {
        if (!callable) {
          status = DISP_E_MEMBERNOTFOUND;
          return 0;
        }
        push_args();
        duk_new(ctx, static_cast<duk_idx_t>(positional));
      } else if ((flags & DISPATCH_METHOD) && callable) {
        if (this_arg) push_variant(*core_, *this_arg);
        else if (name) duk_dup(ctx, obj);
        else duk_push_undefined(ctx);
        push_args();
        duk_call_method(ctx, static_cast<duk_idx_t>(positional));
      } else if (flags & DISPATCH_PROPERTYGET) {
        if (!name) duk_to_primitive(ctx, fn, DUK_HINT_NONE);  // the value of the object itself
      } else {
        status = DISP_E_MEMBERNOTFOUND;
        return 0;
      }
      if (result) to_variant(*core_, -1, result);
      return 0;
    });
    if (rc != DUK_EXEC_SUCCESS) {
      if (result) VariantClear(result);
      hr = take_error(*core_, false);
      if (!excep) return hr;
      excep->scode = hr;
      excep->bstrSource = SysAllocString(u"JScript");
      excep->bstrDescription = SysAllocString(core_->last_error.message.c_str());
      return DISP_E_EXCEPTION;
    }
    duk_pop(ctx);
    return status;
  }

  // ---- IScriptIntrinsics
  HRESULT GetIntrinsic(BSTR bname, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    HRESULT hr = usable();
    if (FAILED(hr)) return hr;
    std::u16string name(vlt::bstr_view(bname));
    Entry entry(*core_);
    bool found = false;
    duk_int_t rc = protect(core_->ctx, [&](duk_context* ctx) -> duk_ret_t {
      duk_push_global_stash(ctx);
      duk_get_prop_literal(ctx, -1, VLT_HIDDEN("intrinsics"));
      push_u16(ctx, name);
      found = duk_get_prop(ctx, -2);
      if (found) to_variant(*core_, -1, value);
      return 0;
    });
    duk_pop(core_->ctx);
    if (rc != DUK_EXEC_SUCCESS) return E_FAIL;
    return found ? S_OK : DISP_E_UNKNOWNNAME;
  }

  HRESULT DeleteMemberByName(BSTR bname, DWORD grfdex) override {
    HRESULT hr = usable();
    if (FAILED(hr)) return hr;
    std::u16string name(vlt::bstr_view(bname));
    return remove(name, grfdex);
  }
  HRESULT DeleteMemberByDispID(DISPID id) override {
    HRESULT hr = usable();
    if (FAILED(hr)) return hr;
    const std::u16string* name = core_->name_of(id);
    if (!name) return DISP_E_MEMBERNOTFOUND;
    return remove(*name, fdexNameCaseSensitive);
  }
  // A function member can be called and constructed; any member can be read and written.
  HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) override {
    if (!props) return E_POINTER;
    *props = 0;
    HRESULT hr = usable();
    if (FAILED(hr)) return hr;
    const std::u16string* name = core_->name_of(id);
    if (!name && id != DISPID_VALUE) return DISP_E_UNKNOWNNAME;
    Entry entry(*core_);
    bool exists = false, callable = false;
    duk_int_t rc = protect(core_->ctx, [&](duk_context* ctx) -> duk_ret_t {
      push();
      if (!name) {
        exists = true;
        callable = duk_is_callable(ctx, -1);
        return 0;
      }
      push_u16(ctx, *name);
      exists = duk_has_prop(ctx, -2);
      if (exists) {
        push_u16(ctx, *name);
        duk_get_prop(ctx, -2);
        callable = duk_is_callable(ctx, -1);
      }
      return 0;
    });
    duk_pop(core_->ctx);
    if (rc != DUK_EXEC_SUCCESS || !exists) return DISP_E_UNKNOWNNAME;
    DWORD all = fdexPropCanGet | fdexPropCanPut | fdexPropCannotPutRef | fdexPropDynamicType |
                (callable ? fdexPropCanCall | fdexPropCanConstruct : fdexPropCannotCall | fdexPropCannotConstruct);
    *props = all & fetch;
    return S_OK;
  }
  HRESULT GetMemberName(DISPID id, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = usable();
    if (FAILED(hr)) return hr;
    const std::u16string* name = core_->name_of(id);
    if (!name) return DISP_E_UNKNOWNNAME;
    *out = SysAllocStringLen(name->data(), static_cast<UINT>(name->size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  // Own enumerable properties, in the order script lists them (array indexes first).
  HRESULT GetNextDispID(DWORD, DISPID id, DISPID* next) override {
    if (!next) return E_POINTER;
    *next = DISPID_STARTENUM;
    HRESULT hr = usable();
    if (FAILED(hr)) return hr;
    size_t pos = 0;
    if (id == DISPID_STARTENUM || !find_in_snapshot(id, &pos)) {
      hr = snapshot();
      if (FAILED(hr)) return hr;
      if (id != DISPID_STARTENUM && !find_in_snapshot(id, &pos)) return S_FALSE;
      if (id != DISPID_STARTENUM) ++pos;
    } else {
      ++pos;
    }
    if (pos >= keys_.size()) return S_FALSE;
    *next = core_->dispid_of(keys_[pos]);
    return S_OK;
  }
  HRESULT GetNameSpaceParent(IUnknown** parent) override {
    if (parent) *parent = nullptr;
    return E_NOTIMPL;
  }

 private:
  HRESULT usable() const {
    if (core_->closed || !core_->ctx) return E_UNEXPECTED;
    if (GetCurrentThreadId() != core_->thread) return RPC_E_WRONG_THREAD;
    return S_OK;
  }

  // Finds a property (own or inherited) of the object on top of the stack.
  static bool find_name(duk_context* ctx, const std::u16string& name, DWORD grfdex, std::u16string* found) {
    duk_idx_t obj = duk_get_top_index(ctx);
    push_u16(ctx, name);
    bool exact = duk_has_prop(ctx, obj);
    if (exact) {
      *found = name;
      return true;
    }
    if (!(grfdex & fdexNameCaseInsensitive)) return false;
    // Without regard to case: the first match along the prototype chain, own names first.
    duk_dup(ctx, obj);
    for (int depth = 0; depth < 64 && duk_is_object(ctx, -1); ++depth) {
      duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
      while (duk_next(ctx, -1, 0)) {
        std::u16string key = to_u16(ctx, -1);
        duk_pop(ctx);
        if (vlt::iequals(key, name)) {
          duk_pop_2(ctx);
          *found = key;
          return true;
        }
      }
      duk_pop(ctx);
      duk_get_prototype(ctx, -1);
      duk_remove(ctx, -2);
    }
    duk_pop(ctx);
    return false;
  }

  HRESULT remove(const std::u16string& name, DWORD grfdex) {
    Entry entry(*core_);
    bool done = false;
    duk_int_t rc = protect(core_->ctx, [&](duk_context* ctx) -> duk_ret_t {
      push();
      std::u16string found;
      if (!find_name(ctx, name, grfdex, &found)) return 0;
      push_u16(ctx, found);
      done = duk_del_prop(ctx, -2);
      return 0;
    });
    duk_pop(core_->ctx);
    if (rc != DUK_EXEC_SUCCESS) return S_FALSE;
    return done ? S_OK : S_FALSE;
  }

  HRESULT snapshot() {
    keys_.clear();
    Entry entry(*core_);
    duk_int_t rc = protect(core_->ctx, [&](duk_context* ctx) -> duk_ret_t {
      push();
      duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
      while (duk_next(ctx, -1, 0)) {
        keys_.push_back(to_u16(ctx, -1));
        duk_pop(ctx);
      }
      return 0;
    });
    duk_pop(core_->ctx);
    return rc == DUK_EXEC_SUCCESS ? S_OK : E_FAIL;
  }

  bool find_in_snapshot(DISPID id, size_t* pos) const {
    const std::u16string* name = core_->name_of(id);
    if (!name) return false;
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] == *name) {
        *pos = i;
        return true;
      }
    return false;
  }

  std::shared_ptr<Core> core_;
  std::uint32_t slot_;
  void* heapptr_;
  std::vector<std::u16string> keys_;  // the enumeration under way
};

namespace {
ScriptObject* ours(IUnknown* u) {
  if (!u) return nullptr;
  void* p = nullptr;
  if (FAILED(u->QueryInterface(IScriptValue::iid, &p)) || !p) return nullptr;
  return static_cast<ScriptObject*>(p);
}
}  // namespace

HRESULT wrap_script(Core& c, duk_idx_t idx, IDispatch** out) {
  duk_context* ctx = c.ctx;
  void* heapptr = duk_get_heapptr(ctx, idx);
  if (!heapptr) return E_INVALIDARG;
  auto it = c.scripts.find(heapptr);
  if (it != c.scripts.end()) {
    *out = it->second;
    (*out)->AddRef();
    return S_OK;
  }
  auto self = c.self.lock();
  if (!self) return E_UNEXPECTED;
  std::uint32_t slot = c.next_slot++;
  idx = duk_normalize_index(ctx, idx);
  duk_push_global_stash(ctx);
  duk_get_prop_literal(ctx, -1, VLT_HIDDEN("refs"));
  duk_dup(ctx, idx);
  duk_put_prop_index(ctx, -2, slot);
  duk_pop_2(ctx);
  CComPtr<ScriptObject> obj;
  HRESULT hr = atl::CreateInstance(obj, std::move(self), slot, heapptr);
  if (FAILED(hr)) return hr;
  c.scripts.emplace(heapptr, obj.p);
  *out = obj.Detach();
  return S_OK;
}

bool push_script(Core& c, IUnknown* u) {
  ScriptObject* s = ours(u);
  if (!s || s->core() != &c || c.closed) return false;
  s->push();
  return true;
}

bool owned_by(Core& c, IUnknown* u) {
  ScriptObject* s = ours(u);
  return s && s->core() == &c;
}

// The wrappers still held elsewhere answer "disconnected" to other apartments and processes from
// now on, as the objects of a closed page do, so that a holder can tell a gone callback from a
// failing one; callers in this apartment get E_UNEXPECTED.
void disconnect_scripts(Core& c) {
  std::vector<CComPtr<IUnknown>> held;
  for (auto& [heapptr, wrapper] : c.scripts) held.emplace_back(static_cast<IDispatchEx*>(wrapper));
  c.scripts.clear();
  for (auto& h : held) CoDisconnectObject(h, 0);
}

}  // namespace vlt::jscript
