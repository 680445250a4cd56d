// Sys: the script library's main service object.
#include <cwctype>

#include "ajax_list.h"
#include "atl/module.h"
#include "attribute.h"
#include "delegate.h"
#include "entityset.h"
#include "json.h"
#include "msxml.h"
#include "sysobj.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "ajax_string.h"
#include "atl/setout.h"

namespace vlt::sysobj {

using vltbase::InvokeDispatchByName;
using vltbase::kInvokeGet;
using vltbase::kInvokeMethod;
using vltbase::kInvokePut;

namespace {

HRESULT Out(IDispatch** result) { return atl::SetOut(result, nullptr); }

HRESULT NoPage() { return atl::SetErrorInfoText(E_FAIL, u"this needs the page's script window", {}, IAjaxSystem::iid); }

struct IHTMLElementFace : IDispatch {
  VLT_IID("3050F1FF-98B5-11CF-BB82-00AA00BDCE0B");
  using base_type = IDispatch;
};

bool IsEmptyish(const VARIANT& v) { return vltbase::IsVariantEmpty(v); }

}  // namespace

void CAjaxSystem::FinalRelease() {
  // Script may keep Enum longer than Sys; it must not reach back into a Sys that is gone.
  if (enum_) enum_->Init(nullptr);
  enum_.Release();
  if (timer_) {
    if (CComQIPtr<IDisposable> d{timer_.p}) d->Dispose();
    timer_.Release();
  }
  root_.Release();
  functions_.clear();
}

IDispatch* CAjaxSystem::Window() { return root_ ? root_->GetPageWindow() : nullptr; }

IDispatch* CAjaxSystem::GetTimerObject() {
  if (timer_) return timer_;
  for (auto& e : atl::detail::auto_entries()) {
    if (e.info != &coclass_AjaxTimer) continue;
    CComPtr<IDispatch> t;
    if (SUCCEEDED(e.create(nullptr, IDispatch::iid, reinterpret_cast<void**>(&t)))) timer_ = t;
    break;
  }
  return timer_;
}

LONG CAjaxSystem::GetAttributeLong(IDispatch* object, std::u16string_view name, LONG def) {
  CComVariant value;
  GetAttributeByName(object, name, &value);
  CComVariant d(def), out;
  atl::check(vltbase::CoerceVariantLikeDefault(value, d, &out));
  if (out.vt == VT_I4) return out.lVal;
  CComVariant as;
  atl::check(VariantChangeType(&as, &out, 0, VT_I4));
  return as.lVal;
}

HRESULT CAjaxSystem::VC(int arity, IUnknown* instance, LONGLONG callback, const VARIANT& context, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The whole address counts: a pointer does not fit in 32 bits here.
  if (!callback) return E_INVALIDARG;
  return vlt::core::CreateDelegateVC(arity, instance, reinterpret_cast<void*>(static_cast<intptr_t>(callback)), context,
                                     out);
}

HRESULT CAjaxSystem::ResolveMethod(const VARIANT& vMethod, CComPtr<IDispatch>& fn) {
  if (vMethod.vt == VT_DISPATCH && vMethod.pdispVal) {
    fn = vMethod.pdispVal;
    return S_OK;
  }
  if (vMethod.vt == VT_BSTR) {
    IDispatch* w = Window();
    if (!w) return NoPage();
    CComPtr<IDispatch> got;
    HRESULT hr = GetScriptGlobal(w, vlt::bstr_view(vMethod.bstrVal), &got);
    if (FAILED(hr)) return hr == E_FAIL || hr == DISP_E_UNKNOWNNAME ? E_FAIL : hr;
    fn = got;
    return S_OK;
  }
  return Error(u"a method is a function or the name of one", E_INVALIDARG, IAjaxSystem::iid);
}

HRESULT CAjaxSystem::CreateDelegateVB(IDispatch* pInstance, BSTR sMethod, VARIANT vContext, IDispatch** result) {
  return atl::guard([&] {
    Out(result);
    return vlt::core::CreateDelegateVB(pInstance, vlt::bstr_view(sMethod), vContext, result);
  });
}

HRESULT CAjaxSystem::CreateCallback(VARIANT vMethod, VARIANT vContext, IDispatch** result) {
  return atl::guard([&] {
    Out(result);
    CComPtr<IDispatch> fn;
    HRESULT hr = ResolveMethod(vMethod, fn);
    if (FAILED(hr)) return hr;
    return vlt::core::CreateDelegateVB(fn, u"", vContext, result);
  });
}

HRESULT CAjaxSystem::CreateDelegate(IDispatch* pInstance, VARIANT vMethod, VARIANT vContext, IDispatch** result) {
  return atl::guard([&] {
    Out(result);
    CComPtr<IDispatch> fn;
    HRESULT hr = ResolveMethod(vMethod, fn);
    if (FAILED(hr)) return hr;
    return vlt::core::CreateDelegate(pInstance, fn, vContext, result);
  });
}

HRESULT CAjaxSystem::GetElementById(VARIANT vElement, IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    Out(result);
    if (vElement.vt == VT_DISPATCH && vElement.pdispVal) {
      *result = vElement.pdispVal;
      (*result)->AddRef();
      return S_OK;
    }
    if (vElement.vt != VT_BSTR) return Error(u"an element is an id or an element", E_INVALIDARG, IAjaxSystem::iid);
    IDispatch* w = Window();
    if (!w) return NoPage();
    CComVariant doc;
    HRESULT hr = InvokeDispatchByName(kInvokeGet, false, &doc, w, u"document");
    if (FAILED(hr)) return hr;
    if (doc.vt != VT_DISPATCH || !doc.pdispVal) return E_FAIL;
    CComVariant el;
    hr = InvokeDispatchByName(kInvokeMethod, false, &el, doc.pdispVal, u"getElementById", {vElement});
    if (SUCCEEDED(hr) && el.vt == VT_DISPATCH && el.pdispVal) *result = CComPtr<IDispatch>(el.pdispVal).Detach();
    return S_OK;
  });
}

HRESULT CAjaxSystem::GetElementValue(VARIANT vElement, VARIANT* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    VariantInit(result);
    CComPtr<IDispatch> el;
    HRESULT hr = GetElementById(vElement, &el);
    if (FAILED(hr)) return hr;
    if (!el) return S_OK;  // no such element: no value
    CComVariant tag;
    hr = InvokeDispatchByName(kInvokeGet, false, &tag, el, u"tagName");
    if (FAILED(hr)) return hr;
    std::u16string t = vltbase::VariantToString(tag);
    // Check boxes and radio buttons are INPUT elements told apart by their type.
    std::u16string type;
    if (vlt::iequals(t, u"input")) {
      CComVariant ty;
      InvokeDispatchByName(kInvokeGet, false, &ty, el, u"type");
      type = vltbase::VariantToString(ty);
    }
    if (vlt::iequals(t, u"checkbox") || vlt::iequals(t, u"radio") || vlt::iequals(type, u"checkbox") ||
        vlt::iequals(type, u"radio"))
      return InvokeDispatchByName(kInvokeGet, false, result, el, u"checked");
    CComVariant zero(0L);
    if (!vlt::iequals(t, u"select"))
      return InvokeDispatchByName(kInvokeMethod, false, result, el, u"getAttribute", {CComVariant(u"value"), zero});
    CComVariant index;
    hr = InvokeDispatchByName(kInvokeGet, false, &index, el, u"selectedIndex");
    if (FAILED(hr)) return hr;
    LONG i = vltbase::VariantToLong(index, -1);
    if (i < 0) return S_OK;
    CComVariant option;
    CComVariant vi(i);
    hr = InvokeDispatchByName(kInvokeMethod, false, &option, el, u"item", {vi, vi});
    if (FAILED(hr)) return hr;
    if (option.vt != VT_DISPATCH || !option.pdispVal) return E_FAIL;
    hr = InvokeDispatchByName(kInvokeMethod, false, result, option.pdispVal, u"getAttribute",
                              {CComVariant(u"value"), zero});
    if (FAILED(hr)) return hr;
    if (result->vt == VT_EMPTY || result->vt == VT_NULL)
      return InvokeDispatchByName(kInvokeGet, false, result, option.pdispVal, u"text");
    return hr;
  });
}

HRESULT CAjaxSystem::RemoveElement(IDispatch* pElement) {
  return atl::guard([&]() -> HRESULT {
    if (!pElement) return S_OK;
    CComPtr<IDispatch> element;
    if (CComQIPtr<IHTMLElementFace> e = pElement) {
      element = pElement;
    } else {
      // A control stands for its element.
      CComVariant el;
      HRESULT hr = InvokeDispatchByName(kInvokeGet, false, &el, pElement, u"Element");
      if (FAILED(hr)) return hr;
      if (el.vt != VT_DISPATCH || !el.pdispVal) return E_INVALIDARG;
      element = el.pdispVal;
    }
    // The page's control over that element removes itself and its element.
    IDispatch* page = root_ ? root_->GetPage() : nullptr;
    if (page) {
      CComVariant id;
      InvokeDispatchByName(kInvokeGet, false, &id, element, u"id");
      if (!IsEmptyish(id) && !vltbase::VariantToString(id).empty()) {
        CComVariant control;
        if (SUCCEEDED(InvokeDispatchByName(kInvokeMethod, false, &control, page, u"FindControl", {id})) &&
            control.vt == VT_DISPATCH && control.pdispVal)
          return InvokeDispatchByName(kInvokeMethod, false, nullptr, control.pdispVal, u"RemoveNode",
                                      {CComVariant(true)});
      }
    }
    HRESULT hr = InvokeDispatchByName(kInvokeMethod, false, nullptr, element, u"removeNode", {CComVariant(true)});
    return hr == DISP_E_UNKNOWNNAME ? S_FALSE : hr;
  });
}

HRESULT CAjaxSystem::NewEntity(IDispatch** out) {
  CComPtr<::vlt::core::CEntityset> set;
  HRESULT hr = atl::CreateInstance(set);
  if (FAILED(hr)) return hr;
  hr = set->AddNew();
  if (FAILED(hr)) return hr;
  return set->InternalQueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
}

HRESULT CAjaxSystem::get_Entityset(IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    Out(result);
    CComPtr<::vlt::core::CEntityset> set;
    HRESULT hr = atl::CreateInstance(set);
    if (FAILED(hr)) return hr;
    return set->InternalQueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
  });
}

HRESULT CAjaxSystem::get_Entity(IDispatch** result) {
  return atl::guard([&] {
    Out(result);
    return NewEntity(result);
  });
}

HRESULT CAjaxSystem::get_List(IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    Out(result);
    CComPtr<IUnknown> list;
    HRESULT hr = ::vlt::core::CreateAjaxList(&list);
    if (FAILED(hr)) return hr;
    return list->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
  });
}

HRESULT CAjaxSystem::get_Enum(IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    Out(result);
    if (!enum_) {
      CComPtr<CAjaxEnum> e;
      if (FAILED(atl::CreateInstance(e))) return Error(u"Enum is not available", E_FAIL, IAjaxSystem::iid);
      e->Init(this);
      enum_ = e;
    }
    return enum_->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
  });
}

HRESULT CAjaxSystem::get_Timer(IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    Out(result);
    IDispatch* t = GetTimerObject();
    if (!t) return Error(u"Timer is not available", E_FAIL, IAjaxSystem::iid);
    *result = t;
    t->AddRef();
    return S_OK;
  });
}

HRESULT CAjaxSystem::get_EventParamList(IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    HRESULT hr = get_List(result);
    if (FAILED(hr)) return hr;
    hr = InvokeDispatchByName(kInvokePut, false, nullptr, *result, u"AsDCOM", {CComVariant(true)});
    if (FAILED(hr)) {
      (*result)->Release();
      *result = nullptr;
    }
    return hr;
  });
}

HRESULT CAjaxSystem::get_EventParamEntity(IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    HRESULT hr = get_Entity(result);
    if (FAILED(hr)) return hr;
    hr = InvokeDispatchByName(kInvokePut, false, nullptr, *result, u"AsDCOM", {CComVariant(true)});
    if (FAILED(hr)) {
      (*result)->Release();
      *result = nullptr;
    }
    return hr;
  });
}

HRESULT CAjaxSystem::createEntityset(IDispatch** result) { return get_Entityset(result); }
HRESULT CAjaxSystem::createEntity(IDispatch** result) { return get_Entity(result); }

HRESULT CAjaxSystem::get_String(IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    Out(result);
    return ::vlt::core::strings::CreateAjaxString(root_ ? root_->GetPage() : nullptr, result);
  });
}

HRESULT CAjaxSystem::NewObjectEx(IDispatch** out) {
  for (auto& e : atl::detail::auto_entries())
    if (e.info == &coclass_ObjectEx) return e.create(nullptr, IDispatch::iid, reinterpret_cast<void**>(out));
  return E_FAIL;
}

HRESULT CAjaxSystem::CreateObjectEx(IDispatch** result) {
  return atl::guard([&] {
    Out(result);
    return NewObjectEx(result);
  });
}

HRESULT CAjaxSystem::get_NULLObject(IDispatch** result) { return Out(result); }

HRESULT CAjaxSystem::NewJSON(IDispatch** out) {
  CComPtr<::vlt::core::CAjaxJSON> json;
  HRESULT hr = atl::CreateInstance(json);
  if (FAILED(hr)) return hr;
  json->BindScript(Window());
  return json->InternalQueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
}

HRESULT CAjaxSystem::get_JSON(IDispatch** result) {
  return atl::guard([&] {
    Out(result);
    return NewJSON(result);
  });
}

HRESULT CAjaxSystem::json_stringify(VARIANT vObject, VARIANT* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    VariantInit(result);
    CComPtr<IDispatch> json;
    if (FAILED(NewJSON(&json))) return E_FAIL;
    return InvokeDispatchByName(kInvokeMethod, false, result, json, u"Encode", {vObject});
  });
}

HRESULT CAjaxSystem::json_parse(VARIANT vText, VARIANT* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    VariantInit(result);
    CComPtr<IDispatch> json;
    if (FAILED(NewJSON(&json))) return E_FAIL;
    return InvokeDispatchByName(kInvokeMethod, false, result, json, u"Decode", {vText});
  });
}

HRESULT CAjaxSystem::NewScriptObject(std::u16string_view className, IDispatch** out) {
  IDispatch* w = Window();
  if (!w) return NoPage();
  return CreateScriptObject(w, className, nullptr, 0, out);
}

HRESULT CAjaxSystem::CreateObject(VARIANT vObjectName, IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    Out(result);
    IDispatch* w = Window();
    if (!w) return NoPage();
    return CreateObject2(w, vObjectName, result);
  });
}

HRESULT CAjaxSystem::CreateObject2(IDispatch* pWindow, VARIANT vObjectName, IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    Out(result);
    if (!pWindow) return Error(u"no window to make the object in", E_FAIL, IAjaxSystem::iid);
    std::u16string name = vltbase::VariantToString(vObjectName, u"Object");
    return CreateScriptObject(pWindow, name, nullptr, 0, result);
  });
}

HRESULT CAjaxSystem::SetAttribute(IDispatch* pObject, BSTR bstrName, VARIANT vValue) {
  return atl::guard([&]() -> HRESULT {
    if (!pObject) return Error(u"no object to set an attribute on", E_INVALIDARG, IAjaxSystem::iid);
    return SetAttributeByName(pObject, vlt::bstr_view(bstrName), vValue);
  });
}

HRESULT CAjaxSystem::GetAttribute(IDispatch* pObject, BSTR bstrName, VARIANT vDefault, VARIANT* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    VariantInit(result);
    CComVariant value;
    GetAttributeByName(pObject, vlt::bstr_view(bstrName), &value);
    vltbase::CoerceVariantLikeDefault(value, vDefault, result);
    return S_OK;
  });
}

HRESULT CAjaxSystem::IsObject(VARIANT vObject, VARIANT vName, VARIANT_BOOL* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = VARIANT_FALSE;
    if (vName.vt == VT_BSTR) {
      if (vObject.vt != VT_DISPATCH || !vObject.pdispVal)
        return Error(u"IsObject with a name needs an object", E_INVALIDARG, IAjaxSystem::iid);
      CComVariant v;
      GetAttributeByName(vObject.pdispVal, vlt::bstr_view(vName.bstrVal), &v);
      *result = (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    *result = (vObject.vt == VT_DISPATCH || vObject.vt == VT_UNKNOWN) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT CAjaxSystem::GetAttributeObject(IDispatch* pObject, BSTR bstrName, IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    Out(result);
    CComVariant v;
    GetAttributeByName(pObject, vlt::bstr_view(bstrName), &v);
    if (v.vt == VT_DISPATCH && v.pdispVal) *result = CComPtr<IDispatch>(v.pdispVal).Detach();
    return S_OK;
  });
}

HRESULT CAjaxSystem::SetAttributeObject(IDispatch* pObject, BSTR bstrName, IDispatch* pDisp) {
  return SetAttribute(pObject, bstrName, CComVariant(pDisp));
}

HRESULT CAjaxSystem::HasAttribute(IDispatch* pObject, BSTR bstrName, VARIANT_BOOL* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = VARIANT_FALSE;
    return HasScriptMember(pObject, vlt::bstr_view(bstrName), result);
  });
}

HRESULT CAjaxSystem::HasValue(VARIANT vValue, VARIANT_BOOL* result) {
  return atl::SetOut(result, IsEmptyish(vValue) ? VARIANT_FALSE : VARIANT_TRUE);
}

HRESULT CAjaxSystem::GetItem(IDispatch* pObject, VARIANT vName, VARIANT vDefault, VARIANT* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    VariantInit(result);
    CComVariant value;
    if (pObject) InvokeDispatchByName(kInvokeGet, false, &value, pObject, nullptr, {vName});
    vltbase::CoerceVariantLikeDefault(value, vDefault, result);
    return S_OK;
  });
}

HRESULT CAjaxSystem::PutItem(IDispatch* pObject, VARIANT vName, VARIANT vValue) {
  return atl::guard([&] { return InvokeDispatchByName(kInvokePut, false, nullptr, pObject, nullptr, {vName, vValue}); });
}

HRESULT CAjaxSystem::ParseInt(VARIANT vSource, LONG* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = 0;
    if (vSource.vt == VT_EMPTY || vSource.vt == VT_NULL) return S_OK;
    if (vSource.vt == VT_BSTR) {
      *result = LeadingInt(vlt::bstr_view(vSource.bstrVal));
      return S_OK;
    }
    CComVariant n;
    HRESULT hr = VariantChangeType(&n, &vSource, 0, VT_I4);
    if (FAILED(hr)) return hr;
    *result = n.lVal;
    return S_OK;
  });
}

HRESULT CAjaxSystem::EventCallback(IDispatch* pDisp, BSTR bstrMethodName, VARIANT vParams, VARIANT vInvokeFlag,
                                   VARIANT* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    VariantInit(result);
    if (!pDisp) return Error(u"no object to call", E_INVALIDARG, IAjaxSystem::iid);
    std::u16string member;
    int kind;
    if (vInvokeFlag.vt == VT_ERROR) {
      kind = ParseAttributeSpec(vlt::bstr_view(bstrMethodName), member);
    } else {
      kind = vltbase::VariantToLong(vInvokeFlag, 1);
      member.assign(vlt::bstr_view(bstrMethodName));
    }
    return InvokeDispatchByName(kind, false, result, pDisp, member.c_str(), {vParams});
  });
}

HRESULT CAjaxSystem::AppendFunction(IDispatch* pFunc, LONG* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = 0;
    if (!pFunc) return Error(u"no function to register", E_INVALIDARG, IAjaxSystem::iid);
    functions_[lastFunctionId_ + 1] = pFunc;
    *result = ++lastFunctionId_;
    return S_OK;
  });
}

HRESULT CAjaxSystem::RemoveFunction(LONG nFuncId) {
  functions_.erase(nFuncId);
  return S_OK;
}

HRESULT CAjaxSystem::Invoke(LONG nFuncId, VARIANT vParam1, VARIANT vParam2, VARIANT* result) {
  return atl::guard([&]() -> HRESULT {
    if (result) VariantInit(result);
    auto it = functions_.find(nFuncId);
    if (it == functions_.end()) return Error(u"no function is registered under that id", E_FAIL, IAjaxSystem::iid);
    CComPtr<IDispatch> fn = it->second;  // the call may remove it
    return InvokeDispatchByName(kInvokeMethod, false, result, fn, nullptr, {vParam1, vParam2});
  });
}

HRESULT CAjaxSystem::selectNodes(IDispatch* pNodeParent, BSTR bstrXPath, IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    Out(result);
    CComQIPtr<IXMLDOMNode> node = pNodeParent;
    if (!node) return Error(u"selectNodes needs an XML node", E_INVALIDARG, IAjaxSystem::iid);
    CComPtr<IXMLDOMNodeList> list;
    HRESULT hr = node->selectNodes(bstrXPath, &list);
    if (FAILED(hr)) return hr;
    if (list) list->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
    return S_OK;
  });
}

HRESULT CAjaxSystem::selectSingleNode(IDispatch* pNodeParent, BSTR bstrXPath, IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    Out(result);
    CComQIPtr<IXMLDOMNode> node = pNodeParent;
    if (!node) return Error(u"selectSingleNode needs an XML node", E_INVALIDARG, IAjaxSystem::iid);
    CComPtr<IXMLDOMNode> found;
    HRESULT hr = node->selectSingleNode(bstrXPath, &found);
    if (FAILED(hr)) return hr;
    if (found) found->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
    return S_OK;
  });
}

HRESULT CAjaxSystem::getNodeText(IDispatch* pNode, BSTR* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = nullptr;
    CComQIPtr<IXMLDOMNode> node = pNode;
    if (!node) return Error(u"getNodeText needs an XML node", E_INVALIDARG, IAjaxSystem::iid);
    return node->get_text(result);
  });
}

HRESULT CAjaxSystem::NodeFromXML(BSTR bstrXML, IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    Out(result);
    IDispatch* page = root_ ? root_->GetPage() : nullptr;
    CComVariant tools;
    if (!page || FAILED(InvokeDispatchByName(kInvokeGet, false, &tools, page, u"Tools")) || tools.vt != VT_DISPATCH ||
        !tools.pdispVal)
      return Error(u"the page's Tools object is not available", E_FAIL, IAjaxSystem::iid);
    CComVariant node;
    HRESULT hr = InvokeDispatchByName(kInvokeMethod, false, &node, tools.pdispVal, u"NodeFromXML",
                                      {CComVariant(bstrXML), vltbase::MissingVariant()});
    if (FAILED(hr)) return hr;
    if (node.vt == VT_DISPATCH && node.pdispVal) *result = CComPtr<IDispatch>(node.pdispVal).Detach();
    return S_OK;
  });
}

}  // namespace vlt::sysobj

VLT_OBJECT_ENTRY_AUTO(AjaxSystem, vlt::sysobj::CAjaxSystem)
