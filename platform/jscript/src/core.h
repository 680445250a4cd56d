// Internal state of an engine, shared by the engine object, the wrappers of native objects in
// script and the IDispatchEx objects that stand for script values in native code.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "atl/object.h"
#include "duktape.h"
#include "jscript/engine.h"

namespace vlt::jscript {

class ScriptObject;

// A native object as script holds it: the target of its Proxy keeps this pointer; the target's
// finalizer (or close) releases the object.
struct NativeRef {
  IDispatch* disp = nullptr;     // owned; null once released
  IUnknown* unk = nullptr;       // owned when the object has no IDispatch
  IUnknown* identity = nullptr;  // key of the identity map (not counted)
  void* proxy = nullptr;
  void* target = nullptr;
  void* members = nullptr;  // the target's member cache (held by the target), once made
  void* calls = nullptr;    // its cache of members read for a call, once made
  void* ids = nullptr;      // its cache of dispids of members set, once made
  void* misses = nullptr;   // its names found missing, by the names stamp they were missed at
  bool callable = false;
  std::vector<std::uint16_t> thunks;  // its method functions' entries in Core::thunks
};

struct Engine::Core {
  std::weak_ptr<Core> self;
  CComPtr<IDispatch> window;
  duk_context* ctx = nullptr;
  DWORD thread = 0;
  bool closed = false;
  bool close_pending = false;  // close() came while script was running: done when it returns
  int depth = 0;               // nested calls from native code into script
  std::chrono::steady_clock::time_point deadline{};
  bool has_deadline = false;
  std::atomic<bool> interrupted{false};
  bool stopped = false;  // the timeout check fired during this outermost call
  std::uint32_t budget_ms = 0;
  std::size_t heap_limit = 0;  // bytes; 0: none
  std::size_t heap_used = 0;   // bytes held by the heap's allocations (with their headers)
  ScriptError last_error;
  CreatePolicy policy;
  ErrorHandler on_error;
  std::function<HRESULT(IUnknown*)> admit;
  std::function<std::uint64_t(IDispatch*)> names_stamp;
  std::function<std::uint64_t(IDispatch*, DISPID)> member_stamp;
  TimerHost* timers = nullptr;
  std::u16string name;
  // Source texts by name (the latest of each), for the line text of errors, and how far the
  // compiled text's lines are from the lines the caller counts.
  struct Source {
    std::u16string text;
    long offset = 0;
  };
  std::map<std::u16string, Source> sources;

  std::unordered_map<IUnknown*, NativeRef*> natives;  // identity -> wrapper
  // Proxy targets' NativeRefs by heap pointer, so that a trap need not read the hidden property
  // on every member access; a target's entry goes when it is finalized.
  struct RefSlot {
    void* target = nullptr;
    NativeRef* ref = nullptr;
  };
  std::array<RefSlot, 64> ref_slots{};
  // What each method function calls, found by its magic number (the entry's index): a function
  // keeps its target alive, so an entry lives until its target is finalized.
  struct Thunk {
    NativeRef* ref = nullptr;
    DISPID id = 0;
  };
  std::vector<Thunk> thunks;
  std::vector<std::uint16_t> free_thunks;
  struct TypeKinds {
    CComPtr<ITypeInfo> info;                 // keeps the key alive
    std::unordered_map<DISPID, int> kinds;  // 1 method, 2 property
  };
  std::unordered_map<ITypeInfo*, TypeKinds> type_kinds;
  std::vector<IUnknown*> pending_release;             // released when the outermost call ends
  std::uint32_t wrappers_since_gc = 0;
  std::unordered_map<void*, ScriptObject*> scripts;   // heap pointer -> wrapper handed out
  std::uint32_t next_slot = 1;                        // keys of the stash's reference table

  // Member names of script objects and their dispids (shared by every object of the engine).
  std::unordered_map<std::u16string, DISPID> dispids;
  std::vector<std::u16string> names;  // dispid - kFirstDispid -> name

  struct Item {
    CComPtr<IDispatch> object;
    DWORD flags = 0;
  };
  std::map<std::u16string, Item> items;
  std::vector<IDispatch*> global_providers;  // window and ITEM_GLOBAL_MEMBERS items, in order
  // Which provider answers a global name, with its dispid and, for an id that is not fixed, the
  // member stamp it is kept by (0: fixed), by the name's string, which global_ids (in the stash)
  // holds as a key so that no other string takes its address; dropped (null, cleared) whenever
  // the providers change.
  struct GlobalKept {
    std::size_t at = 0;
    DISPID id = 0;
    std::uint64_t stamp = 0;
  };
  void* global_ids = nullptr;
  std::unordered_map<const void*, GlobalKept> global_kept;

  struct Timer {
    std::uintptr_t host_id = 0;
    bool repeat = false;
  };
  std::map<LONG, Timer> timer_table;
  LONG next_timer = 1;

  // Method functions the get trap answered for a call, by target and key (both heap pointers), so
  // that the interpreter calls them without the trap. The target's caches hold the key and the
  // function, so both pointers stay valid while the entry is kept; an entry goes when the member
  // is forgotten or the target finalized.
  struct CallSlot {
    const void* target = nullptr;
    const void* key = nullptr;
    void* fn = nullptr;
    NativeRef* ref = nullptr;
  };
  std::array<CallSlot, 256> call_slots{};
  void* handler = nullptr;  // the Proxy handler of native objects (held by the stash)
  void* call = nullptr;     // what a native object called as a function runs (held by the stash)

  static constexpr DISPID kFirstDispid = 1000;
  DISPID dispid_of(const std::u16string& name);
  const std::u16string* name_of(DISPID id) const;
};
using Core = Engine::Core;

// Marks an outermost entry from native code: sets the time budget, and on leaving clears the
// interrupt flag and releases native objects the collector freed meanwhile.
class Entry {
 public:
  explicit Entry(Core& c);
  ~Entry();

 private:
  Core& c_;
  std::shared_ptr<Core> keep_;  // the owner may drop the engine while its script runs
};

// Ends the engine (see Engine::close); deferred to the end of the outermost call when script is
// running.
void close_core(Core& c);

// ---- helpers (values.cpp)
// Text to and from the engine's own encoding; every string crossing goes through these.
std::string to_duk_text(std::u16string_view s);
std::u16string from_duk_text(std::string_view s);
BSTR duk_text_bstr(std::string_view s);  // null when out of memory
std::u16string to_u16(duk_context* ctx, duk_idx_t idx);  // ToString of the value
void push_u16(duk_context* ctx, std::u16string_view s);
// Pushes the script value for v. Throws a script error when it cannot.
void push_variant(Core& c, const VARIANT& v);
// Converts the value at idx; out is initialised first. Throws a script error when it cannot.
void to_variant(Core& c, duk_idx_t idx, VARIANT* out);
// A number as VT_I4 when it is a whole number in range (not -0), else VT_R8.
inline void number_variant(double d, VARIANT* out) {
  LONG whole = d >= -2147483648.0 && d <= 2147483647.0 ? static_cast<LONG>(d) : 0;  // NaN fails both
  if (static_cast<double>(whole) == d && (whole != 0 || !std::signbit(d))) {
    out->vt = VT_I4;
    out->lVal = whole;
  } else {
    out->vt = VT_R8;
    out->dblVal = d;
  }
}
double ole_from_ms(double utc_ms);   // NaN stays NaN
double ms_from_ole(double ole);
void install_values(Core& c);  // Date.prototype.getVarDate, the I8 and VBArray boxes

// VariantClear, without the call for the values that own nothing (the usual arguments and
// results of a call).
inline void clear_variant(VARIANT* v) {
  switch (v->vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I4:
    case VT_R8:
    case VT_BOOL: v->vt = VT_EMPTY; return;
    default: VariantClear(v);
  }
}

// ---- native objects in script (native.cpp)
void install_native(Core& c);  // the proxy handler, Enumerator, ActiveXObject
void push_native(Core& c, IDispatch* d);
void push_native_unknown(Core& c, IUnknown* u);
// The native object behind a wrapper at idx, or null (not counted).
NativeRef* native_of(duk_context* ctx, duk_idx_t idx);
// Throws a script error for a failed native call (message from excep or the error information).
[[noreturn]] void throw_hresult(duk_context* ctx, HRESULT hr, EXCEPINFO* excep, std::u16string_view what);
void release_natives(Core& c);  // close: releases every native object
// Mirrors the members of a global provider as accessors on the global object.
void mirror_members(Core& c, IDispatch* provider);
void mirror_member(Core& c, std::u16string_view name);

// ---- script values in native code (script_object.cpp)
// Wraps the value at idx (an object) as IDispatchEx; the same object gives the same wrapper.
HRESULT wrap_script(Core& c, duk_idx_t idx, IDispatch** out);
// Pushes the script object of a wrapper of this engine; false (nothing pushed) if not ours.
bool push_script(Core& c, IUnknown* u);
void disconnect_scripts(Core& c);
bool owned_by(Core& c, IUnknown* u);

// ---- calls (engine.cpp), for timers and the Active Scripting facade
HRESULT run_code(Core& c, std::u16string_view code, std::u16string_view source, ULONG first_line, VARIANT* result);
HRESULT call_value(Core& c, IDispatch* fn, IDispatch* this_object, const VARIANT* args, UINT count, VARIANT* result);

inline Core& core_of(duk_context* ctx) {
  duk_memory_functions f;
  duk_get_memory_functions(ctx, &f);
  return *static_cast<Core*>(f.udata);
}

// ---- errors (engine.cpp)
// Reads the error at the top of the stack into c.last_error (its line counted as the source's
// caller counts it), sets the thread's error information and returns the HRESULT.
HRESULT take_error(Core& c, bool compiling);
void report_error(Core& c, const ScriptError& e);  // to the error handler

// Runs fn inside a protected call; on failure the error is left on top of the stack.
template <class F>
duk_int_t protect(duk_context* ctx, F&& fn, duk_idx_t nargs = 0, duk_idx_t nrets = 1) {
  return duk_safe_call(
      ctx, [](duk_context* ctx, void* u) -> duk_ret_t { return (*static_cast<F*>(u))(ctx); }, &fn, nargs, nrets);
}

// Hidden property keys.
#define VLT_HIDDEN(name) DUK_HIDDEN_SYMBOL("vlt." name)

}  // namespace vlt::jscript
