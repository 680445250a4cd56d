/* Options of our engine build, placed at the override point of Duktape's own configuration. */
/* The engine is compiled as C++: script errors unwind native frames as C++ exceptions, so the
 * destructors of our wrappers run. */
#define DUK_USE_CPP_EXCEPTIONS
/* The host's time budget and interruption, checked every few thousand bytecode instructions. */
#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) vlt_jscript_exec_timeout(udata)
duk_bool_t vlt_jscript_exec_timeout(void* udata);
