#include "values.h"

// Placeholder until the conversion rules land: same-type copies only.
HRESULT VariantChangeTypeEx(VARIANT* dst, const VARIANT* src, LCID, USHORT, VARTYPE vt) {
  if (!dst || !src) return E_INVALIDARG;
  if (src->vt == vt) return VariantCopy(dst, src);
  return DISP_E_TYPEMISMATCH;
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(dst, src, LOCALE_USER_DEFAULT, flags, vt);
}
