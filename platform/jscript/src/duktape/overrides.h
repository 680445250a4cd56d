/* Options of our engine build, placed at the override point of Duktape's own configuration. */
/* The engine is compiled as C++: script errors unwind native frames as C++ exceptions, so the
 * destructors of our wrappers run. */
#define DUK_USE_CPP_EXCEPTIONS
/* The host's time budget and interruption, checked every few thousand bytecode instructions. */
#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) vlt_jscript_exec_timeout(udata)
duk_bool_t vlt_jscript_exec_timeout(void* udata);
/* A property read that a call follows (obj.name(...)): the read names its base and key, so that
 * the get trap of a native object answers a member that takes the call's arguments in one Invoke,
 * as script engines on this platform call it, instead of reading the member first. */
#if defined(__cplusplus)
struct vlt_jscript_propcall_t {
  const void* base;
  const void* key;
};
extern thread_local vlt_jscript_propcall_t vlt_jscript_propcall;
struct vlt_jscript_propcall_scope {
  vlt_jscript_propcall_t prev;
  vlt_jscript_propcall_scope(const void* base, const void* key) : prev(vlt_jscript_propcall) {
    vlt_jscript_propcall = {base, key};
  }
  ~vlt_jscript_propcall_scope() { vlt_jscript_propcall = prev; }
};
#define VLT_DUK_HEAPPTR_OF(tv) (DUK_TVAL_IS_HEAP_ALLOCATED(tv) ? (const void*) DUK_TVAL_GET_HEAPHDR(tv) : (const void*) 0)
/* The method function a native object's get trap answered for this target and key before, or
 * null: a call then skips the trap (see native.cpp). */
void* vlt_jscript_member_for_call(void* udata, const void* target, const void* handler, const void* key);
#define VLT_DUK_GETPROP_FOR_CALL(thr, base, key)                                                          \
  do {                                                                                                    \
    duk_tval* vlt__base = (base);                                                                         \
    duk_tval* vlt__key = (key);                                                                           \
    void* vlt__fn = 0;                                                                                    \
    if (DUK_TVAL_IS_OBJECT(vlt__base) && DUK_TVAL_IS_STRING(vlt__key) &&                                  \
        DUK_HOBJECT_IS_PROXY(DUK_TVAL_GET_OBJECT(vlt__base))) {                                           \
      duk_hproxy* vlt__p = (duk_hproxy*) DUK_TVAL_GET_OBJECT(vlt__base);                                  \
      vlt__fn = vlt_jscript_member_for_call((thr)->heap->heap_udata, vlt__p->target, vlt__p->handler,      \
                                            DUK_TVAL_GET_STRING(vlt__key));                               \
    }                                                                                                     \
    if (vlt__fn) {                                                                                        \
      duk_push_hobject((thr), (duk_hobject*) vlt__fn);                                                    \
    } else {                                                                                              \
      vlt_jscript_propcall_scope vlt__call(VLT_DUK_HEAPPTR_OF(vlt__base), VLT_DUK_HEAPPTR_OF(vlt__key));  \
      (void) duk_hobject_getprop((thr), vlt__base, vlt__key);                                             \
    }                                                                                                     \
  } while (0)
/* A native object called as a function (obj(args), not new obj): its Proxy's call goes to one
 * native function with the object's target as `this` and the arguments as they are, instead of
 * the apply trap with the arguments packed into a new array (see native.cpp). */
void* vlt_jscript_native_call(void* udata, const void* handler);
#define VLT_DUK_PROXY_CALL(thr, idx_func, h_proxy, call_flags)                                    \
  do {                                                                                          \
    void* vlt__fn = (*(call_flags) & DUK_CALL_FLAG_CONSTRUCT)                                   \
                        ? (void*) 0                                                             \
                        : vlt_jscript_native_call((thr)->heap->heap_udata, (h_proxy)->handler); \
    if (vlt__fn) {                                                                              \
      duk_push_hobject((thr), (h_proxy)->target);                                               \
      duk_replace((thr), (idx_func) + 1);                                                       \
      duk_push_hobject((thr), (duk_hobject*) vlt__fn);                                          \
      duk_replace((thr), (idx_func)); /* the Proxy last: it may hold the only reference */     \
      return;                                                                                   \
    }                                                                                           \
  } while (0)
#endif
