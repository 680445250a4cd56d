// Calls by name on dispatch objects: script callbacks, property reads with missing members
// tolerated, and the default member of a script function.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "atl/ptr.h"

namespace vltbase {

enum InvokeKind : int {
  kInvokeMethod = 1,          // DISPATCH_METHOD
  kInvokeGet = 2,             // DISPATCH_PROPERTYGET
  kInvokeMethodOrGet = 3,     // DISPATCH_METHOD | DISPATCH_PROPERTYGET
  kInvokePut = 4,             // DISPATCH_PROPERTYPUT: the last argument is the value
  kInvokeThisMethod = 16,     // IDispatchEx::InvokeEx with the target as DISPID_THIS
};

// A null target gives E_FAIL. A null or empty name is the default member (DISPID_VALUE). A failed
// name look-up returns its error, or S_OK without a call when ignoreMissing is set. Arguments are
// in call order; result (may be null) receives the call's result, replacing its old value.
HRESULT InvokeDispatchByNameV(int kind, bool ignoreMissing, VARIANT* result, IDispatch* target, const char16_t* name,
                              UINT count, const VARIANT* args);
HRESULT InvokeDispatchByName(int kind, bool ignoreMissing, VARIANT* result, IDispatch* target, const char16_t* name,
                             std::initializer_list<VARIANT> args = {});
// The same call by a member id the caller looked up once (kInvokeThisMethod is not taken here).
HRESULT InvokeDispatchById(int kind, VARIANT* result, IDispatch* target, DISPID id, UINT count, const VARIANT* args);

// A call by name (kind: DISPATCH_METHOD, DISPATCH_PROPERTYGET, ...) whose failure keeps the
// callee's own code and description, not the DISP_E_EXCEPTION it travels as across processes (a
// busy agent must stay busy). result (may be null) receives the call's result on success.
HRESULT InvokeByNameKeepingCode(IDispatch* target, const char16_t* name, WORD kind, std::initializer_list<VARIANT> args,
                                VARIANT* result);

// InvokeDispatchByName that raises atl::com_error on failure. kind -1 takes the kind from the name:
// "=x" reads x, "x=" writes x, anything else calls x; a null name calls the default member.
CComVariant InvokeMemberByName(IDispatch* target, const char16_t* name, std::initializer_list<VARIANT> args = {},
                               int kind = -1);
// The kind a member name asks for when kind is -1: a name with a leading "=" reads (every leading
// "=" dropped), one with an "=" further on writes (every trailing "=" dropped; an inner one stays
// part of the name), any other calls. Any other kind is returned as given, the name unchanged.
int ParseMemberName(std::u16string_view name, int kind, std::u16string& out);
// A property read that raises when it fails (a missing property included).
CComVariant GetPropertyByName(IDispatch* target, const char16_t* name);
// The object a named property of `from` holds (DispatchIn of its value); null for a null `from`.
CComPtr<IDispatch> DispatchProperty(IDispatch* from, const char16_t* name);

// An expando put through IDispatchEx: the name (case kept) is made when missing, and an object
// value is put by reference as well. The one way a window global or a script object's property
// is set from native code.
HRESULT PutScriptProperty(IDispatch* object, std::u16string_view name, const VARIANT& value);
// A property put by name; raises when it fails.
void PutPropertyByName(IDispatch* target, const char16_t* name, const VARIANT& value);

// The field names of an entity set's current record (its FieldList), in order; none for an object
// without a field list.
std::vector<std::u16string> EntityFieldNames(IDispatch* entity);

}  // namespace vltbase
