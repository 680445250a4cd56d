// Native objects in script: each IDispatch is a Proxy whose traps call the object by name.
// Members are told apart by the object's type information (methods become functions bound to the
// object, properties are read at once); an object without type information is asked for the
// property first and its member is a method when it has no such property. A read that a call
// follows (obj.name(args)) is told to the get trap by the interpreter: a member that may take the
// arguments (a method, a property with parameters, a member nothing is known of) is then called
// once with them, with the method and property-get flags together, and never read first. The same
// object always gives the same Proxy while script holds it.
#include <cmath>

#include "core.h"

thread_local vlt_jscript_propcall_t vlt_jscript_propcall{};

namespace vlt::jscript {

namespace {


NativeRef* ref_at(duk_context* ctx, duk_idx_t idx) {
  if (!duk_is_object(ctx, idx)) return nullptr;
  NativeRef* r = nullptr;
  if (duk_get_prop_literal(ctx, idx, VLT_HIDDEN("r"))) r = static_cast<NativeRef*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return r;
}

Core::RefSlot& ref_slot(Core& c, void* target) {
  return c.ref_slots[(reinterpret_cast<std::uintptr_t>(target) >> 4) % c.ref_slots.size()];
}

// The NativeRef of a trap's target (argument 0, or the Proxy target at idx), through the
// per-engine slots.
NativeRef* target_ref(Core& c, duk_context* ctx, duk_idx_t idx = 0) {
  void* h = duk_get_heapptr(ctx, idx);
  Core::RefSlot& s = ref_slot(c, h);
  if (h && s.target == h) return s.ref;
  NativeRef* r = ref_at(ctx, idx);
  if (r && h) s = {h, r};
  return r;
}

// The live object of a NativeRef, or a thrown error once it was released.
IDispatch* live_disp(duk_context* ctx, NativeRef* r) {
  if (!r) (void)duk_type_error(ctx, "not a native object");
  if (!r->disp) (void)duk_type_error(ctx, r->unk ? "Object doesn't support this property or method"
                                                 : "The object has been released");
  return r->disp;
}

IDispatch* disp_of(duk_context* ctx, duk_idx_t idx) { return live_disp(ctx, ref_at(ctx, idx)); }

// A trap's object: its target is argument 0.
IDispatch* trap_disp(Core& c, duk_context* ctx, NativeRef** ref = nullptr) {
  NativeRef* r = target_ref(c, ctx);
  if (ref) *ref = r;
  return live_disp(ctx, r);
}

std::u16string key_text(duk_context* ctx, duk_idx_t idx) { return to_u16(ctx, idx); }

// Arguments [from, top) as DISPPARAMS (reversed), with an optional named property-put value.
// Calls with few arguments, the usual case, need no allocation.
struct Args {
  VARIANT local[6];
  std::vector<VARIANT> heap;
  VARIANT* v = local;
  UINT n = 0;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS dp{};
  Args() = default;
  Args(const Args&) = delete;
  ~Args() {
    for (UINT i = 0; i < n; ++i) clear_variant(&v[i]);
  }
  void collect(Core& c, duk_idx_t from, duk_idx_t to) {
    UINT count = static_cast<UINT>(to - from);
    if (count > 6) {
      heap.resize(count);
      v = heap.data();
    }
    for (UINT i = 0; i < count; ++i) v[i].vt = VT_EMPTY;
    n = count;
    for (UINT i = 0; i < count; ++i) {
      duk_idx_t at = from + static_cast<duk_idx_t>(i);
      VARIANT* out = &v[count - 1 - i];
      if (duk_is_number(c.ctx, at)) number_variant(duk_get_number(c.ctx, at), out);  // the usual argument
      else to_variant(c, at, out);
    }
    dp.rgvarg = count ? v : nullptr;
    dp.cArgs = count;
  }
  void as_put() {
    dp.rgdispidNamedArgs = &named;
    dp.cNamedArgs = 1;
  }
};

struct Excep : EXCEPINFO {
  Excep() : EXCEPINFO{} {}
  ~Excep() {
    if (bstrSource) SysFreeString(bstrSource);
    if (bstrDescription) SysFreeString(bstrDescription);
    if (bstrHelpFile) SysFreeString(bstrHelpFile);
  }
};

std::u16string standard_message(HRESULT hr) {
  switch (hr) {
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_UNKNOWNNAME: return u"Object doesn't support this property or method";
    case DISP_E_TYPEMISMATCH: return u"Type mismatch";
    case DISP_E_BADPARAMCOUNT: return u"Wrong number of arguments or invalid property assignment";
    case DISP_E_PARAMNOTOPTIONAL: return u"Argument not optional";
    case DISP_E_OVERFLOW: return u"Overflow";
    case DISP_E_BADINDEX: return u"Subscript out of range";
    case DISP_E_DIVBYZERO: return u"Division by zero";
    case E_NOTIMPL: return u"Not implemented";
    case E_NOINTERFACE: return u"No such interface supported";
    case E_OUTOFMEMORY: return u"Out of memory";
    case E_INVALIDARG: return u"Invalid procedure call or argument";
    case E_ACCESSDENIED: return u"Permission denied";
    case E_ABORT: return u"Operation aborted";
    case E_SCRIPT_CREATE_REFUSED: return u"Automation server can't create object";
    case RPC_E_DISCONNECTED: return u"The object invoked has disconnected from its clients";
    default: break;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "Unspecified error 0x%08X", static_cast<unsigned>(hr));
  return vlt::from_utf8(buf);
}

// A call's result, cleared however the call ends.
struct Result : VARIANT {
  Result() { vt = VT_EMPTY; }
  Result(const Result&) = delete;
  ~Result() { clear_variant(this); }
};

// Invokes and converts the result onto the stack; a failure is thrown.
void invoke(Core& c, IDispatch* d, DISPID id, WORD flags, Args& args, std::u16string_view what) {
  Result result;
  Excep ex;
  UINT argErr = 0;
  CComPtr<IDispatch> keep(d);  // the call may drop script's last reference
  SetErrorInfo(0, nullptr);  // what the call leaves is its own, not an earlier failure's
  HRESULT hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &args.dp,
                         (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? nullptr : &result, &ex, &argErr);
  if (FAILED(hr)) throw_hresult(c.ctx, hr, hr == DISP_E_EXCEPTION ? &ex : nullptr, what);
  push_variant(c, result);
}

// How a member is reached: from the object's type information, per interface.
enum MemberKind { kUnknown = 0, kMethod = 1, kProperty = 2 };
constexpr int kTakesArguments = 4;  // a property read with parameters (Item(i), Plugin([guid]))

// The members of an interface's type information, read once per ITypeInfo.
const Core::TypeKinds* kinds_of(Core& c, IDispatch* d) {
  UINT count = 0;
  if (FAILED(d->GetTypeInfoCount(&count)) || count == 0) return nullptr;
  CComPtr<ITypeInfo> ti;
  if (FAILED(d->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ti)) || !ti) return nullptr;
  auto it = c.type_kinds.find(ti.p);
  if (it != c.type_kinds.end()) return &it->second;
  Core::TypeKinds k;
  k.info = ti;
  TYPEATTR* ta = nullptr;
  if (SUCCEEDED(ti->GetTypeAttr(&ta)) && ta) {
    for (UINT i = 0; i < ta->cFuncs; ++i) {
      FUNCDESC* fd = nullptr;
      if (FAILED(ti->GetFuncDesc(i, &fd)) || !fd) continue;
      k.kinds[fd->memid] |= fd->invkind == INVOKE_FUNC ? kMethod : kProperty;
      if (fd->invkind == INVOKE_PROPERTYGET)
        for (SHORT p = 0; p < fd->cParams; ++p)
          if (!(fd->lprgelemdescParam[p].wParamFlags & PARAMFLAG_FRETVAL)) k.kinds[fd->memid] |= kTakesArguments;
      ti->ReleaseFuncDesc(fd);
    }
    ti->ReleaseTypeAttr(ta);
  }
  return &c.type_kinds.emplace(ti.p, std::move(k)).first->second;
}

// What a member is: from the type information, else from what IDispatchEx says the member can
// do (GetMemberProperties); kUnknown when neither tells. With `takes_arguments`, also whether the
// property reads with parameters (known from type information only).
MemberKind kind_from_typeinfo(Core& c, IDispatch* d, DISPID id, bool* takes_arguments = nullptr) {
  if (takes_arguments) *takes_arguments = false;
  if (const Core::TypeKinds* k = kinds_of(c, d)) {
    auto it = k->kinds.find(id);
    if (it != k->kinds.end()) {
      if (takes_arguments) *takes_arguments = (it->second & kTakesArguments) != 0;
      return (it->second & kProperty) ? kProperty : kMethod;
    }
  }
  CComQIPtr<IDispatchEx> ex(d);
  DWORD props = 0;
  if (ex && SUCCEEDED(ex->GetMemberProperties(id, fdexPropCanGet | fdexPropCannotGet | fdexPropCanCall | fdexPropCannotCall,
                                              &props))) {
    if (props & fdexPropCanGet) return kProperty;
    if (props & fdexPropCanCall) return kMethod;
  }
  return kUnknown;
}

// Whether the id the object gave a name stays that name's for the object's life, so that it may be
// kept: a member of its type information, or one it says so of (fdexPropFixedId). Other ids are
// asked for each time: an object may answer a name with another member as members come and go.
bool fixed_id(Core& c, IDispatch* d, DISPID id) {
  if (const Core::TypeKinds* k = kinds_of(c, d); k && k->kinds.count(id)) return true;
  CComQIPtr<IDispatchEx> ex(d);
  DWORD props = 0;
  return ex && SUCCEEDED(ex->GetMemberProperties(id, fdexPropFixedId, &props)) && (props & fdexPropFixedId);
}

// Native objects the collector let go are released when the outermost call ends; a long-running
// script that drops many releases them on the way, from here (a plain call, never a finalizer).
[[gnu::noinline]] void release_pending(Core& c) {
  std::vector<IUnknown*> drop;
  drop.swap(c.pending_release);
  for (IUnknown* u : drop) u->Release();
}

inline void release_dropped(Core& c) {
  if (c.pending_release.size() >= 1024 && !c.closed) release_pending(c);
}

duk_ret_t method_thunk(duk_context* ctx);

// A cache object the trap's target holds under `key`; its NativeRef keeps where it is.
void push_target_cache(duk_context* ctx, void*& slot, const char* key) {
  if (slot) {
    duk_push_heapptr(ctx, slot);
    return;
  }
  if (!duk_get_prop_string(ctx, 0, key)) {
    duk_pop(ctx);
    duk_push_bare_object(ctx);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, 0, key);
  }
  slot = duk_get_heapptr(ctx, -1);
}

// The per-object member cache of a trap's target: name -> method function, or dispid of a
// property.
void push_cache(duk_context* ctx, NativeRef* r) { push_target_cache(ctx, r->members, VLT_HIDDEN("c")); }

// The cache of members read for a call: name -> the function that calls the member with the
// call's arguments, or false for a member read as a value first (a property without parameters).
void push_call_cache(duk_context* ctx, NativeRef* r) { push_target_cache(ctx, r->calls, VLT_HIDDEN("k")); }

// The dispids of members set: name -> a fixed id (fixed_id), which the object gives that name for
// its life; an entry goes when script deletes the member.
void push_id_cache(duk_context* ctx, NativeRef* r) { push_target_cache(ctx, r->ids, VLT_HIDDEN("i")); }

// The names the object lacked: name -> the object's names stamp when it was asked.
void push_miss_cache(duk_context* ctx, NativeRef* r) { push_target_cache(ctx, r->misses, VLT_HIDDEN("m")); }

Core::CallSlot& call_slot(Core& c, const void* target, const void* key) {
  auto t = reinterpret_cast<std::uintptr_t>(target) >> 4, k = reinterpret_cast<std::uintptr_t>(key) >> 4;
  return c.call_slots[(t ^ (k * 31)) % c.call_slots.size()];
}

// Keeps the method function on top of the stack as the answer for a call of the member named by
// argument 1 of a trap; the function must be held by one of the target's caches under that key.
void remember_call(Core& c, duk_context* ctx, NativeRef* r) {
  const void* target = duk_get_heapptr(ctx, 0);
  const void* key = duk_get_heapptr(ctx, 1);
  if (!r || !target || !key) return;
  call_slot(c, target, key) = {target, key, duk_get_heapptr(ctx, -1), r};
}

// Drops what the caches of reads and calls of r know of the member named by the key at idx; with
// `deleted`, its dispid too.
void forget_cached(duk_context* ctx, NativeRef* r, duk_idx_t idx, bool deleted = false) {
  if (!r) return;
  Core& c = core_of(ctx);
  idx = duk_normalize_index(ctx, idx);
  const void* key = duk_get_heapptr(ctx, idx);
  Core::CallSlot& slot = call_slot(c, r->target, key);
  if (slot.target == r->target && slot.key == key) slot = {};
  for (void* cache : {r->members, r->calls, r->misses, deleted ? r->ids : nullptr}) {
    if (!cache) continue;
    duk_push_heapptr(ctx, cache);
    duk_dup(ctx, idx);
    duk_del_prop(ctx, -2);
    duk_pop(ctx);
  }
}

// The same for the member named by argument 1 of a trap.
void forget_member(duk_context* ctx, NativeRef* r, bool deleted = false) { forget_cached(ctx, r, 1, deleted); }

// A method function's magic number is its entry in Core::thunks; when the table is full, -1, and
// the function carries its object and dispid as properties.
constexpr std::size_t kMaxThunks = 4096;  // fits the magic number; past it, the slower path

void push_thunk(duk_context* ctx, duk_idx_t target, DISPID id, const std::u16string& name) {
  Core& c = core_of(ctx);
  NativeRef* r = ref_at(ctx, target);
  duk_push_c_function(ctx, method_thunk, DUK_VARARGS);
  duk_dup(ctx, target);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("t"));  // keeps the target, and so its NativeRef, alive
  std::size_t slot = kMaxThunks;
  if (r && !c.free_thunks.empty()) {
    slot = c.free_thunks.back();
    c.free_thunks.pop_back();
  } else if (r && c.thunks.size() < kMaxThunks) {
    slot = c.thunks.size();
    c.thunks.emplace_back();
  }
  if (slot < kMaxThunks) {
    c.thunks[slot] = {r, id};
    r->thunks.push_back(static_cast<std::uint16_t>(slot));
    duk_set_magic(ctx, -1, static_cast<duk_int_t>(slot));
  } else {
    duk_set_magic(ctx, -1, -1);
    duk_push_pointer(ctx, r);
    duk_put_prop_literal(ctx, -2, VLT_HIDDEN("r"));
    duk_push_int(ctx, id);
    duk_put_prop_literal(ctx, -2, VLT_HIDDEN("id"));
  }
  (void)name;
}

duk_ret_t method_thunk(duk_context* ctx) {
  Core& c = core_of(ctx);
  release_dropped(c);  // as the get trap does, which a cached call skips
  duk_idx_t top = duk_get_top(ctx);
  duk_int_t slot = duk_get_current_magic(ctx);
  IDispatch* d;
  DISPID id;
  if (slot >= 0 && static_cast<std::size_t>(slot) < c.thunks.size()) {
    d = live_disp(ctx, c.thunks[static_cast<std::size_t>(slot)].ref);
    id = c.thunks[static_cast<std::size_t>(slot)].id;
  } else {
    duk_push_current_function(ctx);
    d = disp_of(ctx, -1);  // the function carries its object's NativeRef
    duk_get_prop_literal(ctx, -1, VLT_HIDDEN("id"));
    id = duk_get_int(ctx, -1);
    duk_pop_2(ctx);
  }
  Args args;
  args.collect(c, 0, top);
  invoke(c, d, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, u"method");
  return 1;
}

// Looks the name up on the object (case as the object rules it).
bool find_dispid(IDispatch* d, const std::u16string& name, DISPID* id, bool ensure) {
  CComQIPtr<IDispatchEx> ex(d);
  vlt::TempBstr b(name);
  if (ex) {
    if (SUCCEEDED(ex->GetDispID(b.get(), fdexNameCaseInsensitive, id))) return true;
    return ensure && SUCCEEDED(ex->GetDispID(b.get(), fdexNameEnsure | fdexNameCaseInsensitive, id));
  }
  LPOLESTR names[] = {b.get()};
  return SUCCEEDED(d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id));
}

duk_ret_t value_of_native(duk_context* ctx);

// get(target, key, receiver)
duk_ret_t trap_get(duk_context* ctx) {
  Core& c = core_of(ctx);
  release_dropped(c);
  if (duk_is_symbol(ctx, 1)) {
    duk_push_undefined(ctx);
    return 1;
  }
  // The interpreter names the base and key of a read that a call follows; the mark is taken
  // here, so that reads made while this one runs are plain reads.
  bool for_call = vlt_jscript_propcall.base && vlt_jscript_propcall.base == duk_get_heapptr(ctx, 2) &&
                  vlt_jscript_propcall.key == duk_get_heapptr(ctx, 1);
  if (for_call) vlt_jscript_propcall = {};
  NativeRef* ref = nullptr;
  IDispatch* d = trap_disp(c, ctx, &ref);
  if (for_call) {
    push_call_cache(ctx, ref);  // [t k r calls]
    duk_dup(ctx, 1);
    if (duk_get_prop(ctx, 3)) {
      if (duk_is_function(ctx, -1)) {
        remember_call(c, ctx, ref);
        return 1;
      }
    } else {
      std::u16string name = key_text(ctx, 1);
      DISPID id = 0;
      bool takes_arguments = false;
      MemberKind kind = find_dispid(d, name, &id, false) ? kind_from_typeinfo(c, d, id, &takes_arguments) : kMethod;
      duk_dup(ctx, 1);
      if (kind == kUnknown || (kind == kProperty && takes_arguments)) {
        push_thunk(ctx, 0, id, name);
      } else {
        duk_push_false(ctx);  // a method (the ordinary cache has it) or a value to call
      }
      duk_dup_top(ctx);
      duk_insert(ctx, -3);
      duk_put_prop(ctx, 3);
      if (duk_is_function(ctx, -1)) {
        remember_call(c, ctx, ref);
        return 1;
      }
    }
    duk_set_top(ctx, 3);
  }
  push_cache(ctx, ref);  // [t k r cache]
  duk_dup(ctx, 1);
  if (duk_get_prop(ctx, 3)) {
    if (duk_is_function(ctx, -1)) {  // a method
      if (for_call) remember_call(c, ctx, ref);
      return 1;
    }
    DISPID id = duk_get_int(ctx, -1);
    Args none;
    invoke(c, d, id, DISPATCH_PROPERTYGET, none, u"property");
    return 1;
  }
  duk_pop(ctx);
  std::u16string name = key_text(ctx, 1);
  DISPID id = 0;
  if (!find_dispid(d, name, &id, false)) {
    if (name == u"toString" || name == u"valueOf") {
      duk_push_c_function(ctx, value_of_native, 0);
      return 1;
    }
    duk_push_undefined(ctx);
    return 1;
  }
  MemberKind kind = kind_from_typeinfo(c, d, id);
  if (kind == kProperty || kind == kUnknown) {
    CComVariant result;
    Excep ex;
    DISPPARAMS none{};
    CComPtr<IDispatch> keep(d);
    SetErrorInfo(0, nullptr);
    HRESULT hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, &ex, nullptr);
    HRESULT code = hr == DISP_E_EXCEPTION && FAILED(ex.scode) ? ex.scode : hr;
    bool wants_arguments = code == DISP_E_BADPARAMCOUNT || code == DISP_E_PARAMNOTOPTIONAL;
    bool method_shaped = code == DISP_E_MEMBERNOTFOUND || wants_arguments;
    // A property that takes arguments (obj.Item("x")) is called like a method.
    if (SUCCEEDED(hr) || (kind == kProperty && !wants_arguments) || !method_shaped) {
      if (FAILED(hr)) throw_hresult(ctx, hr, hr == DISP_E_EXCEPTION ? &ex : nullptr, u"property");
      duk_dup(ctx, 1);
      duk_push_int(ctx, id);
      duk_put_prop(ctx, 3);
      push_variant(c, result);
      return 1;
    }
  }
  push_thunk(ctx, 0, id, name);
  duk_dup(ctx, 1);
  duk_dup(ctx, -2);
  duk_put_prop(ctx, 3);
  if (for_call) remember_call(c, ctx, ref);
  return 1;
}

// Puts the value at idx into member id of d; the HRESULT of the call (a script error is left to
// the caller).
HRESULT put_member(Core& c, IDispatch* d, DISPID id, duk_idx_t idx, Excep& ex) {
  Args args;
  args.collect(c, idx, idx + 1);
  args.as_put();
  CComPtr<IDispatch> keep(d);
  SetErrorInfo(0, nullptr);
  HRESULT hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &args.dp, nullptr, &ex, nullptr);
  if (hr == DISP_E_MEMBERNOTFOUND && args.n && args.v[0].vt == VT_DISPATCH)
    hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUTREF, &args.dp, nullptr, &ex, nullptr);
  return hr;
}

// set(target, key, value, receiver)
duk_ret_t trap_set(duk_context* ctx) {
  Core& c = core_of(ctx);
  if (duk_is_symbol(ctx, 1)) return duk_type_error(ctx, "Object doesn't support this property or method");
  NativeRef* ref = nullptr;
  IDispatch* d = trap_disp(c, ctx, &ref);
  push_id_cache(ctx, ref);  // [t k v r ids]
  duk_dup(ctx, 1);
  bool cached = duk_get_prop(ctx, 4) != 0;
  DISPID id = cached ? duk_get_int(ctx, -1) : 0;
  duk_pop(ctx);
  Excep first, again;
  Excep* ex = &first;
  HRESULT hr = E_FAIL;
  // An object that forgot the name (deleted outside script) may give it another id now.
  bool stale = false;
  if (cached) {
    hr = put_member(c, d, id, 2, first);
    stale = hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME;
  }
  if (!cached || stale) {
    DISPID fresh = 0;
    if (!find_dispid(d, key_text(ctx, 1), &fresh, true))
      return duk_type_error(ctx, "Object doesn't support this property or method");
    if (!cached || fresh != id) {
      ex = &again;
      hr = put_member(c, d, fresh, 2, again);
    }
    if (fixed_id(c, d, fresh)) {
      duk_dup(ctx, 1);
      duk_push_int(ctx, fresh);
      duk_put_prop(ctx, 4);
    } else if (cached) {
      duk_dup(ctx, 1);
      duk_del_prop(ctx, 4);
    }
  }
  if (FAILED(hr)) throw_hresult(ctx, hr, hr == DISP_E_EXCEPTION ? ex : nullptr, u"property");
  // A member that was a method may now be a value, and the other way round.
  forget_member(ctx, ref);
  duk_push_true(ctx);
  return 1;
}

duk_ret_t trap_has(duk_context* ctx) {
  if (duk_is_symbol(ctx, 1)) {
    duk_push_false(ctx);
    return 1;
  }
  Core& c = core_of(ctx);
  NativeRef* ref = nullptr;
  IDispatch* d = trap_disp(c, ctx, &ref);
  // A miss is kept while the object's names stamp stays: asked again, it would answer the same.
  const std::uint64_t stamp = ref && c.names_stamp ? c.names_stamp(d) : 0;
  if (stamp) {
    push_miss_cache(ctx, ref);  // [t k misses]
    duk_dup(ctx, 1);
    const bool kept = duk_get_prop(ctx, -2) && duk_get_number(ctx, -1) == static_cast<double>(stamp);
    duk_pop_2(ctx);
    if (kept) {
      duk_push_false(ctx);
      return 1;
    }
  }
  DISPID id = 0;
  const bool found = find_dispid(d, key_text(ctx, 1), &id, false);
  if (!found && stamp) {
    push_miss_cache(ctx, ref);
    duk_dup(ctx, 1);
    duk_push_number(ctx, static_cast<double>(stamp));
    duk_put_prop(ctx, -3);
    duk_pop(ctx);
  }
  duk_push_boolean(ctx, found);
  return 1;
}

duk_ret_t trap_delete(duk_context* ctx) {
  NativeRef* ref = nullptr;
  IDispatch* d = trap_disp(core_of(ctx), ctx, &ref);
  CComQIPtr<IDispatchEx> ex(d);
  if (!ex || duk_is_symbol(ctx, 1)) {
    duk_push_false(ctx);
    return 1;
  }
  CComBSTR name(key_text(ctx, 1));
  HRESULT hr = ex->DeleteMemberByName(name, fdexNameCaseInsensitive);
  forget_member(ctx, ref, true);
  duk_push_boolean(ctx, SUCCEEDED(hr));
  return 1;
}

// ownKeys(target): the members the object enumerates (IDispatchEx), as for ... in lists them.
duk_ret_t trap_own_keys(duk_context* ctx) {
  IDispatch* d = disp_of(ctx, 0);
  duk_push_array(ctx);
  CComQIPtr<IDispatchEx> ex(d);
  if (!ex) return 1;
  DISPID id = DISPID_STARTENUM;
  duk_uarridx_t n = 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    DISPID next = 0;
    if (ex->GetNextDispID(fdexEnumDefault, id, &next) != S_OK) break;
    id = next;
    CComBSTR name;
    if (FAILED(ex->GetMemberName(id, &name)) || name.IsNull()) continue;
    push_u16(ctx, name.view());
    // Enumeration keeps only keys the target owns as enumerable: give it a placeholder.
    duk_dup_top(ctx);
    duk_push_undefined(ctx);
    duk_def_prop(ctx, 0,
                 DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                     DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_FORCE);
    duk_put_prop_index(ctx, -2, n++);
  }
  return 1;
}

// apply(target, this, args): the default member, `obj(x)`.
duk_ret_t trap_apply(duk_context* ctx) {
  Core& c = core_of(ctx);
  IDispatch* d = disp_of(ctx, 0);
  duk_idx_t n = static_cast<duk_idx_t>(duk_get_length(ctx, 2));
  for (duk_idx_t i = 0; i < n; ++i) duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
  Args args;
  args.collect(c, 3, 3 + n);
  invoke(c, d, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, u"default member");
  return 1;
}

// obj(args) of a native object, reached without the apply trap (VLT_DUK_PROXY_CALL): `this` is
// the Proxy's target, the arguments are the call's own.
duk_ret_t native_call(duk_context* ctx) {
  Core& c = core_of(ctx);
  duk_idx_t top = duk_get_top(ctx);
  duk_push_this(ctx);
  IDispatch* d = live_disp(ctx, target_ref(c, ctx, top));
  duk_pop(ctx);
  Args args;
  args.collect(c, 0, top);
  invoke(c, d, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, u"default member");
  return 1;
}

// construct(target, args): `new obj(x)` through IDispatchEx.
duk_ret_t trap_construct(duk_context* ctx) {
  Core& c = core_of(ctx);
  IDispatch* d = disp_of(ctx, 0);
  CComQIPtr<IDispatchEx> ex(d);
  if (!ex) return duk_type_error(ctx, "Object doesn't support this action");
  duk_idx_t n = static_cast<duk_idx_t>(duk_get_length(ctx, 1));
  for (duk_idx_t i = 0; i < n; ++i) duk_get_prop_index(ctx, 1, static_cast<duk_uarridx_t>(i));
  Args args;
  args.collect(c, 2, 2 + n);
  CComVariant result;
  Excep exi;
  SetErrorInfo(0, nullptr);
  HRESULT hr = ex->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_CONSTRUCT, &args.dp, &result, &exi, nullptr);
  if (FAILED(hr)) throw_hresult(ctx, hr, hr == DISP_E_EXCEPTION ? &exi : nullptr, u"constructor");
  push_variant(c, result);
  if (!duk_is_object(ctx, -1)) return duk_type_error(ctx, "constructor returned no object");
  return 1;
}

// toString / valueOf of a native object without its own: the default value, else "[object]".
duk_ret_t value_of_native(duk_context* ctx) {
  Core& c = core_of(ctx);
  duk_push_this(ctx);
  NativeRef* r = ref_at(ctx, -1);
  if (r && r->disp) {
    CComVariant result;
    DISPPARAMS none{};
    CComPtr<IDispatch> keep(r->disp);
    if (SUCCEEDED(r->disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                                  nullptr, nullptr)) &&
        result.vt != VT_DISPATCH && result.vt != VT_UNKNOWN) {
      push_variant(c, result);
      return 1;
    }
  }
  duk_push_string(ctx, "[object]");
  return 1;
}

duk_ret_t target_finalize(duk_context* ctx) {
  Core& c = core_of(ctx);
  NativeRef* r = ref_at(ctx, 0);
  if (!r) return 0;
  Core::RefSlot& slot = ref_slot(c, duk_get_heapptr(ctx, 0));
  if (slot.ref == r) slot = {};
  for (Core::CallSlot& s : c.call_slots)
    if (s.ref == r) s = {};
  // Its method functions went with it (they hold it).
  for (std::uint16_t t : r->thunks) {
    c.thunks[t] = {};
    c.free_thunks.push_back(t);
  }
  r->thunks.clear();
  duk_push_pointer(ctx, nullptr);
  duk_put_prop_literal(ctx, 0, VLT_HIDDEN("r"));
  if (c.closed) return 0;  // close released and frees it
  auto it = c.natives.find(r->identity);
  if (it != c.natives.end() && it->second == r) c.natives.erase(it);
  if (r->disp) c.pending_release.push_back(r->disp);
  if (r->unk) c.pending_release.push_back(r->unk);
  delete r;
  return 0;
}

// Callable (`obj(x)`) when the type information has a default member; without type information
// script may try, and the object answers.
bool has_default_member(Core& c, IDispatch* d) {
  const Core::TypeKinds* k = kinds_of(c, d);
  return !k || k->kinds.count(DISPID_VALUE) != 0;
}

void push_wrapper(Core& c, IDispatch* d, IUnknown* u, IUnknown* identity) {
  duk_context* ctx = c.ctx;
  auto it = c.natives.find(identity);
  if (it != c.natives.end()) {
    NativeRef* r = it->second;
    duk_push_heapptr(ctx, r->target);  // takes it back from a pending finalizer, if any
    duk_pop(ctx);
    duk_push_heapptr(ctx, r->proxy);
    return;
  }
  // A wrapper and its target hold each other, so only a full collection frees them: run one after
  // every so many new wrappers, so that a script walking many objects does not hold them all.
  if (++c.wrappers_since_gc >= 2048) {
    c.wrappers_since_gc = 0;
    duk_gc(ctx, 0);
  }
  auto* r = new NativeRef;
  r->identity = identity;
  r->callable = d && has_default_member(c, d);
  if (r->callable) duk_push_c_function(ctx, [](duk_context*) -> duk_ret_t { return 0; }, 0);
  else duk_push_object(ctx);
  duk_idx_t target = duk_get_top_index(ctx);
  duk_push_pointer(ctx, r);
  duk_put_prop_literal(ctx, target, VLT_HIDDEN("r"));
  duk_push_global_stash(ctx);
  duk_get_prop_literal(ctx, -1, VLT_HIDDEN("nativeFinalizer"));
  duk_set_finalizer(ctx, target);
  duk_get_prop_literal(ctx, -1, VLT_HIDDEN("handler"));  // [target stash handler]
  duk_remove(ctx, -2);
  duk_dup(ctx, target);
  duk_insert(ctx, -2);  // [target target handler]
  duk_push_proxy(ctx, 0);  // [target proxy]
  r->proxy = duk_get_heapptr(ctx, -1);
  r->target = duk_get_heapptr(ctx, target);
  // The target holds its proxy so that both live (and are collected) together.
  duk_dup_top(ctx);
  duk_put_prop_literal(ctx, target, VLT_HIDDEN("p"));
  duk_remove(ctx, target);
  if (d) d->AddRef();
  if (u) u->AddRef();
  r->disp = d;
  r->unk = d ? nullptr : u;
  c.natives.emplace(identity, r);
}

// ---- Enumerator(collection): atEnd, item, moveNext, moveFirst over _NewEnum (or an array).
struct EnumState {
  IEnumVARIANT* e = nullptr;
  VARIANT current;
  bool at_end = true;
};

EnumState* enum_of_this(duk_context* ctx) {
  duk_push_this(ctx);
  EnumState* s = nullptr;
  if (duk_get_prop_literal(ctx, -1, VLT_HIDDEN("e"))) s = static_cast<EnumState*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  if (!s) (void)duk_type_error(ctx, "Enumerator expected");
  return s;
}

void enum_fetch(duk_context* ctx, EnumState* s) {
  VariantClear(&s->current);
  s->at_end = true;
  if (!s->e) return;
  ULONG got = 0;
  HRESULT hr = s->e->Next(1, &s->current, &got);
  if (FAILED(hr)) throw_hresult(ctx, hr, nullptr, u"Enumerator");
  s->at_end = hr != S_OK || got != 1;
}

duk_ret_t enum_finalize(duk_context* ctx) {
  if (duk_get_prop_literal(ctx, 0, VLT_HIDDEN("e"))) {
    auto* s = static_cast<EnumState*>(duk_get_pointer(ctx, -1));
    if (s) {
      Core& c = core_of(ctx);
      VariantClear(&s->current);
      if (s->e) {
        if (c.closed) s->e->Release();
        else c.pending_release.push_back(s->e);
      }
      delete s;
    }
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_literal(ctx, 0, VLT_HIDDEN("e"));
  }
  return 0;
}

duk_ret_t enum_construct(duk_context* ctx) {
  Core& c = core_of(ctx);
  if (!duk_is_constructor_call(ctx)) return duk_type_error(ctx, "Enumerator must be called with new");
  auto* s = new EnumState;
  VariantInit(&s->current);
  duk_push_this(ctx);
  duk_push_pointer(ctx, s);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("e"));
  duk_push_global_stash(ctx);
  duk_get_prop_literal(ctx, -1, VLT_HIDDEN("enumFinalizer"));
  duk_set_finalizer(ctx, -3);
  duk_pop(ctx);
  duk_idx_t self = duk_get_top_index(ctx);
  if (duk_is_undefined(ctx, 0) || duk_is_null(ctx, 0)) return 0;
  if (duk_is_array(ctx, 0)) {
    // A script array: enumerate its elements through a snapshot.
    duk_dup(ctx, 0);
    duk_put_prop_literal(ctx, self, VLT_HIDDEN("arr"));
    duk_push_int(ctx, 0);
    duk_put_prop_literal(ctx, self, VLT_HIDDEN("i"));
    s->at_end = duk_get_length(ctx, 0) == 0;
    return 0;
  }
  NativeRef* r = ref_at(ctx, 0);
  if (!r || !r->disp) return duk_type_error(ctx, "Object doesn't support this property or method");
  CComVariant en;
  DISPPARAMS none{};
  Excep ex;
  CComPtr<IDispatch> keep(r->disp);
  SetErrorInfo(0, nullptr);
  HRESULT hr = r->disp->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                               &none, &en, &ex, nullptr);
  if (FAILED(hr)) throw_hresult(ctx, hr, hr == DISP_E_EXCEPTION ? &ex : nullptr, u"Enumerator");
  IUnknown* u = (en.vt == VT_UNKNOWN || en.vt == VT_DISPATCH) ? en.punkVal : nullptr;
  if (!u || FAILED(u->QueryInterface(IEnumVARIANT::iid, reinterpret_cast<void**>(&s->e))))
    return duk_type_error(ctx, "Object doesn't support this property or method");
  enum_fetch(ctx, s);
  (void)c;
  return 0;
}

bool enum_array(duk_context* ctx, duk_idx_t* len, duk_int_t* i) {
  duk_push_this(ctx);
  if (!duk_get_prop_literal(ctx, -1, VLT_HIDDEN("arr"))) {
    duk_pop_2(ctx);
    return false;
  }
  *len = static_cast<duk_idx_t>(duk_get_length(ctx, -1));
  duk_get_prop_literal(ctx, -2, VLT_HIDDEN("i"));
  *i = duk_get_int(ctx, -1);
  duk_pop_3(ctx);
  return true;
}

void enum_array_set(duk_context* ctx, duk_int_t i) {
  duk_push_this(ctx);
  duk_push_int(ctx, i);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("i"));
  duk_pop(ctx);
}

duk_ret_t enum_at_end(duk_context* ctx) {
  EnumState* s = enum_of_this(ctx);
  duk_idx_t len;
  duk_int_t i;
  if (enum_array(ctx, &len, &i)) duk_push_boolean(ctx, i >= len);
  else duk_push_boolean(ctx, s->at_end);
  return 1;
}

duk_ret_t enum_item(duk_context* ctx) {
  Core& c = core_of(ctx);
  EnumState* s = enum_of_this(ctx);
  duk_idx_t len;
  duk_int_t i;
  if (enum_array(ctx, &len, &i)) {
    duk_push_this(ctx);
    duk_get_prop_literal(ctx, -1, VLT_HIDDEN("arr"));
    if (i < len) duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
    else duk_push_undefined(ctx);
    return 1;
  }
  if (s->at_end) duk_push_undefined(ctx);
  else push_variant(c, s->current);
  return 1;
}

duk_ret_t enum_move_next(duk_context* ctx) {
  EnumState* s = enum_of_this(ctx);
  duk_idx_t len;
  duk_int_t i;
  if (enum_array(ctx, &len, &i)) {
    if (i < len) enum_array_set(ctx, i + 1);
    return 0;
  }
  if (!s->at_end) enum_fetch(ctx, s);
  return 0;
}

duk_ret_t enum_move_first(duk_context* ctx) {
  EnumState* s = enum_of_this(ctx);
  duk_idx_t len;
  duk_int_t i;
  if (enum_array(ctx, &len, &i)) {
    enum_array_set(ctx, 0);
    return 0;
  }
  if (!s->e) return 0;
  HRESULT hr = s->e->Reset();
  if (FAILED(hr)) throw_hresult(ctx, hr, nullptr, u"Enumerator");
  enum_fetch(ctx, s);
  return 0;
}

// ---- ActiveXObject(name): created through the class registry when the policy allows it.
duk_ret_t activex_construct(duk_context* ctx) {
  Core& c = core_of(ctx);
  if (!duk_is_constructor_call(ctx)) return duk_type_error(ctx, "ActiveXObject must be called with new");
  std::u16string name = duk_is_string(ctx, 0) ? to_u16(ctx, 0) : std::u16string();
  if (name.empty()) return duk_type_error(ctx, "Automation server can't create object");
  if (duk_get_top(ctx) > 1 && !duk_is_undefined(ctx, 1))
    throw_hresult(ctx, E_SCRIPT_CREATE_REFUSED, nullptr, u"ActiveXObject");  // no remote servers
  CLSID clsid{};
  HRESULT hr = CLSIDFromString(name.c_str(), &clsid);
  if (FAILED(hr)) throw_hresult(ctx, E_SCRIPT_CREATE_REFUSED, nullptr, u"ActiveXObject");
  hr = c.policy ? c.policy(name, clsid) : E_SCRIPT_CREATE_REFUSED;
  if (FAILED(hr)) {
    std::u16string why = atl::TakeErrorDescription();
    if (why.empty()) why = u"Automation server can't create object";
    duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", to_duk_text(why).c_str());
    duk_push_int(ctx, hr);
    duk_put_prop_string(ctx, -2, "number");
    return duk_throw(ctx);
  }
  CComPtr<IDispatch> obj;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&obj));
  if (FAILED(hr)) throw_hresult(ctx, hr, nullptr, u"ActiveXObject");
  push_native(c, obj);
  return 1;
}

// ---- window members as globals: accessors that read and write the provider by name.

// Which provider answers the global name at idx, and its dispid; null when none has it. A fixed id
// (fixed_id) found is kept by name until the providers change, another id while its provider's
// member stamp for it stays; a provider ahead of the one found, which may gain the name as a
// member is added, is asked again each time. `cached` tells a kept answer.
IDispatch* global_provider(Core& c, duk_context* ctx, duk_idx_t idx, DISPID* id, bool* cached) {
  *cached = false;
  const void* key = duk_is_string(ctx, idx) ? duk_get_heapptr(ctx, idx) : nullptr;
  std::u16string name;
  if (auto it = key && c.global_ids ? c.global_kept.find(key) : c.global_kept.end(); it != c.global_kept.end()) {
    const Core::GlobalKept k = it->second;
    bool stale = k.at >= c.global_providers.size() ||
                 (k.stamp && (!c.member_stamp || c.member_stamp(c.global_providers[k.at], k.id) != k.stamp));
    if (!stale && k.at > 0) {
      name = to_u16(ctx, idx);
      DISPID other = 0;
      for (std::size_t i = 0; i < k.at && !stale; ++i) stale = find_dispid(c.global_providers[i], name, &other, false);
    }
    if (!stale) {
      *id = k.id;
      *cached = true;
      return c.global_providers[k.at];
    }
    c.global_kept.erase(it);
  }
  if (name.empty()) name = to_u16(ctx, idx);
  for (std::size_t i = 0; i < c.global_providers.size(); ++i) {
    IDispatch* p = c.global_providers[i];
    if (!find_dispid(p, name, id, false)) continue;
    if (!key) return p;
    std::uint64_t stamp = 0;
    if (fixed_id(c, p, *id) || (c.member_stamp && (stamp = c.member_stamp(p, *id)) != 0)) {
      if (!c.global_ids) {
        duk_push_global_stash(ctx);
        duk_push_bare_object(ctx);
        c.global_ids = duk_get_heapptr(ctx, -1);
        duk_put_prop_literal(ctx, -2, VLT_HIDDEN("globalIds"));
        duk_pop(ctx);
      }
      duk_push_heapptr(ctx, c.global_ids);
      duk_dup(ctx, idx);
      duk_push_true(ctx);
      duk_put_prop(ctx, -3);
      duk_pop(ctx);
      c.global_kept[key] = Core::GlobalKept{i, *id, stamp};
    }
    return p;
  }
  return nullptr;
}

void forget_global(Core& c, duk_context* ctx, duk_idx_t idx) {
  if (duk_is_string(ctx, idx)) c.global_kept.erase(duk_get_heapptr(ctx, idx));
}

// Pushes member id of provider p as the global named by the key at 0: its value, or the
// provider's bound method function. With `kept` (a kept id), false (nothing pushed) when the
// read failed, for a fresh look-up to answer.
bool read_global(Core& c, duk_context* ctx, IDispatch* p, DISPID id, bool kept) {
  MemberKind kind = kind_from_typeinfo(c, p, id);
  if (kind != kMethod) {
    CComPtr<IDispatch> keep(p);
    CComVariant result;
    Excep ex;
    DISPPARAMS none{};
    HRESULT hr = p->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, &ex, nullptr);
    if (SUCCEEDED(hr)) {
      push_variant(c, result);
      return true;
    }
    if (kept) return false;
    if (hr != DISP_E_MEMBERNOTFOUND && hr != DISP_E_BADPARAMCOUNT && hr != DISP_E_PARAMNOTOPTIONAL)
      throw_hresult(ctx, hr, hr == DISP_E_EXCEPTION ? &ex : nullptr, u"global");
  }
  // A method: the provider's bound method function.
  push_native(c, p);
  duk_dup(ctx, 0);
  duk_get_prop(ctx, -2);
  return true;
}

duk_ret_t global_getter(duk_context* ctx) {
  // Called with the key as its argument (non-standard getter key argument).
  Core& c = core_of(ctx);
  DISPID id = 0;
  bool cached = false;
  IDispatch* p = global_provider(c, ctx, 0, &id, &cached);
  if (p && cached) {
    if (read_global(c, ctx, p, id, true)) return 1;
    forget_global(c, ctx, 0);
    p = global_provider(c, ctx, 0, &id, &cached);
  }
  if (!p) {
    duk_push_undefined(ctx);
    return 1;
  }
  read_global(c, ctx, p, id, false);
  return 1;
}

duk_ret_t global_setter(duk_context* ctx) {
  // (value, key)
  Core& c = core_of(ctx);
  DISPID id = 0;
  bool cached = false;
  // Put with the id the look-up gave (no second look-up through the provider's wrapper); a
  // provider that forgot a kept name (deleted outside script) is looked up afresh, as it was the
  // first time. The put hands script no object, so the provider is not admitted again.
  for (IDispatch* p = global_provider(c, ctx, 1, &id, &cached); p;) {
    Excep ex;
    HRESULT hr = put_member(c, p, id, 0, ex);
    if (cached && (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME)) {
      forget_global(c, ctx, 1);
      p = global_provider(c, ctx, 1, &id, &cached);
      continue;
    }
    if (FAILED(hr)) throw_hresult(ctx, hr, hr == DISP_E_EXCEPTION ? &ex : nullptr, u"property");
    CComPtr<IUnknown> identity;
    p->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&identity));
    auto it = c.natives.find(identity ? identity.p : p);
    if (it != c.natives.end()) forget_cached(ctx, it->second, 1);  // as a set through the object
    return 0;
  }
  // No provider has it (any more): the name becomes an ordinary global.
  duk_push_global_object(ctx);
  duk_dup(ctx, 1);
  duk_dup(ctx, 0);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                            DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_FORCE);
  return 0;
}

}  // namespace

NativeRef* native_of(duk_context* ctx, duk_idx_t idx) { return ref_at(ctx, idx); }

[[noreturn]] void throw_hresult(duk_context* ctx, HRESULT hr, EXCEPINFO* excep, std::u16string_view what) {
  std::u16string message;
  HRESULT number = hr;
  if (excep) {
    if (excep->pfnDeferredFillIn) excep->pfnDeferredFillIn(excep);
    if (excep->bstrDescription) message = vlt::bstr_view(excep->bstrDescription);
    if (FAILED(excep->scode)) number = excep->scode;
  }
  if (message.empty()) message = atl::TakeErrorDescription();
  else atl::TakeErrorDescription();  // consumed: the description travels with the script error
  if (message.empty()) message = standard_message(number);
  std::string m = to_duk_text(message);
  int type = DUK_ERR_ERROR;
  if (number == DISP_E_MEMBERNOTFOUND || number == DISP_E_UNKNOWNNAME || number == DISP_E_TYPEMISMATCH)
    type = DUK_ERR_TYPE_ERROR;
  // No C file and line: the error takes the position of the script that made the call.
  duk_push_error_object_raw(ctx, type, nullptr, 0, "%s", m.c_str());
  duk_push_int(ctx, number);
  duk_put_prop_string(ctx, -2, "number");
  (void)what;
  (void)duk_throw(ctx);
  for (;;) {
  }
}

void push_native(Core& c, IDispatch* d) {
  if (c.admit)
    if (HRESULT hr = c.admit(d); FAILED(hr)) throw_hresult(c.ctx, hr, nullptr, u"object");
  CComPtr<IUnknown> identity;
  d->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&identity));
  push_wrapper(c, d, nullptr, identity ? identity.p : d);
}

void push_native_unknown(Core& c, IUnknown* u) {
  CComPtr<IDispatch> d;
  if (SUCCEEDED(u->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d))) && d) {
    if (push_script(c, d)) return;
    push_native(c, d);
    return;
  }
  if (c.admit)
    if (HRESULT hr = c.admit(u); FAILED(hr)) throw_hresult(c.ctx, hr, nullptr, u"object");
  CComPtr<IUnknown> identity;
  u->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&identity));
  push_wrapper(c, nullptr, u, identity ? identity.p : u);
}

void release_natives(Core& c) {
  std::vector<IUnknown*> drop;
  for (auto& [k, r] : c.natives) {
    if (r->disp) drop.push_back(r->disp);
    if (r->unk) drop.push_back(r->unk);
    r->disp = nullptr;
    r->unk = nullptr;
  }
  drop.insert(drop.end(), c.pending_release.begin(), c.pending_release.end());
  c.pending_release.clear();
  // The refs themselves are freed after the heap (its finalizers still read them).
  c.pending_release.swap(drop);
}

void install_native(Core& c) {
  duk_context* ctx = c.ctx;
  duk_push_global_stash(ctx);
  duk_push_object(ctx);
  const duk_function_list_entry traps[] = {
      {"get", trap_get, 3},           {"set", trap_set, 4},           {"has", trap_has, 2},
      {"deleteProperty", trap_delete, 2}, {"ownKeys", trap_own_keys, 1}, {"apply", trap_apply, 3},
      {"construct", trap_construct, 2}, {nullptr, nullptr, 0}};
  duk_put_function_list(ctx, -1, traps);
  c.handler = duk_get_heapptr(ctx, -1);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("handler"));
  duk_push_c_function(ctx, native_call, DUK_VARARGS);
  c.call = duk_get_heapptr(ctx, -1);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("call"));
  duk_push_c_function(ctx, target_finalize, 2);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("nativeFinalizer"));
  duk_push_c_function(ctx, enum_finalize, 2);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("enumFinalizer"));
  duk_push_c_function(ctx, global_getter, 1);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("globalGetter"));
  duk_push_c_function(ctx, global_setter, 2);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("globalSetter"));
  duk_pop(ctx);

  duk_push_c_function(ctx, enum_construct, 1);
  duk_push_object(ctx);
  const duk_function_list_entry en[] = {{"atEnd", enum_at_end, 0},
                                        {"item", enum_item, 0},
                                        {"moveNext", enum_move_next, 0},
                                        {"moveFirst", enum_move_first, 0},
                                        {nullptr, nullptr, 0}};
  duk_put_function_list(ctx, -1, en);
  duk_put_prop_string(ctx, -2, "prototype");
  duk_put_global_string(ctx, "Enumerator");

  duk_push_c_function(ctx, activex_construct, DUK_VARARGS);
  duk_put_global_string(ctx, "ActiveXObject");
}

void mirror_member(Core& c, std::u16string_view name) {
  duk_context* ctx = c.ctx;
  duk_push_global_object(ctx);
  duk_idx_t global = duk_get_top_index(ctx);
  duk_push_global_stash(ctx);
  duk_get_prop_literal(ctx, -1, VLT_HIDDEN("globalGetter"));
  duk_get_prop_literal(ctx, -2, VLT_HIDDEN("globalSetter"));
  duk_idx_t getter = global + 2;
  // A global of that name that script (or the engine) made stays: script reaches the member
  // through the window then.
  push_u16(ctx, name);
  duk_get_prop_desc(ctx, global, 0);
  bool taken = false;
  if (duk_is_object(ctx, -1)) {
    taken = true;
    if (duk_get_prop_string(ctx, -1, "get")) taken = !duk_strict_equals(ctx, -1, getter);
    duk_pop(ctx);
  }
  duk_pop(ctx);
  if (!taken) {
    push_u16(ctx, name);
    duk_dup(ctx, getter);
    duk_dup(ctx, getter + 1);
    duk_def_prop(ctx, global, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE |
                                  DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_FORCE);
  }
  duk_set_top(ctx, global);
}

void mirror_members(Core& c, IDispatch* p) {
  std::vector<std::u16string> names;
  UINT count = 0;
  CComPtr<ITypeInfo> ti;
  if (SUCCEEDED(p->GetTypeInfoCount(&count)) && count && SUCCEEDED(p->GetTypeInfo(0, LOCALE_USER_DEFAULT, &ti)) && ti) {
    TYPEATTR* ta = nullptr;
    if (SUCCEEDED(ti->GetTypeAttr(&ta)) && ta) {
      for (UINT i = 0; i < ta->cFuncs; ++i) {
        FUNCDESC* fd = nullptr;
        if (FAILED(ti->GetFuncDesc(i, &fd)) || !fd) continue;
        BSTR name = nullptr;
        UINT got = 0;
        if (SUCCEEDED(ti->GetNames(fd->memid, &name, 1, &got)) && got == 1 && name) {
          names.emplace_back(vlt::bstr_view(name));
        }
        SysFreeString(name);
        ti->ReleaseFuncDesc(fd);
      }
      ti->ReleaseTypeAttr(ta);
    }
  }
  if (CComQIPtr<IDispatchEx> ex(p); ex) {
    DISPID id = DISPID_STARTENUM;
    for (int guard = 0; guard < 100000; ++guard) {
      DISPID next = 0;
      if (ex->GetNextDispID(fdexEnumAll, id, &next) != S_OK) break;
      id = next;
      CComBSTR name;
      if (SUCCEEDED(ex->GetMemberName(id, &name)) && !name.IsNull()) names.emplace_back(name.view());
    }
  }
  for (auto& n : names) mirror_member(c, n);
}

}  // namespace vlt::jscript

void* vlt_jscript_native_call(void* udata, const void* handler) {
  auto* c = static_cast<vlt::jscript::Core*>(udata);
  return c && handler == c->handler ? c->call : nullptr;
}

void* vlt_jscript_member_for_call(void* udata, const void* target, const void* handler, const void* key) {
  auto* c = static_cast<vlt::jscript::Core*>(udata);
  if (!c || handler != c->handler || !target) return nullptr;
  const vlt::jscript::Core::CallSlot& s = vlt::jscript::call_slot(*c, target, key);
  // A released object goes through the trap, which tells script so.
  if (s.target != target || s.key != key || !s.ref->disp) return nullptr;
  return s.fn;
}
