// The engine: heap, global object, execution, errors, time budget, timers and close.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "core.h"
#include "win32/thread.h"

// Called by the interpreter every few thousand instructions: true stops the running script.
duk_bool_t vlt_jscript_exec_timeout(void* udata) {
  auto* c = static_cast<vlt::jscript::Core*>(udata);
  if (!c) return 0;
  if (c->interrupted.load(std::memory_order_relaxed) ||
      (c->has_deadline && std::chrono::steady_clock::now() >= c->deadline)) {
    c->stopped = true;
    return 1;
  }
  return 0;
}

namespace vlt::jscript {

namespace {

[[noreturn]] void fatal(void*, const char* msg) {
  std::fprintf(stderr, "script engine: fatal error: %s\n", msg ? msg : "(none)");
  std::abort();
}

// The heap's allocator, counting what it holds so that a limit can refuse more: each block
// carries its size in a header aligned for any type.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t) : sizeof(std::size_t);

void* heap_alloc(void* udata, duk_size_t size) {
  auto* c = static_cast<Core*>(udata);
  if (size == 0) return nullptr;
  if (c->heap_limit && (size > c->heap_limit || c->heap_used + size + kHeader > c->heap_limit)) return nullptr;
  auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!p) return nullptr;
  *reinterpret_cast<std::size_t*>(p) = size;
  c->heap_used += size + kHeader;
  return p + kHeader;
}

void heap_free(void* udata, void* ptr) {
  if (!ptr) return;
  auto* c = static_cast<Core*>(udata);
  auto* p = static_cast<unsigned char*>(ptr) - kHeader;
  c->heap_used -= *reinterpret_cast<std::size_t*>(p) + kHeader;
  std::free(p);
}

void* heap_realloc(void* udata, void* ptr, duk_size_t size) {
  if (!ptr) return heap_alloc(udata, size);
  if (size == 0) {
    heap_free(udata, ptr);
    return nullptr;
  }
  auto* c = static_cast<Core*>(udata);
  auto* p = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t old = *reinterpret_cast<std::size_t*>(p);
  if (c->heap_limit && size > old && (size > c->heap_limit || c->heap_used - old + size > c->heap_limit)) return nullptr;
  auto* q = static_cast<unsigned char*>(std::realloc(p, size + kHeader));
  if (!q) return nullptr;
  *reinterpret_cast<std::size_t*>(q) = size;
  c->heap_used = c->heap_used - old + size;
  return q + kHeader;
}

bool valid_identifier(std::u16string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t ch = s[i];
    bool letter = (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || ch == u'_' || ch == u'$' || ch > 0x7F;
    bool digit = ch >= u'0' && ch <= u'9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::u16string line_of(const std::u16string& text, ULONG line) {
  if (line == 0) return {};
  size_t start = 0;
  for (ULONG l = 1; l < line; ++l) {
    size_t nl = text.find(u'\n', start);
    if (nl == std::u16string::npos) return {};
    start = nl + 1;
  }
  size_t end = text.find(u'\n', start);
  std::u16string r = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
  if (!r.empty() && r.back() == u'\r') r.pop_back();
  return r;
}

std::u16string source_name(Core& c, std::u16string_view source) {
  if (!source.empty()) return std::u16string(source);
  return c.name.empty() ? std::u16string(u"script") : c.name;
}

void remember_source(Core& c, const std::u16string& name, std::u16string_view code, long offset) {
  if (c.sources.size() > 64 && !c.sources.count(name)) c.sources.erase(c.sources.begin());
  c.sources[name] = Core::Source{std::u16string(code), offset};
}

// execScript(code [, language]): runs code in global scope.
duk_ret_t exec_script(duk_context* ctx) {
  if (duk_get_top(ctx) > 1 && !duk_is_undefined(ctx, 1)) {
    std::u16string lang = to_u16(ctx, 1);
    if (!vlt::iequals(lang, u"javascript") && !vlt::iequals(lang, u"jscript") && !vlt::iequals(lang, u"ecmascript"))
      return duk_error(ctx, DUK_ERR_ERROR, "Invalid procedure call or argument");
  }
  duk_size_t n = 0;
  const char* code = duk_to_lstring(ctx, 0, &n);
  duk_push_string(ctx, "execScript");
  duk_compile_lstring_filename(ctx, DUK_COMPILE_EVAL, code, n);
  duk_call(ctx, 0);
  duk_push_null(ctx);
  return 1;
}

// Error.prototype.description: the message, as the system's scripts read it.
duk_ret_t description_get(duk_context* ctx) {
  duk_push_this(ctx);
  duk_get_prop_string(ctx, -1, "message");
  return 1;
}
duk_ret_t description_set(duk_context* ctx) {
  duk_push_this(ctx);
  duk_dup(ctx, 0);
  duk_put_prop_string(ctx, -2, "message");
  return 0;
}

// Keeps the built-ins and their members, as they are before any script runs, under their names
// ("JSON", "JSON.stringify") in the stash, where script cannot reach them.
void keep_intrinsics(duk_context* ctx) {
  duk_push_global_stash(ctx);
  duk_push_bare_object(ctx);
  duk_idx_t kept = duk_get_top_index(ctx);
  duk_push_global_object(ctx);
  duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
  while (duk_next(ctx, -1, 1)) {  // [.. global enum key value]
    std::string name = duk_safe_to_string(ctx, -2);
    if (duk_is_object(ctx, -1)) {
      duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
      while (duk_next(ctx, -1, 1)) {
        std::string member = name + "." + duk_safe_to_string(ctx, -2);
        duk_put_prop_lstring(ctx, kept, member.data(), member.size());
        duk_pop(ctx);
      }
      duk_pop(ctx);
    }
    duk_put_prop_lstring(ctx, kept, name.data(), name.size());
    duk_pop(ctx);
  }
  duk_pop_2(ctx);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("intrinsics"));
  duk_pop(ctx);
}

void install_globals(Core& c) {
  duk_context* ctx = c.ctx;
  duk_push_global_stash(ctx);
  duk_push_bare_object(ctx);
  duk_put_prop_literal(ctx, -2, VLT_HIDDEN("refs"));
  duk_pop(ctx);
  install_values(c);
  install_native(c);
  duk_push_c_function(ctx, exec_script, DUK_VARARGS);
  duk_put_global_string(ctx, "execScript");
  duk_get_global_string(ctx, "Error");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_push_string(ctx, "description");
  duk_push_c_function(ctx, description_get, 0);
  duk_push_c_function(ctx, description_set, 1);
  duk_def_prop(ctx, -4, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE);
  duk_pop_2(ctx);
  keep_intrinsics(ctx);
}

// Pushes the script value of a native pointer: ours unwrapped, others wrapped, null undefined.
void push_object(Core& c, IDispatch* d) {
  if (!d) duk_push_undefined(c.ctx);
  else if (!push_script(c, d)) push_native(c, d);
}

HRESULT check(Core& c) {
  if (c.closed || !c.ctx) return E_UNEXPECTED;
  if (GetCurrentThreadId() != c.thread) return RPC_E_WRONG_THREAD;
  return S_OK;
}

}  // namespace

DISPID Core::dispid_of(const std::u16string& n) {
  auto it = dispids.find(n);
  if (it != dispids.end()) return it->second;
  DISPID id = kFirstDispid + static_cast<DISPID>(names.size());
  names.push_back(n);
  dispids.emplace(n, id);
  return id;
}

const std::u16string* Core::name_of(DISPID id) const {
  if (id < kFirstDispid || static_cast<size_t>(id - kFirstDispid) >= names.size()) return nullptr;
  return &names[static_cast<size_t>(id - kFirstDispid)];
}

Entry::Entry(Core& c) : c_(c), keep_(c.self.lock()) {
  if (c_.depth++ == 0) {
    c_.stopped = false;
    c_.has_deadline = c_.budget_ms != 0;
    if (c_.has_deadline) c_.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c_.budget_ms);
  }
}

Entry::~Entry() {
  if (--c_.depth != 0) return;
  c_.interrupted.store(false, std::memory_order_relaxed);
  c_.has_deadline = false;
  // Native objects the collector let go: released now that no script frame is running.
  while (!c_.pending_release.empty() && !c_.closed) {
    std::vector<IUnknown*> drop;
    drop.swap(c_.pending_release);
    for (IUnknown* u : drop) u->Release();
  }
  if (c_.close_pending && c_.depth == 0) close_core(c_);
}

HRESULT take_error(Core& c, bool compiling) {
  duk_context* ctx = c.ctx;
  ScriptError e;
  double number = NAN;
  double line = 0;
  bool is_error = duk_is_error(ctx, -1);
  std::u16string file;
  // Reading the error may run script (getters): inside a protected call of its own.
  duk_int_t rc = protect(
      ctx,
      [&](duk_context* ctx) -> duk_ret_t {
        // A safe call keeps the caller's frame: inside a native call index 0 is its first
        // argument, so the error is taken from the top.
        const duk_idx_t err = duk_get_top_index(ctx);
        if (is_error) {
          if (duk_get_prop_string(ctx, err, "name") && duk_is_string(ctx, -1)) e.name = to_u16(ctx, -1);
          duk_pop(ctx);
          if (duk_get_prop_string(ctx, err, "message")) e.message = to_u16(ctx, -1);
          duk_pop(ctx);
          if (duk_get_prop_string(ctx, err, "lineNumber")) line = duk_get_number_default(ctx, -1, 0);
          duk_pop(ctx);
          if (duk_get_prop_string(ctx, err, "fileName") && duk_is_string(ctx, -1)) file = to_u16(ctx, -1);
          duk_pop(ctx);
          if (duk_get_prop_string(ctx, err, "number") && duk_is_number(ctx, -1)) number = duk_get_number(ctx, -1);
          duk_pop(ctx);
        } else {
          e.message = to_u16(ctx, err);
        }
        return 0;
      },
      1, 1);
  duk_pop(ctx);
  if (rc != DUK_EXEC_SUCCESS && e.message.empty()) e.message = u"Exception thrown and not caught";
  if (c.stopped) {
    e.hr = E_ABORT;
    e.name.clear();
    e.message = c.interrupted.load() ? u"Script interrupted by its host" : u"Script stopped: it ran past its time budget";
  } else if (compiling && e.name == u"SyntaxError") {
    e.hr = E_SCRIPT_SYNTAX;
  } else if (!std::isnan(number) && number < 0 && number >= -2147483648.0) {
    e.hr = static_cast<HRESULT>(number);
  } else {
    e.hr = E_SCRIPT_EXCEPTION;
  }
  e.source = file;
  if (line > 0) {
    long l = static_cast<long>(line);
    auto it = c.sources.find(e.source);
    if (it != c.sources.end()) {
      e.line_text = line_of(it->second.text, static_cast<ULONG>(l));
      l += it->second.offset;
    }
    e.line = l > 0 ? static_cast<ULONG>(l) : 0;
  }
  if (e.message.empty()) e.message = e.name.empty() ? u"Script error" : e.name;
  c.last_error = e;
  std::u16string where = e.message;
  atl::SetErrorInfoText(e.hr, where, e.source);
  return e.hr;
}

void report_error(Core& c, const ScriptError& e) {
  if (c.on_error) c.on_error(e);
}

HRESULT run_code(Core& c, std::u16string_view code, std::u16string_view source, ULONG first_line, VARIANT* result) {
  if (result) VariantInit(result);
  HRESULT hr = check(c);
  if (FAILED(hr)) return hr;
  std::u16string name = source_name(c, source);
  remember_source(c, name, code, static_cast<long>(first_line) - 1);
  std::string text = to_duk_text(code);
  std::string file = to_duk_text(name);
  Entry entry(c);
  duk_context* ctx = c.ctx;
  duk_push_string(ctx, file.c_str());
  if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_EVAL, text.data(), text.size()) != 0)
    return take_error(c, true);
  if (duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS) return take_error(c, false);
  if (result) {
    duk_int_t rc = protect(
        ctx,
        [&](duk_context* ctx) -> duk_ret_t {
          // The completion value is on top: below it may lie the frame of a native call that
          // script made, when native code runs code from inside one.
          to_variant(c, -1, result);
          return 0;
        },
        1, 1);
    if (rc != DUK_EXEC_SUCCESS) return take_error(c, false);
  }
  duk_pop(ctx);
  return S_OK;
}

HRESULT call_value(Core& c, IDispatch* fn, IDispatch* this_object, const VARIANT* args, UINT count, VARIANT* result) {
  if (result) VariantInit(result);
  HRESULT hr = check(c);
  if (FAILED(hr)) return hr;
  if (!fn) return E_POINTER;
  if (count && !args) return E_INVALIDARG;
  Entry entry(c);
  if (!owned_by(c, fn)) {
    // A native callable: its default member, with `this` as a named argument when it takes one.
    std::vector<VARIANT> rev(count + 1);
    for (UINT i = 0; i < count; ++i) rev[count - i] = args[i];
    DISPID named = DISPID_THIS;
    DISPPARAMS dp{};
    VARIANT self;
    VariantInit(&self);
    CComQIPtr<IDispatchEx> ex(fn);
    if (ex && this_object) {
      self.vt = VT_DISPATCH;
      self.pdispVal = this_object;
      rev[0] = self;
      dp.rgvarg = rev.data();
      dp.cArgs = count + 1;
      dp.rgdispidNamedArgs = &named;
      dp.cNamedArgs = 1;
      return ex->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, result, nullptr, nullptr);
    }
    dp.rgvarg = count ? rev.data() + 1 : nullptr;
    dp.cArgs = count;
    return fn->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, result, nullptr, nullptr);
  }
  duk_context* ctx = c.ctx;
  duk_int_t rc = protect(ctx, [&](duk_context* ctx) -> duk_ret_t {
    push_script(c, fn);
    if (!duk_is_callable(ctx, -1)) return duk_type_error(ctx, "Function expected");
    push_object(c, this_object);
    for (UINT i = 0; i < count; ++i) push_variant(c, args[i]);
    duk_call_method(ctx, static_cast<duk_idx_t>(count));
    if (result) to_variant(c, -1, result);
    return 0;
  });
  if (rc != DUK_EXEC_SUCCESS) {
    if (result) VariantClear(result);
    return take_error(c, false);
  }
  duk_pop(ctx);
  return S_OK;
}

// ---- Engine

Engine::Engine(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Engine::~Engine() { close(); }

HRESULT Engine::create(const EngineOptions& options, std::unique_ptr<Engine>* out) {
  if (!out) return E_POINTER;
  out->reset();
  auto core = std::make_shared<Core>();
  core->self = core;
  core->thread = GetCurrentThreadId();
  core->budget_ms = options.time_budget_ms;
  core->policy = options.create_policy;
  core->on_error = options.on_error;
  core->admit = options.admit;
  core->names_stamp = options.names_stamp;
  core->member_stamp = options.member_stamp;
  core->timers = options.timers;
  core->name = options.name;
  core->heap_limit = options.heap_limit_bytes;
  core->ctx = duk_create_heap(heap_alloc, heap_realloc, heap_free, core.get(), fatal);
  if (!core->ctx) return E_OUTOFMEMORY;
  duk_context* ctx = core->ctx;
  Core& c = *core;
  duk_int_t rc = protect(ctx, [&](duk_context*) -> duk_ret_t {
    install_globals(c);
    return 0;
  });
  if (rc != DUK_EXEC_SUCCESS) {
    duk_destroy_heap(ctx);
    core->ctx = nullptr;
    return E_FAIL;
  }
  duk_pop(ctx);
  std::unique_ptr<Engine> engine(new Engine(core));
  if (options.window) {
    core->window = options.window;
    core->global_providers.push_back(options.window);
    rc = protect(ctx, [&](duk_context*) -> duk_ret_t {
      mirror_members(c, options.window);
      return 0;
    });
    duk_pop(ctx);
    if (rc != DUK_EXEC_SUCCESS) return E_FAIL;
  }
  *out = std::move(engine);
  return S_OK;
}

HRESULT Engine::add_named_item(std::u16string_view name, IDispatch* object, DWORD flags) {
  Core& c = *core_;
  HRESULT hr = check(c);
  if (FAILED(hr)) return hr;
  if (!object || name.empty()) return E_INVALIDARG;
  std::u16string key(name);
  auto old = c.items.find(key);
  if (old != c.items.end()) {
    std::erase(c.global_providers, old->second.object.p);
  }
  c.items[key] = Core::Item{CComPtr<IDispatch>(object), flags};
  if (flags & ITEM_GLOBAL_MEMBERS) c.global_providers.push_back(object);
  c.global_ids = nullptr;  // a name may have another provider now
  c.global_kept.clear();
  duk_context* ctx = c.ctx;
  duk_int_t rc = protect(ctx, [&](duk_context* ctx) -> duk_ret_t {
    if (flags & ITEM_VISIBLE) {
      duk_push_global_object(ctx);
      push_u16(ctx, key);
      push_native(c, object);
      duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                                DUK_DEFPROP_CLEAR_ENUMERABLE | DUK_DEFPROP_FORCE);
      duk_pop(ctx);
    }
    if (flags & ITEM_GLOBAL_MEMBERS) mirror_members(c, object);
    return 0;
  });
  if (rc != DUK_EXEC_SUCCESS) return take_error(c, false);
  duk_pop(ctx);
  return S_OK;
}

HRESULT Engine::expose_global_member(std::u16string_view name) {
  Core& c = *core_;
  HRESULT hr = check(c);
  if (FAILED(hr)) return hr;
  duk_int_t rc = protect(c.ctx, [&](duk_context*) -> duk_ret_t {
    mirror_member(c, name);
    return 0;
  });
  duk_pop(c.ctx);
  return rc == DUK_EXEC_SUCCESS ? S_OK : E_FAIL;
}

HRESULT Engine::execute(std::u16string_view code, std::u16string_view source, ULONG first_line, VARIANT* result) {
  return run_code(*core_, code, source, first_line, result);
}

HRESULT Engine::compile_function(std::u16string_view body, std::span<const std::u16string> params,
                                 std::u16string_view source, ULONG first_line, IDispatch** function,
                                 std::span<IDispatch* const> scopes) {
  if (!function) return E_POINTER;
  *function = nullptr;
  Core& c = *core_;
  HRESULT hr = check(c);
  if (FAILED(hr)) return hr;
  std::u16string list;
  for (auto& p : params) {
    if (!valid_identifier(p)) return atl::SetErrorInfoText(E_INVALIDARG, u"Invalid parameter name: " + p);
    if (!list.empty()) list += u", ";
    list += p;
  }
  // The body alone must make exactly one function: text that closes it early does not compile.
  std::u16string fn_text = u"function (" + list + u") {\n" + std::u16string(body) + u"\n}";
  std::u16string text = fn_text;
  if (!scopes.empty()) {
    std::u16string names, opens;
    for (size_t i = 0; i < scopes.size(); ++i) {
      std::u16string n = u"__scope" + vlt::from_utf8(std::to_string(i));
      names += (i ? u", " : u"") + n;
    }
    // Innermost first: the last `with` is searched first.
    for (size_t i = scopes.size(); i-- > 0;) opens += u"with (__scope" + vlt::from_utf8(std::to_string(i)) + u") ";
    text = u"function (" + names + u") { " + opens + u"return function (" + list + u") {\n" + std::u16string(body) +
           u"\n}; }";
  }
  std::u16string name = source_name(c, source);
  remember_source(c, name, fn_text, static_cast<long>(first_line) - 2);
  Entry entry(c);
  duk_context* ctx = c.ctx;
  std::string file = to_duk_text(name);
  std::string check_text = to_duk_text(fn_text);
  duk_push_string(ctx, file.c_str());
  if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_FUNCTION, check_text.data(), check_text.size()) != 0)
    return take_error(c, true);
  if (!scopes.empty()) {
    duk_pop(ctx);
    std::string t = to_duk_text(text);
    duk_push_string(ctx, file.c_str());
    if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_FUNCTION, t.data(), t.size()) != 0)
      return take_error(c, true);
    duk_int_t rc = protect(
        ctx,
        [&](duk_context* ctx) -> duk_ret_t {
          duk_dup(ctx, -1);  // the function; index 0 is the caller's when a native call compiles
          for (size_t i = 0; i < scopes.size(); ++i) push_object(c, scopes[i]);
          duk_call(ctx, static_cast<duk_idx_t>(scopes.size()));
          return 1;
        },
        1, 1);
    if (rc != DUK_EXEC_SUCCESS) return take_error(c, false);
  }
  duk_int_t rc = protect(
      ctx,
      [&](duk_context* ctx) -> duk_ret_t {
        IDispatch* d = nullptr;
        HRESULT h = wrap_script(c, -1, &d);  // the top: index 0 is a native caller's when one compiles
        if (FAILED(h)) throw_hresult(ctx, h, nullptr, u"function");
        *function = d;
        return 0;
      },
      1, 1);
  if (rc != DUK_EXEC_SUCCESS) return take_error(c, false);
  duk_pop(ctx);
  return S_OK;
}

HRESULT Engine::call(IDispatch* function, IDispatch* this_object, const VARIANT* args, UINT count, VARIANT* result) {
  return call_value(*core_, function, this_object, args, count, result);
}

HRESULT Engine::call_global(std::u16string_view name, const VARIANT* args, UINT count, VARIANT* result) {
  if (result) VariantInit(result);
  Core& c = *core_;
  HRESULT hr = check(c);
  if (FAILED(hr)) return hr;
  CComPtr<IDispatchEx> g;
  hr = global(&g);
  if (FAILED(hr)) return hr;
  DISPID id = 0;
  CComBSTR n(name);
  hr = g->GetDispID(n, fdexNameCaseSensitive, &id);
  if (FAILED(hr)) return atl::SetErrorInfoText(DISP_E_UNKNOWNNAME, u"'" + std::u16string(name) + u"' is undefined");
  std::vector<VARIANT> rev(count);
  for (UINT i = 0; i < count; ++i) rev[count - 1 - i] = args[i];
  DISPPARAMS dp{count ? rev.data() : nullptr, nullptr, count, 0};
  Entry entry(c);
  return g->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, result, nullptr, nullptr);
}

HRESULT Engine::global(IDispatchEx** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Core& c = *core_;
  HRESULT hr = check(c);
  if (FAILED(hr)) return hr;
  IDispatch* d = nullptr;
  duk_int_t rc = protect(c.ctx, [&](duk_context* ctx) -> duk_ret_t {
    duk_push_global_object(ctx);
    hr = wrap_script(c, -1, &d);
    return 0;
  });
  duk_pop(c.ctx);
  if (rc != DUK_EXEC_SUCCESS) return E_FAIL;
  if (FAILED(hr)) return hr;
  *out = static_cast<IDispatchEx*>(d);
  return S_OK;
}

HRESULT Engine::new_object(IDispatchEx** out) { return new_array(nullptr, static_cast<UINT>(-1), out); }

HRESULT Engine::new_array(const VARIANT* items, UINT count, IDispatchEx** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Core& c = *core_;
  HRESULT hr = check(c);
  if (FAILED(hr)) return hr;
  bool object = count == static_cast<UINT>(-1);
  if (!object && count && !items) return E_INVALIDARG;
  Entry entry(c);
  IDispatch* d = nullptr;
  duk_int_t rc = protect(c.ctx, [&](duk_context* ctx) -> duk_ret_t {
    if (object) {
      duk_push_object(ctx);
    } else {
      duk_push_array(ctx);
      for (UINT i = 0; i < count; ++i) {
        push_variant(c, items[i]);
        duk_put_prop_index(ctx, -2, i);
      }
    }
    hr = wrap_script(c, -1, &d);
    return 0;
  });
  if (rc != DUK_EXEC_SUCCESS) return take_error(c, false);
  duk_pop(c.ctx);
  if (FAILED(hr)) return hr;
  *out = static_cast<IDispatchEx*>(d);
  return S_OK;
}

bool Engine::owns(IUnknown* object) const { return owned_by(*core_, object); }

HRESULT Engine::set_timer(const VARIANT& callback, std::uint32_t ms, bool repeat, LONG* id) {
  if (!id) return E_POINTER;
  *id = 0;
  Core& c = *core_;
  HRESULT hr = check(c);
  if (FAILED(hr)) return hr;
  CComPtr<IDispatch> fn;
  std::u16string code;
  if (callback.vt == VT_DISPATCH && callback.pdispVal) fn = callback.pdispVal;
  else if (callback.vt == VT_BSTR) code = vlt::bstr_view(callback.bstrVal);
  else return atl::SetErrorInfoText(DISP_E_TYPEMISMATCH, u"A timer needs a function or code text");
  LONG tid = c.next_timer++;
  std::weak_ptr<Core> weak = core_;
  TimerHost& host = c.timers ? *c.timers : thread_loop_timers();
  auto fire = [weak, tid, fn, code]() {
    auto core = weak.lock();
    if (!core || core->closed) return;
    Core& c = *core;
    auto it = c.timer_table.find(tid);
    if (it == c.timer_table.end()) return;
    if (!it->second.repeat) c.timer_table.erase(it);
    HRESULT hr = fn ? call_value(c, fn, nullptr, nullptr, 0, nullptr) : run_code(c, code, u"timer", 1, nullptr);
    if (FAILED(hr) && !c.closed) report_error(c, c.last_error);
  };
  std::uintptr_t hid = host.start(ms, repeat, std::move(fire));
  if (!hid) return atl::SetErrorInfoText(E_FAIL, u"The thread's loop could not start a timer");
  c.timer_table[tid] = Core::Timer{hid, repeat};
  *id = tid;
  return S_OK;
}

HRESULT Engine::clear_timer(LONG id) {
  Core& c = *core_;
  HRESULT hr = check(c);
  if (FAILED(hr)) return hr;
  auto it = c.timer_table.find(id);
  if (it == c.timer_table.end()) return S_FALSE;
  TimerHost& host = c.timers ? *c.timers : thread_loop_timers();
  host.cancel(it->second.host_id);
  c.timer_table.erase(it);
  return S_OK;
}

void Engine::set_time_budget(std::uint32_t ms) { core_->budget_ms = ms; }
void Engine::interrupt() { core_->interrupted.store(true); }
void Engine::set_create_policy(CreatePolicy policy) { core_->policy = std::move(policy); }
void Engine::set_error_handler(ErrorHandler handler) { core_->on_error = std::move(handler); }
const ScriptError& Engine::last_error() const { return core_->last_error; }
DWORD Engine::thread_id() const { return core_->thread; }
bool Engine::closed() const { return core_->closed; }

void Engine::collect_garbage() {
  Core& c = *core_;
  if (FAILED(check(c))) return;
  Entry entry(c);
  duk_gc(c.ctx, 0);
  duk_gc(c.ctx, 0);  // the second pass frees what the first one's finalizers let go
}

void Engine::close() { close_core(*core_); }

void close_core(Core& c) {
  if (c.closed || !c.ctx) return;
  if (GetCurrentThreadId() != c.thread) return;  // only the owner's thread may end it
  if (c.depth > 0) {
    // Called from inside a native call that script made: the heap is in use. Stop the script and
    // finish when the outermost call returns.
    c.close_pending = true;
    c.interrupted.store(true);
    return;
  }
  c.close_pending = false;
  TimerHost& host = c.timers ? *c.timers : thread_loop_timers();
  for (auto& [id, t] : c.timer_table) host.cancel(t.host_id);
  c.timer_table.clear();
  c.closed = true;
  release_natives(c);
  disconnect_scripts(c);
  std::vector<NativeRef*> refs;
  for (auto& [k, r] : c.natives) refs.push_back(r);
  c.natives.clear();
  duk_destroy_heap(c.ctx);
  c.ctx = nullptr;
  for (NativeRef* r : refs) delete r;
  std::vector<IUnknown*> drop;
  drop.swap(c.pending_release);
  c.items.clear();
  c.global_providers.clear();
  c.global_ids = nullptr;
  c.global_kept.clear();
  c.type_kinds.clear();
  c.window.Release();
  for (IUnknown* u : drop) u->Release();
  c.policy = nullptr;
  c.on_error = nullptr;
}

}  // namespace vlt::jscript
