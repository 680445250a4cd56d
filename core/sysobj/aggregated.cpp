#include "aggregated.h"

#include <algorithm>

#include "com/interfaces.h"

namespace vlt::sysobj {
namespace {

std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

HRESULT AskObject(IDispatch* object, std::u16string_view name, DWORD flags, DISPID* id) {
  CComBSTR n(name);
  CComPtr<IDispatchEx> ex;
  if (SUCCEEDED(object->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&ex))) && ex)
    return ex->GetDispID(n, flags, id);
  LPOLESTR names[] = {n.m_str};
  return object->GetIDsOfNames(IID_NULL, names, 1, 0, id);
}

CComPtr<IDispatchEx> ExOf(IDispatch* object) {
  CComPtr<IDispatchEx> ex;
  if (object) object->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&ex));
  return ex;
}

}  // namespace

std::u16string CAggregatedObjects::NormalizeName(std::u16string_view name, bool lower) {
  auto dot = name.find(u'.');
  if (dot != std::u16string_view::npos) return Lower(name.substr(0, dot)) + std::u16string(name.substr(dot));
  return lower ? Lower(name) : std::u16string(name);
}

HRESULT CAggregatedObjects::SearchObjects(std::u16string_view key, DWORD flags, Resolved& out) {
  auto dot = key.find(u'.');
  if (dot == std::u16string_view::npos) {
    for (auto& name : order_) {
      auto it = objects_.find(name);
      if (it == objects_.end() || !it->second) continue;
      DISPID id = DISPID_UNKNOWN;
      if (SUCCEEDED(AskObject(it->second, key, flags, &id))) {
        out = {id, it->second, name};
        return S_OK;
      }
    }
    return DISP_E_UNKNOWNNAME;
  }
  auto it = objects_.find(std::u16string(key.substr(0, dot)));
  if (it == objects_.end() || !it->second) return DISP_E_UNKNOWNNAME;
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = AskObject(it->second, key.substr(dot + 1), flags, &id);
  if (FAILED(hr)) return hr;
  out = {id, it->second, it->first};
  return S_OK;
}

CAggregatedObjects::Entry* CAggregatedObjects::FindEntry(DISPID id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  std::u16string name = Lower(it->second.target.objectName);
  CComPtr<IDispatch> now;
  if (!LookupObject(name, now)) {
    auto o = objects_.find(name);
    if (o != objects_.end()) now = o->second;
  }
  if (now.p != it->second.target.object.p) {
    entries_.erase(it);
    return nullptr;
  }
  return &it->second;
}

const CAggregatedObjects::Entry* CAggregatedObjects::PeekEntry(DISPID id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

HRESULT CAggregatedObjects::GetDispIdOfName(std::u16string_view name, DWORD flags, DISPID* id) {
  if (!id) return E_POINTER;
  *id = DISPID_UNKNOWN;
  std::u16string key = NormalizeName(name, false);
  if (auto n = names_.find(key); n != names_.end()) {
    if (Entry* e = FindEntry(n->second)) {
      if (AcceptCached(*e, flags)) {
        *id = n->second;
        return S_OK;
      }
    } else {
      names_.erase(n);
    }
  }
  Resolved r;
  DWORD plain = flags & ~static_cast<DWORD>(fdexNameEnsure);
  if (FAILED(ResolveName(key, plain, r)) && FAILED(SearchObjects(key, plain, r)) &&
      FAILED(ResolveNameFallback(key, flags, r)))
    return DISP_E_UNKNOWNNAME;
  DISPID newId = ++counter_;
  CComPtr<IDispatchEx> ex = ExOf(r.object);
  entries_[newId] = Entry{std::move(r), key, ex};
  names_[key] = newId;
  *id = newId;
  return S_OK;
}

HRESULT CAggregatedObjects::InvokeMember(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                         EXCEPINFO* excep, IServiceProvider* caller, UINT* argErr) {
  inCall_ = false;
  Resolved r;
  CComPtr<IDispatchEx> ex;
  if (id == DISPID_VALUE) {
    HRESULT hr = ResolveDefaultMember(r);
    if (FAILED(hr)) return hr == DISP_E_UNKNOWNNAME || hr == E_NOTIMPL ? DISP_E_MEMBERNOTFOUND : hr;
    ex = ExOf(r.object);
  } else {
    Entry* e = FindEntry(id);
    if (!e) return DISP_E_MEMBERNOTFOUND;
    currentKey_ = e->key;
    inCall_ = true;
    r = e->target;
    ex = e->objectEx;
  }
  struct EndCall {
    bool& in;
    ~EndCall() { in = false; }
  } end{inCall_};
  bool handled = false;
  HRESULT hr = BeforeInvoke(r, ex, lcid, flags, params, result, excep, caller, argErr, handled);
  if (!handled) {
    if (ex) hr = ex->InvokeEx(r.member, lcid, flags, params, result, excep, caller);
    else if (r.object) hr = r.object->Invoke(r.member, IID_NULL, lcid, flags, params, result, excep, argErr);
    else hr = DISP_E_MEMBERNOTFOUND;
  }
  return hr == DISP_E_UNKNOWNNAME ? DISP_E_MEMBERNOTFOUND : hr;
}

HRESULT CAggregatedObjects::DeleteMemberCore(DISPID id) {
  Resolved r;
  CComPtr<IDispatchEx> ex;
  if (id == DISPID_VALUE) {
    HRESULT hr = ResolveDefaultMember(r);
    if (FAILED(hr)) return hr == E_NOTIMPL ? DISP_E_UNKNOWNNAME : hr;
    ex = ExOf(r.object);
  } else {
    Entry* e = FindEntry(id);
    if (!e) return DISP_E_UNKNOWNNAME;
    r = e->target;
    ex = e->objectEx;
    // The name stays in the cache and is dropped at its next look-up.
    entries_.erase(id);
  }
  bool handled = false;
  HRESULT hr = BeforeDelete(r, ex, handled);
  if (handled) return hr;
  if (ex) return ex->DeleteMemberByDispID(r.member);
  if (!r.object) return DISP_E_MEMBERNOTFOUND;
  VARIANTARG empty;
  VariantInit(&empty);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{&empty, &put, 1, 1};
  return r.object->Invoke(r.member, IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
}

HRESULT CAggregatedObjects::AddObject(std::u16string_view name, IDispatch* object, bool atTail) {
  if (!object) return E_INVALIDARG;
  std::u16string key = NormalizeName(name, true);
  if (objects_.count(key)) return E_FAIL;
  if (atTail) order_.push_back(key);
  else order_.insert(order_.begin(), key);
  objects_[key] = object;
  return S_OK;
}

HRESULT CAggregatedObjects::RemoveObject(std::u16string_view name) {
  std::u16string key = NormalizeName(name, true);
  if (auto it = std::find(order_.begin(), order_.end(), key); it != order_.end()) order_.erase(it);
  objects_.erase(key);
  return S_OK;
}

bool CAggregatedObjects::FindObject(std::u16string_view name, CComPtr<IDispatch>& object) {
  object.Release();
  std::u16string key = NormalizeName(name, true);
  if (LookupObject(key, object)) return true;
  auto it = objects_.find(key);
  if (it == objects_.end()) return false;
  object = it->second;
  return true;
}

void CAggregatedObjects::RemoveAllEntries() {
  // Moved out first: releasing an object may call back into this one.
  auto entries = std::move(entries_);
  auto objects = std::move(objects_);
  entries_.clear();
  objects_.clear();
  names_.clear();
  order_.clear();
}

}  // namespace vlt::sysobj
