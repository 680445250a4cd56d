// IDispatch implemented from type information. The interface generator emits, for every dual
// interface, a DispInterfaceInfo table whose members carry a trampoline that calls the C++ method
// with arguments already coerced to the declared types. A class writes only the declaration (in its
// library's .vidl file) and the method bodies; `atl::IDispatchImpl<IFoo>` does the rest.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "atl/object.h"

namespace atl {

struct DispParamInfo {
  const char16_t* name;
  VARTYPE vt;            // declared type: VT_VARIANT passes the argument unchanged
  WORD flags;            // PARAMFLAG_FIN / FOUT / FRETVAL / FOPT / FHASDEFAULT
  const char16_t* defaultText;  // default value (as text, coerced to vt) when FHASDEFAULT
};

// One callable shape of a member: a method, a property get, put or putref.
struct DispMemberInfo {
  const char16_t* name;
  DISPID id;
  WORD invkind;          // INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT, INVOKE_PROPERTYPUTREF
  SHORT cParams;         // declared parameters without the retval
  const DispParamInfo* params;
  VARTYPE retvt;         // VT_EMPTY when the member returns nothing
  bool vararg;           // the last parameter takes the remaining arguments as a VARIANT array
  // Calls the method on `itf` (the interface pointer) with cParams coerced arguments in
  // declaration order; stores the return value in *result (may be null).
  HRESULT (*call)(void* itf, VARIANT* args, VARIANT* result);
};

// The part of an interface's look-up tables that IDispatchImpl reads inline for the usual call:
// per dense id, the member a method call and a property get reach, when that member takes only
// plain [in] values (at most kDispFastArgs), with their declared types. The member takes them as
// the caller gave them, so a call whose types match skips the general path's checks and copies.
inline constexpr unsigned kDispFastArgs = 4;
struct DispFastEntry {
  HRESULT (*call)(void* itf, VARIANT* args, VARIANT* result) = nullptr;  // null: the general path
  UINT cArgs = 0;
  VARTYPE vt[kDispFastArgs] = {};  // declaration order
};
struct DispFastSlot {
  DispFastEntry method;  // DISPATCH_METHOD set (a property get serves when there is no method)
  DispFastEntry get;     // DISPATCH_PROPERTYGET alone
};
struct DispIndexHead {
  const DispFastSlot* fast = nullptr;
  std::size_t fastCount = 0;
};

struct DispInterfaceInfo {
  IID iid;
  const char16_t* name;
  const DispInterfaceInfo* base;  // the inherited dual interface, or null
  const DispMemberInfo* members;
  std::size_t count;
  // Members by id and by case-folded name, through the bases; built on first use, kept for good.
  mutable std::atomic<const DispIndexHead*> index{nullptr};
};

// COM class information, emitted per coclass.
struct CoClassInfo {
  CLSID clsid;
  const char16_t* name;            // "AjaxJSON"
  const char16_t* progid;          // versioned, "VeltraneCore.AjaxJSON.1" (null: not creatable by name)
  const char16_t* versionIndependentProgid;  // "VeltraneCore.AjaxJSON"
  const char16_t* threadingModel;  // "Apartment", "Both", "Free"
  const DispInterfaceInfo* defaultInterface;
  const IID* defaultSource;        // default source interface, or null
};

// Name look-up without regard to case, through the interface and its bases.
HRESULT DispGetIDsOfNames(const DispInterfaceInfo& info, LPOLESTR* names, UINT count, DISPID* ids);
// Dispatch with COM's rules: reversed arguments, named DISPID_PROPERTYPUT, optional arguments
// (missing ones arrive as VT_ERROR/DISP_E_PARAMNOTFOUND, or the declared default), coercion with
// VariantChangeType (DISP_E_TYPEMISMATCH and *argErr on failure), DISP_E_BADPARAMCOUNT,
// DISP_E_MEMBERNOTFOUND. A failed method with excep given fills it from the error information and
// answers DISP_E_EXCEPTION; without excep the method's HRESULT is returned.
HRESULT DispInvoke(const DispInterfaceInfo& info, void* itf, DISPID id, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excep, UINT* argErr);
const DispMemberInfo* DispFindMember(const DispInterfaceInfo& info, DISPID id, WORD invkind);
// The ITypeInfo served by GetTypeInfo and IProvideClassInfo (one shared object per table).
HRESULT GetTypeInfoOf(const DispInterfaceInfo& info, ITypeInfo** out);
HRESULT GetClassTypeInfo(const CoClassInfo& info, ITypeInfo** out);
// Fills EXCEPINFO from hr and the thread's error information.
void FillExcepInfo(EXCEPINFO* excep, HRESULT hr);

// DispInvoke, with the usual call (positional arguments of the declared types, the member's table
// built) taken inline; anything else goes to DispInvoke.
inline HRESULT DispInvokeFast(const DispInterfaceInfo& info, void* itf, DISPID id, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  const DispIndexHead* idx = info.index.load(std::memory_order_acquire);
  if (idx && params && params->cNamedArgs == 0 && static_cast<std::uint32_t>(id) < idx->fastCount &&
      (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) && !(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))) {
    const DispFastSlot& slot = idx->fast[static_cast<std::uint32_t>(id)];
    const DispFastEntry& e = (flags & DISPATCH_METHOD) ? slot.method : slot.get;
    const UINT n = params->cArgs;
    if (e.call && e.cArgs == n && n <= kDispFastArgs && (n == 0 || params->rgvarg)) {
      VARIANT args[kDispFastArgs];
      bool fits = true;
      for (UINT p = 0; p < n; ++p) {
        const VARIANT& a = params->rgvarg[n - 1 - p];
        fits &= a.vt == e.vt[p];
        args[p] = a;
      }
      if (fits) {
        if (result) std::memset(result, 0, sizeof *result);  // VariantInit
        HRESULT hr = e.call(itf, args, result);
        if (hr < 0 && excep) {
          FillExcepInfo(excep, hr);
          return DISP_E_EXCEPTION;
        }
        return hr;
      }
    }
  }
  return DispInvoke(info, itf, id, flags, params, result, excep, argErr);
}

template <class Itf>
class IDispatchImpl : public Itf {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return GetTypeInfoOf(Itf::typeinfo(), out);
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return DispGetIDsOfNames(Itf::typeinfo(), names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    return DispInvokeFast(Itf::typeinfo(), static_cast<Itf*>(this), id, flags, params, result, excep, argErr);
  }
};

// Calls by name on any dispatch object (native convenience; arguments in natural order).
HRESULT InvokeByName(IDispatch* obj, std::u16string_view name, WORD flags, const VARIANT* args, UINT count,
                     VARIANT* result);
HRESULT GetPropertyByName(IDispatch* obj, std::u16string_view name, VARIANT* result);
HRESULT PutPropertyByName(IDispatch* obj, std::u16string_view name, const VARIANT& value);

}  // namespace atl
