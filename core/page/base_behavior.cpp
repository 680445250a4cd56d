// The base behaviour every control carries: it hosts script behaviours (objects made by a page
// script constructor) and offers them an event site over the browser's behaviour site.
#include <algorithm>
#include <map>

#include "atl/module.h"
#include "attribute.h"
#include "com/strings.h"
#include "page_runtime.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::page {
namespace {

const std::u16string kThis = u"__this";
const std::u16string kDomElement = u"__domelement";
constexpr std::u16string_view kJsBehavior = u"__jsbehavior:";

HRESULT PutProperty(IDispatchEx* obj, std::u16string_view name, IDispatch* value) {
  return vltbase::PutScriptProperty(obj, name, CComVariant(value));
}

DISPID FindMember(IDispatchEx* obj, std::u16string_view name) {
  CComBSTR n(name);
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(obj->GetDispID(n, fdexNameCaseInsensitive, &id))) return DISPID_UNKNOWN;
  return id;
}

// A script behaviour's method read as a value: calling it calls the method with the behaviour
// object as `this`. No type information, so script may call it.
class BoundMethod : public atl::Object<BoundMethod, IDispatch> {
 public:
  CComPtr<IDispatchEx> object;
  DISPID member = DISPID_UNKNOWN;
  HRESULT GetTypeInfoCount(UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT*) override {
    if (id != DISPID_VALUE || !object) return DISP_E_MEMBERNOTFOUND;
    std::vector<VARIANT> args;
    CComVariant self(static_cast<IDispatch*>(object.p));
    args.push_back(self);
    UINT named = params ? params->cNamedArgs : 0;
    if (params)
      for (UINT k = named; k < params->cArgs; ++k) args.push_back(params->rgvarg[k]);
    DISPID thisId = DISPID_THIS;
    DISPPARAMS dp{args.data(), &thisId, static_cast<UINT>(args.size()), 1};
    return object->InvokeEx(member, lcid, DISPATCH_METHOD, &dp, result, excep, nullptr);
  }
};

}  // namespace

class CBaseBehaviorSite : public atl::Object<CBaseBehaviorSite, atl::IDispatchImpl<IBaseBehaviorSite>> {
 public:
  CComPtr<IElementBehaviorSiteOM> om;
  HRESULT RegisterEvent(BSTR name, LONG* cookie) override {
    if (!om) return E_FAIL;
    return om->RegisterEvent(name, 0, cookie);
  }
  HRESULT GetEventCookie(BSTR name, LONG* cookie) override {
    if (!om) return E_FAIL;
    return om->GetEventCookie(name, cookie);
  }
  HRESULT FireEvent(VARIANT vEvent, VARIANT vEventObject) override {
    if (!om) return E_FAIL;
    LONG cookie = 0;
    if (vEvent.vt == VT_BSTR) {
      HRESULT hr = GetEventCookie(vEvent.bstrVal, &cookie);
      if (FAILED(hr)) return hr;
    } else if (vEvent.vt == VT_I4) {
      cookie = vEvent.lVal;
    } else {
      CComVariant c;
      HRESULT hr = VariantChangeType(&c, &vEvent, 0, VT_I4);
      if (FAILED(hr)) return hr;
      cookie = c.lVal;
    }
    VARTYPE t = vEventObject.vt;
    if (t == VT_ERROR || t == VT_NULL || t == VT_EMPTY || (t == VT_DISPATCH && !vEventObject.pdispVal))
      return om->FireEvent(cookie, nullptr);
    if (t != VT_DISPATCH) return E_INVALIDARG;
    CComPtr<IHTMLEventObj> ev;
    HRESULT hr = vEventObject.pdispVal->QueryInterface(IHTMLEventObj::iid, reinterpret_cast<void**>(&ev));
    if (FAILED(hr)) return hr;
    return om->FireEvent(cookie, ev);
  }
  HRESULT CreateEventObject(IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (!om) return E_FAIL;
    CComPtr<IHTMLEventObj> ev;
    HRESULT hr = om->CreateEventObject(&ev);
    if (FAILED(hr)) return hr;
    if (!ev) return E_FAIL;
    return ev->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
  }
};

class CBaseBehavior;
const vlt::behaviors::BehaviorEntry* BaseBehaviorTable();

class CBaseBehavior
    : public vlt::behaviors::__CVeskBehaviorFactory<CBaseBehavior, atl::IDispatchImpl<IBaseBehavior>, IElementBehavior,
                                                    IBaseBehaviorProxy, ISupportErrorInfo>,
      private vlt::sysobj::CAggregatedObjects {
 public:
  static const vlt::behaviors::BehaviorEntry* behavior_table() { return BaseBehaviorTable(); }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IBaseBehavior::iid ? S_OK : S_FALSE; }

  // IElementBehavior
  HRESULT Init(IElementBehaviorSite* site) override {
    return atl::guard([&]() -> HRESULT {
      HRESULT hr = CreateObjectPackage(&package_);
      if (FAILED(hr)) return hr;
      CComBSTR name(u"VeltraneBase");
      package_->Parse(site, name);
      site_ = site;
      if (site) site->QueryInterface(IElementBehaviorSiteOM::iid, reinterpret_cast<void**>(&om_));
      return S_OK;
    });
  }
  HRESULT Notify(LONG, VARIANT*) override { return S_OK; }
  HRESULT Detach() override {
    RemoveAllEntries();
    package_.Release();
    eventSite_.Release();
    site_.Release();
    om_.Release();
    return S_OK;
  }

  // IBaseBehaviorProxy
  HRESULT AddBehavior(BSTR url, VARIANT*, LONG* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    return atl::guard([&]() -> HRESULT {
      if (!package_) return S_OK;
      CComPtr<IDispatch> window, element, control, page;
      package_->get_Window(&window);
      if (!window) return S_OK;
      std::u16string_view name = vlt::bstr_view(url);
      while (!name.empty() && name.front() == u'@') name.remove_prefix(1);
      // `new Name()` in the page's window.
      CComPtr<IDispatch> made;
      CComPtr<IDispatchEx> obj;
      if (FAILED(vlt::sysobj::ConstructScriptObject(window, name, nullptr, 0, &made)) ||
          FAILED(made->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&obj))))
        return S_OK;
      package_->get_Element(vltbase::MissingVariant(), &element);
      package_->get_Control(vltbase::MissingVariant(), &control);
      if (!element || !control) return S_OK;
      if (!eventSite_) {
        eventSite_ = atl::make<CBaseBehaviorSite>();
        if (!eventSite_) return S_OK;
        eventSite_->om = om_;
      }
      if (FAILED(PutProperty(obj, u"_element", element)) || FAILED(PutProperty(obj, u"_control", control)) ||
          FAILED(PutProperty(obj, u"_site", static_cast<IDispatch*>(eventSite_.p))))
        return S_OK;
      package_->get_page(&page);
      CPage* p = PageOf(page);
      if (!p || !p->controls()) return S_OK;
      CComVariant empty(u"");
      std::u16string id = p->controls()->NextUniqueId(empty);
      LONG n = 0;
      for (char16_t c : id) n = n * 10 + (c - u'0');
      scripts_[n] = obj;
      *cookie = n;
      return S_OK;
    });
  }
  HRESULT RemoveBehavior(LONG cookie, VARIANT_BOOL* removed) override {
    if (removed) *removed = VARIANT_FALSE;
    auto it = scripts_.find(cookie);
    if (it == scripts_.end()) return S_OK;
    CComPtr<IDispatchEx> obj = it->second;
    scripts_.erase(it);
    for (const char16_t* n : {u"_element", u"_control", u"_site"}) {
      CComBSTR b(n);
      obj->DeleteMemberByName(b, 0);
    }
    if (removed) *removed = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT notify(LONG cookie, LONG code, VARIANT* value) override {
    auto it = scripts_.find(cookie);
    if (it == scripts_.end()) return S_OK;
    CComPtr<IDispatchEx> obj = it->second;
    DISPID id = FindMember(obj, u"_notify");
    if (id == DISPID_UNKNOWN) return S_OK;
    CComVariant self(static_cast<IDispatch*>(obj.p));
    VARIANT args[3];
    args[0] = self;           // DISPID_THIS
    args[1].vt = VT_VARIANT | VT_BYREF;
    args[1].pvarVal = value;  // the value, assignable
    args[2].vt = VT_I4;
    args[2].lVal = code;
    DISPID named = DISPID_THIS;
    DISPPARAMS dp{args, &named, 3, 1};
    return obj->InvokeEx(id, 0x400, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr);
  }

  // Dispatch: own members, then the element's helper methods, then the hosted script
  // behaviours' members and accessors.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_POINTER;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return atl::guard([&] {
      return GetDispIdOfName(names[0] ? vlt::view(names[0]) : std::u16string_view{}, fdexNameCaseInsensitive, &ids[0]);
    });
  }
  HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    return atl::guard([&] { return InvokeMember(id, lcid, flags, params, result, excep, nullptr, argErr); });
  }

 private:
  CComPtr<IDispatch> DomElement() {
    CComPtr<IDispatch> d;
    if (package_) package_->get_DomElement(&d);
    return d;
  }
  static LONG CookieOf(std::u16string_view objectName) {
    LONG n = 0;
    for (char16_t c : objectName.substr(kJsBehavior.size())) {
      if (c < u'0' || c > u'9') return -1;
      n = n * 10 + (c - u'0');
    }
    return n;
  }

  bool LookupObject(std::u16string_view objectName, CComPtr<IDispatch>& object) override {
    object.Release();
    if (objectName == kThis || objectName == kDomElement) return true;
    if (objectName.size() <= kJsBehavior.size() || !vlt::iequals(objectName.substr(0, kJsBehavior.size()), kJsBehavior))
      return false;
    // A removed behaviour is not found, which drops the ids cached against it.
    auto it = scripts_.find(CookieOf(objectName));
    if (it == scripts_.end()) return false;
    object = static_cast<IDispatch*>(it->second.p);
    return true;
  }
  HRESULT ResolveName(std::u16string_view key, DWORD, Resolved& out) override {
    CComBSTR n(key);
    LPOLESTR names[] = {n.m_str};
    DISPID id = DISPID_UNKNOWN;
    if (SUCCEEDED(atl::DispGetIDsOfNames(IBaseBehavior::typeinfo(), names, 1, &id))) {
      out = {id, nullptr, kThis};
      return S_OK;
    }
    if (CComPtr<IDispatch> dom = DomElement(); dom && SUCCEEDED(dom->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id))) {
      out = {id, nullptr, kDomElement};
      return S_OK;
    }
    if (key.empty() || key[0] == u'_') return DISP_E_UNKNOWNNAME;
    std::u16string name(key);
    for (auto& [cookie, obj] : scripts_) {
      DISPID m = FindMember(obj, name);
      if (m == DISPID_UNKNOWN) m = FindMember(obj, u"get_" + name);
      if (m == DISPID_UNKNOWN) m = FindMember(obj, u"set_" + name);
      if (m == DISPID_UNKNOWN) continue;
      out = {m, static_cast<IDispatch*>(obj.p), std::u16string(kJsBehavior) + vlt::from_utf8(std::to_string(cookie))};
      return S_OK;
    }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT BeforeInvoke(const Resolved& target, IDispatchEx*, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excep, IServiceProvider*, UINT* argErr, bool& handled) override {
    handled = true;
    if (target.objectName == kThis)
      return atl::IDispatchImpl<IBaseBehavior>::Invoke(target.member, IID_NULL, lcid, flags, params, result, excep,
                                                       argErr);
    if (target.objectName == kDomElement) return InvokeDomElement(target.member, lcid, flags, params, result, excep, argErr);
    CComPtr<IDispatchEx> obj;
    if (!target.object || FAILED(target.object->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&obj))))
      return DISP_E_UNKNOWNNAME;
    return InvokeScript(obj, *current_key(), lcid, flags, params, result, excep);
  }

  // behaviour.AddCssClass(x) acts as DomElement.AddCssClass(element, x).
  HRESULT InvokeDomElement(DISPID member, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                           UINT* argErr) {
    CComPtr<IDispatch> dom = DomElement();
    if (!dom) return E_FAIL;
    CComPtr<IDispatch> element;
    package_->get_Element(vltbase::MissingVariant(), &element);
    if (!element) return E_FAIL;
    // Arguments arrive last first: the element goes after the caller's, as the first positional.
    std::vector<VARIANT> args;
    if (params)
      for (UINT k = 0; k < params->cArgs; ++k) args.push_back(params->rgvarg[k]);
    CComVariant e(element.p);
    args.push_back(e);
    DISPPARAMS dp{args.data(), params ? params->rgdispidNamedArgs : nullptr, static_cast<UINT>(args.size()),
                  params ? params->cNamedArgs : 0u};
    return dom->Invoke(member, IID_NULL, lcid, flags, &dp, result, excep, argErr);
  }

  HRESULT InvokeScript(IDispatchEx* obj, const std::u16string& name, LCID lcid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep) {
    DISPID member = DISPID_UNKNOWN;
    if (flags & DISPATCH_PROPERTYGET) member = FindMember(obj, u"get_" + name);
    if (member == DISPID_UNKNOWN && flags == DISPATCH_PROPERTYGET) {
      // Script reads a member before it calls it: a method reads as a function bound to its
      // script behaviour, a plain property as its value.
      DISPID plain = FindMember(obj, name);
      if (plain == DISPID_UNKNOWN) return DISP_E_MEMBERNOTFOUND;
      CComVariant value;
      DISPPARAMS none{};
      HRESULT hr = obj->InvokeEx(plain, lcid, DISPATCH_PROPERTYGET, &none, &value, excep, nullptr);
      if (FAILED(hr)) return hr;
      if (value.vt == VT_DISPATCH && value.pdispVal && result) {
        CComPtr<BoundMethod> bound = atl::make<BoundMethod>();
        if (!bound) return E_OUTOFMEMORY;
        bound->object = obj;
        bound->member = plain;
        VariantInit(result);
        result->vt = VT_DISPATCH;
        result->pdispVal = static_cast<IDispatch*>(bound.Detach());
        return S_OK;
      }
      return result ? VariantCopy(result, &value) : S_OK;
    }
    else if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) member = FindMember(obj, u"set_" + name);
    if (member == DISPID_UNKNOWN) member = FindMember(obj, name);
    if (member == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
    // Positional arguments (the put value among them) after the object as `this`.
    std::vector<VARIANT> args;
    CComVariant self(static_cast<IDispatch*>(obj));
    args.push_back(self);
    UINT named = params ? params->cNamedArgs : 0;
    if (params) {
      for (UINT k = 0; k < named; ++k)
        if (params->rgdispidNamedArgs[k] == DISPID_PROPERTYPUT) args.push_back(params->rgvarg[k]);
      for (UINT k = named; k < params->cArgs; ++k) args.push_back(params->rgvarg[k]);
    }
    DISPID thisId = DISPID_THIS;
    DISPPARAMS dp{args.data(), &thisId, static_cast<UINT>(args.size()), 1};
    return obj->InvokeEx(member, lcid, DISPATCH_METHOD, &dp, result, excep, nullptr);
  }

  CComPtr<IElementBehaviorSite> site_;
  CComPtr<IElementBehaviorSiteOM> om_;
  CComPtr<IObjectPackage> package_;
  std::map<LONG, CComPtr<IDispatchEx>> scripts_;
  CComPtr<CBaseBehaviorSite> eventSite_;
};

const vlt::behaviors::BehaviorEntry* BaseBehaviorTable() {
  static const vlt::behaviors::BehaviorEntry table[] = {
      {u"VeltraneBase", GUID_NULL, &atl::CreateAndQuery<CBaseBehavior>},
      {u"", GUID_NULL, nullptr},
  };
  return table;
}

// A sink that accepts every call and does nothing.
class CBaseBehaviorSink : public atl::Object<CBaseBehaviorSink, atl::IDispatchImpl<IBaseBehaviorSink>> {
 public:
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (result) VariantInit(result);
    return S_OK;
  }
};

class CHTMLEventWrapper : public atl::Object<CHTMLEventWrapper, atl::IDispatchImpl<IHTMLEventWrapper>> {};

HRESULT CreateBaseBehavior(IUnknown** out) { return atl::CreateAndQuery<CBaseBehavior>(nullptr, IUnknown::iid, reinterpret_cast<void**>(out)); }

}  // namespace vlt::page

VLT_OBJECT_ENTRY_AUTO(BaseBehavior, vlt::page::CBaseBehavior)
VLT_OBJECT_ENTRY_AUTO(BaseBehaviorSite, vlt::page::CBaseBehaviorSite)
VLT_OBJECT_ENTRY_AUTO(BaseBehaviorSink, vlt::page::CBaseBehaviorSink)
VLT_OBJECT_ENTRY_AUTO(HTMLEventWrapper, vlt::page::CHTMLEventWrapper)
