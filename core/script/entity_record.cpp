#include "entity_record.h"

#include <cwctype>
#include <unordered_set>

#include "variant_enum.h"
#include "atl/setout.h"

namespace vlt::core {

namespace {
char16_t FoldChar(char16_t c) {
  return c < 128 ? static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c)
                 : static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
}
// Whether `name` folds to `folded`.
bool FoldsTo(std::u16string_view name, std::u16string_view folded) {
  if (name.size() != folded.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (FoldChar(name[i]) != folded[i]) return false;
  return true;
}
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}
// The key itself, or a copy of what it refers to.
HRESULT Unref(const VARIANT& key, CComVariant& holder, const VARIANT*& k) {
  k = &key;
  if (!(key.vt & VT_BYREF)) return S_OK;
  HRESULT hr = VariantCopyInd(&holder, &key);
  if (SUCCEEDED(hr)) k = &holder;
  return hr;
}
}  // namespace

HRESULT CEntityRecord::Fold(const VARIANT& key, std::u16string& out) {
  const VARIANT* k = &key;
  CComVariant deref;
  if (HRESULT hr = Unref(key, deref, k); FAILED(hr)) return hr;
  if (k->vt == VT_BSTR) {
    std::u16string_view s = vlt::bstr_view(k->bstrVal);
    out.resize(s.size());
    for (size_t i = 0; i < s.size(); ++i) out[i] = FoldChar(s[i]);
    return S_OK;
  }
  // Other keys keep their kind: the number 1 and the text "1" are different names.
  if (k->vt == VT_DISPATCH || k->vt == VT_UNKNOWN) {
    CComPtr<IUnknown> id;
    if (k->punkVal) k->punkVal->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&id));
    out = u"\x01" + vlt::from_utf8(std::to_string(reinterpret_cast<uintptr_t>(id.p)));
    return S_OK;
  }
  CComVariant text;
  HRESULT hr = VariantChangeType(&text, k, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  out = u"\x02" + std::u16string(vlt::bstr_view(text.bstrVal));
  return S_OK;
}

HRESULT CEntityRecord::Locate(const VARIANT& key, size_t& at) const {
  at = kNone;
  const VARIANT* k = &key;
  CComVariant deref;
  if (HRESULT hr = Unref(key, deref, k); FAILED(hr)) return hr;
  if (k->vt == VT_BSTR && index_.empty()) {
    const std::u16string_view name = vlt::bstr_view(k->bstrVal);
    std::u16string other;
    for (size_t i = 0; i < fields_.size(); ++i) {
      const VARIANT& f = fields_[i].key;
      if (f.vt == VT_BSTR) {
        // The first letters tell most names apart before their lengths are read.
        const BSTR b = f.bstrVal;
        if (!name.empty() && b && b[0] != name[0] && FoldChar(b[0]) != FoldChar(name[0])) continue;
        if (SameName(vlt::bstr_view(b), name)) return at = i, S_OK;
      } else if (SUCCEEDED(Fold(f, other)) && FoldsTo(name, other)) {
        return at = i, S_OK;
      }
    }
    return S_OK;
  }
  std::u16string folded;
  HRESULT hr = Fold(*k, folded);
  if (FAILED(hr)) return hr;
  at = LocateFolded(folded);
  return S_OK;
}

size_t CEntityRecord::LocateFolded(const std::u16string& folded) const {
  if (!index_.empty()) {
    auto it = index_.find(folded);
    return it == index_.end() ? kNone : it->second;
  }
  std::u16string other;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const VARIANT& f = fields_[i].key;
    if (f.vt == VT_BSTR ? FoldsTo(vlt::bstr_view(f.bstrVal), folded) : SUCCEEDED(Fold(f, other)) && other == folded)
      return i;
  }
  return kNone;
}

void CEntityRecord::Reindex() {
  index_.clear();
  if (fields_.size() <= kLinear) return;
  std::u16string f;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (SUCCEEDED(Fold(fields_[i].key, f))) index_.emplace(f, i);
}

const VARIANT* CEntityRecord::Find(const VARIANT& key) const {
  size_t at = kNone;
  if (FAILED(Locate(key, at)) || at == kNone) return nullptr;
  return &fields_[at].value;
}

const VARIANT* CEntityRecord::FindFolded(const std::u16string& folded) const {
  size_t at = LocateFolded(folded);
  return at == kNone ? nullptr : &fields_[at].value;
}

const VARIANT* CEntityRecord::FindFolded(const std::u16string& folded, FieldHint& hint) const {
  // The same spelling folds the same, and a record holds one field per folded name.
  if (hint.index < fields_.size()) {
    const VARIANT& k = fields_[hint.index].key;
    if (k.vt == VT_BSTR && vlt::bstr_view(k.bstrVal) == hint.spelled) return &fields_[hint.index].value;
  }
  size_t at = LocateFolded(folded);
  if (at == kNone) return nullptr;
  const VARIANT& k = fields_[at].key;
  hint.index = k.vt == VT_BSTR ? at : static_cast<size_t>(-1);
  if (k.vt == VT_BSTR) hint.spelled = vlt::bstr_view(k.bstrVal);
  return &fields_[at].value;
}

HRESULT CEntityRecord::Set(const VARIANT& key, const VARIANT& value) {
  size_t at = kNone;
  HRESULT hr = Locate(key, at);
  if (FAILED(hr)) return hr;
  CComVariant copy;
  hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) return hr;
  if (at != kNone) {
    fields_[at].value = std::move(copy);
    return S_OK;
  }
  CComVariant k;
  hr = VariantCopyInd(&k, &key);
  if (FAILED(hr)) return hr;
  Push(std::move(k), std::move(copy));
  return S_OK;
}

void CEntityRecord::Push(CComVariant&& key, CComVariant&& value) {
  if (fields_.empty()) fields_.reserve(8);
  fields_.push_back({std::move(key), std::move(value)});
  if (fields_.size() == kLinear + 1) {
    Reindex();
  } else if (!index_.empty()) {
    std::u16string f;
    if (SUCCEEDED(Fold(fields_.back().key, f))) index_.emplace(std::move(f), fields_.size() - 1);
  }
}

HRESULT CEntityRecord::AppendNew(const VARIANT& key, CComVariant&& value) {
  CComVariant k, v;
  HRESULT hr = VariantCopyInd(&k, &key);
  if (FAILED(hr)) return hr;
  if (value.vt & VT_BYREF) {
    if (FAILED(hr = VariantCopyInd(&v, &value))) return hr;
  } else {
    v = std::move(value);
  }
  Push(std::move(k), std::move(v));
  return S_OK;
}

bool CEntityRecord::DistinctNames(const std::vector<CComVariant>& names) {
  std::unordered_set<std::u16string> seen;
  std::u16string f;
  for (const CComVariant& n : names)
    if (FAILED(Fold(n, f)) || !seen.insert(f).second) return false;
  return true;
}

HRESULT CEntityRecord::RemoveKey(const VARIANT& key) {
  size_t at = kNone;
  HRESULT hr = Locate(key, at);
  if (FAILED(hr)) return hr;
  if (at == kNone) return E_INVALIDARG;
  fields_.erase(fields_.begin() + static_cast<std::ptrdiff_t>(at));
  if (!index_.empty()) Reindex();
  return S_OK;
}

void CEntityRecord::Clear() {
  fields_.clear();
  index_.clear();
}

HRESULT CEntityRecord::get_Item(VARIANT Key, VARIANT* result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    if (const VARIANT* v = Find(Key)) return VariantCopy(result, v);
    // The dictionary's rule: reading a name it lacks adds it, empty.
    HRESULT hr = Set(Key, CComVariant());
    if (FAILED(hr)) return hr;
    VariantInit(result);
    return S_OK;
  });
}

HRESULT CEntityRecord::put_Item(VARIANT Key, VARIANT value) {
  return atl::guard([&] { return Set(Key, value); });
}

HRESULT CEntityRecord::putref_Item(VARIANT Key, VARIANT value) {
  return atl::guard([&] { return Set(Key, value); });
}

HRESULT CEntityRecord::Add(VARIANT Key, VARIANT value) {
  return atl::guard([&]() -> HRESULT {
    if (Find(Key)) return Error(u"This key is already associated with an element of this collection", E_INVALIDARG);
    return Set(Key, value);
  });
}

HRESULT CEntityRecord::get_Count(LONG* result) { return atl::SetOut(result, static_cast<LONG>(fields_.size())); }

HRESULT CEntityRecord::Exists(VARIANT Key, VARIANT_BOOL* result) {
  return atl::SetOut(result, Find(Key) ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT CEntityRecord::ToArray(bool keys, VARIANT* result) const {
  if (!result) return E_POINTER;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(fields_.size()));
  if (!psa) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(fields_.size()); ++i) {
    const CComVariant& v = keys ? fields_[i].key : fields_[i].value;
    HRESULT hr = SafeArrayPutElement(psa, &i, &v);
    if (FAILED(hr)) {
      SafeArrayDestroy(psa);
      return hr;
    }
  }
  VariantInit(result);
  result->vt = VT_ARRAY | VT_VARIANT;
  result->parray = psa;
  return S_OK;
}

HRESULT CEntityRecord::Items(VARIANT* result) {
  return atl::guard([&] { return ToArray(false, result); });
}

HRESULT CEntityRecord::Keys(VARIANT* result) {
  return atl::guard([&] { return ToArray(true, result); });
}

HRESULT CEntityRecord::Remove(VARIANT Key) {
  return atl::guard([&]() -> HRESULT {
    HRESULT hr = RemoveKey(Key);
    if (hr == E_INVALIDARG) return Error(u"Element not found", hr);
    return hr;
  });
}

HRESULT CEntityRecord::RemoveAll() {
  Clear();
  return S_OK;
}

HRESULT CEntityRecord::put_CompareMode(LONG mode) {
  // Records compare names as text only; a record that holds fields cannot change its mode.
  if (mode != 1) return Error(u"Records compare names as text", E_INVALIDARG);
  compareMode_ = mode;
  return S_OK;
}

HRESULT CEntityRecord::get_CompareMode(LONG* mode) { return atl::SetOut(mode, compareMode_); }

HRESULT CEntityRecord::get__NewEnum(IUnknown** result) {
  return atl::guard([&]() -> HRESULT {
    if (!result) return E_POINTER;
    std::vector<CComVariant> keys;
    keys.reserve(fields_.size());
    for (auto& f : fields_) keys.push_back(f.key);
    IEnumVARIANT* e = nullptr;
    HRESULT hr = CreateVariantEnum(std::move(keys), &e);
    *result = e;
    return hr;
  });
}

}  // namespace vlt::core
