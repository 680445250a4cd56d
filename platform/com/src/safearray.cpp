// SAFEARRAY: descriptor and data in separate blocks. Indices are given first dimension first and
// the first dimension varies fastest in memory, as OLE lays arrays out; the descriptor keeps its
// bounds reversed (rgsabound[0] is the last dimension).
#include <cstdlib>
#include <cstring>
#include <limits>

#include "values.h"

using namespace vlt::values;

namespace {
USHORT features_for(VARTYPE vt) {
  USHORT f = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) f |= FADF_BSTR;
  else if (vt == VT_UNKNOWN) f |= FADF_UNKNOWN;
  else if (vt == VT_DISPATCH) f |= FADF_DISPATCH;
  else if (vt == VT_VARIANT) f |= FADF_VARIANT;
  return f;
}

SAFEARRAY* alloc_descriptor(UINT dims) {
  size_t bytes = sizeof(SAFEARRAY) + (dims > 1 ? dims - 1 : 0) * sizeof(SAFEARRAYBOUND);
  auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, bytes));
  if (psa) psa->cDims = static_cast<USHORT>(dims);
  return psa;
}

// Total element count, or false on overflow.
bool cell_count(const SAFEARRAY* psa, size_t& n) {
  n = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    size_t c = psa->rgsabound[i].cElements;
    if (c && n > std::numeric_limits<size_t>::max() / c) return false;
    n *= c;
  }
  return true;
}

// Releases what the elements in [first, last) own.
void release_cells(SAFEARRAY* psa, size_t first, size_t last) {
  if (!psa->pvData) return;
  auto* base = static_cast<char*>(psa->pvData);
  for (size_t i = first; i < last; ++i) {
    void* cell = base + i * psa->cbElements;
    switch (psa->vt) {
      case VT_BSTR: {
        BSTR* s = static_cast<BSTR*>(cell);
        SysFreeString(*s);
        *s = nullptr;
        break;
      }
      case VT_UNKNOWN:
      case VT_DISPATCH: {
        IUnknown** u = static_cast<IUnknown**>(cell);
        if (*u) (*u)->Release();
        *u = nullptr;
        break;
      }
      case VT_VARIANT:
        VariantClear(static_cast<VARIANT*>(cell));
        break;
      default:
        return;
    }
  }
}

HRESULT cell_offset(SAFEARRAY* psa, const LONG* indices, size_t& offset) {
  if (!psa || !indices) return E_INVALIDARG;
  size_t cell = 0, stride = 1;
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
    long long rel = static_cast<long long>(indices[d]) - b.lLbound;
    if (rel < 0 || rel >= static_cast<long long>(b.cElements)) return DISP_E_BADINDEX;
    cell += static_cast<size_t>(rel) * stride;
    stride *= b.cElements;
  }
  offset = cell * psa->cbElements;
  return S_OK;
}

// Copies one element value into raw storage (AddRef / allocation as the type needs).
HRESULT copy_cell(VARTYPE vt, void* dst, const void* src, ULONG size) {
  switch (vt) {
    case VT_BSTR: {
      BSTR s = *static_cast<const BSTR*>(src);
      BSTR c = nullptr;
      if (s && !(c = SysAllocStringLen(s, SysStringLen(s)))) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(dst) = c;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* u = *static_cast<IUnknown* const*>(src);
      if (u) u->AddRef();
      *static_cast<IUnknown**>(dst) = u;
      return S_OK;
    }
    case VT_VARIANT: {
      auto* v = static_cast<VARIANT*>(dst);
      VariantInit(v);
      return VariantCopy(v, static_cast<const VARIANT*>(src));
    }
    default:
      std::memcpy(dst, src, size);
      return S_OK;
  }
}
}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  ULONG size = element_size(vt);
  if (!size || dims == 0 || dims > 0xFFFF || !bounds) return nullptr;
  SAFEARRAY* psa = alloc_descriptor(dims);
  if (!psa) return nullptr;
  psa->vt = vt;
  psa->cbElements = size;
  psa->fFeatures = features_for(vt);
  for (UINT i = 0; i < dims; ++i) psa->rgsabound[dims - 1 - i] = bounds[i];
  size_t n;
  if (!cell_count(psa, n) || n > std::numeric_limits<size_t>::max() / size) {
    std::free(psa);
    return nullptr;
  }
  psa->pvData = std::calloc(n ? n : 1, size);
  if (!psa->pvData) {
    std::free(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG count) {
  SAFEARRAYBOUND b{count, lbound};
  return SafeArrayCreate(vt, 1, &b);
}

HRESULT InitVariantFromBuffer(const void* data, UINT size, VARIANT* out) {
  if (!out || (size && !data)) return E_INVALIDARG;
  VariantInit(out);
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, size);
  if (!psa) return E_OUTOFMEMORY;
  if (size) std::memcpy(psa->pvData, data, size);
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = psa;
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  size_t n;
  if (cell_count(psa, n)) release_cells(psa, 0, n);
  std::free(psa->pvData);
  std::free(psa);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!psa) return S_OK;
  SAFEARRAY* c = alloc_descriptor(psa->cDims);
  if (!c) return E_OUTOFMEMORY;
  c->vt = psa->vt;
  c->cbElements = psa->cbElements;
  c->fFeatures = features_for(psa->vt);
  std::memcpy(c->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
  size_t n;
  cell_count(psa, n);
  c->pvData = std::calloc(n ? n : 1, c->cbElements);
  if (!c->pvData) {
    std::free(c);
    return E_OUTOFMEMORY;
  }
  const char* from = static_cast<const char*>(psa->pvData);
  char* to = static_cast<char*>(c->pvData);
  for (size_t i = 0; i < n; ++i) {
    HRESULT hr = copy_cell(c->vt, to + i * c->cbElements, from + i * c->cbElements, c->cbElements);
    if (FAILED(hr)) {
      SafeArrayDestroy(c);
      return hr;
    }
  }
  *out = c;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT dim, LONG* out) {
  if (!psa || !out) return E_INVALIDARG;
  if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
  *out = psa->rgsabound[psa->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT dim, LONG* out) {
  if (!psa || !out) return E_INVALIDARG;
  if (dim < 1 || dim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - dim];
  *out = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* out) {
  if (!psa || !out) return E_INVALIDARG;
  *out = psa->vt;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0xFFFF) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** data) {
  if (!psa || !data) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  *data = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* indices, void** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  size_t off;
  HRESULT hr = cell_offset(psa, indices, off);
  if (FAILED(hr)) return hr;
  *out = static_cast<char*>(psa->pvData) + off;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* indices, void* out) {
  if (!out) return E_INVALIDARG;
  size_t off;
  HRESULT hr = cell_offset(psa, indices, off);
  if (FAILED(hr)) return hr;
  return copy_cell(psa->vt, out, static_cast<char*>(psa->pvData) + off, psa->cbElements);
}

// value is the BSTR or interface pointer itself for those types, else a pointer to the value.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* indices, const void* value) {
  size_t off;
  HRESULT hr = cell_offset(psa, indices, off);
  if (FAILED(hr)) return hr;
  void* cell = static_cast<char*>(psa->pvData) + off;
  switch (psa->vt) {
    case VT_BSTR: {
      BSTR s = static_cast<BSTR>(const_cast<void*>(value));
      BSTR c = nullptr;
      if (s && !(c = SysAllocStringLen(s, SysStringLen(s)))) return E_OUTOFMEMORY;
      SysFreeString(*static_cast<BSTR*>(cell));
      *static_cast<BSTR*>(cell) = c;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      auto* u = static_cast<IUnknown*>(const_cast<void*>(value));
      if (u) u->AddRef();
      IUnknown*& slot = *static_cast<IUnknown**>(cell);
      if (slot) slot->Release();
      slot = u;
      return S_OK;
    }
    case VT_VARIANT:
      if (!value) return E_INVALIDARG;
      return VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(value));
    default:
      if (!value) return E_INVALIDARG;
      std::memcpy(cell, value, psa->cbElements);
      return S_OK;
  }
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* lastDimBound) {
  if (!psa || !lastDimBound) return E_INVALIDARG;
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  size_t oldCount, inner = 1;
  if (!cell_count(psa, oldCount)) return E_UNEXPECTED;
  for (USHORT i = 1; i < psa->cDims; ++i) inner *= psa->rgsabound[i].cElements;
  size_t c = lastDimBound->cElements;
  if (c && inner > std::numeric_limits<size_t>::max() / c / psa->cbElements) return E_OUTOFMEMORY;
  size_t newCount = inner * c;
  if (newCount < oldCount) release_cells(psa, newCount, oldCount);
  void* data = std::realloc(psa->pvData, (newCount ? newCount : 1) * psa->cbElements);
  if (!data) return E_OUTOFMEMORY;
  if (newCount > oldCount)
    std::memset(static_cast<char*>(data) + oldCount * psa->cbElements, 0, (newCount - oldCount) * psa->cbElements);
  psa->pvData = data;
  psa->rgsabound[0] = *lastDimBound;
  return S_OK;
}
