// Delegates: callable objects that bind a target and a context value. Calling one (its default
// member) calls a member of the target by name, a script function with the target as `this`, or
// a native function, always with the context as one extra, last argument.
#pragma once

#include "VeltraneCoreSys.h"

namespace vlt::core {

// A native callback of arity n: n arguments in call order, the context, the instance and the result.
using NativeCallback0 = HRESULT (*)(VARIANT context, IUnknown* instance, VARIANT* result);
using NativeCallback1 = HRESULT (*)(VARIANT a1, VARIANT context, IUnknown* instance, VARIANT* result);
using NativeCallback2 = HRESULT (*)(VARIANT a1, VARIANT a2, VARIANT context, IUnknown* instance, VARIANT* result);
using NativeCallback3 = HRESULT (*)(VARIANT a1, VARIANT a2, VARIANT a3, VARIANT context, IUnknown* instance,
                                    VARIANT* result);
using NativeCallback4 = HRESULT (*)(VARIANT a1, VARIANT a2, VARIANT a3, VARIANT a4, VARIANT context,
                                    IUnknown* instance, VARIANT* result);
using NativeCallback5 = HRESULT (*)(VARIANT a1, VARIANT a2, VARIANT a3, VARIANT a4, VARIANT a5, VARIANT context,
                                    IUnknown* instance, VARIANT* result);

// Name form: calling the delegate calls instance.method (or its default member when method is
// empty) with the call's arguments and then the context.
HRESULT CreateDelegateVB(IDispatch* instance, std::u16string_view method, const VARIANT& context, IDispatch** out);
// Function form: calls the script function with `this` bound to instance.
HRESULT CreateDelegate(IDispatch* instance, IDispatch* function, const VARIANT& context, IDispatch** out);
// Native form of arity n (0 to 5); callback is the matching NativeCallbackN. A null callback is
// E_INVALIDARG. The whole address is kept (a pointer is 64 bits here).
HRESULT CreateDelegateVC(int arity, IUnknown* instance, void* callback, const VARIANT& context, IDispatch** out);

}  // namespace vlt::core
