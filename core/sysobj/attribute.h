// Attribute access by name over objects of every kind (HTML and XML elements, recordsets, script
// objects, the library's own objects) and the small by-name helpers around it.
#pragma once

#include <string>
#include <string_view>

#include "atl/ptr.h"

namespace vlt::sysobj {

// Tries the object's XML getAttribute, its getAttribute method, a recordset's current field and
// finally its property of that name. A null object is S_FALSE with value left empty.
HRESULT GetAttributeByName(IDispatch* object, std::u16string_view name, VARIANT* value);
// setAttribute method, then an expando put, then a property put.
HRESULT SetAttributeByName(IDispatch* object, std::u16string_view name, const VARIANT& value);
HRESULT HasScriptMember(IDispatch* object, std::u16string_view name, VARIANT_BOOL* found, DISPID* id = nullptr);
HRESULT HasScriptMemberEx(IDispatchEx* object, std::u16string_view name, VARIANT_BOOL* found, DISPID* id = nullptr);

// The "=" notation: "name" is a method call (1), "=name" a property get (2), "name=" a put (4).
int ParseAttributeSpec(std::u16string_view text, std::u16string& member);

HRESULT GetScriptGlobal(IDispatch* window, std::u16string_view name, IDispatch** out);
// new ClassName(args...) in the window's script.
HRESULT ConstructScriptObject(IDispatch* window, std::u16string_view className, const VARIANT* args, UINT count,
                              IDispatch** out);
// ConstructScriptObject, else (no arguments) the same through script text; the class name must be
// a plain identifier path for that fallback, so markup cannot smuggle code into it.
HRESULT CreateScriptObject(IDispatch* window, std::u16string_view className, const VARIANT* args, UINT count,
                           IDispatch** out);
HRESULT GetElementDocument2(IDispatch* element, IDispatch** document);

// Whole numbers the way the C run time's wide-string conversion reads them: blanks, sign, digits.
LONG LeadingInt(std::u16string_view text);

}  // namespace vlt::sysobj
