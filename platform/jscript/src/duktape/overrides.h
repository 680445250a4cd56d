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
#define VLT_DUK_GETPROP_FOR_CALL(thr, base, key)                                          \
  do {                                                                                    \
    vlt_jscript_propcall_scope vlt__call(VLT_DUK_HEAPPTR_OF(base), VLT_DUK_HEAPPTR_OF(key)); \
    (void) duk_hobject_getprop((thr), (base), (key));                                      \
  } while (0)
#endif
