// Controls: the tree over a page's behaviour-bearing elements, and the page's table of them.
#include <algorithm>

#include "com/strings.h"
#include "control_access.h"
#include "mshtml/behavior.h"
#include "page_runtime.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"

namespace vlt::page {
namespace {

const std::u16string kThis = u"__this";
const std::u16string kElement = u"__element";

std::u16string Fold(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

HRESULT Out(IUnknown* obj, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!obj) return S_OK;
  return obj->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
}

bool RemoveElementFlag(const VARIANT& v) {
  // Only an explicit false keeps the element in the document.
  return !(v.vt == VT_BOOL && v.boolVal == VARIANT_FALSE);
}

}  // namespace

CVeskControl* ControlOf(IUnknown* unk) {
  if (!unk) return nullptr;
  CVeskControl* c = nullptr;
  if (FAILED(unk->QueryInterface(CVeskControl::native_iid, reinterpret_cast<void**>(&c))) || !c) return nullptr;
  c->Release();
  return c;
}

std::shared_ptr<Element> ElementOf(IUnknown* unk) {
  if (!unk) return nullptr;
  if (CVeskControl* c = ControlOf(unk)) return c->element();
  CComPtr<IHTMLNative> native;
  if (FAILED(unk->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&native))) || !native) return nullptr;
  vlt::html::Node* n = native->node();
  Element* e = n ? n->as_element() : nullptr;
  if (!e) return nullptr;
  return std::static_pointer_cast<Element>(e->shared_from_this());
}

HRESULT GetHtmlElementOf(const VARIANT& value, IHTMLElement** element, IDispatch** dispatch) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (dispatch) *dispatch = nullptr;
  IUnknown* unk = (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) ? value.punkVal : nullptr;
  if (!unk) return E_INVALIDARG;
  if (SUCCEEDED(unk->QueryInterface(IHTMLElement::iid, reinterpret_cast<void**>(element))) && *element) {
    if (dispatch) return unk->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(dispatch));
    return S_OK;
  }
  CComPtr<IVeskControl> control;
  HRESULT hr = unk->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  CComPtr<IDispatch> e;
  hr = control->get_Element(&e);
  if (FAILED(hr)) return hr;
  // A disposed control has no element left to work on.
  if (!e) return E_INVALIDARG;
  hr = e->QueryInterface(IHTMLElement::iid, reinterpret_cast<void**>(element));
  if (FAILED(hr)) return hr;
  if (dispatch) return e->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(dispatch));
  return S_OK;
}

CVeskControl::CVeskControl() : behaviors_(this) {}

HRESULT CVeskControl::QueryInterfaceExtra(REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (riid != native_iid) return E_NOINTERFACE;
  *ppv = this;
  AddRef();
  return S_OK;
}

void CVeskControl::FinalRelease() { DisposeCore(false); }

HRESULT CVeskControl::InterfaceSupportsErrorInfo(REFIID riid) { return riid == IVeskControl::iid ? S_OK : S_FALSE; }

HRESULT CVeskControl::Init(bool root, CPage* page, IDispatch* element) {
  root_ = root;
  page_ = page;
  if (page) pageRef_ = static_cast<IPage*>(page);
  HRESULT hr = putref_Element(element);
  if (FAILED(hr)) return hr;
  CComBSTR cookie;
  CComBSTR url(u"##VeltraneBase");
  AddBehavior(url, vltbase::MissingVariant(), vltbase::MissingVariant(), &cookie);
  return S_OK;
}

// ---- dispatch: own members first, then the element's ------------------------------------------

HRESULT CVeskControl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids || count == 0) return E_POINTER;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return atl::guard([&] {
    return GetDispIdOfName(names[0] ? vlt::view(names[0]) : std::u16string_view{}, fdexNameCaseInsensitive, &ids[0]);
  });
}

HRESULT CVeskControl::Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excep, UINT* argErr) {
  return atl::guard([&] { return InvokeMember(id, lcid, flags, params, result, excep, nullptr, argErr); });
}

bool CVeskControl::LookupObject(std::u16string_view objectName, CComPtr<IDispatch>& object) {
  object.Release();
  if (objectName == kThis) return true;
  if (objectName != kElement) return false;
  if (element_) object = static_cast<IDispatch*>(vlt::html::element_com(*element_).p);
  return true;
}

HRESULT CVeskControl::ResolveName(std::u16string_view key, DWORD, Resolved& out) {
  CComBSTR n(key);
  LPOLESTR names[] = {n.m_str};
  DISPID id = DISPID_UNKNOWN;
  if (SUCCEEDED(atl::DispGetIDsOfNames(IVeskControl::typeinfo(), names, 1, &id))) {
    out = {id, nullptr, kThis};
    return S_OK;
  }
  if (!element_) return DISP_E_UNKNOWNNAME;
  CComPtr<IHTMLElement> e = vlt::html::element_com(*element_);
  if (!e || FAILED(e->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id))) return DISP_E_UNKNOWNNAME;
  out = {id, static_cast<IDispatch*>(e.p), kElement};
  return S_OK;
}

// The element's members come and go with its behaviours: a cached name holds while the element
// still gives it the same id.
bool CVeskControl::AcceptCached(const Entry& entry, DWORD) {
  if (entry.target.objectName != kElement || !entry.target.object) return true;
  CComBSTR n(entry.key);
  LPOLESTR names[] = {n.m_str};
  DISPID id = DISPID_UNKNOWN;
  return SUCCEEDED(entry.target.object->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id)) && id == entry.target.member;
}

HRESULT CVeskControl::ResolveDefaultMember(Resolved& out) {
  CComPtr<IDispatch> e;
  LookupObject(kElement, e);
  out = {DISPID_VALUE, e, kElement};
  return S_OK;
}

HRESULT CVeskControl::BeforeInvoke(const Resolved& target, IDispatchEx*, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, IServiceProvider*, UINT* argErr, bool& handled) {
  handled = true;
  if (target.objectName == kThis)
    return atl::IDispatchImpl<IVeskControl>::Invoke(target.member, IID_NULL, lcid, flags, params, result, excep, argErr);
  if (!target.object) return DISP_E_UNKNOWNNAME;
  return target.object->Invoke(target.member, IID_NULL, lcid, flags, params, result, excep, argErr);
}

// ---- binding and the tree -----------------------------------------------------------------------

HRESULT CVeskControl::get_Element(IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (!element_) return S_OK;
  return Out(vlt::html::element_com(*element_), result);
}

HRESULT CVeskControl::putref_Element(IDispatch* value) {
  return atl::guard([&]() -> HRESULT {
    if (element_) return atl::SetErrorInfoText(E_FAIL, u"the control is already bound to an element");
    CComPtr<IHTMLElement> he;
    if (!value) return E_INVALIDARG;
    HRESULT hr = value->QueryInterface(IHTMLElement::iid, reinterpret_cast<void**>(&he));
    if (FAILED(hr)) return hr;
    std::shared_ptr<Element> e = ElementOf(value);
    if (!e) return E_INVALIDARG;
    e->set_attribute(u"control", vlt::html::Value(static_cast<IUnknown*>(static_cast<IDispatch*>(this))), 0);
    element_ = std::move(e);
    return S_OK;
  });
}

HRESULT CVeskControl::get_Parent(IDispatch** result) { return Out(parent_, result); }

HRESULT CVeskControl::putref_Parent(IDispatch* value) {
  if (!value) {
    parent_.Release();
    return S_OK;
  }
  if (parent_) return E_FAIL;
  CComPtr<IVeskControl> p;
  HRESULT hr = value->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&p));
  if (FAILED(hr)) return hr;
  parent_ = p;
  return S_OK;
}

HRESULT CVeskControl::AppendChild(IDispatch* pControl) { return InsertBefore(pControl, vltbase::MissingVariant()); }

HRESULT CVeskControl::get_Id(BSTR* result) {
  if (!result) return E_POINTER;
  *result = SysAllocStringLen(id_.data(), static_cast<UINT>(id_.size()));
  return S_OK;
}

std::size_t CVeskControl::IndexOf(IVeskControl* child) const {
  for (std::size_t i = 0; i < children_.size(); ++i)
    if (children_[i].p == child) return i;
  return children_.size();
}

HRESULT CVeskControl::InsertBefore(IDispatch* pControl, VARIANT vRefChild) {
  return atl::guard([&]() -> HRESULT {
    CComPtr<IVeskControl> ref;
    if (vRefChild.vt == VT_DISPATCH && vRefChild.pdispVal)
      vRefChild.pdispVal->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&ref));
    CComPtr<IVeskControl> child;
    if (!pControl || FAILED(pControl->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&child))) || !child)
      return E_INVALIDARG;
    // A control cannot become its own ancestor.
    for (IVeskControl* a = this; a;) {
      if (a == child.p) return E_INVALIDARG;
      CVeskControl* ac = ControlOf(a);
      a = ac ? ac->parent_.p : nullptr;
    }
    CComPtr<IDispatch> old;
    HRESULT hr = child->get_Parent(&old);
    if (FAILED(hr)) return hr;
    if (old) {
      CComPtr<IVeskControl> op;
      hr = old->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&op));
      if (FAILED(hr)) return hr;
      CComPtr<IDispatch> ignored;
      hr = op->RemoveChild2(child, &ignored);
      if (FAILED(hr)) return hr;
    }
    hr = child->putref_Parent(static_cast<IDispatch*>(this));
    if (FAILED(hr)) return hr;
    std::size_t at = ref ? IndexOf(ref) : children_.size();
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(at), child);
    // Move the element only when it is not placed yet.
    CVeskControl* cc = ControlOf(child);
    std::shared_ptr<Element> ce = cc ? cc->element_ : nullptr;
    if (!ce || ce->parent_element() || !element_) return S_OK;
    CVeskControl* rc = ref ? ControlOf(ref) : nullptr;
    std::shared_ptr<Element> re = rc ? rc->element_ : nullptr;
    hr = re && re->parent() == element_.get() ? element_->insert_before(ce, re.get()) : element_->append_child(ce);
    if (SUCCEEDED(hr)) vlt::html::attach_fragment_behaviors(*element_, {ce});
    return hr;
  });
}

HRESULT CVeskControl::RemoveChild2(IDispatch* pDisp, IDispatch** result) {
  if (result) *result = nullptr;
  if (!pDisp) return S_OK;
  CComPtr<IVeskControl> child;
  HRESULT hr = pDisp->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&child));
  if (FAILED(hr)) return hr;
  std::size_t i = IndexOf(child);
  if (i < children_.size()) children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
  child->putref_Parent(nullptr);
  if (result) return Out(pDisp, result);
  return S_OK;
}

HRESULT CVeskControl::RemoveChild(IDispatch* pDisp, VARIANT vRemoveElement) {
  if (!pDisp) return S_OK;
  CComPtr<IDispatch> keep = pDisp;
  HRESULT hr = RemoveChild2(pDisp, nullptr);
  if (FAILED(hr)) return hr;
  CComPtr<IVeskControl> child;
  hr = pDisp->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&child));
  if (FAILED(hr)) return hr;
  return child->Dispose(CComVariant(RemoveElementFlag(vRemoveElement)));
}

HRESULT CVeskControl::RemoveNode(VARIANT vRemoveElement) {
  if (!element_) return S_OK;
  if (!parent_) return E_FAIL;
  CComPtr<IVeskControl> p = parent_;
  return p->RemoveChild(static_cast<IDispatch*>(this), vRemoveElement);
}

HRESULT CVeskControl::get_firstChild(IDispatch** result) { return Out(children_.empty() ? nullptr : children_.front().p, result); }
HRESULT CVeskControl::get_lastChild(IDispatch** result) { return Out(children_.empty() ? nullptr : children_.back().p, result); }

HRESULT CVeskControl::Sibling(IDispatch* pChild, int step, IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  CComPtr<IVeskControl> child;
  if (!pChild || FAILED(pChild->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&child)))) return S_OK;
  std::size_t i = IndexOf(child);
  if (i >= children_.size()) return S_OK;
  if (step < 0 && i == 0) return S_OK;
  std::size_t j = step < 0 ? i - 1 : i + 1;
  if (j >= children_.size()) return S_OK;
  return Out(children_[j], result);
}

HRESULT CVeskControl::get_previousChild(IDispatch* c, IDispatch** r) { return Sibling(c, -1, r); }
HRESULT CVeskControl::get_nextChild(IDispatch* c, IDispatch** r) { return Sibling(c, 1, r); }
HRESULT CVeskControl::get_previousSibling(IDispatch** r) {
  if (r) *r = nullptr;
  CVeskControl* p = ControlOf(parent_);
  return p ? p->Sibling(static_cast<IDispatch*>(this), -1, r) : S_OK;
}
HRESULT CVeskControl::get_nextSibling(IDispatch** r) {
  if (r) *r = nullptr;
  CVeskControl* p = ControlOf(parent_);
  return p ? p->Sibling(static_cast<IDispatch*>(this), 1, r) : S_OK;
}

HRESULT CVeskControl::get_page(IDispatch** result) { return Out(pageRef_, result); }

// ---- events -----------------------------------------------------------------------------------

HRESULT CVeskControl::AttachEvent(BSTR sEvent, IDispatch* fpNotify, VARIANT_BOOL* result) {
  if (result) *result = VARIANT_FALSE;
  if (!fpNotify || !element_) return S_OK;
  return atl::guard([&]() -> HRESULT {
    CComPtr<IHTMLElement> e = vlt::html::element_com(*element_);
    CComVariant ok;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &ok, e, u"attachEvent",
                                               {CComVariant(vlt::bstr_view(sEvent)), CComVariant(fpNotify)});
    if (FAILED(hr)) return hr;
    if (!vltbase::VariantToBool(ok, false)) return S_OK;
    events_.push_back({std::u16string(vlt::bstr_view(sEvent)), fpNotify});
    if (result) *result = VARIANT_TRUE;
    return S_OK;
  });
}

HRESULT CVeskControl::DetachEvent(BSTR sEvent, IDispatch* fpNotify) {
  return atl::guard([&]() -> HRESULT {
    if (element_) {
      CComPtr<IHTMLElement> e = vlt::html::element_com(*element_);
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, e, u"detachEvent",
                                    {CComVariant(vlt::bstr_view(sEvent)), CComVariant(fpNotify)});
    }
    auto it = std::find_if(events_.begin(), events_.end(),
                           [&](auto& ev) { return ev.handler.p == fpNotify && ev.name == vlt::bstr_view(sEvent); });
    if (it != events_.end()) events_.erase(it);
    return S_OK;
  });
}

void CVeskControl::DetachAllEvents() {
  auto events = std::move(events_);
  events_.clear();
  if (!element_) return;
  CComPtr<IHTMLElement> e = vlt::html::element_com(*element_);
  for (auto& ev : events)
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, e, u"detachEvent",
                                  {CComVariant(ev.name), CComVariant(ev.handler.p)});
}

// ---- behaviours ---------------------------------------------------------------------------------

HRESULT CVeskControl::AddBehavior(BSTR sUrl, VARIANT vParams, VARIANT vExtras, BSTR* result) {
  if (result) *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    if (!page_) return atl::SetErrorInfoText(E_FAIL, u"the control is disposed");
    std::u16string url(vlt::bstr_view(sUrl));
    // Script behaviours live inside the base behaviour, which every control carries, so the
    // duplicate check by behaviour name applies to element behaviours only.
    if (url.empty() || url[0] != u'@')
      if (behaviors_.Has(BehaviorNameOfUrl(url))) return S_OK;
    CComPtr<IUnknown> factory;
    if (url == u"##VeltraneBase") {
      HRESULT hr = CreateBaseBehavior(&factory);
      if (FAILED(hr)) return hr;
    } else {
      factory = page_->ResolveFactory(url);
    }
    std::u16string cookie;
    HRESULT hr = behaviors_.AddBehavior(url, vParams, vExtras, factory, cookie);
    if (FAILED(hr) || cookie.empty())
      return atl::SetErrorInfoText(E_FAIL, u"the behaviour " + url + u" could not be attached");
    if (result) *result = SysAllocStringLen(cookie.data(), static_cast<UINT>(cookie.size()));
    return S_OK;
  });
}

HRESULT CVeskControl::RemoveBehavior(BSTR bstrCookieId, VARIANT_BOOL* result) {
  if (result) *result = VARIANT_FALSE;
  return atl::guard([&]() -> HRESULT {
    bool removed = false;
    HRESULT hr = behaviors_.Remove(vlt::bstr_view(bstrCookieId), true, &removed);
    if (result && !std::u16string_view(vlt::bstr_view(bstrCookieId)).empty()) *result = removed ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  });
}

HRESULT CVeskControl::GetBehavior(BSTR sBehaviorName, IDispatch** result) {
  return Out(behaviors_.Find(BehaviorNameOfUrl(vlt::bstr_view(sBehaviorName))), result);
}

HRESULT CVeskControl::IsPopup(VARIANT_BOOL* result) {
  return atl::SetOut(result, behaviors_.Has(u"Popup") ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT CVeskControl::IsDisposed(VARIANT_BOOL* result) {
  return atl::SetOut(result, element_ ? VARIANT_FALSE : VARIANT_TRUE);
}

// ---- teardown -----------------------------------------------------------------------------------

HRESULT CVeskControl::Dispose(VARIANT vRemoveElement) {
  DisposeCore(vltbase::VariantToBool(vRemoveElement, false));
  return S_OK;
}

HRESULT CVeskControl::Clear() {
  ClearContent(true);
  return S_OK;
}

void CVeskControl::DisposeChildren() {
  while (!children_.empty()) {
    CComPtr<IVeskControl> c = children_.front();
    children_.erase(children_.begin());
    c->putref_Parent(nullptr);
    c->Dispose(vltbase::MissingVariant());
  }
}

void CVeskControl::ClearContent(bool removeChildNodes) {
  CComPtr<IVeskControl> self = this;  // teardown may release the last outside reference
  if (root_) DisposeChildren();
  behaviors_.DisposeAll();
  DetachAllEvents();
  behaviors_.RemoveAll();
  if (!root_) DisposeChildren();
  if (removeChildNodes && element_)
    while (vlt::html::Node* n = element_->first_child()) n->remove_node(true);
}

void CVeskControl::DisposeCore(bool removeElement) {
  if (!element_ && !page_ && !parent_) return;
  InternalAddRef();
  ClearContent(false);
  if (element_) {
    std::shared_ptr<Element> e = std::move(element_);
    element_.reset();
    const vlt::html::Value* v = e->attribute(u"control");
    if (v && v->object() == static_cast<IUnknown*>(static_cast<IDispatch*>(this))) e->remove_attribute(u"control");
    if (removeElement) e->remove_node(true);
  }
  parent_.Release();
  RemoveAllEntries();  // cached ids hold the element's face
  if (page_) {
    if (ControlManager* m = page_->controls_if_any()) m->RemoveId(id_, this);
    page_ = nullptr;
    pageRef_.Release();
  }
  InternalRelease();
}

// ---- the page's control table -------------------------------------------------------------------

HRESULT ControlManager::Init(CPage* page, std::shared_ptr<vlt::html::Document> doc) {
  if (!doc) return E_FAIL;
  page_ = page;
  doc_ = std::move(doc);
  Element* body = doc_->body();
  if (!body) return E_FAIL;
  CComPtr<IDispatch> root;
  HRESULT hr = CreateControlCore(true, std::static_pointer_cast<Element>(body->shared_from_this()), &root);
  if (FAILED(hr)) return hr;
  return root->QueryInterface(IVeskControl::iid, reinterpret_cast<void**>(&root_));
}

std::u16string ControlManager::NextUniqueId(const VARIANT& prefix) {
  ++counter_;
  std::u16string p = prefix.vt == VT_BSTR ? std::u16string(vlt::bstr_view(prefix.bstrVal)) : std::u16string(u"ctl_");
  return p + vlt::from_utf8(std::to_string(counter_));
}

HRESULT ControlManager::CreateControlCore(bool root, const std::shared_ptr<Element>& e, IDispatch** out) {
  *out = nullptr;
  if (!e) return S_OK;
  CComPtr<CVeskControl> c = atl::make<CVeskControl>();
  if (!c) return E_OUTOFMEMORY;
  std::u16string id = e->id();
  if (id.empty()) {
    id = NextUniqueId(vltbase::MissingVariant());
    e->set_attribute(u"id", vlt::html::Value(id));
  }
  c->SetId(id);
  HRESULT hr = c->Init(root, page_, vlt::html::element_com(*e));
  if (FAILED(hr)) return hr;
  controls_[Fold(id)] = static_cast<IVeskControl*>(c.p);
  *out = static_cast<IDispatch*>(c.Detach());
  return S_OK;
}

HRESULT ControlManager::CreateControlFor(const VARIANT& v, IDispatch** out) {
  *out = nullptr;
  std::shared_ptr<Element> e;
  std::u16string id;
  if (v.vt == VT_DISPATCH && v.pdispVal && (e = ElementOf(v.pdispVal))) {
    id = e->id();
    if (id.empty()) {
      id = NextUniqueId(vltbase::MissingVariant());
      e->set_attribute(u"id", vlt::html::Value(id));
    }
  } else {
    id = vltbase::VariantToString(v);
  }
  if (IDispatch* existing = FindById(id)) {
    existing->AddRef();
    *out = existing;
    return S_OK;
  }
  if (!e) {
    Element* found = id.empty() ? nullptr : doc_->get_element_by_id(id);
    if (!found) return atl::SetErrorInfoText(E_FAIL, u"no element has the id " + id);
    e = std::static_pointer_cast<Element>(found->shared_from_this());
  }
  return CreateControlCore(false, e, out);
}

HRESULT ControlManager::CreateElement(std::u16string_view tag, const VARIANT& vid, IDispatch** out) {
  *out = nullptr;
  std::u16string id;
  if (vid.vt == VT_BSTR) {
    id = vlt::bstr_view(vid.bstrVal);
    if (FindById(id)) return atl::SetErrorInfoText(E_FAIL, u"a control already has the id " + id);
  } else {
    id = NextUniqueId(vltbase::MissingVariant());
  }
  vlt::html::ElementPtr e = doc_->create_element(tag);
  if (!e) return E_INVALIDARG;
  e->set_attribute(u"id", vlt::html::Value(id));
  return CreateControlCore(false, e, out);
}

IDispatch* ControlManager::FindById(std::u16string_view id) const {
  auto it = controls_.find(Fold(id));
  return it == controls_.end() ? nullptr : static_cast<IDispatch*>(it->second.p);
}

void ControlManager::RemoveId(std::u16string_view id, CVeskControl* who) {
  auto it = controls_.find(Fold(id));
  // A later control under the same id replaced this one: keep it.
  if (it != controls_.end() && ControlOf(it->second) == who) controls_.erase(it);
}

void ControlManager::Dispose() {
  if (root_) {
    CComPtr<IVeskControl> r = std::move(root_);
    root_.Release();
    r->Dispose(vltbase::MissingVariant());
  }
  // Disposing removes entries; walk a copy.
  std::vector<CComPtr<IVeskControl>> rest;
  for (auto& [k, c] : controls_) rest.push_back(c);
  for (auto& c : rest) c->Dispose(vltbase::MissingVariant());
  controls_.clear();
  doc_.reset();
}

}  // namespace vlt::page
