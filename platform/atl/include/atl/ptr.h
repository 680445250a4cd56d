// Smart pointers for interfaces, and holders for BSTR and VARIANT.
#pragma once

#include <string>
#include <string_view>
#include <memory>
#include <utility>

#include "com/com.h"

template <class T>
class CComPtr {
 public:
  T* p = nullptr;

  CComPtr() = default;
  CComPtr(std::nullptr_t) {}
  CComPtr(T* q) : p(q) { if (p) p->AddRef(); }
  CComPtr(const CComPtr& o) : p(o.p) { if (p) p->AddRef(); }
  CComPtr(CComPtr&& o) noexcept : p(o.p) { o.p = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  CComPtr(const CComPtr<U>& o) : p(o.p) { if (p) p->AddRef(); }
  ~CComPtr() { if (p) p->Release(); }

  CComPtr& operator=(T* q) {
    if (q) q->AddRef();
    T* old = p;
    p = q;
    if (old) old->Release();
    return *this;
  }
  CComPtr& operator=(const CComPtr& o) { return *this = o.p; }
  CComPtr& operator=(CComPtr&& o) noexcept {
    if (this != std::addressof(o)) {
      T* old = p;
      p = o.p;
      o.p = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(std::nullptr_t) { Release(); return *this; }

  T* operator->() const { return p; }
  T& operator*() const { return *p; }
  operator T*() const { return p; }
  // Address-of gives the out-parameter slot; the pointer must be empty.
  T** operator&() { return &p; }
  explicit operator bool() const { return p != nullptr; }
  bool operator!() const { return p == nullptr; }

  void Release() {
    T* old = p;
    p = nullptr;
    if (old) old->Release();
  }
  void Attach(T* q) {
    if (p) p->Release();
    p = q;
  }
  T* Detach() { return std::exchange(p, nullptr); }
  HRESULT CopyTo(T** out) const {
    if (!out) return E_POINTER;
    *out = p;
    if (p) p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p) return E_POINTER;
    return p->QueryInterface(Q::iid, reinterpret_cast<void**>(out));
  }
  template <class Q>
  CComPtr<Q> As() const {
    CComPtr<Q> q;
    if (p) p->QueryInterface(Q::iid, reinterpret_cast<void**>(&q.p));
    return q;
  }
  // Identity: both pointers' IUnknown are the same object.
  bool IsEqualObject(IUnknown* other) const;
  HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD ctx = CLSCTX_ALL) {
    Release();
    return ::CoCreateInstance(clsid, outer, ctx, T::iid, reinterpret_cast<void**>(&p));
  }
  HRESULT CoCreateInstance(LPCOLESTR progid, IUnknown* outer = nullptr, DWORD ctx = CLSCTX_ALL) {
    CLSID clsid;
    HRESULT hr = CLSIDFromString(progid, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, outer, ctx);
  }
};

template <class T>
bool CComPtr<T>::IsEqualObject(IUnknown* other) const {
  if (!p && !other) return true;
  if (!p || !other) return false;
  IUnknown *a = nullptr, *b = nullptr;
  p->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&a));
  other->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&b));
  bool same = a == b;
  if (a) a->Release();
  if (b) b->Release();
  return same;
}

// A pointer filled by QueryInterface from any interface.
template <class T>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() = default;
  CComQIPtr(IUnknown* u) {
    if (u) u->QueryInterface(T::iid, reinterpret_cast<void**>(&this->p));
  }
  CComQIPtr& operator=(IUnknown* u) {
    this->Release();
    if (u) u->QueryInterface(T::iid, reinterpret_cast<void**>(&this->p));
    return *this;
  }
};

// Two interface pointers name the same object.
bool IsSameObject(IUnknown* a, IUnknown* b);

class CComBSTR {
 public:
  BSTR m_str = nullptr;

  CComBSTR() = default;
  CComBSTR(std::nullptr_t) {}
  CComBSTR(const OLECHAR* s) : m_str(SysAllocString(s)) {}
  CComBSTR(std::u16string_view s) : m_str(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  CComBSTR(const std::u16string& s) : CComBSTR(std::u16string_view(s)) {}
  CComBSTR(const char* utf8) : CComBSTR(vlt::from_utf8(utf8)) {}
  CComBSTR(const CComBSTR& o) : m_str(o.Copy()) {}
  CComBSTR(CComBSTR&& o) noexcept : m_str(o.m_str) { o.m_str = nullptr; }
  ~CComBSTR() { SysFreeString(m_str); }
  CComBSTR& operator=(const CComBSTR& o) {
    if (this != std::addressof(o)) {
      BSTR c = o.Copy();
      SysFreeString(m_str);
      m_str = c;
    }
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& o) noexcept {
    if (this != std::addressof(o)) {
      SysFreeString(m_str);
      m_str = std::exchange(o.m_str, nullptr);
    }
    return *this;
  }
  CComBSTR& operator=(std::u16string_view s) { return *this = CComBSTR(s); }

  operator BSTR() const { return m_str; }
  BSTR* operator&() { return &m_str; }
  UINT Length() const { return SysStringLen(m_str); }
  bool IsNull() const { return m_str == nullptr; }
  bool IsEmpty() const { return Length() == 0; }
  std::u16string_view view() const { return std::u16string_view(m_str ? m_str : u"", Length()); }
  std::u16string str() const { return std::u16string(view()); }
  std::string utf8() const { return vlt::to_utf8(view()); }
  BSTR Copy() const { return m_str ? SysAllocStringLen(m_str, Length()) : nullptr; }
  HRESULT CopyTo(BSTR* out) const {
    if (!out) return E_POINTER;
    *out = Copy();
    return (m_str && !*out) ? E_OUTOFMEMORY : S_OK;
  }
  void Attach(BSTR s) {
    SysFreeString(m_str);
    m_str = s;
  }
  BSTR Detach() { return std::exchange(m_str, nullptr); }
  void Empty() {
    SysFreeString(m_str);
    m_str = nullptr;
  }
  CComBSTR& Append(std::u16string_view s) {
    std::u16string t(view());
    t += s;
    return *this = CComBSTR(t);
  }
  CComBSTR& operator+=(std::u16string_view s) { return Append(s); }
  // A null BSTR equals the empty text, as OLE compares them.
  friend bool operator==(const CComBSTR& a, std::u16string_view b) { return a.view() == b; }
  friend bool operator==(const CComBSTR& a, const char16_t* b) { return a.view() == vlt::view(b); }
  friend bool operator==(const CComBSTR& a, const std::u16string& b) { return a.view() == b; }
  friend bool operator==(const CComBSTR& a, const CComBSTR& b) { return a.view() == b.view(); }
};

class CComVariant : public VARIANT {
 public:
  CComVariant() { VariantInit(this); }
  CComVariant(const VARIANT& v) { VariantInit(this); VariantCopy(this, &v); }
  CComVariant(const CComVariant& v) : CComVariant(static_cast<const VARIANT&>(v)) {}
  CComVariant(CComVariant&& v) noexcept { *static_cast<VARIANT*>(this) = v; v.vt = VT_EMPTY; }
  CComVariant(bool b) { vt = VT_BOOL; boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; }
  CComVariant(int i) { vt = VT_I4; lVal = i; }
  CComVariant(LONG i, VARTYPE t) { vt = t; if (t == VT_ERROR) scode = i; else lVal = i; }
  CComVariant(LONGLONG i) { vt = VT_I8; llVal = i; }
  CComVariant(double d) { vt = VT_R8; dblVal = d; }
  CComVariant(const OLECHAR* s) { vt = VT_BSTR; bstrVal = SysAllocString(s ? s : u""); }
  CComVariant(std::u16string_view s) { vt = VT_BSTR; bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }
  CComVariant(const std::u16string& s) : CComVariant(std::u16string_view(s)) {}
  CComVariant(const CComBSTR& s) { vt = VT_BSTR; bstrVal = s.Copy(); if (!bstrVal) bstrVal = SysAllocString(u""); }
  CComVariant(IDispatch* d) { vt = VT_DISPATCH; pdispVal = d; if (d) d->AddRef(); }
  CComVariant(IUnknown* u) { vt = VT_UNKNOWN; punkVal = u; if (u) u->AddRef(); }
  ~CComVariant() { VariantClear(this); }
  CComVariant& operator=(const CComVariant& v) {
    if (this != std::addressof(v)) VariantCopy(this, std::addressof(v));
    return *this;
  }
  CComVariant& operator=(const VARIANT& v) {
    if (this != std::addressof(v)) VariantCopy(this, std::addressof(v));
    return *this;
  }
  CComVariant& operator=(CComVariant&& v) noexcept {
    if (this != std::addressof(v)) {
      VariantClear(this);
      *static_cast<VARIANT*>(this) = v;
      v.vt = VT_EMPTY;
    }
    return *this;
  }
  VARIANT* operator&() { return this; }
  const VARIANT* operator&() const { return this; }
  HRESULT Clear() { return VariantClear(this); }
  HRESULT Copy(const VARIANT* src) { return VariantCopy(this, src); }
  HRESULT CopyTo(VARIANT* dst) const { VariantInit(dst); return VariantCopy(dst, this); }
  HRESULT Detach(VARIANT* dst) {
    if (!dst) return E_POINTER;
    VariantClear(dst);
    *dst = *static_cast<VARIANT*>(this);
    vt = VT_EMPTY;
    return S_OK;
  }
  void Attach(VARIANT* src) {
    VariantClear(this);
    *static_cast<VARIANT*>(this) = *src;
    src->vt = VT_EMPTY;
  }
  HRESULT ChangeType(VARTYPE t, const VARIANT* src = nullptr) {
    return VariantChangeType(this, src ? src : this, 0, t);
  }
  // Missing optional argument: VT_ERROR with DISP_E_PARAMNOTFOUND.
  static CComVariant Missing() { return CComVariant(DISP_E_PARAMNOTFOUND, VT_ERROR); }
  bool IsMissing() const { return vt == VT_ERROR && scode == DISP_E_PARAMNOTFOUND; }
};
