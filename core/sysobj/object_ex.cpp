// ObjectEx: an expando object whose members are its own attributes and the members of objects
// added to it by name, behind one IDispatchEx; ObjectValue: one VARIANT behind IDispatch.
//
// The added objects and the dynamic ids script sees come from the shared dispatch engine; the
// attributes (internal ids from 40000) are this class's own.
#include <algorithm>
#include <cwctype>
#include <memory>

#include "aggregated.h"
#include "atl/module.h"
#include "sysobj.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"

namespace vlt::sysobj {

namespace {

constexpr const char16_t* kOwnMembers[] = {u"_item", u"_getAttribute", u"_setAttribute", u"_removeAttribute",
                                           u"_addObject", u"_removeObject", u"_dispose"};
constexpr DWORD kAllMemberProperties = 0x1515;
const std::u16string kThis = u"__this";
const std::u16string kThisEx = u"__thisex";

std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

VARIANT Arg(DISPPARAMS* p, UINT callIndex) {
  // Arguments arrive last first; positional ones follow the named ones.
  UINT positional = p->cArgs - p->cNamedArgs;
  if (callIndex >= positional) {
    VARIANT m;
    m.vt = VT_ERROR;
    m.scode = DISP_E_PARAMNOTFOUND;
    return m;
  }
  VARIANT v = p->rgvarg[p->cArgs - 1 - callIndex];
  return v;
}

}  // namespace

class CObjectEx final : public atl::Object<CObjectEx, IObjectEx, IProvideClassInfo>, private CAggregatedObjects {
 public:
  static constexpr bool aggregatable = true;
  void FinalRelease() { _dispose(); }

  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_ObjectEx, out); }

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* n) override { return atl::SetOut(n, 0); }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    std::lock_guard lock(mutex_);
    for (UINT i = 0; i < count; ++i) {
      CComBSTR n(names[i]);
      HRESULT hr = GetDispID(n, fdexNameCaseInsensitive, &ids[i]);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    std::lock_guard lock(mutex_);
    if (argErr) *argErr = 0;
    return InvokeEx(id, lcid, flags, params, result, excep, nullptr);
  }

  // IDispatchEx
  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    if (!id) return E_POINTER;
    *id = DISPID_UNKNOWN;
    return atl::guard([&]() -> HRESULT {
      std::lock_guard lock(mutex_);
      return GetDispIdOfName(name ? vlt::bstr_view(name) : std::u16string_view{}, grfdex, id);
    });
  }

  HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   IServiceProvider* caller) override {
    return atl::guard([&]() -> HRESULT {
      std::lock_guard lock(mutex_);
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      return InvokeMember(id, lcid, flags, params ? params : &none, result, excep, caller, nullptr);
    });
  }

  HRESULT DeleteMemberByName(BSTR name, DWORD grfdex) override {
    std::lock_guard lock(mutex_);
    if (Attribute* a = FindAttribute(name ? vlt::bstr_view(name) : std::u16string_view{}, grfdex)) {
      a->value.Clear();
      a->deleted = true;
    }
    return S_OK;
  }

  HRESULT DeleteMemberByDispID(DISPID id) override {
    return atl::guard([&]() -> HRESULT {
      std::lock_guard lock(mutex_);
      return DeleteMemberCore(id);
    });
  }

  HRESULT GetMemberProperties(DISPID id, DWORD, DWORD* props) override {
    if (!props) return E_POINTER;
    std::lock_guard lock(mutex_);
    *props = kAllMemberProperties;
    // The script engine reads a member that says it can be read before it calls it; the own
    // methods answer as methods only, so that script can call them.
    if (const Entry* e = id == DISPID_VALUE ? nullptr : PeekEntry(id);
        e && e->target.objectName == kThis && e->target.member != 0)
      *props &= ~static_cast<DWORD>(fdexPropCanGet);
    return S_OK;
  }

  HRESULT GetMemberName(DISPID id, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    std::lock_guard lock(mutex_);
    // Script sees the outer ids; the attribute behind one names it.
    DISPID attr = id;
    if (const Entry* e = PeekEntry(id); e && e->target.objectName == kThisEx) attr = e->target.member;
    auto it = byId_.find(attr);
    if (it == byId_.end() || it->second->deleted) return DISP_E_MEMBERNOTFOUND;
    *name = SysAllocStringLen(it->second->name.data(), static_cast<UINT>(it->second->name.size()));
    return S_OK;
  }

  HRESULT GetNextDispID(DWORD, DISPID id, DISPID* next) override {
    if (!next) return E_POINTER;
    *next = DISPID_UNKNOWN;
    return atl::guard([&] { return NextDispID(id, next); });
  }

  HRESULT NextDispID(DISPID id, DISPID* next) {
    std::lock_guard lock(mutex_);
    // The walk is over the attributes, handed out as the outer ids script uses for them.
    std::vector<DISPID> live;
    for (auto& [aid, a] : byId_)
      if (!a->deleted) live.push_back(aid);
    std::sort(live.begin(), live.end());
    DISPID from = id;
    if (const Entry* e = PeekEntry(id); e && e->target.objectName == kThisEx) from = e->target.member;
    for (DISPID aid : live) {
      if (id != DISPID_STARTENUM && aid <= from) continue;
      const std::u16string& n = byId_[aid]->name;
      CComBSTR b(n);
      return GetDispID(b, fdexNameCaseSensitive, next) == S_OK ? S_OK : S_FALSE;
    }
    return S_FALSE;
  }

  HRESULT GetNameSpaceParent(IUnknown** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

  // IObjectEx
  HRESULT get__item(VARIANT key, VARIANT def, VARIANT* result) override {
    return _getAttribute(key, def, vltbase::MissingVariant(), result);
  }
  HRESULT put__item(VARIANT key, VARIANT, VARIANT value) override {
    return _setAttribute(key, value, vltbase::MissingVariant());
  }

  HRESULT _getAttribute(VARIANT vName, VARIANT vDefault, VARIANT vFlags, VARIANT* result) override {
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      VariantInit(result);
      CComBSTR name;
      vltbase::VariantToComBSTR(vName, name);
      DWORD grfdex = vltbase::VariantToLong(vFlags, 1) == 1 ? fdexNameCaseInsensitive : fdexNameCaseSensitive;
      CComVariant value;
      DISPID id = DISPID_UNKNOWN;
      if (SUCCEEDED(GetDispID(name, grfdex, &id))) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        if (FAILED(InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr))) value.Clear();
      }
      if ((value.vt != VT_EMPTY && value.vt != VT_NULL) || vDefault.vt == VT_ERROR) value.Detach(result);
      else VariantCopy(result, &vDefault);
      return S_OK;
    });
  }

  HRESULT _setAttribute(VARIANT vName, VARIANT value, VARIANT vFlags) override {
    return atl::guard([&]() -> HRESULT {
      CComBSTR name;
      vltbase::VariantToComBSTR(vName, name);
      DWORD grfdex = vltbase::VariantToLong(vFlags, 1) == 1 ? fdexNameCaseInsensitive : fdexNameCaseSensitive;
      DISPID id = DISPID_UNKNOWN;
      HRESULT hr = GetDispID(name, grfdex | fdexNameEnsure, &id);
      if (FAILED(hr)) return hr;
      VARIANTARG arg = value;
      DISPID put = DISPID_PROPERTYPUT;
      DISPPARAMS dp{&arg, &put, 1, 1};
      return Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
    });
  }

  HRESULT _removeAttribute(VARIANT vName, VARIANT vFlags, VARIANT* success) override {
    return atl::guard([&]() -> HRESULT {
      if (success) {
        VariantInit(success);
        success->vt = VT_BOOL;
        success->boolVal = VARIANT_FALSE;
      }
      CComBSTR name;
      vltbase::VariantToComBSTR(vName, name);
      DWORD grfdex = vltbase::VariantToLong(vFlags, 1) == 1 ? fdexNameCaseInsensitive : fdexNameCaseSensitive;
      DISPID id = DISPID_UNKNOWN;
      if (FAILED(GetDispID(name, grfdex, &id))) return S_FALSE;
      if (FAILED(DeleteMemberByDispID(id))) return S_FALSE;
      if (success) success->boolVal = VARIANT_TRUE;
      return S_OK;
    });
  }

  HRESULT _addObject(VARIANT vName, VARIANT vObject) override {
    return atl::guard([&]() -> HRESULT {
      if (vObject.vt != VT_DISPATCH || !vObject.pdispVal)
        return atl::SetErrorInfoText(E_INVALIDARG, u"only an object can be added");
      std::lock_guard lock(mutex_);
      CComBSTR name;
      vltbase::VariantToComBSTR(vName, name);
      HRESULT hr = AddObject(name ? vlt::view(name) : std::u16string_view{}, vObject.pdispVal, true);
      if (hr == E_FAIL) return atl::SetErrorInfoText(E_FAIL, u"an object of that name was added already");
      return hr;
    });
  }

  HRESULT _removeObject(VARIANT vName) override {
    return atl::guard([&]() -> HRESULT {
      std::lock_guard lock(mutex_);
      CComBSTR name;
      vltbase::VariantToComBSTR(vName, name);
      return RemoveObject(name ? vlt::view(name) : std::u16string_view{});
    });
  }

  HRESULT _dispose() override {
    std::lock_guard lock(mutex_);
    auto attributes = std::move(byId_);
    byId_.clear();
    byName_.clear();
    byLowerName_.clear();
    RemoveAllEntries();
    return S_OK;  // the values go here, after the tables are consistent again
  }

 private:
  struct Attribute {
    std::u16string name;
    DISPID id = 0;
    CComVariant value;
    bool deleted = false;
  };

  // ---- the engine's hooks: own members are "__this" (index), attributes "__thisex" (id) -------

  bool LookupObject(std::u16string_view objectName, CComPtr<IDispatch>& object) override {
    object.Release();
    return objectName == kThis || objectName == kThisEx;
  }
  HRESULT ResolveName(std::u16string_view key, DWORD, Resolved& out) override {
    for (size_t i = 0; i < std::size(kOwnMembers); ++i)
      if (vlt::iequals(key, kOwnMembers[i])) {
        out = {static_cast<DISPID>(i), nullptr, kThis};
        return S_OK;
      }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT ResolveNameFallback(std::u16string_view key, DWORD grfdex, Resolved& out) override {
    Attribute* a = FindAttribute(key, grfdex);
    if (a && a->deleted && !(grfdex & fdexNameEnsure)) a = nullptr;
    if (!a && (grfdex & fdexNameEnsure)) {
      auto made = std::make_shared<Attribute>();
      made->name = std::u16string(key);
      made->id = nextAttributeId_++;
      byId_[made->id] = made;
      byName_[made->name] = made;
      byLowerName_[Lower(key)] = made;
      a = made.get();
    }
    if (!a) return DISP_E_UNKNOWNNAME;
    out = {a->id, nullptr, kThisEx};
    return S_OK;
  }
  HRESULT ResolveDefaultMember(Resolved& out) override {
    out = {0, nullptr, kThis};
    return S_OK;
  }
  HRESULT BeforeInvoke(const Resolved& t, IDispatchEx*, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, IServiceProvider*, UINT*, bool& handled) override {
    handled = t.objectName == kThis || t.objectName == kThisEx;
    if (t.objectName == kThis) return InvokeOwn(t.member, flags, params, result);
    if (t.objectName == kThisEx) return InvokeAttribute(t.member, lcid, flags, params, result, excep);
    return S_OK;
  }
  HRESULT BeforeDelete(const Resolved& t, IDispatchEx*, bool& handled) override {
    handled = t.objectName == kThis || t.objectName == kThisEx;
    if (t.objectName == kThis) return E_FAIL;
    if (t.objectName == kThisEx)
      if (auto it = byId_.find(t.member); it != byId_.end()) {
        it->second->value.Clear();
        it->second->deleted = true;
      }
    return S_OK;
  }
  // A name cached by a case-insensitive look-up is no exact match for an attribute.
  bool AcceptCached(const Entry& e, DWORD grfdex) override {
    if (e.target.objectName != kThisEx || (grfdex & fdexNameCaseInsensitive)) return true;
    auto it = byId_.find(e.target.member);
    return it == byId_.end() || it->second->name == e.key;
  }

  Attribute* FindAttribute(std::u16string_view name, DWORD grfdex) {
    if (grfdex & fdexNameCaseInsensitive) {
      auto it = byLowerName_.find(Lower(name));
      return it == byLowerName_.end() ? nullptr : it->second.get();
    }
    auto it = byName_.find(std::u16string(name));
    return it == byName_.end() ? nullptr : it->second.get();
  }

  HRESULT InvokeOwn(DISPID index, WORD flags, DISPPARAMS* p, VARIANT* result) {
    UINT n = p->cArgs - p->cNamedArgs;
    CComVariant scratch;
    VARIANT* out = result ? result : &scratch;
    switch (index) {
      case 0:
        if (flags & DISPATCH_PROPERTYGET) {
          if (n == 1 || n == 2) return get__item(Arg(p, 0), Arg(p, 1), out);
          return E_INVALIDARG;
        }
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
          // The value is the last argument (the named DISPID_PROPERTYPUT one, first in the array).
          UINT all = p->cArgs;
          if (all == 2) return put__item(p->rgvarg[1], vltbase::MissingVariant(), p->rgvarg[0]);
          if (all == 3) return put__item(p->rgvarg[2], p->rgvarg[1], p->rgvarg[0]);
          return E_INVALIDARG;
        }
        return DISP_E_MEMBERNOTFOUND;
      case 1:
        if (n < 1 || n > 3) return E_INVALIDARG;
        return _getAttribute(Arg(p, 0), Arg(p, 1), Arg(p, 2), out);
      case 2:
        if (n < 2 || n > 3) return E_INVALIDARG;
        return _setAttribute(Arg(p, 0), Arg(p, 1), Arg(p, 2));
      case 3:
        if (n < 1 || n > 2) return E_INVALIDARG;
        return _removeAttribute(Arg(p, 0), Arg(p, 1), out);
      case 4:
        if (n != 2) return E_INVALIDARG;
        return _addObject(Arg(p, 0), Arg(p, 1));
      case 5:
        if (n != 1) return E_INVALIDARG;
        return _removeObject(Arg(p, 0));
      case 6:
        return _dispose();
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

  HRESULT InvokeAttribute(DISPID attributeId, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* excep) {
    auto it = byId_.find(attributeId);
    if (flags & DISPATCH_PROPERTYGET) {
      if (!result || p->cArgs) return E_INVALIDARG;
      if (it == byId_.end()) return DISP_E_MEMBERNOTFOUND;
      VariantClear(result);
      return VariantCopy(result, &it->second->value);
    }
    if (!(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))) {
      if (!(flags & DISPATCH_METHOD)) return E_FAIL;
      if (it == byId_.end() || it->second->deleted) return DISP_E_MEMBERNOTFOUND;
      const CComVariant& v = it->second->value;
      if (v.vt != VT_DISPATCH || !v.pdispVal) return E_FAIL;
      CComPtr<IDispatch> fn = v.pdispVal;
      return fn->Invoke(DISPID_VALUE, IID_NULL, lcid, flags, p, result, excep, nullptr);
    }
    bool one = p->cArgs == 1 || (p->cNamedArgs == 1 && p->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT);
    if (!one || p->cArgs == 0) return DISP_E_PARAMNOTOPTIONAL;
    if (it == byId_.end()) return DISP_E_MEMBERNOTFOUND;
    it->second->deleted = false;
    CComVariant old = std::move(it->second->value);
    return VariantCopyInd(&it->second->value, &p->rgvarg[0]);
  }

  std::recursive_mutex mutex_;
  std::map<DISPID, std::shared_ptr<Attribute>> byId_;
  std::unordered_map<std::u16string, std::shared_ptr<Attribute>> byName_, byLowerName_;
  DISPID nextAttributeId_ = 40000;
};

class CObjectValue final : public atl::Object<CObjectValue, IObjectValue, IProvideClassInfo> {
 public:
  static constexpr bool aggregatable = true;
  void FinalRelease() { value_.Clear(); }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_ObjectValue, out); }

  HRESULT get_Value(VARIANT* result) override {
    if (!result) return E_POINTER;
    VariantInit(result);
    return VariantCopy(result, &value_);
  }
  HRESULT put_Value(VARIANT value) override { return VariantCopy(&value_, &value); }

  HRESULT GetTypeInfoCount(UINT* n) override {
    if (!n) return E_POINTER;
    CComPtr<ITypeInfo> ti;
    *n = SUCCEEDED(atl::GetTypeInfoOf(IObjectValue::typeinfo(), &ti)) ? 1 : 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return atl::GetTypeInfoOf(IObjectValue::typeinfo(), out);
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) {
      std::u16string_view n = names[i] ? std::u16string_view(names[i]) : std::u16string_view{};
      if (!(vlt::iequals(n, u"Value") || vlt::iequals(n, u"pvValue") || vlt::iequals(n, u"get_Value") ||
            vlt::iequals(n, u"put_Value"))) {
        ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
      }
      ids[i] = 0;
    }
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* excep,
                 UINT*) override {
    HRESULT hr = InvokeCore(id, flags, p, result);
    if (FAILED(hr) && excep) atl::FillExcepInfo(excep, hr);
    return hr;
  }

 private:
  HRESULT InvokeCore(DISPID id, WORD flags, DISPPARAMS* p, VARIANT* result) {
    if (!p) return DISP_E_BADVARTYPE;
    if (p->cArgs > 1) return DISP_E_BADPARAMCOUNT;
    if (result) VariantInit(result);
    if (id != 0) return DISP_E_MEMBERNOTFOUND;
    if (flags & DISPATCH_PROPERTYGET) {
      if (p->cArgs) return DISP_E_BADPARAMCOUNT;
      if (!result) return S_OK;
      return get_Value(result);
    }
    if (flags & DISPATCH_PROPERTYPUT) {
      if (p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      VARIANT v = p->rgvarg[0];
      if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) v = *v.pvarVal;
      return put_Value(v);
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  CComVariant value_;
};

}  // namespace vlt::sysobj

VLT_OBJECT_ENTRY_AUTO(ObjectEx, vlt::sysobj::CObjectEx)
VLT_OBJECT_ENTRY_AUTO(ObjectValue, vlt::sysobj::CObjectValue)
