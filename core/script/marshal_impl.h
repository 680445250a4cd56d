// IVeskMarshalImpl<T>: turns a class's stream form into IPersistStream and a by-value IMarshal.
// T provides `static const CLSID& ClassId()`, `HRESULT LoadFromStream(IStream*)` and
// `HRESULT SaveToStream(IStream*, BOOL clearDirty)`.
//
// GetSizeMax serialises the object once into a kept image and the next Save writes exactly that
// image, so the size COM reserves and the bytes it receives agree.
#pragma once

#include "atl/object.h"
#include "memory_stream.h"
#include "vltbase/variant_stream.h"
#include "atl/setout.h"

namespace vlt::core {

template <class T>
class IVeskMarshalImpl : public IPersistStream, public IMarshal {
 public:
  // Identity and counting belong to the object (its atl::Object base).
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return self()->GetUnknown()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return self()->GetUnknown()->AddRef(); }
  ULONG Release() override { return self()->GetUnknown()->Release(); }
  // For T::QueryInterfaceExtra: answers IPersist, IPersistStream and IMarshal.
  HRESULT MarshalQueryInterface(REFIID riid, void** ppv) {
    *ppv = nullptr;
    if (riid == IPersist::iid || riid == IPersistStream::iid) *ppv = static_cast<IPersistStream*>(this);
    else if (riid == IMarshal::iid) *ppv = static_cast<IMarshal*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // IPersist
  HRESULT GetClassID(CLSID* clsid) override { return atl::SetOut(clsid, T::ClassId()); }
  // IPersistStream
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream* stm) override {
    if (!stm) return S_OK;
    return atl::guard([&] { return self()->LoadFromStream(stm); });
  }
  HRESULT Save(IStream* stm, BOOL clearDirty) override {
    if (!stm) return E_INVALIDARG;
    if (!image_) return atl::guard([&] { return self()->SaveToStream(stm, clearDirty); });
    CComPtr<IStream> image;
    image.Attach(image_.Detach());
    ULARGE_INTEGER all;
    all.QuadPart = ~0ull;
    return image->CopyTo(stm, all, nullptr, nullptr);
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    if (image_) {
      STATSTG st{};
      HRESULT hr = image_->Stat(&st, STATFLAG_NONAME);
      if (FAILED(hr)) return hr;
      size->QuadPart = st.cbSize.QuadPart & 0xFFFFFFFFull;
      return S_OK;
    }
    CComPtr<IStream> mem;
    HRESULT hr = CreateMemoryStream(&mem);
    if (FAILED(hr)) return hr;
    hr = atl::guard([&] { return self()->SaveToStream(mem, TRUE); });
    if (FAILED(hr)) return hr;
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    hr = mem->Seek(zero, STREAM_SEEK_END, &end);
    if (FAILED(hr)) return hr;
    hr = mem->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    size->QuadPart = end.QuadPart;
    image_ = mem;
    return S_OK;
  }
  // IMarshal: always by value, into a new object of the same class.
  HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* clsid) override { return GetClassID(clsid); }
  HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override {
    if (!size) return E_POINTER;
    ULARGE_INTEGER s{};
    HRESULT hr = GetSizeMax(&s);
    if (FAILED(hr)) return hr;
    *size = static_cast<DWORD>(s.QuadPart);
    return S_OK;
  }
  HRESULT MarshalInterface(IStream* stm, REFIID, void*, DWORD context, void*, DWORD) override {
    // The objects the copy holds are marshalled for where the copy goes.
    vltbase::DcomDestination destination(context);
    return Save(stm, FALSE);
  }
  HRESULT UnmarshalInterface(IStream* stm, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    HRESULT hr = Load(stm);
    if (FAILED(hr)) return hr;
    return self()->QueryInterface(riid, ppv);
  }
  HRESULT ReleaseMarshalData(IStream*) override { return S_OK; }
  HRESULT DisconnectObject(DWORD) override { return S_OK; }

 protected:
  ~IVeskMarshalImpl() = default;

 private:
  T* self() { return static_cast<T*>(this); }
  CComPtr<IStream> image_;
};

}  // namespace vlt::core
