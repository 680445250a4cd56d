// VARIANT coercions with defaults, shared by every library that reads script arguments.
// A missing optional argument arrives as VT_ERROR; a missing, empty or null value, and one that
// VariantChangeType cannot convert, reads as the default.
#pragma once

#include <string>
#include <string_view>

#include "atl/ptr.h"

namespace vltbase {

// True for VT_EMPTY, VT_NULL and VT_ERROR: the value holds nothing.
bool IsVariantEmpty(const VARIANT& v);
// The object a VARIANT holds as VT_DISPATCH, as it is held; null for anything else.
CComPtr<IDispatch> DispatchIn(const VARIANT& v);
// The same where an object must be there: E_POINTER (thrown as atl::com_error) when none is.
CComPtr<IDispatch> NeedDispatchIn(const VARIANT& v);
// IDispatch asked of whatever object a VARIANT holds (VT_DISPATCH or VT_UNKNOWN); null when it
// holds none or the object has no IDispatch.
CComPtr<IDispatch> QueryDispatchIn(const VARIANT& v);
// The object a VARIANT holds as VT_DISPATCH or VT_UNKNOWN, as it is held (nothing asked of it);
// null for anything else.
CComPtr<IUnknown> UnknownIn(const VARIANT& v);
// True when v is VT_ERROR, the marker of a missing argument.
inline bool IsVariantMissing(const VARIANT& v) { return v.vt == VT_ERROR; }

// src of type vt is copied; a src holding a value is converted (flags 0); otherwise, or when the
// conversion fails, dst receives a copy of def, unless def is VT_ERROR (missing), in which case dst
// is left as it was. Returns S_OK when dst got a value, else the conversion's failure (or
// DISP_E_PARAMNOTFOUND for an empty src with a missing default).
HRESULT CoerceVariant(const VARIANT& src, VARIANT* dst, VARTYPE vt, const VARIANT& def);

// src and def both hold values: dst = src converted to def's type (dst unchanged when that fails);
// src holds a value and def does not: a copy of src; src holds none and def is not missing: a copy
// of def; otherwise a copy of src.
HRESULT CoerceVariantLikeDefault(const VARIANT& src, const VARIANT& def, VARIANT* dst);

LONG VariantToLong(const VARIANT& v, LONG def = 0);
LONGLONG VariantToLongLong(const VARIANT& v, LONGLONG def = 0);
bool VariantToBool(const VARIANT& v, bool def = false);
// The value as text; def when missing, empty, null or not convertible. Never fails.
std::u16string VariantToString(const VARIANT& v, std::u16string_view def = {});
void VariantToComBSTR(const VARIANT& v, CComBSTR& out, std::u16string_view def = {});
// Like VariantToString, but reports a value that cannot be read as text instead of defaulting.
HRESULT VariantToStringStrict(const VARIANT& v, std::u16string& out, std::u16string_view def = {});
HRESULT VariantToLongStrict(const VARIANT& v, LONG& out, LONG def = 0);

// Sort orders: the text "desc" in any case, or a value that reads as boolean true.
bool IsDescendingOrder(const VARIANT& order);

// A VT_ERROR DISP_E_PARAMNOTFOUND value: an argument left out.
inline CComVariant MissingVariant() { return CComVariant(static_cast<LONG>(DISP_E_PARAMNOTFOUND), VT_ERROR); }

// A VT_ARRAY | VT_VARIANT of copies of n values, from index 0, into out (cleared first).
HRESULT MakeVariantArray(const VARIANT* items, size_t n, VARIANT* out);

}  // namespace vltbase

namespace vltbase {

// URL escaping of a text in a code page (-1: UTF-8): ASCII letters, digits and ! ' ( ) * - . / : _ ~
// are kept, every other byte becomes %xx in lower case. A code page that cannot be used gives the
// empty text.
std::u16string EscapeUrlStringInCodePage(std::u16string_view text, LONG codePage);

}  // namespace vltbase
