#include "vltbase/variant_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vltbase {
namespace {

// Nesting of persisted objects inside one another is bounded, so that a crafted stream cannot
// exhaust the stack.
constexpr int kMaxObjectDepth = 32;
thread_local int g_objectDepth = 0;
thread_local DWORD g_dcomContext = MSHCTX_LOCAL;


HRESULT WriteBytes(IStream* stm, const void* p, ULONG n) {
  ULONG written = 0;
  HRESULT hr = stm->Write(p, n, &written);
  if (FAILED(hr)) return hr;
  return written == n ? S_OK : STG_E_MEDIUMFULL;
}

// Reads exactly n bytes; a short read or S_FALSE is a stream that ended early.
HRESULT ReadBytes(IStream* stm, void* p, ULONG n) {
  ULONG read = 0;
  HRESULT hr = stm->Read(p, n, &read);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE || read < n) return E_FAIL;
  return S_OK;
}

// Reads n bytes in chunks, so that a count read from the stream never allocates more than the
// stream actually holds.
HRESULT ReadBlock(IStream* stm, ULONG n, std::vector<BYTE>& out) {
  out.clear();
  constexpr ULONG kChunk = 64 * 1024;
  while (out.size() < n) {
    ULONG want = std::min<ULONG>(kChunk, n - static_cast<ULONG>(out.size()));
    size_t at = out.size();
    out.resize(at + want);
    HRESULT hr = ReadBytes(stm, out.data() + at, want);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT WriteU16(IStream* stm, USHORT v) {
  BYTE b[2] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8)};
  return WriteBytes(stm, b, 2);
}
HRESULT WriteU32(IStream* stm, ULONG v) {
  BYTE b[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
  return WriteBytes(stm, b, 4);
}
HRESULT ReadU16(IStream* stm, USHORT& v) {
  BYTE b[2];
  HRESULT hr = ReadBytes(stm, b, 2);
  if (SUCCEEDED(hr)) v = static_cast<USHORT>(b[0] | (b[1] << 8));
  return hr;
}
HRESULT ReadU32(IStream* stm, ULONG& v) {
  BYTE b[4];
  HRESULT hr = ReadBytes(stm, b, 4);
  if (SUCCEEDED(hr)) v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<ULONG>(b[3]) << 24);
  return hr;
}

HRESULT Tell(IStream* stm, ULONGLONG& pos) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER p{};
  HRESULT hr = stm->Seek(zero, STREAM_SEEK_CUR, &p);
  pos = p.QuadPart;
  return hr;
}
HRESULT SeekTo(IStream* stm, ULONGLONG pos) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(pos);
  return stm->Seek(at, STREAM_SEEK_SET, nullptr);
}
HRESULT StepBack(IStream* stm, LONGLONG n) {
  LARGE_INTEGER at;
  at.QuadPart = -n;
  return stm->Seek(at, STREAM_SEEK_CUR, nullptr);
}

// Value bytes of the fixed-size types; 0 for the others.
ULONG FixedSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_BOOL: case VT_UI2: return 2;
    case VT_I4: case VT_R4: case VT_ERROR: case VT_UI4: case VT_INT: case VT_UINT: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    default: return 0;
  }
}

// GUID as WriteClassStm lays it out: Data1, Data2, Data3 little-endian, then Data4.
HRESULT WriteClsid(IStream* stm, const CLSID& c) {
  BYTE b[16];
  b[0] = static_cast<BYTE>(c.Data1); b[1] = static_cast<BYTE>(c.Data1 >> 8);
  b[2] = static_cast<BYTE>(c.Data1 >> 16); b[3] = static_cast<BYTE>(c.Data1 >> 24);
  b[4] = static_cast<BYTE>(c.Data2); b[5] = static_cast<BYTE>(c.Data2 >> 8);
  b[6] = static_cast<BYTE>(c.Data3); b[7] = static_cast<BYTE>(c.Data3 >> 8);
  std::memcpy(b + 8, c.Data4, 8);
  return WriteBytes(stm, b, 16);
}
HRESULT ReadClsid(IStream* stm, CLSID& c) {
  BYTE b[16];
  HRESULT hr = ReadBytes(stm, b, 16);
  if (FAILED(hr)) return hr;
  c.Data1 = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<ULONG>(b[3]) << 24);
  c.Data2 = static_cast<USHORT>(b[4] | (b[5] << 8));
  c.Data3 = static_cast<USHORT>(b[6] | (b[7] << 8));
  std::memcpy(c.Data4, b + 8, 8);
  return S_OK;
}

HRESULT WriteText(IStream* stm, BSTR s) {
  if (!s) return WriteU32(stm, 0);
  UINT chars = SysStringLen(s);
  ULONG bytes = chars * 2 + 2;
  HRESULT hr = WriteU32(stm, bytes);
  if (FAILED(hr)) return hr;
  std::vector<BYTE> b(bytes, 0);
  for (UINT i = 0; i < chars; ++i) {
    b[2 * i] = static_cast<BYTE>(s[i]);
    b[2 * i + 1] = static_cast<BYTE>(s[i] >> 8);
  }
  return WriteBytes(stm, b.data(), bytes);
}

// Reads a counted text; on failure the caller rewinds to the value's type.
HRESULT ReadText(IStream* stm, BSTR* out) {
  *out = nullptr;
  ULONG bytes = 0;
  HRESULT hr = ReadU32(stm, bytes);
  if (FAILED(hr)) return hr;
  if (bytes == 0) return S_OK;
  if (bytes > kMaxStreamStringBytes) return E_ACCESSDENIED;
  if (bytes < 2 || bytes % 2) return E_FAIL;
  std::vector<BYTE> b;
  hr = ReadBlock(stm, bytes - 2, b);
  if (FAILED(hr)) return hr;
  USHORT terminator = 1;
  hr = ReadU16(stm, terminator);
  if (FAILED(hr)) return hr;
  if (terminator != 0) return E_FAIL;
  UINT chars = (bytes - 2) / 2;
  BSTR s = SysAllocStringLen(nullptr, chars);
  if (!s) return E_OUTOFMEMORY;
  for (UINT i = 0; i < chars; ++i) s[i] = static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  *out = s;
  return S_OK;
}

bool IsInterface(VARTYPE vt) { return vt == VT_DISPATCH || vt == VT_UNKNOWN; }

}  // namespace

HRESULT SaveObjectToStream(IUnknown* obj, IStream* stm) {
  if (!obj) return WriteClsid(stm, CLSID_NULL);
  CComQIPtr<IPersistStream> ps(obj);
  if (ps) {
    CLSID clsid;
    HRESULT hr = ps->GetClassID(&clsid);
    if (FAILED(hr)) return hr;
    hr = WriteClsid(stm, clsid);
    if (FAILED(hr)) return hr;
    return ps->Save(stm, TRUE);
  }
  CComQIPtr<IPersistStreamInit> psi(obj);
  if (!psi) return E_NOINTERFACE;
  CLSID clsid;
  HRESULT hr = psi->GetClassID(&clsid);
  if (FAILED(hr)) return hr;
  hr = WriteClsid(stm, clsid);
  if (FAILED(hr)) return hr;
  return psi->Save(stm, TRUE);
}

HRESULT LoadObjectFromStream(IStream* stm, VARTYPE vt, IUnknown** out, ObjectFactory make) {
  *out = nullptr;
  CLSID clsid;
  HRESULT hr = ReadClsid(stm, clsid);
  if (FAILED(hr)) return hr;
  if (clsid == CLSID_NULL) return S_OK;
  if (g_objectDepth >= kMaxObjectDepth) return E_ACCESSDENIED;
  CComPtr<IUnknown> obj;
  // The caller's factory makes only the classes it allows: a stream never chooses which code runs.
  hr = make ? make(clsid, &obj) : REGDB_E_CLASSNOTREG;
  if (FAILED(hr)) return hr;
  CComQIPtr<IPersistStream> ps(obj);
  if (!ps) return E_NOINTERFACE;
  ++g_objectDepth;
  hr = ps->Load(stm);
  --g_objectDepth;
  if (FAILED(hr)) return hr;
  return obj->QueryInterface(vt == VT_DISPATCH ? IDispatch::iid : IUnknown::iid, reinterpret_cast<void**>(out));
}

HRESULT WriteVariantBase(const VARIANT& in, IStream* stm) {
  if (!stm) return E_INVALIDARG;
  CComVariant deref;
  const VARIANT* v = &in;
  if (in.vt & VT_BYREF) {
    HRESULT hr = VariantCopyInd(&deref, &in);
    if (FAILED(hr)) return hr;
    v = &deref;
  }
  HRESULT hr = WriteU16(stm, v->vt);
  if (FAILED(hr)) return hr;
  if (ULONG n = FixedSize(v->vt)) {
    BYTE b[8];
    ULONGLONG bits = 0;
    std::memcpy(&bits, &v->llVal, n);  // the union's low bytes, little-endian
    for (ULONG i = 0; i < n; ++i) b[i] = static_cast<BYTE>(bits >> (8 * i));
    return WriteBytes(stm, b, n);
  }
  if (IsInterface(v->vt)) return SaveObjectToStream(v->punkVal, stm);
  if (v->vt == VT_BSTR) return WriteText(stm, v->bstrVal);
  CComVariant text;
  if (v->vt == VT_EMPTY) {
    text = CComVariant(u"");
  } else {
    hr = VariantChangeType(&text, v, VARIANT_NOVALUEPROP, VT_BSTR);
    if (FAILED(hr)) return hr;
  }
  return WriteText(stm, text.bstrVal);
}

HRESULT ReadVariantBase(VARIANT* value, IStream* stm, ObjectFactory make) {
  if (!value) return E_POINTER;
  HRESULT hr = VariantClear(value);
  if (FAILED(hr)) return hr;
  if (!stm) return E_INVALIDARG;
  ULONGLONG start = 0;
  Tell(stm, start);
  USHORT vt = 0;
  hr = ReadU16(stm, vt);
  if (FAILED(hr)) return E_FAIL;
  if (ULONG n = FixedSize(vt)) {
    BYTE b[8];
    hr = ReadBytes(stm, b, n);
    if (FAILED(hr)) return E_FAIL;
    ULONGLONG bits = 0;
    for (ULONG i = 0; i < n; ++i) bits |= static_cast<ULONGLONG>(b[i]) << (8 * i);
    value->llVal = 0;
    std::memcpy(&value->llVal, &bits, n);
    value->vt = vt;
    return S_OK;
  }
  if (IsInterface(vt)) {
    IUnknown* obj = nullptr;
    hr = LoadObjectFromStream(stm, vt, &obj, make);
    if (FAILED(hr)) return hr;
    value->vt = vt;
    value->punkVal = obj;
    return S_OK;
  }
  BSTR text = nullptr;
  hr = ReadText(stm, &text);
  if (FAILED(hr)) {
    SeekTo(stm, start);
    return hr;
  }
  CComVariant s;
  s.vt = VT_BSTR;
  s.bstrVal = text;
  if (vt == VT_BSTR) return s.Detach(value);
  if (vt == VT_EMPTY) return S_OK;
  CComVariant converted;
  hr = VariantChangeType(&converted, &s, 0, vt);
  if (FAILED(hr)) return hr;
  return converted.Detach(value);
}

HRESULT WriteVariant(const VARIANT& v, IStream* stm) {
  if (!stm) return E_INVALIDARG;
  if (v.vt == VT_NULL) return WriteU16(stm, VT_NULL);
  if (v.vt == (VT_ARRAY | VT_UI1)) {
    HRESULT hr = WriteU16(stm, v.vt);
    if (FAILED(hr)) return hr;
    SAFEARRAY* psa = v.parray;
    if (!psa) return WriteU32(stm, 0);
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(psa, 1, &lo);
    SafeArrayGetUBound(psa, 1, &hi);
    ULONG count = hi >= lo ? static_cast<ULONG>(hi - lo + 1) : 0;
    hr = WriteU32(stm, count);
    if (FAILED(hr) || !count) return hr;
    void* data = nullptr;
    hr = SafeArrayAccessData(psa, &data);
    if (FAILED(hr)) return hr;
    hr = WriteBytes(stm, data, count);
    SafeArrayUnaccessData(psa);
    return hr;
  }
  return WriteVariantBase(v, stm);
}

namespace {
// The start of a read of the outer forms: the value cleared and the type that opens it read.
HRESULT ReadType(VARIANT* value, IStream* stm, USHORT& vt) {
  if (!value) return E_POINTER;
  HRESULT hr = VariantClear(value);
  if (FAILED(hr)) return hr;
  if (!stm) return E_INVALIDARG;
  return FAILED(ReadU16(stm, vt)) ? E_FAIL : S_OK;
}
}  // namespace

HRESULT ReadVariant(VARIANT* value, IStream* stm, ObjectFactory make) {
  USHORT vt = 0;
  HRESULT hr = ReadType(value, stm, vt);
  if (FAILED(hr)) return hr;
  if (vt == VT_NULL) {
    value->vt = VT_NULL;
    return S_OK;
  }
  if (vt == (VT_ARRAY | VT_UI1)) {
    ULONG count = 0;
    if (FAILED(ReadU32(stm, count))) return E_FAIL;
    if (count == 0) {
      value->vt = VT_ARRAY | VT_UI1;
      value->parray = nullptr;
      return S_OK;
    }
    std::vector<BYTE> bytes;
    hr = ReadBlock(stm, count, bytes);  // bounded by what the stream holds
    if (FAILED(hr)) return hr;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, count);
    if (!psa) return E_OUTOFMEMORY;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(psa, &data))) {
      std::memcpy(data, bytes.data(), count);
      SafeArrayUnaccessData(psa);
    }
    value->vt = VT_ARRAY | VT_UI1;
    value->parray = psa;
    return S_OK;
  }
  hr = StepBack(stm, 2);
  if (FAILED(hr)) return hr;
  return ReadVariantBase(value, stm, make);
}

HRESULT WriteVariantDcom(const VARIANT& v, IStream* stm) {
  if (!stm) return E_INVALIDARG;
  if (!IsInterface(v.vt)) return WriteVariant(v, stm);
  HRESULT hr = WriteU16(stm, v.vt);
  if (FAILED(hr)) return hr;
  VARIANT present;
  present.vt = VT_BOOL;
  present.boolVal = v.punkVal ? VARIANT_TRUE : VARIANT_FALSE;
  hr = WriteVariant(present, stm);
  if (FAILED(hr) || !v.punkVal) return hr;
  return CoMarshalInterface(stm, v.vt == VT_DISPATCH ? IDispatch::iid : IUnknown::iid, v.punkVal, g_dcomContext,
                            nullptr, MSHLFLAGS_NORMAL);
}

DcomDestination::DcomDestination(DWORD context) : saved_(g_dcomContext) { g_dcomContext = context; }
DcomDestination::~DcomDestination() { g_dcomContext = saved_; }

HRESULT ReadVariantDcom(VARIANT* value, IStream* stm, ObjectFactory make) {
  USHORT vt = 0;
  HRESULT hr = ReadType(value, stm, vt);
  if (FAILED(hr)) return hr;
  if (!IsInterface(vt)) {
    hr = StepBack(stm, 2);
    if (FAILED(hr)) return hr;
    return ReadVariant(value, stm, make);
  }
  CComVariant present;
  if (FAILED(ReadVariant(&present, stm, nullptr)) || present.vt != VT_BOOL) return E_FAIL;
  IUnknown* obj = nullptr;
  if (present.boolVal) {
    hr = CoUnmarshalInterface(stm, vt == VT_DISPATCH ? IDispatch::iid : IUnknown::iid, reinterpret_cast<void**>(&obj));
    if (FAILED(hr)) return hr;
  }
  value->vt = vt;
  value->punkVal = obj;
  return S_OK;
}

}  // namespace vltbase
