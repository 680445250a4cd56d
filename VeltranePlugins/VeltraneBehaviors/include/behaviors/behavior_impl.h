// The behaviour frame every library behaviour derives from: it makes the behaviour's object
// package in Init, turns the control's behaviour notifications (9 to 13) into the behaviour's
// hooks, keeps the markup, stock and profile references, and offers the profile operations to
// script behind the behaviour's own members.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "VeltraneBehaviors.h"
#include "atl/dispatch.h"
#include "behaviors/services.h"
#include "atl/object.h"
#include "com/strings.h"
#include "mshtml/behavior.h"
#include "msxml/com.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"

namespace vlt::behaviors {

// Code in a profile's template ("[% ... %]") runs only when the template is the plug-in's own:
// the page's markup, or the same node of the stock profile. One the user (or anyone) saved runs none.
inline bool TemplateMayRunCode(std::u16string_view source, bool own) {
  return own || source.find(u"[%") == std::u16string_view::npos;
}

inline constexpr LONG kAddProfile = 9, kAddMarkup = 10, kAddInit = 11, kAddReady = 12, kDispose = 13;
inline constexpr CLSID kObjectPackageClsid = "0D249410-AF8C-4A9C-BB02-1999A31D49E9"_guid;

// The hooks a behaviour overrides, called by the frame in this order: OnInit, OnAddMarkup,
// OnAddInit, OnAddReady, and last OnDispose.
struct IBehaviorNotify : IUnknown {
  VLT_IID("4DC41F79-89A0-424B-8918-76A9BFF4C31A");
  using base_type = IUnknown;
  virtual HRESULT GetBehaviorName(BSTR* name) = 0;
  virtual HRESULT OnInit() = 0;
  virtual HRESULT OnDispose() = 0;
  virtual HRESULT OnAddMarkup(IDispatch* markup) = 0;
  virtual HRESULT OnAddInit(IDispatch* params) = 0;
  virtual HRESULT OnAddReady() = 0;
};

// Parses XML text into its document element (as a dispatch object); null when it does not parse.
inline CComPtr<IDispatch> ParseXmlNode(std::u16string_view text) {
  CComPtr<IDispatch> out;
  msxml::Document doc;
  if (!doc.load_xml(text)) return out;
  if (CComPtr<IXMLDOMNode> n = msxml::ToCom(doc.document_element()))
    n->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&out));
  return out;
}

template <class Derived, class Itf, class... More>
class CBehaviorImpl : public atl::Object<Derived, atl::IDispatchImpl<Itf>, IElementBehavior, IBehaviorNotify,
                                         atl::IDispatchImpl<IBehaviorProfile>, More...> {
  using DispatchBase = atl::IDispatchImpl<Itf>;

 public:
  // IElementBehavior
  HRESULT Init(IElementBehaviorSite* site) override {
    return atl::guard([&]() -> HRESULT {
      CComPtr<IDispatch> package;
      HRESULT hr = CoCreateInstance(kObjectPackageClsid, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                    reinterpret_cast<void**>(&package));
      if (FAILED(hr)) return hr;
      CComBSTR name;
      static_cast<Derived*>(this)->GetBehaviorName(&name);
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, package, u"Parse",
                                         {CComVariant(static_cast<IUnknown*>(site)), CComVariant(vlt::view(name))});
      if (FAILED(hr)) return hr;
      package_ = package;
      return static_cast<Derived*>(this)->OnInit();
    });
  }
  HRESULT Notify(LONG event, VARIANT* value) override {
    return atl::guard([&]() -> HRESULT {
      Derived* self = static_cast<Derived*>(this);
      switch (event) {
        case kAddProfile: {
          IDispatch* set = value && value->vt == VT_DISPATCH ? value->pdispVal : nullptr;
          if (!set) return S_OK;
          CComVariant p, s;
          vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &p, set, u"Profile");
          vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &s, set, u"XMLStock");
          profile_ = p.vt == VT_DISPATCH ? p.pdispVal : nullptr;
          stock_ = s.vt == VT_DISPATCH ? s.pdispVal : nullptr;
          return S_OK;
        }
        case kAddMarkup: {
          if (value && value->vt == VT_DISPATCH && value->pdispVal) {
            node_ = value->pdispVal;
          } else {
            CComBSTR name;
            self->GetBehaviorName(&name);
            node_ = ParseXmlNode(u"<" + std::u16string(vlt::view(name)) + u" />");
          }
          return self->OnAddMarkup(node_);
        }
        case kAddInit:
          return self->OnAddInit(value && value->vt == VT_DISPATCH ? value->pdispVal : nullptr);
        case kAddReady:
          return self->OnAddReady();
        case kDispose: {
          HRESULT hr = self->OnDispose();
          ReleaseReferences();
          return hr;
        }
        default:
          return S_OK;
      }
    });
  }
  HRESULT Detach() override { return S_OK; }

  // IBehaviorNotify: the defaults do nothing. A behaviour names itself with a static
  // `kBehaviorName` (the tag its profile node carries).
  HRESULT GetBehaviorName(BSTR* name) override {
    if (!name) return E_POINTER;
    if constexpr (requires { Derived::kBehaviorName; }) {
      *name = SysAllocString(Derived::kBehaviorName);
      return *name ? S_OK : E_OUTOFMEMORY;
    }
    *name = nullptr;
    return S_OK;
  }
  HRESULT OnInit() override { return S_OK; }
  HRESULT OnDispose() override { return S_OK; }
  HRESULT OnAddMarkup(IDispatch*) override { return S_OK; }
  HRESULT OnAddInit(IDispatch*) override { return S_OK; }
  HRESULT OnAddReady() override { return S_OK; }

  // OnInit's usual work: each script event registered with the site, its cookie kept.
  HRESULT RegisterEvents(std::initializer_list<std::pair<LONG*, const char16_t*>> events) {
    return atl::guard([&] {
      CComPtr<IElementBehaviorSiteOM> om = Package(package()).OMSite();
      for (const auto& [cookie, name] : events) *cookie = RegisterEvent(om, name);
    });
  }
  // The same for a table of event names and the cookies kept beside it.
  template <std::size_t N>
  HRESULT RegisterEvents(LONG (&cookies)[N], const char16_t* const (&names)[N]) {
    return atl::guard([&] {
      CComPtr<IElementBehaviorSiteOM> om = Package(package()).OMSite();
      for (std::size_t i = 0; i < N; ++i) cookies[i] = RegisterEvent(om, names[i]);
    });
  }

  // The behaviour's own members first, then the profile operations.
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    if (SUCCEEDED(atl::DispGetIDsOfNames(Itf::typeinfo(), names, count, ids))) return S_OK;
    return atl::DispGetIDsOfNames(IBehaviorProfile::typeinfo(), names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override {
    if (id >= 20001 && id <= 20009)
      return atl::DispInvoke(IBehaviorProfile::typeinfo(), static_cast<IBehaviorProfile*>(this), id, flags, params,
                             result, excep, argErr);
    // A member that waits (a call to another process) lets the page unload under it, which
    // disposes the behaviour: the package it is using stays alive until the member returns.
    CComPtr<IDispatch> keepPackage = package_;
    CComPtr<Derived> keepSelf = static_cast<Derived*>(this);
    return DispatchBase::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
  }

  // IBehaviorProfile
  HRESULT getProfileAttribute(BSTR name, VARIANT vDefault, VARIANT* result) override {
    if (!result) return E_POINTER;
    VariantInit(result);
    msxml::Node n = msxml::FromCom(node_);
    if (!n) return S_OK;
    auto text = n.attribute(vlt::bstr_view(name));
    if (!text || text->empty()) return VariantCopy(result, &vDefault);
    CComVariant v(*text);
    return vltbase::CoerceVariantLikeDefault(v, vDefault, result);
  }
  HRESULT setProfileAttribute(BSTR name, VARIANT value) override {
    msxml::Node n = msxml::FromCom(node_);
    if (!n) return S_OK;
    n.set_attribute(vlt::bstr_view(name), vltbase::VariantToString(value));
    return S_OK;
  }
  HRESULT removeProfileAttribute(BSTR name) override {
    msxml::Node n = msxml::FromCom(node_);
    if (n) n.remove_attribute(vlt::bstr_view(name));
    return S_OK;
  }
  HRESULT getProfileNode(IDispatch** result) override { return Out(node_, result); }
  HRESULT getProfileNodeStock(IDispatch** result) override { return Out(GetProfileNodeStock(), result); }
  HRESULT resetProfile() override {
    return atl::guard([&]() -> HRESULT {
      msxml::Node n = msxml::FromCom(node_);
      msxml::Node stock = msxml::FromCom(GetProfileNodeStock());
      if (!CanProfiling() || !n || !stock) return E_FAIL;
      msxml::Node parent = n.parent();
      if (!parent) return E_FAIL;
      msxml::Node copy = stock.clone(true);
      if (auto id = n.attribute(u"id")) copy.set_attribute(u"id", *id);
      // replace_child answers the old node; the copy is the new profile node.
      parent.replace_child(copy, n);
      CComPtr<IXMLDOMNode> c = msxml::ToCom(copy);
      node_.Release();
      if (c) c->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&node_));
      return S_OK;
    });
  }
  HRESULT canProfiling(VARIANT_BOOL* result) override {
    return atl::SetOut(result, CanProfiling() ? VARIANT_TRUE : VARIANT_FALSE);
  }
  HRESULT get_profile(IDispatch** result) override { return Out(profile_, result); }

  // For the behaviour's own code.
  IDispatch* package() const { return package_; }
  IDispatch* GetProfileNode() const { return node_; }
  IDispatch* GetProfile() const { return profile_; }
  virtual IDispatch* GetProfileNodeStock() { return stock_; }
  virtual bool CanProfiling() {
    if (!profile_ || !GetProfileNodeStock()) return false;
    CComVariant enabled;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &enabled, profile_, u"enabled");
    return vltbase::VariantToBool(enabled, false);
  }
  void ReleaseReferences() {
    package_.Release();
    node_.Release();
    stock_.Release();
    profile_.Release();
  }

 protected:
  static HRESULT Out(IDispatch* d, IDispatch** result) {
    if (!result) return E_POINTER;
    *result = d;
    if (d) d->AddRef();
    return S_OK;
  }
  CComPtr<IDispatch> package_, node_, stock_, profile_;
};

}  // namespace vlt::behaviors
