// Implementing COM objects: reference counting, QueryInterface over a class's interface list,
// final construct and release, aggregation, and error information.
#pragma once

#include <atomic>
#include <exception>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>

#include "atl/ptr.h"

namespace atl {

namespace detail {
// Walks an interface and its bases: true when riid names one of them.
template <class I>
constexpr bool implements(REFIID riid) {
  if constexpr (std::is_void_v<I>) {
    return false;
  } else {
    return I::iid == riid || implements<typename I::base_type>(riid);
  }
}
template <class Self, class First, class... Rest>
void* find(Self* self, REFIID riid) {
  if (implements<First>(riid)) return static_cast<First*>(self);
  if constexpr (sizeof...(Rest) > 0) return find<Self, Rest...>(self, riid);
  return nullptr;
}
}  // namespace detail

// Module lock count of the library the object lives in (DllCanUnloadNow reads it).
void ModuleLock();
void ModuleUnlock();
long ModuleLockCount();

// Base of every COM class: `class CFoo : public atl::Object<CFoo, IFoo, ISupportErrorInfo> {...}`.
// Create with atl::make<CFoo>(...) or atl::CreateInstance<CFoo>(...). Objects start at count 0
// inside make, FinalConstruct runs at count 1, and FinalRelease before deletion.
template <class Derived, class... Interfaces>
class Object : public Interfaces... {
 public:
  using FirstInterface = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (outer_) return outer_->QueryInterface(riid, ppv);
    return InternalQueryInterface(riid, ppv);
  }
  ULONG AddRef() override {
    if (outer_) return outer_->AddRef();
    return InternalAddRef();
  }
  ULONG Release() override {
    if (outer_) return outer_->Release();
    return InternalRelease();
  }

  HRESULT InternalQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    void* found = nullptr;
    if (riid == IUnknown::iid && outer_) found = static_cast<IUnknown*>(&inner_);
    else if (riid == IUnknown::iid) found = GetUnknown();
    else found = detail::find<Derived, Interfaces...>(static_cast<Derived*>(this), riid);
    if (!found) {
      HRESULT hr = static_cast<Derived*>(this)->QueryInterfaceExtra(riid, ppv);
      if (SUCCEEDED(hr) && *ppv) return hr;
      return E_NOINTERFACE;
    }
    *ppv = found;
    AddRef();
    return S_OK;
  }
  ULONG InternalAddRef() { return ++refs_; }
  ULONG InternalRelease() {
    ULONG n = --refs_;
    if (n == 0) {
      refs_ = 1;  // guard against re-entrant release during teardown
      static_cast<Derived*>(this)->FinalRelease();
      delete static_cast<Derived*>(this);
    }
    return n;
  }

  IUnknown* GetUnknown() { return static_cast<FirstInterface*>(static_cast<Derived*>(this)); }
  // The IUnknown that controls identity: the outer one when aggregated.
  IUnknown* GetControllingUnknown() { return outer_ ? outer_ : GetUnknown(); }

  // Hooks a class may hide with its own versions.
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  HRESULT QueryInterfaceExtra(REFIID, void** ppv) { *ppv = nullptr; return E_NOINTERFACE; }

  // Sets the thread's error information and returns hr, for failures that a person reads.
  HRESULT Error(std::u16string_view description, HRESULT hr = E_FAIL, REFIID iid = GUID_NULL);

  // Aggregation: a class that allows it says `static constexpr bool aggregatable = true;`.
  static constexpr bool aggregatable = false;
  void SetOuter(IUnknown* outer) { outer_ = outer; }
  // The non-delegating IUnknown handed to the outer object.
  IUnknown* GetInnerUnknown() { return &inner_; }

 protected:
  Object() { ModuleLock(); }
  virtual ~Object() { ModuleUnlock(); }

 private:
  struct Inner final : IUnknown {
    explicit Inner(Object* o) : owner(o) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner->InternalQueryInterface(riid, ppv); }
    ULONG AddRef() override { return owner->InternalAddRef(); }
    ULONG Release() override { return owner->InternalRelease(); }
    Object* owner;
  };
  std::atomic<ULONG> refs_{0};
  IUnknown* outer_ = nullptr;  // not counted: the outer object owns us
  Inner inner_{this};
};

// Raises (sets) error information on this thread: description, source and interface.
HRESULT SetErrorInfoText(HRESULT hr, std::u16string_view description, std::u16string_view source = {},
                         REFIID iid = GUID_NULL);
// Reads the thread's error description (and clears it); empty when none.
std::u16string TakeErrorDescription();
// The system's message for a standard failure code ("Unspecified error" for E_FAIL); empty for
// a code it does not know.
std::u16string ErrorMessage(HRESULT hr);

template <class Derived, class... Interfaces>
HRESULT Object<Derived, Interfaces...>::Error(std::u16string_view description, HRESULT hr, REFIID iid) {
  return SetErrorInfoText(hr, description, {}, iid);
}

// Creates an object at reference count 1 (owned by the returned pointer), running FinalConstruct.
template <class T, class... Args>
HRESULT CreateInstance(CComPtr<T>& out, Args&&... args) {
  out.Release();
  T* obj = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!obj) return E_OUTOFMEMORY;
  obj->InternalAddRef();
  HRESULT hr = obj->FinalConstruct();
  if (FAILED(hr)) {
    obj->InternalRelease();
    return hr;
  }
  out.Attach(obj);
  return S_OK;
}

template <class T, class... Args>
CComPtr<T> make(Args&&... args) {
  CComPtr<T> p;
  CreateInstance(p, std::forward<Args>(args)...);
  return p;
}

// Creates an object and hands out the interface riid (the creation half of a class factory).
template <class T>
HRESULT CreateAndQuery(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) {
    if constexpr (!T::aggregatable) {
      return CLASS_E_NOAGGREGATION;
    } else {
      if (!(riid == IUnknown::iid)) return E_INVALIDARG;  // COM's rule: the outer asks for the inner IUnknown
      T* obj = new (std::nothrow) T();
      if (!obj) return E_OUTOFMEMORY;
      obj->SetOuter(outer);
      obj->InternalAddRef();
      HRESULT hr = obj->FinalConstruct();
      if (FAILED(hr)) {
        obj->InternalRelease();
        return hr;
      }
      *ppv = obj->GetInnerUnknown();
      return S_OK;
    }
  }
  CComPtr<T> obj;
  HRESULT hr = CreateInstance(obj);
  if (FAILED(hr)) return hr;
  return obj->InternalQueryInterface(riid, ppv);
}

// COM error exception: what the generated wrappers raise; every method body catches it.
class com_error : public std::exception {
 public:
  explicit com_error(HRESULT hr, std::u16string description = {}) : hr_(hr), description_(std::move(description)) {}
  HRESULT Error() const { return hr_; }
  const std::u16string& Description() const { return description_; }
  const char* what() const noexcept override { return "COM error"; }

 private:
  HRESULT hr_;
  std::u16string description_;
};

// Throws com_error when hr failed (with the thread's error description, when set).
void check(HRESULT hr);

// Wraps a method body: returns S_OK, the com_error's HRESULT (its description set as error
// information), E_OUTOFMEMORY, or E_FAIL for anything else. `return atl::guard([&]{ ... });`
template <class F>
HRESULT guard(F&& body) noexcept {
  try {
    if constexpr (std::is_same_v<decltype(body()), HRESULT>) {
      return body();
    } else {
      body();
      return S_OK;
    }
  } catch (const com_error& e) {
    if (!e.Description().empty()) SetErrorInfoText(e.Error(), e.Description());
    return e.Error();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace atl
