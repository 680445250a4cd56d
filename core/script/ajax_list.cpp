#include "ajax_list.h"

#include <algorithm>
#include <numeric>

#include "variant_stream.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"

namespace vlt::core {

HRESULT CreateAjaxList(IUnknown** out) {
  *out = nullptr;
  CComPtr<CAjaxList> p;
  HRESULT hr = atl::CreateInstance(p);
  if (FAILED(hr)) return hr;
  *out = static_cast<IAjaxList*>(p.Detach());
  return S_OK;
}

HRESULT CreateAjaxListOf(const std::vector<CComVariant>& values, IDispatch** out) {
  *out = nullptr;
  CComPtr<CAjaxList> p;
  HRESULT hr = atl::CreateInstance(p);
  if (FAILED(hr)) return hr;
  for (auto& v : values) p->Add(v);
  *out = static_cast<IAjaxList*>(p.Detach());
  return S_OK;
}

CAjaxList::Iter CAjaxList::Locate(Position pos) {
  if (pos == 0) return items_.end();
  Iter* it = byPosition_.find(pos);
  return it ? *it : items_.end();
}

CAjaxList::Position CAjaxList::Insert(Iter before, const VARIANT& v) {
  CComVariant copy;
  if (v.vt != VT_ERROR) VariantCopyInd(&copy, &v);  // a missing item (any VT_ERROR) is empty
  Position pos = ++lastPosition_;
  Iter it = items_.insert(before, Node{pos, std::move(copy)});
  byPosition_.set(pos, it);
  return pos;
}

void CAjaxList::Erase(Iter it) {
  // An enumeration standing on this element goes on with the next one.
  if (enumCursor_ == it->pos) enumCursor_ = std::next(it) == items_.end() ? 0 : std::next(it)->pos;
  byPosition_.erase(it->pos);
  items_.erase(it);
}

LONGLONG CAjaxList::Add(const VARIANT& v) { return Insert(items_.end(), v); }

HRESULT CAjaxList::get_Item(VARIANT vIndex, VARIANT* result) {
  if (!result) return E_POINTER;
  return atl::guard([&]() -> HRESULT {
    if (vIndex.vt == VT_ERROR) {
      CComBSTR text;
      HRESULT hr = Join(vltbase::MissingVariant(), &text);
      if (FAILED(hr)) return hr;
      VariantInit(result);
      result->vt = VT_BSTR;
      result->bstrVal = text.Detach();
      return S_OK;
    }
    LONGLONG pos = 0;
    FindIndex(vltbase::VariantToLong(vIndex, 0), &pos);
    Iter it = Locate(pos);
    if (it == items_.end()) return Error(u"No element at this index", E_INVALIDARG);
    return VariantCopy(result, &it->value);
  });
}

HRESULT CAjaxList::put_Item(VARIANT vIndex, VARIANT value) {
  return atl::guard([&]() -> HRESULT {
    if (vIndex.vt == VT_ERROR) {
      CComBSTR text(vltbase::VariantToString(value, u""));
      return Split(text, vltbase::MissingVariant());
    }
    LONGLONG pos = 0;
    FindIndex(vltbase::VariantToLong(vIndex, 0), &pos);
    Iter it = Locate(pos);
    if (it == items_.end()) return Error(u"No element at this index", E_INVALIDARG);
    return SetAt(pos, value);
  });
}

HRESULT CAjaxList::get_Length(LONG* result) { return get_Count(result); }

HRESULT CAjaxList::get_Count(LONG* result) { return atl::SetOut(result, static_cast<LONG>(items_.size())); }

HRESULT CAjaxList::IsEmpty(VARIANT_BOOL* result) {
  return atl::SetOut(result, items_.empty() ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT CAjaxList::GetHead(VARIANT* result) {
  if (!result) return E_POINTER;
  if (items_.empty()) return Error(u"The list is empty", E_FAIL);
  return VariantCopy(result, &items_.front().value);
}

HRESULT CAjaxList::GetTail(VARIANT* result) {
  if (!result) return E_POINTER;
  if (items_.empty()) return Error(u"The list is empty", E_FAIL);
  return VariantCopy(result, &items_.back().value);
}

HRESULT CAjaxList::RemoveHead(VARIANT* result) {
  if (!result) return E_POINTER;
  if (items_.empty()) return Error(u"The list is empty", E_FAIL);
  items_.front().value.Detach(result);
  Erase(items_.begin());
  return S_OK;
}

HRESULT CAjaxList::RemoveTail(VARIANT* result) {
  if (!result) return E_POINTER;
  if (items_.empty()) return Error(u"The list is empty", E_FAIL);
  items_.back().value.Detach(result);
  Erase(std::prev(items_.end()));
  return S_OK;
}

HRESULT CAjaxList::RemoveHeadNoReturn() {
  if (items_.empty()) return Error(u"The list is empty", E_FAIL);
  Erase(items_.begin());
  return S_OK;
}

HRESULT CAjaxList::RemoveTailNoReturn() {
  if (items_.empty()) return Error(u"The list is empty", E_FAIL);
  Erase(std::prev(items_.end()));
  return S_OK;
}

HRESULT CAjaxList::AddHead(VARIANT vItem, LONGLONG* position) {
  return atl::guard([&] {
    LONGLONG p = Insert(items_.begin(), vItem);
    if (position) *position = p;
  });
}

HRESULT CAjaxList::AddTail(VARIANT vItem, LONGLONG* position) {
  return atl::guard([&] {
    LONGLONG p = Insert(items_.end(), vItem);
    if (position) *position = p;
  });
}

HRESULT CAjaxList::RemoveAll() {
  items_.clear();
  byPosition_.clear();
  enumCursor_ = 0;
  return S_OK;
}

HRESULT CAjaxList::GetHeadPosition(LONGLONG* position) {
  return atl::SetOut(position, items_.empty() ? 0 : items_.front().pos);
}

HRESULT CAjaxList::GetTailPosition(LONGLONG* position) {
  return atl::SetOut(position, items_.empty() ? 0 : items_.back().pos);
}

HRESULT CAjaxList::Step(LONGLONG* position, VARIANT* result, bool forward) {
  if (!position || !result) return E_POINTER;
  Iter it = Locate(*position);
  if (it == items_.end()) return Error(u"No element at this position", E_FAIL);
  HRESULT hr = VariantCopy(result, &it->value);
  if (FAILED(hr)) return hr;
  if (forward) *position = std::next(it) == items_.end() ? 0 : std::next(it)->pos;
  else *position = it == items_.begin() ? 0 : std::prev(it)->pos;
  return S_OK;
}

HRESULT CAjaxList::GetNext(LONGLONG* position, VARIANT* result) { return Step(position, result, true); }

HRESULT CAjaxList::GetPrev(LONGLONG* position, VARIANT* result) { return Step(position, result, false); }

HRESULT CAjaxList::GetAt(LONGLONG position, VARIANT* result) {
  if (!result) return E_POINTER;
  Iter it = Locate(position);
  if (it == items_.end()) return Error(u"No element at this position", E_FAIL);
  return VariantCopy(result, &it->value);
}

HRESULT CAjaxList::SetAt(LONGLONG position, VARIANT value) {
  Iter it = Locate(position);
  if (it == items_.end()) return Error(u"No element at this position", E_FAIL);
  CComVariant copy;
  HRESULT hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) return hr;
  it->value = std::move(copy);
  return S_OK;
}

HRESULT CAjaxList::RemoveAt(LONGLONG position) {
  Iter it = Locate(position);
  if (it != items_.end()) Erase(it);
  return S_OK;
}

HRESULT CAjaxList::InsertBefore(LONGLONG position, VARIANT value, LONGLONG* result) {
  return atl::guard([&]() -> HRESULT {
    Iter it = position ? Locate(position) : items_.begin();
    if (position && it == items_.end()) return Error(u"No element at this position", E_FAIL);
    LONGLONG p = Insert(it, value);
    if (result) *result = p;
    return S_OK;
  });
}

HRESULT CAjaxList::InsertAfter(LONGLONG position, VARIANT value, LONGLONG* result) {
  return atl::guard([&]() -> HRESULT {
    Iter it = items_.end();
    if (position) {
      it = Locate(position);
      if (it == items_.end()) return Error(u"No element at this position", E_FAIL);
      ++it;
    }
    LONGLONG p = Insert(it, value);
    if (result) *result = p;
    return S_OK;
  });
}

HRESULT CAjaxList::Find(VARIANT vItem, VARIANT vPosStart, VARIANT vbIgnoreCase, VARIANT vLCID, LONGLONG* result) {
  if (!result) return E_POINTER;
  *result = 0;
  Iter it = items_.begin();
  CComVariant start;
  if (!vltbase::IsVariantEmpty(vPosStart) && SUCCEEDED(VariantChangeType(&start, &vPosStart, 0, VT_I8)))
    it = Locate(start.llVal);
  ULONG flags = vltbase::VariantToBool(vbIgnoreCase, false) ? NORM_IGNORECASE : 0;
  LCID lcid = static_cast<LCID>(vltbase::VariantToLong(vLCID, 1024));
  for (; it != items_.end(); ++it) {
    if (VarCmp(&it->value, &vItem, lcid, flags) == VARCMP_EQ) {
      *result = it->pos;
      break;
    }
  }
  return S_OK;
}

HRESULT CAjaxList::FindIndex(LONG index, LONGLONG* result) {
  if (!result) return E_POINTER;
  *result = 0;
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return S_OK;
  auto it = items_.begin();
  std::advance(it, index);
  *result = it->pos;
  return S_OK;
}

HRESULT CAjaxList::MoveToHead(LONGLONG position) {
  Iter it = Locate(position);
  if (it == items_.end()) return Error(u"No element at this position", E_FAIL);
  items_.splice(items_.begin(), items_, it);
  return S_OK;
}

HRESULT CAjaxList::MoveToTail(LONGLONG position) {
  Iter it = Locate(position);
  if (it == items_.end()) return Error(u"No element at this position", E_FAIL);
  items_.splice(items_.end(), items_, it);
  return S_OK;
}

HRESULT CAjaxList::SwapElements(LONGLONG position1, LONGLONG position2) {
  if (position1 == position2) return S_OK;
  Iter a = Locate(position1);
  Iter b = Locate(position2);
  if (a == items_.end() || b == items_.end()) return Error(u"No element at this position", E_FAIL);
  Iter afterA = std::next(a);
  if (afterA == b) {
    items_.splice(a, items_, b);
  } else {
    Iter afterB = std::next(b);
    items_.splice(afterB, items_, a);
    items_.splice(afterA, items_, b);
  }
  return S_OK;
}

HRESULT CAjaxList::SplitImpl(BSTR text, const VARIANT& vDelimiter, bool anySeparator) {
  RemoveAll();
  std::u16string delim = vltbase::IsVariantEmpty(vDelimiter) ? std::u16string(u",")
                                                              : vltbase::VariantToString(vDelimiter, u",");
  std::u16string_view s = vlt::bstr_view(text);
  if (!delim.empty()) {
    auto isDelim = [&](char16_t c) { return delim.find(c) != std::u16string::npos; };
    while (!s.empty() && isDelim(s.front())) s.remove_prefix(1);
    while (!s.empty() && isDelim(s.back())) s.remove_suffix(1);
  }
  if (s.empty()) return S_OK;
  if (delim.empty()) {
    Add(CComVariant(s));
    return S_OK;
  }
  if (!anySeparator) {
    char16_t sep = delim.front();
    size_t from = 0;
    for (;;) {
      size_t at = s.find(sep, from);
      Add(CComVariant(s.substr(from, at == std::u16string_view::npos ? std::u16string_view::npos : at - from)));
      if (at == std::u16string_view::npos) break;
      from = at + 1;
    }
    return S_OK;
  }
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && delim.find(s[i]) != std::u16string::npos) ++i;
    size_t start = i;
    while (i < s.size() && delim.find(s[i]) == std::u16string::npos) ++i;
    if (i > start) Add(CComVariant(s.substr(start, i - start)));
  }
  return S_OK;
}

HRESULT CAjaxList::Split(BSTR text, VARIANT vDelimiter) {
  return atl::guard([&] { return SplitImpl(text, vDelimiter, false); });
}

HRESULT CAjaxList::Split2(BSTR text, VARIANT vDelimiter) {
  return atl::guard([&] { return SplitImpl(text, vDelimiter, true); });
}

HRESULT CAjaxList::Join(VARIANT vDelimiter, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return atl::guard([&]() -> HRESULT {
    std::u16string delim = vltbase::VariantToString(vDelimiter, u",");
    std::u16string out;
    bool first = true;
    for (auto& n : items_) {
      if (!first) out += delim;
      first = false;
      CComVariant text;
      // Booleans join as True and False (1-x-True), not as OLE's bare -1 and 0.
      HRESULT hr = VariantChangeType(&text, &n.value, VARIANT_ALPHABOOL, VT_BSTR);
      if (FAILED(hr)) return Error(u"An element cannot be read as text", hr);
      out += vlt::bstr_view(text.bstrVal);
    }
    *result = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
    return *result ? S_OK : E_OUTOFMEMORY;
  });
}

HRESULT CAjaxList::get__NewEnum(IUnknown** result) {
  if (!result) return E_POINTER;
  enumCursor_ = items_.empty() ? 0 : items_.front().pos;
  *result = static_cast<IEnumVARIANT*>(this);
  AddRef();
  return S_OK;
}

HRESULT CAjaxList::Next(ULONG celt, VARIANT* rgVar, ULONG* fetched) {
  if (!rgVar && celt) return E_POINTER;
  // Fills as many entries as were asked for and are left; a short fetch answers S_FALSE.
  ULONG n = 0;
  while (n < celt) {
    Iter it = Locate(enumCursor_);
    if (it == items_.end()) {
      enumCursor_ = 0;
      break;
    }
    VariantInit(&rgVar[n]);
    HRESULT hr = VariantCopy(&rgVar[n], &it->value);
    if (FAILED(hr)) {
      for (ULONG i = 0; i < n; ++i) VariantClear(&rgVar[i]);
      if (fetched) *fetched = 0;
      return hr;
    }
    ++n;
    enumCursor_ = std::next(it) == items_.end() ? 0 : std::next(it)->pos;
  }
  if (fetched) *fetched = n;
  return n == celt ? S_OK : S_FALSE;
}

HRESULT CAjaxList::Reset() {
  enumCursor_ = items_.empty() ? 0 : items_.front().pos;
  return S_OK;
}

HRESULT CAjaxList::get_AsDCOM(VARIANT_BOOL* result) { return atl::SetOut(result, asDCOM_); }

HRESULT CAjaxList::put_AsDCOM(VARIANT_BOOL value) {
  asDCOM_ = value;
  return S_OK;
}

HRESULT CAjaxList::RemoveAtIndex(LONG index) {
  LONGLONG pos = 0;
  FindIndex(index, &pos);
  if (!pos) return Error(u"No element at this index", E_INVALIDARG);
  return RemoveAt(pos);
}

HRESULT CAjaxList::Dispose() { return RemoveAll(); }

HRESULT CAjaxList::Append(IDispatch* pList) {
  if (!pList) return S_OK;
  return atl::guard([&]() -> HRESULT {
    CComPtr<IAjaxList> other;
    HRESULT hr = pList->QueryInterface(IAjaxList::iid, reinterpret_cast<void**>(&other));
    if (FAILED(hr)) return hr;
    // Read everything first: appending a list to itself appends the elements present at the call.
    std::vector<CComVariant> values;
    LONGLONG pos = 0;
    other->GetHeadPosition(&pos);
    while (pos) {
      CComVariant v;
      hr = other->GetNext(&pos, &v);
      if (FAILED(hr)) return hr;
      values.push_back(std::move(v));
    }
    for (auto& v : values) Add(v);
    return S_OK;
  });
}

HRESULT CAjaxList::Sort(VARIANT vOrder, VARIANT vbIgnoreCase, VARIANT vLCID) {
  return atl::guard([&]() -> HRESULT {
    bool descending = vltbase::IsDescendingOrder(vOrder);
    ULONG flags = vltbase::VariantToBool(vbIgnoreCase, false) ? NORM_IGNORECASE : 0;
    LCID lcid = static_cast<LCID>(vltbase::VariantToLong(vLCID, 1024));
    const HRESULT before = descending ? VARCMP_GT : VARCMP_LT;
    std::vector<Iter> nodes;
    for (Iter it = items_.begin(); it != items_.end(); ++it) nodes.push_back(it);
    auto precedes = [&](size_t x, size_t e) { return VarCmp(&nodes[x]->value, &nodes[e]->value, lcid, flags) == before; };
    // The stable insertion sort: an element moves before the first earlier one it must precede;
    // equal, null and incomparable values keep their order. A moved element gets a new position.
    // Values that VarCmp orders totally (all numbers, all texts, all dates or all booleans) take a
    // stable sort with the same result; a value moves exactly when an earlier one must follow it.
    int kind = -1;
    for (auto it : nodes) {
      VARTYPE vt = it->value.vt;
      int k = 0;
      switch (vt) {
        case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8:
        case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL: k = 1; break;
        case VT_BSTR: k = 2; break;
        case VT_DATE: k = 3; break;
        case VT_BOOL: k = 4; break;
        default: k = 0;
      }
      kind = kind == -1 ? k : (kind == k ? kind : 0);
    }
    std::vector<size_t> sorted(nodes.size());
    std::vector<bool> moved(nodes.size(), false);
    if (kind > 0) {
      std::iota(sorted.begin(), sorted.end(), size_t{0});
      size_t extreme = 0;
      for (size_t i = 1; i < nodes.size(); ++i) {
        if (precedes(i, extreme)) moved[i] = true;
        else extreme = i;
      }
      std::stable_sort(sorted.begin(), sorted.end(), precedes);
    } else {
      sorted.clear();
      for (size_t i = 0; i < nodes.size(); ++i) {
        auto at = std::find_if(sorted.begin(), sorted.end(), [&](size_t e) { return precedes(i, e); });
        if (at != sorted.end()) moved[i] = true;
        sorted.insert(at, i);
      }
    }
    for (size_t i : sorted) items_.splice(items_.end(), items_, nodes[i]);
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (!moved[i]) continue;
      if (enumCursor_ == nodes[i]->pos) enumCursor_ = 0;  // the enumeration ends safely
      byPosition_.erase(nodes[i]->pos);
      nodes[i]->pos = ++lastPosition_;
      byPosition_.set(nodes[i]->pos, nodes[i]);
    }
    return S_OK;
  });
}

HRESULT CAjaxList::SaveToStream(IStream* stm, BOOL) {
  CComVariant flag;
  flag.vt = VT_I2;
  flag.iVal = asDCOM_;
  HRESULT hr = WriteVariantBase(flag, stm);
  if (FAILED(hr)) return hr;
  hr = WriteVariantBase(CComVariant(static_cast<int>(items_.size())), stm);
  if (FAILED(hr)) return hr;
  auto write = asDCOM_ ? WriteVariantDcom : WriteVariant;
  for (auto& n : items_)
    if (FAILED(hr = write(n.value, stm))) return hr;
  return S_OK;
}

HRESULT CAjaxList::LoadFromStream(IStream* stm) {
  if (!stm) return E_INVALIDARG;
  RemoveAll();
  CComVariant v;
  HRESULT hr = ReadVariant(&v, stm);
  if (FAILED(hr)) return hr;
  asDCOM_ = static_cast<VARIANT_BOOL>(v.iVal);
  hr = ReadVariant(&v, stm);
  if (FAILED(hr)) return hr;
  LONG count = static_cast<LONG>(v.llVal & 0xFFFFFFFF);
  if (v.vt == VT_I2 || v.vt == VT_BOOL) count = v.iVal;
  auto read = asDCOM_ ? ReadVariantDcom : ReadVariant;
  // Each element consumes stream bytes: a count larger than the stream holds fails at its end.
  for (LONG i = 0; i < count; ++i) {
    CComVariant e;
    if (FAILED(hr = read(&e, stm))) return hr;
    Add(e);
  }
  return S_OK;
}

}  // namespace vlt::core
