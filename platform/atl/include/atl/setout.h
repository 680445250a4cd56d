// Property getters' out-parameters.
#pragma once

#include <utility>

#include "com/com.h"

namespace atl {

// E_POINTER when the out-parameter is absent, else the value. Only for plain values whose
// reading has no side effect: the value is read before the null check.
template <class T, class U>
HRESULT SetOut(T* out, U&& value) {
  if (!out) return E_POINTER;
  *out = std::forward<U>(value);
  return S_OK;
}

}  // namespace atl
