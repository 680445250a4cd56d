// The Ajax root, its Net and UI objects and the empty AjaxArray.
#include "atl/module.h"
#include "attribute.h"
#include "sysobj.h"
#include "vltbase/invoke.h"
#include "ajax_color.h"

namespace vlt::sysobj {

namespace {

template <class T>
HRESULT Hand(T* obj, IDispatch** result, std::u16string_view what) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!obj) return atl::SetErrorInfoText(E_FAIL, std::u16string(what) + u" is not available");
  return obj->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
}

// Lazy creation: made once, told its root; a failed Init leaves nothing behind.
template <class T>
T* Lazy(CComPtr<T>& member, CAjax* root) {
  if (member) return member;
  CComPtr<T> made;
  if (FAILED(atl::CreateInstance(made)) || FAILED(made->Init(root))) return nullptr;
  member = made;
  return member;
}

}  // namespace

CAjaxSystem* CAjax::GetSysObject() { return Lazy(sys_, this); }
CAjaxUI* CAjax::GetUIObject() { return Lazy(ui_, this); }
CAjaxNet* CAjax::GetNetObject() { return Lazy(net_, this); }

HRESULT CAjax::get_Sys(IDispatch** result) { return Hand(GetSysObject(), result, u"Sys"); }
HRESULT CAjax::get_UI(IDispatch** result) { return Hand(GetUIObject(), result, u"UI"); }
HRESULT CAjax::get_Net(IDispatch** result) { return Hand(GetNetObject(), result, u"Net"); }

IDispatch* CAjax::GetPageWindow() {
  if (window_) return window_;
  if (!page_) return nullptr;
  // The page's Script property is its window once the page was parsed.
  CComVariant script;
  if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &script, page_, u"Script")) &&
      script.vt == VT_DISPATCH && script.pdispVal)
    window_ = script.pdispVal;
  return window_;
}

void CAjax::Dispose() {
  if (net_) net_->Dispose();
  // Released in this order; each may call back into a root that is already half empty.
  CComPtr<CAjaxNet> net = std::move(net_);
  net.Release();
  CComPtr<CAjaxUI> ui = std::move(ui_);
  ui.Release();
  CComPtr<CAjaxSystem> sys = std::move(sys_);
  sys.Release();
  window_.Release();
  page_.Release();
}

// The request manager and the network watcher need the root they report to; a Net object made
// by ProgID has none.
HRESULT CAjaxNet::get_XMLHttpManager(IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (!root_) return Error(u"the request manager needs the page's Ajax root", E_FAIL, IAjaxNet::iid);
    if (!manager_) {
      CComPtr<IXMLHttpManager> made;
      HRESULT hr = vlt::net::CreateXMLHttpManager(static_cast<IAjax*>(root_.p), &made);
      if (FAILED(hr)) return hr;
      manager_ = static_cast<IDispatch*>(made.p);
    }
    return manager_->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
  });
}

HRESULT CAjaxNet::get_NetworkChange(IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (!root_) return Error(u"the network watcher needs the page's Ajax root", E_FAIL, IAjaxNet::iid);
    if (!networkChange_) {
      CComPtr<INetworkChange> made;
      HRESULT hr = vlt::net::CreateNetworkChange(static_cast<IAjax*>(root_.p), &made);
      if (FAILED(hr)) return hr;
      networkChange_ = static_cast<IDispatch*>(made.p);
    }
    return networkChange_->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
  });
}

void CAjaxNet::Dispose() {
  if (networkChange_) {
    if (CComQIPtr<IDisposable> d{networkChange_.p}) d->Dispose();
    networkChange_.Release();
  }
  if (manager_) {
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, manager_, u"Dispose");
    manager_.Release();
  }
  root_.Release();
}

void CAjaxUI::FinalRelease() {
  dom_.Release();
  root_.Release();
}

CAjaxDomElement* CAjaxUI::GetDomElementObject() { return Lazy(dom_, root_.p); }

HRESULT CAjaxUI::get_DomElement(IDispatch** result) {
  return atl::guard([&] { return Hand(GetDomElementObject(), result, u"DomElement"); });
}

HRESULT MakeRecord(CAjaxSystem* sys, std::initializer_list<std::pair<const char16_t*, LONG>> values, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!sys) return E_FAIL;
  CComPtr<IDispatch> rec;
  HRESULT hr = sys->CreateObjectEx(&rec);
  if (FAILED(hr)) return hr;
  for (auto& [name, value] : values) {
    hr = vltbase::PutScriptProperty(rec, name, CComVariant(value));
    if (FAILED(hr)) return hr;
  }
  *out = rec.Detach();
  return S_OK;
}

HRESULT CAjaxUI::CreatePoint(LONG x, LONG y, IDispatch** result) {
  return atl::guard([&] { return MakeRecord(root_ ? root_->GetSysObject() : nullptr, {{u"x", x}, {u"y", y}}, result); });
}

HRESULT CAjaxUI::CreateSize(LONG w, LONG h, IDispatch** result) {
  return atl::guard([&] {
    return MakeRecord(root_ ? root_->GetSysObject() : nullptr,
                      {{u"Width", w}, {u"Height", h}, {u"width", w}, {u"height", h}}, result);
  });
}

HRESULT CAjaxUI::CreateBounds(LONG x, LONG y, LONG w, LONG h, IDispatch** result) {
  return atl::guard([&] {
    return MakeRecord(root_ ? root_->GetSysObject() : nullptr,
                      {{u"Width", w}, {u"Height", h}, {u"width", w}, {u"height", h}, {u"x", x}, {u"y", y}}, result);
  });
}

HRESULT CAjaxUI::CreateColor(VARIANT r, VARIANT g, VARIANT b, IDispatch** result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    *result = nullptr;
    return ::vlt::core::strings::CreateAjaxColor(r, g, b, result);
  });
}

}  // namespace vlt::sysobj

VLT_OBJECT_ENTRY_AUTO(AjaxNet, vlt::sysobj::CAjaxNet)
VLT_OBJECT_ENTRY_AUTO(AjaxArray, vlt::sysobj::CAjaxArray)
