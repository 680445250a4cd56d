#include "valuestream.h"

#include <cstring>

#include "VeltraneCore.h"
#include "vltbase/variant_stream.h"

namespace server {
namespace {

HRESULT MakePersistable(REFCLSID clsid, IUnknown** out) {
  *out = nullptr;
  if (clsid != CLSID_Entityset && clsid != CLSID_AjaxList) return REGDB_E_CLASSNOTREG;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, reinterpret_cast<void**>(out));
}

}  // namespace

HRESULT EncodeValue(const VARIANT& value, std::vector<std::uint8_t>& out) {
  out.clear();
  CComPtr<IStream> stm;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stm);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = vltbase::WriteVariantBase(value, stm))) return hr;
  ULARGE_INTEGER size{};
  LARGE_INTEGER zero{};
  if (FAILED(hr = stm->Seek(zero, STREAM_SEEK_CUR, &size))) return hr;
  if (FAILED(hr = stm->Seek(zero, STREAM_SEEK_SET, nullptr))) return hr;
  out.resize(static_cast<size_t>(size.QuadPart));
  ULONG read = 0;
  if (!out.empty() && (FAILED(hr = stm->Read(out.data(), static_cast<ULONG>(out.size()), &read)) || read != out.size()))
    return FAILED(hr) ? hr : E_FAIL;
  return S_OK;
}

HRESULT DecodeValue(const std::vector<std::uint8_t>& bytes, VARIANT* out) {
  VariantInit(out);
  if (bytes.size() < 2) return E_FAIL;
  CComPtr<IStream> stm;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stm);
  if (FAILED(hr)) return hr;
  ULONG written = 0;
  if (FAILED(hr = stm->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written))) return hr;
  LARGE_INTEGER zero{};
  stm->Seek(zero, STREAM_SEEK_SET, nullptr);
  hr = vltbase::ReadVariantBase(out, stm, MakePersistable);
  VARTYPE vt = static_cast<VARTYPE>(bytes[0] | (bytes[1] << 8));
  if (hr == REGDB_E_CLASSNOTREG && (vt == VT_DISPATCH || vt == VT_UNKNOWN)) {
    out->vt = vt;
    out->punkVal = nullptr;
    return S_OK;
  }
  return hr;
}

}  // namespace server
