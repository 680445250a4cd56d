// Walking a script list (GetHeadPosition/GetNext) from head to tail: one loop for every reader of
// lists a script or a peer hands over.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "atl/ptr.h"
#include "vltbase/variant_util.h"

namespace vltbase {

// Gives each value of the list to f, which returns an HRESULT or nothing. The first failure, of
// the list or of f, ends the walk and is returned; a null list is E_POINTER.
template <class List, class F>
HRESULT ForEachListValue(List* list, F&& f) {
  if (!list) return E_POINTER;
  LONGLONG pos = 0;
  HRESULT hr = list->GetHeadPosition(&pos);
  while (SUCCEEDED(hr) && pos) {
    CComVariant value;
    if (FAILED(hr = list->GetNext(&pos, &value))) break;
    if constexpr (std::is_void_v<std::invoke_result_t<F&, const CComVariant&>>)
      f(value);
    else
      hr = f(value);
  }
  return FAILED(hr) ? hr : S_OK;
}

// The list's values as text (VariantToString), up to the first that cannot be read.
template <class List>
std::vector<std::u16string> ListTexts(List* list) {
  std::vector<std::u16string> out;
  ForEachListValue(list, [&](const CComVariant& v) { out.push_back(VariantToString(v)); });
  return out;
}

}  // namespace vltbase
