// The script engine: JScript-flavoured ECMAScript over Duktape, meeting native code through
// IDispatch. One engine serves one window or one background script, on the thread that made it;
// every call must come from that thread (others get RPC_E_WRONG_THREAD).
//
// Native objects in script: property get and put, method calls and default-member calls
// (`obj(x)`), names looked up without regard to case by the object itself, `for ... in` over the
// members an IDispatchEx enumerates, `new Enumerator(coll)` over `_NewEnum`, and native failures
// thrown as script errors carrying the EXCEPINFO text (`e.message`, `e.description`, `e.number`).
// A call `obj.name(args)` is one Invoke of the member with DISPATCH_METHOD | DISPATCH_PROPERTYGET
// and the arguments (a method, a property with parameters such as `Item(i)`, a member nothing is
// known of), except for a property that the object says takes no parameters, which is read and
// its value called. A bare read `obj.name` must know methods from properties: the engine asks the
// type information (GetTypeInfo), else IDispatchEx::GetMemberProperties (fdexPropCanCall for a
// method, fdexPropCanGet for a property); an object that answers neither is read as a property
// first, and the member is a method when that read fails with DISP_E_MEMBERNOTFOUND or a
// missing-argument error. Objects whose methods also answer DISPATCH_PROPERTYGET must therefore
// give one of the two answers, or reading a method runs it; objects that answer neither get their
// calls with both flags, so a member holding a function must then call it for DISPATCH_METHOD.
// An object is callable when its type information has a default member (or it has none).
//
// Script values in native code (VARIANTs):
//   undefined -> VT_EMPTY, null -> VT_NULL, boolean -> VT_BOOL, string -> VT_BSTR,
//   number -> VT_I4 when whole and in range (not -0), else VT_R8,
//   Date -> VT_DATE (local time, as OLE dates count), a VT_I8/VT_UI8 beyond 2^53 that came in ->
//   the same type again (smaller ones are exact numbers),
//   a native object -> the same IDispatch, any other object, array or function -> VT_DISPATCH of
//   an IDispatchEx (case-insensitive GetDispID, fdexNameEnsure, InvokeEx with DISPID_THIS and
//   DISPATCH_CONSTRUCT, property put, GetNextDispID over own enumerable properties in order,
//   GetMemberName, DeleteMemberByName). Arrays answer "length" and "0", "1", ...
// And into script: VT_EMPTY and a missing argument -> undefined, VT_NULL -> null, integer and real
//   types -> number (a VT_I8 beyond 2^53 stays exact in a box that converts back), VT_DATE -> Date,
//   VT_DISPATCH -> the script value itself when it is one of ours, else a wrapper of the object,
//   VT_UNKNOWN -> the same through IDispatch when it has one, VT_ARRAY -> a VBArray value,
//   BYREF -> the value it points to.
//
// Failures reach native code as failed HRESULTs: a syntax error as E_SCRIPT_SYNTAX, an uncaught
// throw as the error's own `number` when that is a failure code, else E_SCRIPT_EXCEPTION, a script
// stopped by its time budget or by interrupt() as E_ABORT. The message and line are in
// last_error() and in the thread's error information (IErrorInfo description).
//
// Cycles between script and native objects are broken by close() (or the destructor): every native
// object script holds is released, every script object native code holds is disconnected (its calls
// then answer E_UNEXPECTED here, RPC_E_DISCONNECTED through other apartments and processes),
// timers are cancelled and the heap is freed. Closed (or destroyed) from
// inside a native call that script made, the engine stops that script and ends when the outermost
// call returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "com/com.h"

namespace vlt::jscript {

inline constexpr HRESULT E_SCRIPT_SYNTAX = static_cast<HRESULT>(0x800A03EAu);     // text does not compile
inline constexpr HRESULT E_SCRIPT_EXCEPTION = static_cast<HRESULT>(0x800A139Eu);  // uncaught throw
inline constexpr HRESULT E_SCRIPT_CREATE_REFUSED = static_cast<HRESULT>(0x800A01ADu);  // ActiveXObject refused

struct ScriptError {
  HRESULT hr = S_OK;
  std::u16string name;       // "SyntaxError", "TypeError", ...; empty when a non-error was thrown
  std::u16string message;    // the error's message, or the thrown value as text
  std::u16string source;     // the source name the text was given with
  ULONG line = 0;            // 1-based line within that source; 0 when unknown
  std::u16string line_text;  // the text of that line, when known
};

// Decides `new ActiveXObject(name)`: name is what script gave (ProgID or braced CLSID), clsid what
// it resolves to. S_OK lets the object be created (CLSCTX_ALL, IDispatch); a failure is thrown to
// script. Without a policy every creation is refused.
using CreatePolicy = std::function<HRESULT(std::u16string_view name, const CLSID& clsid)>;
using ErrorHandler = std::function<void(const ScriptError&)>;

// Where an engine's timers run: the owning thread's loop. fire runs on that thread, again every
// `ms` when repeat, until cancel(id).
class TimerHost {
 public:
  virtual ~TimerHost() = default;
  virtual std::uintptr_t start(std::uint32_t ms, bool repeat, std::function<void()> fire) = 0;
  virtual void cancel(std::uintptr_t id) = 0;
};
// Thread timers (SetTimer/KillTimer) of the calling thread's message loop.
TimerHost& thread_loop_timers();

// Flags of add_named_item.
inline constexpr DWORD ITEM_VISIBLE = 0x2;         // the name is a global
inline constexpr DWORD ITEM_GLOBAL_MEMBERS = 0x8;  // the object's members are globals too

struct EngineOptions {
  // The window: its members are globals (ahead of what script declares); may be null. The window
  // should hand names it does not know to global() so that script's globals read as its expandos.
  IDispatch* window = nullptr;
  std::u16string name;               // shown as the source of errors in code given no source name
  std::uint32_t time_budget_ms = 0;  // per outermost call into script; 0: none
  // The most the engine's heap may hold; an allocation past it fails in script as an error
  // ("alloc failed"). 0: no limit.
  std::size_t heap_limit_bytes = 0;
  TimerHost* timers = nullptr;       // null: thread_loop_timers()
  CreatePolicy create_policy;        // null: ActiveXObject refused
  ErrorHandler on_error;             // errors with no caller to return them to (timers)
  // Asked for every native object before script gets it; a failure reaches script as its error
  // instead of the object (a page's windows and nodes of another origin). Null: all admitted.
  std::function<HRESULT(IUnknown*)> admit;
  // A number that changes whenever the object may come to answer a name it lacked (a member, an
  // expando or a named part added); 0: not known. A name an object lacked is not asked of it
  // again while its number stays (the free names of handlers, asked of their element and document
  // first). Null: every name is asked each time.
  std::function<std::uint64_t(IDispatch*)> names_stamp;
  // For a member id that is no fixed id: a number that stays while the name that gave it would
  // give it again; 0: not known. A window's global name answered so is not asked again while the
  // number stays. Null: such names are asked each time.
  std::function<std::uint64_t(IDispatch*, DISPID)> member_stamp;
};

// The engine's built-ins as they were when it started, before any script ran, for native code
// that builds on them (JSON text, functions made from source): what a page puts on its window
// under the same names cannot change them. Every script value of an engine answers it for its
// engine; a window answers it as a service (QueryService with this IID as the service id) for
// the engine of its page's script.
struct IScriptIntrinsics : IUnknown {
  VLT_IID("0B7D3E94-6C2A-4F58-8E13-9A4C5D2F7B61");
  using base_type = IUnknown;
  // name: a global built-in ("Function", "JSON") or a member of one ("JSON.stringify",
  // "Date.prototype"). DISP_E_UNKNOWNNAME for any other.
  virtual HRESULT GetIntrinsic(BSTR name, VARIANT* value) = 0;
};

class Engine {
 public:
  static HRESULT create(const EngineOptions& options, std::unique_ptr<Engine>* out);
  ~Engine();  // close()
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A native object known to script by name. Adding a name again replaces the object.
  HRESULT add_named_item(std::u16string_view name, IDispatch* object, DWORD flags = ITEM_VISIBLE);
  // One more member of the window (or of an ITEM_GLOBAL_MEMBERS item) made a global, for names
  // that the object did not list when it was added.
  HRESULT expose_global_member(std::u16string_view name);

  // Runs program text in global scope; result (may be null) gets the completion value.
  HRESULT execute(std::u16string_view code, std::u16string_view source = {}, ULONG first_line = 1,
                  VARIANT* result = nullptr);
  // Compiles `function (params...) { body }` in global scope, with `scopes` searched first by
  // name (innermost first, as an element, its form and its document are for inline handlers).
  HRESULT compile_function(std::u16string_view body, std::span<const std::u16string> params,
                           std::u16string_view source, ULONG first_line, IDispatch** function,
                           std::span<IDispatch* const> scopes = {});
  // Calls a function value (or a native object's default member) with `this` (null: the global)
  // and arguments in natural order. result may be null.
  HRESULT call(IDispatch* function, IDispatch* this_object, const VARIANT* args, UINT count,
               VARIANT* result);
  HRESULT call_global(std::u16string_view name, const VARIANT* args, UINT count, VARIANT* result);

  // The global object as native code sees it (what GetScriptDispatch answers).
  HRESULT global(IDispatchEx** out);
  HRESULT new_object(IDispatchEx** out);
  HRESULT new_array(const VARIANT* items, UINT count, IDispatchEx** out);
  // True when object is a script value of this engine.
  bool owns(IUnknown* object) const;

  // Timers on the thread's loop: callback is a function (called with no arguments, `this` the
  // global) or code text. Errors go to the error handler. Ids count from 1.
  HRESULT set_timer(const VARIANT& callback, std::uint32_t ms, bool repeat, LONG* id);
  HRESULT clear_timer(LONG id);

  void set_time_budget(std::uint32_t ms);
  // Any thread: the running script stops at its next check with E_ABORT; the flag clears when the
  // outermost call returns.
  void interrupt();
  void set_create_policy(CreatePolicy policy);
  void set_error_handler(ErrorHandler handler);

  const ScriptError& last_error() const;
  DWORD thread_id() const;
  void collect_garbage();
  void close();
  bool closed() const;

  struct Core;

 private:
  explicit Engine(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace vlt::jscript
