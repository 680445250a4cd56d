// The script object library's roots: the Ajax root with its Sys, UI and Net objects, the
// enumerator, the expando object and value holder, and the element geometry object.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "VeltraneCoreSysObj.h"
#include "VltBase.h"
#include "atl/dispatch.h"
#include "net.h"

namespace vlt::sysobj {

class CAjaxSystem;
class CAjaxUI;
class CAjaxNet;

using AjaxBase = atl::Object<class CAjax, atl::IDispatchImpl<IAjax>, ISupportErrorInfo, IProvideClassInfo,
                             vlt::net::INetPageSite>;

// The root a page owns. It reaches the page's script window through the page (its Script
// property) unless the owner hands the window over itself.
class CAjax final : public AjaxBase {
 public:
  HRESULT GetNetPage(IDispatch** page) override {
    if (!page) return E_POINTER;
    *page = page_;
    if (!page_) return S_FALSE;
    page_->AddRef();
    return S_OK;
  }
  HRESULT get_Sys(IDispatch** result) override;
  HRESULT get_UI(IDispatch** result) override;
  HRESULT get_Net(IDispatch** result) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjax::iid ? S_OK : S_FALSE; }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_Ajax, out); }

  void SetPage(IDispatch* page) { page_ = page; }
  // The page's script window, for owners that bind it themselves (no page, or before parse).
  void SetPageWindow(IDispatch* window) { window_ = window; }
  IDispatch* GetPage() const { return page_; }
  CAjaxSystem* GetSysObject();
  CAjaxUI* GetUIObject();
  CAjaxNet* GetNetObject();
  IDispatch* GetPageWindow();  // no reference added; null without a page
  void Dispose();
  void FinalRelease() { Dispose(); }

 private:
  CComPtr<CAjaxSystem> sys_;
  CComPtr<CAjaxUI> ui_;
  CComPtr<CAjaxNet> net_;
  CComPtr<IDispatch> page_, window_;
};

class CAjaxNet final : public atl::Object<CAjaxNet, atl::IDispatchImpl<IAjaxNet>, ISupportErrorInfo, IProvideClassInfo> {
 public:
  HRESULT get_XMLHttpManager(IDispatch** result) override;
  HRESULT get_NetworkChange(IDispatch** result) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjaxNet::iid ? S_OK : S_FALSE; }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_AjaxNet, out); }
  HRESULT Init(CAjax* root) { root_ = root; return S_OK; }
  void Dispose();
  void FinalRelease() { Dispose(); }

 private:
  CComPtr<CAjax> root_;
  CComPtr<IDispatch> manager_, networkChange_;
};

class CAjaxArray final
    : public atl::Object<CAjaxArray, atl::IDispatchImpl<IAjaxArray>, ISupportErrorInfo, IProvideClassInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjaxArray::iid ? S_OK : S_FALSE; }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_AjaxArray, out); }
};

class CAjaxEnum;

class CAjaxSystem final : public atl::Object<CAjaxSystem, atl::IDispatchImpl<IAjaxSystem>, IAjaxSystem_helper,
                                             ISupportErrorInfo, IProvideClassInfo> {
 public:
  HRESULT Init(CAjax* root) { root_ = root; return S_OK; }
  void FinalRelease();
  IDispatch* GetTimerObject();
  LONG GetAttributeLong(IDispatch* object, std::u16string_view name, LONG def);
  HRESULT NewObjectEx(IDispatch** out);
  HRESULT NewEntity(IDispatch** out);
  HRESULT NewScriptObject(std::u16string_view className, IDispatch** out);

  HRESULT CreateDelegateVB(IDispatch* pInstance, BSTR sMethod, VARIANT vContext, IDispatch** result) override;
  HRESULT CreateCallback(VARIANT vMethod, VARIANT vContext, IDispatch** result) override;
  HRESULT CreateDelegate(IDispatch* pInstance, VARIANT vMethod, VARIANT vContext, IDispatch** result) override;
  HRESULT GetElementById(VARIANT vElement, IDispatch** result) override;
  HRESULT GetElementValue(VARIANT vElement, VARIANT* result) override;
  HRESULT get_Entityset(IDispatch** result) override;
  HRESULT get_Entity(IDispatch** result) override;
  HRESULT get_List(IDispatch** result) override;
  HRESULT get_Enum(IDispatch** result) override;
  HRESULT CreateObject(VARIANT vObjectName, IDispatch** result) override;
  HRESULT SetAttribute(IDispatch* pObject, BSTR bstrName, VARIANT vValue) override;
  HRESULT GetAttribute(IDispatch* pObject, BSTR bstrName, VARIANT vDefault, VARIANT* result) override;
  HRESULT IsObject(VARIANT vObject, VARIANT vName, VARIANT_BOOL* result) override;
  HRESULT GetAttributeObject(IDispatch* pObject, BSTR bstrName, IDispatch** result) override;
  HRESULT SetAttributeObject(IDispatch* pObject, BSTR bstrName, IDispatch* pDisp) override;
  HRESULT HasAttribute(IDispatch* pObject, BSTR bstrName, VARIANT_BOOL* result) override;
  HRESULT HasValue(VARIANT vValue, VARIANT_BOOL* result) override;
  HRESULT get_Timer(IDispatch** result) override;
  HRESULT AppendFunction(IDispatch* pFunc, LONG* result) override;
  HRESULT RemoveFunction(LONG nFuncId) override;
  HRESULT Invoke(LONG nFuncId, VARIANT vParam1, VARIANT vParam2, VARIANT* result) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    return atl::IDispatchImpl<IAjaxSystem>::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
  }
  HRESULT RemoveElement(IDispatch* pElement) override;
  HRESULT ParseInt(VARIANT vSource, LONG* result) override;
  HRESULT get_EventParamList(IDispatch** result) override;
  HRESULT get_EventParamEntity(IDispatch** result) override;
  HRESULT EventCallback(IDispatch* pDisp, BSTR bstrMethodName, VARIANT vParams, VARIANT vInvokeFlag,
                        VARIANT* result) override;
  HRESULT get_String(IDispatch** result) override;
  HRESULT CreateObjectEx(IDispatch** result) override;
  HRESULT GetItem(IDispatch* pObject, VARIANT vName, VARIANT vDefault, VARIANT* result) override;
  HRESULT PutItem(IDispatch* pObject, VARIANT vName, VARIANT vValue) override;
  HRESULT get_NULLObject(IDispatch** result) override;
  HRESULT get_JSON(IDispatch** result) override;
  HRESULT CreateObject2(IDispatch* pWindow, VARIANT vObjectName, IDispatch** result) override;
  HRESULT createEntityset(IDispatch** result) override;
  HRESULT createEntity(IDispatch** result) override;
  HRESULT json_stringify(VARIANT vObject, VARIANT* result) override;
  HRESULT json_parse(VARIANT vText, VARIANT* result) override;
  HRESULT selectNodes(IDispatch* pNodeParent, BSTR bstrXPath, IDispatch** result) override;
  HRESULT selectSingleNode(IDispatch* pNodeParent, BSTR bstrXPath, IDispatch** result) override;
  HRESULT getNodeText(IDispatch* pNode, BSTR* result) override;
  HRESULT NodeFromXML(BSTR bstrXML, IDispatch** result) override;

  HRESULT CreateDelegateVC0(IUnknown* i, LONGLONG cb, VARIANT ctx, IDispatch** r) override { return VC(0, i, cb, ctx, r); }
  HRESULT CreateDelegateVC1(IUnknown* i, LONGLONG cb, VARIANT ctx, IDispatch** r) override { return VC(1, i, cb, ctx, r); }
  HRESULT CreateDelegateVC2(IUnknown* i, LONGLONG cb, VARIANT ctx, IDispatch** r) override { return VC(2, i, cb, ctx, r); }
  HRESULT CreateDelegateVC3(IUnknown* i, LONGLONG cb, VARIANT ctx, IDispatch** r) override { return VC(3, i, cb, ctx, r); }
  HRESULT CreateDelegateVC4(IUnknown* i, LONGLONG cb, VARIANT ctx, IDispatch** r) override { return VC(4, i, cb, ctx, r); }
  HRESULT CreateDelegateVC5(IUnknown* i, LONGLONG cb, VARIANT ctx, IDispatch** r) override { return VC(5, i, cb, ctx, r); }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjaxSystem::iid ? S_OK : S_FALSE; }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_AjaxSystem, out); }

 private:
  HRESULT VC(int arity, IUnknown* instance, LONGLONG callback, const VARIANT& context, IDispatch** out);
  IDispatch* Window();  // the root's page window, or null
  HRESULT ResolveMethod(const VARIANT& vMethod, CComPtr<IDispatch>& fn);
  HRESULT NewJSON(IDispatch** out);

  CComPtr<CAjax> root_;
  CComPtr<CAjaxEnum> enum_;
  CComPtr<IDispatch> timer_;
  LONG lastFunctionId_ = 0;
  std::unordered_map<LONG, CComPtr<IDispatch>> functions_;
};

class CAjaxEnum final : public atl::Object<CAjaxEnum, atl::IDispatchImpl<IAjaxEnum>, ISupportErrorInfo> {
 public:
  void Init(CAjaxSystem* sys) { sys_ = sys; }
  HRESULT Each(IDispatch* pArray, IDispatch* pMethod) override;
  HRESULT Find(IDispatch* pArray, IDispatch* pMethod, VARIANT* result) override;
  HRESULT FindAll(IDispatch* pArray, IDispatch* pMethod, VARIANT* result) override;
  HRESULT _Find(VARIANT vValue, VARIANT vIndex, VARIANT vContext) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjaxEnum::iid ? S_OK : S_FALSE; }

 private:
  HRESULT FindImpl(IDispatch* pArray, IDispatch* pMethod, bool once, VARIANT* result);
  CAjaxSystem* sys_ = nullptr;  // not owned: Sys owns this object
};

// The element of a script array at index, through slice(index, index + 1).pop().
HRESULT GetArrayItemBySlice(IDispatch* array, LONG index, VARIANT* value);

class CAjaxDomElement;

class CAjaxUI final : public atl::Object<CAjaxUI, atl::IDispatchImpl<IAjaxUI>, ISupportErrorInfo> {
 public:
  HRESULT Init(CAjax* root) { root_ = root; return S_OK; }
  void FinalRelease();
  CAjaxDomElement* GetDomElementObject();
  HRESULT get_DomElement(IDispatch** result) override;
  HRESULT CreateColor(VARIANT r, VARIANT g, VARIANT b, IDispatch** result) override;
  HRESULT CreatePoint(LONG x, LONG y, IDispatch** result) override;
  HRESULT CreateSize(LONG Width, LONG Height, IDispatch** result) override;
  HRESULT CreateBounds(LONG x, LONG y, LONG Width, LONG Height, IDispatch** result) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjaxUI::iid ? S_OK : S_FALSE; }

 private:
  CComPtr<CAjax> root_;
  CComPtr<CAjaxDomElement> dom_;
};

// Records (points, sizes, bounds) as expando objects with whole-number properties, in order.
HRESULT MakeRecord(CAjaxSystem* sys, std::initializer_list<std::pair<const char16_t*, LONG>> values, IDispatch** out);

class CAjaxDomElement final
    : public atl::Object<CAjaxDomElement, atl::IDispatchImpl<IAjaxDomElement>, ISupportErrorInfo> {
 public:
  HRESULT Init(CAjax* root) { root_ = root; return S_OK; }
  // Without a root (tests and hosts without a page) the object works on its own Sys.
  CAjaxSystem* Sys();

  HRESULT AddCssClass(IDispatch* pElement, BSTR bstrClassName) override;
  HRESULT ContainsCssClass(IDispatch* pElement, BSTR bstrClassName, VARIANT_BOOL* result) override;
  HRESULT RemoveCssClass(IDispatch* pElement, BSTR bstrClassName) override;
  HRESULT ToggleCssClass(IDispatch* pElement, BSTR bstrClassName) override;
  HRESULT GetLocation(IDispatch* pElement, IDispatch** result) override;
  HRESULT SetLocation(IDispatch* pElement, VARIANT vX, VARIANT vY, VARIANT vAbsolute) override;
  HRESULT GetBounds(IDispatch* pElement, IDispatch** result) override;
  HRESULT SetBounds(IDispatch* pElement, VARIANT vX, VARIANT vY, VARIANT vWidth, VARIANT vHeight,
                    VARIANT vAbsolute) override;
  HRESULT GetVisible(IDispatch* pElement, VARIANT_BOOL* result) override;
  HRESULT SetVisible(IDispatch* pElement, VARIANT_BOOL bVisible) override;
  HRESULT GetPosition(IDispatch* pElement, BSTR* result) override;
  HRESULT SetPosition(IDispatch* pElement, BSTR bstrValue) override;
  HRESULT GetCurrentStyle(IDispatch* pElement, BSTR bstrName, VARIANT defaultValue, VARIANT* result) override;
  HRESULT GetPadding(IDispatch* pElement, BSTR bstrSide, LONG* result) override;
  HRESULT GetPaddingBox(IDispatch* pElement, IDispatch** result) override;
  HRESULT GetBorderWidth(IDispatch* pElement, BSTR bstrSide, LONG* result) override;
  HRESULT GetBorderBox(IDispatch* pElement, IDispatch** result) override;
  HRESULT GetSize(IDispatch* pElement, IDispatch** result) override;
  HRESULT SetSize(IDispatch* pElement, VARIANT vWidth, VARIANT vHeight) override;
  HRESULT GetContentSize(IDispatch* pElement, IDispatch** result) override;
  HRESULT SetContentSize(IDispatch* pElement, VARIANT vWidth, VARIANT vHeight) override;
  HRESULT GetClientBounds(VARIANT vElement, IDispatch** result) override;
  HRESULT Overlaps(IDispatch* pBounds1, IDispatch* pBounds2, VARIANT_BOOL* result) override;
  HRESULT PointInBounds(IDispatch* pPoint, IDispatch* pBounds, VARIANT_BOOL* result) override;
  HRESULT SetWidth(IDispatch* pElement, VARIANT vValue) override;
  HRESULT SetHeight(IDispatch* pElement, VARIANT vValue) override;
  HRESULT SetVisible2(IDispatch* pElement, VARIANT_BOOL bVisible) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAjaxDomElement::iid ? S_OK : S_FALSE; }

 private:
  HRESULT PageLocation(IDispatch* element, LONG& x, LONG& y);
  HRESULT SideStyle(IDispatch* pElement, BSTR side, bool padding, LONG* result);
  HRESULT SetVisibleBy(IDispatch* pElement, bool visible, bool byDisplay);
  HRESULT ShowByDisplay(IDispatch* e, IDispatch* style, IDispatch* cs, bool displayed);
  HRESULT SetDimension(IDispatch* pElement, const VARIANT& v, const char16_t* prop);
  CComPtr<CAjax> root_;
  CComPtr<CAjaxSystem> ownSys_;
};

}  // namespace vlt::sysobj
