// The behaviour attachment path of a control: factories, cookies and the notification sequence
// that hands a new behaviour its profile, markup, init and ready signals.
#include "entityset.h"
#include "msxml/com.h"
#include "page_runtime.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::page {
namespace {

LONG CookieNumber(std::u16string_view name) {
  auto u = name.find(u'_');
  if (u == std::u16string_view::npos) return 0;
  LONG n = 0;
  for (char16_t c : name.substr(u + 1)) {
    if (c < u'0' || c > u'9') break;
    n = n * 10 + (c - u'0');
  }
  return n;
}

std::u16string CookieName(char16_t kind, LONG cookie) {
  return std::u16string(1, kind) + u"_" + vlt::from_utf8(std::to_string(cookie));
}

bool IsScriptUrl(std::u16string_view url) { return !url.empty() && url[0] == u'@'; }

// A field of the entity set's current record; missing when absent.
CComVariant Field(IEntityset* set, std::u16string_view name) {
  CComVariant v;
  if (set) set->get_Item(CComVariant(name), vltbase::MissingVariant(), &v);
  return v;
}

IDispatch* ChildElement(IDispatch* node, std::u16string_view name, CComPtr<IDispatch>& out) {
  out.Release();
  CComPtr<IXMLDOMNode> n;
  if (!node || FAILED(node->QueryInterface(IXMLDOMNode::iid, reinterpret_cast<void**>(&n)))) return nullptr;
  CComPtr<IXMLDOMNode> child;
  CComBSTR q(name);
  if (FAILED(n->selectSingleNode(q, &child)) || !child) return nullptr;
  CComPtr<IXMLDOMElement> e;
  if (FAILED(child->QueryInterface(IXMLDOMElement::iid, reinterpret_cast<void**>(&e)))) return nullptr;
  e->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&out));
  return out;
}

}  // namespace

IDispatch* ControlBehaviorTable::Find(std::u16string_view behaviorName) const {
  auto it = behaviors_.find(std::u16string(behaviorName));
  return it == behaviors_.end() ? nullptr : it->second.dispatch.p;
}

std::u16string ControlBehaviorTable::UrlOf(std::u16string_view cookieName) const {
  if (!baseCookie_.empty() && cookieName == baseCookie_) return u"##VeltraneBase";
  auto it = cookies_.find(std::u16string(cookieName));
  return it == cookies_.end() ? std::u16string() : it->second;
}

HRESULT ControlBehaviorTable::AddBehavior(std::u16string_view url, const VARIANT& params, const VARIANT& extras,
                                          IUnknown* factory, std::u16string& cookieName) {
  cookieName.clear();
  CComPtr<IDispatch> markup;
  HRESULT hr = ToXmlElement(params, markup);
  if (FAILED(hr)) return hr;
  CComPtr<IDispatch> list;
  if (markup && control_->page() && ChildElement(markup, u"behaviors", list)) {
    hr = control_->page()->RunBehaviorsList(list, control_);
    if (FAILED(hr)) return hr;
  }
  hr = Attach(url, factory, cookieName);
  if (FAILED(hr) || cookieName.empty()) return hr;
  hr = NotifyAttach(cookieName, url, markup, extras);
  if (FAILED(hr)) {
    // The behaviour stays attached and recorded; the caller gets no cookie name.
    cookieName.clear();
    return hr;
  }
  return S_OK;
}

HRESULT ControlBehaviorTable::Attach(std::u16string_view url, IUnknown* factory, std::u16string& cookieName) {
  cookieName.clear();
  LONG cookie = 0;
  if (IsScriptUrl(url)) {
    if (!baseProxy_) return atl::SetErrorInfoText(E_FAIL, u"the control has no base behaviour for " + std::u16string(url));
    CComBSTR u(url);
    HRESULT hr = baseProxy_->AddBehavior(u, nullptr, &cookie);
    if (FAILED(hr)) return hr;
    if (!cookie) return S_OK;
    cookieName = CookieName(u'@', cookie);
    cookies_[cookieName] = std::u16string(url);
    return S_OK;
  }
  // A copy, not a reference: the behaviour's start may unload the page and take the control's
  // element away while it runs.
  std::shared_ptr<Element> e = control_->element();
  if (!e) return S_OK;
  // Class registration is synchronous here, so a failed attach is final: no retry loop.
  vlt::html::add_behavior(*e, url, factory, &cookie);
  if (!cookie) return S_OK;
  std::u16string name = BehaviorNameOfUrl(url);
  Attached a;
  for (auto& slot : e->behaviors())
    if (slot && slot->cookie == cookie) {
      a.behavior = slot->behavior;
      if (IDispatch* d = slot->dispatch()) a.dispatch = d;
      else if (a.behavior) a.behavior->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&a.dispatch));
    }
  if (a.behavior) behaviors_[name] = a;
  cookieName = CookieName(u'#', cookie);
  if (url == u"##VeltraneBase") {
    baseCookie_ = cookieName;
    baseBehavior_ = static_cast<IUnknown*>(a.behavior.p);
    baseProxy_.Release();
    if (a.behavior) a.behavior->QueryInterface(IBaseBehaviorProxy::iid, reinterpret_cast<void**>(&baseProxy_));
  } else {
    cookies_[cookieName] = std::u16string(url);
  }
  return S_OK;
}

HRESULT ControlBehaviorTable::Send(std::u16string_view cookieName, std::u16string_view url, LONG code, VARIANT* value) {
  if (IsScriptUrl(url)) {
    if (!baseProxy_) return S_OK;
    return baseProxy_->notify(CookieNumber(cookieName), code, value);
  }
  auto it = behaviors_.find(BehaviorNameOfUrl(url));
  if (it == behaviors_.end() || !it->second.behavior) return S_OK;
  CComPtr<IElementBehavior> b = it->second.behavior;
  return b->Notify(code, value);
}

HRESULT ControlBehaviorTable::NotifyAttach(std::u16string_view cookieName, std::u16string_view url, IDispatch* markupIn,
                                           const VARIANT& extras) {
  std::u16string urlCopy(url), cookieCopy(cookieName);
  if (!IsScriptUrl(url)) {
    auto it = behaviors_.find(BehaviorNameOfUrl(url));
    if (it == behaviors_.end() || !it->second.behavior) return S_OK;
  } else if (!baseProxy_) {
    return S_OK;
  }
  CComPtr<IEntityset> set;
  if (extras.vt == VT_DISPATCH && extras.pdispVal) {
    HRESULT hr = extras.pdispVal->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&set));
    if (FAILED(hr)) return hr;
  }
  // Profile argument and final markup.
  CComPtr<IDispatch> markup = markupIn, profile, stock;
  if (set) {
    CComVariant p = Field(set, u"Profile");
    if (p.vt == VT_DISPATCH && p.pdispVal) profile = p.pdispVal;
    CComVariant s = Field(set, u"XMLStock");
    if (s.vt != VT_ERROR) ToXmlElement(s, stock);
  }
  CComVariant profileArg;
  if (markup) {
    if (profile && !stock) {
      stock = markup;
      HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, profile, u"prepare",
                                                 {CComVariant(stock.p)});
      if (FAILED(hr)) return hr;
      CComVariant loaded;
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &loaded, profile, u"load");
      if (FAILED(hr)) return hr;
      CComPtr<IDispatch> m;
      hr = ToXmlElement(loaded, m);
      if (FAILED(hr)) return hr;
      if (!m) return E_FAIL;
      markup = m;
    }
    CComPtr<::vlt::core::CEntityset> arg = atl::make<::vlt::core::CEntityset>();
    if (!arg) return E_OUTOFMEMORY;
    arg->AddNew();
    arg->put_Item(CComVariant(u"Profile"), vltbase::MissingVariant(), CComVariant(profile.p));
    arg->put_Item(CComVariant(u"XMLStock"), vltbase::MissingVariant(), CComVariant(stock.p));
    profileArg = static_cast<IDispatch*>(static_cast<IEntityset*>(arg.p));
  }
  if (!markup) {
    HRESULT hr = NewXmlElement(u"EmptyBehavior", markup);
    if (FAILED(hr)) return hr;
  }
  Send(cookieCopy, urlCopy, adAddProfile, &profileArg);
  CComVariant m(markup.p);
  HRESULT hr = Send(cookieCopy, urlCopy, adAddMarkup, &m);
  if (FAILED(hr)) return hr;
  CComVariant m2(markup.p);
  hr = Send(cookieCopy, urlCopy, adAddInit, &m2);
  if (FAILED(hr)) return hr;
  // Event handlers from the markup and from the extras.
  bool xmlEvents = true;
  CComPtr<IEntityset> events;
  if (set) {
    CComVariant ev = Field(set, u"Events");
    if (ev.vt == VT_DISPATCH && ev.pdispVal) ev.pdispVal->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&events));
    CComVariant en = Field(set, u"EnableXMLEvents");
    xmlEvents = vltbase::VariantToBool(en, true);
  }
  CComPtr<IDispatch> evNode;
  if (xmlEvents && control_->page() && ChildElement(markup, u"events", evNode)) {
    hr = control_->page()->RunEventsList(evNode, control_);
    if (FAILED(hr)) return hr;
  }
  if (events) {
    CComPtr<IDispatch> names;
    hr = events->get_FieldList(&names);
    if (FAILED(hr)) return hr;
    CComVariant en;
    if (names) {
      DISPPARAMS none{};
      names->Invoke(DISPID_NEWENUM, IID_NULL, 0x400, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, &en, nullptr, nullptr);
    }
    CComPtr<IEnumVARIANT> it;
    if (en.vt == VT_UNKNOWN || en.vt == VT_DISPATCH)
      if (en.punkVal) en.punkVal->QueryInterface(IEnumVARIANT::iid, reinterpret_cast<void**>(&it));
    while (it) {
      CComVariant name;
      ULONG got = 0;
      if (it->Next(1, &name, &got) != S_OK || got != 1) break;
      if (name.vt != VT_BSTR) continue;
      CComVariant fn = Field(events, vlt::bstr_view(name.bstrVal));
      if (fn.vt == VT_DISPATCH && fn.pdispVal) {
        VARIANT_BOOL ok;
        control_->AttachEvent(name.bstrVal, fn.pdispVal, &ok);
      }
    }
  }
  CComVariant empty;
  return Send(cookieCopy, urlCopy, adAddReady, &empty);
}

bool ControlBehaviorTable::Detach(std::u16string_view cookieName) {
  bool removed = false;
  LONG n = CookieNumber(cookieName);
  if (!cookieName.empty() && cookieName[0] == u'@') {
    VARIANT_BOOL r = VARIANT_FALSE;
    if (baseProxy_) baseProxy_->RemoveBehavior(n, &r);
    removed = r != VARIANT_FALSE;
  } else if (const auto& e = control_->element()) {
    removed = vlt::html::remove_behavior(*e, n);
  }
  std::u16string url = UrlOf(cookieName);
  if (!url.empty() && !IsScriptUrl(url)) behaviors_.erase(BehaviorNameOfUrl(url));
  if (!baseCookie_.empty() && cookieName == baseCookie_) {
    baseCookie_.clear();
    baseProxy_.Release();
    baseBehavior_.Release();
  } else {
    cookies_.erase(std::u16string(cookieName));
  }
  return removed;
}

HRESULT ControlBehaviorTable::Remove(std::u16string_view cookieName, bool notify, bool* removed) {
  if (removed) *removed = false;
  if (cookieName.empty()) return S_OK;
  std::u16string name(cookieName);
  if (notify) {
    std::u16string url = UrlOf(name);
    if (!url.empty()) {
      CComVariant empty;
      Send(name, url, adDispose, &empty);
    }
  }
  bool r = Detach(name);
  if (removed) *removed = r;
  return S_OK;
}

void ControlBehaviorTable::DisposeAll() {
  std::vector<std::pair<std::u16string, std::u16string>> all(cookies_.begin(), cookies_.end());
  for (auto& [name, url] : all) {
    CComVariant empty;
    Send(name, url, adDispose, &empty);
  }
  if (!baseCookie_.empty()) {
    CComVariant empty;
    Send(baseCookie_, u"##VeltraneBase", adDispose, &empty);
  }
}

void ControlBehaviorTable::RemoveAll() {
  while (!cookies_.empty()) Detach(std::u16string(cookies_.begin()->first));
  if (!baseCookie_.empty()) Detach(std::u16string(baseCookie_));
  cookies_.clear();
}

}  // namespace vlt::page
