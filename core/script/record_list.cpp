#include "record_list.h"

#include <algorithm>
#include <numeric>

#include "variant_enum.h"
#include "vltbase/variant_util.h"

namespace vlt::core {

using vltbase::CoerceVariantLikeDefault;

HRESULT CEntityRecordList::CreateRecord(CComPtr<CEntityRecord>& out) {
  HRESULT hr = atl::CreateInstance(out);
  if (FAILED(hr)) return hr;
  return out->put_CompareMode(1);
}

CEntityRecordList::Iter CEntityRecordList::Link(Iter before, CComPtr<CEntityRecord> record) {
  Position pos = NewPosition();
  Iter it = records_.insert(before, Node{pos, std::move(record)});
  byPosition_.set(pos, it);
  return it;
}

CEntityRecordList::Iter CEntityRecordList::Find(Position pos) const {
  auto& self = const_cast<CEntityRecordList&>(*this);
  if (pos == kNone || pos == kDeleted) return self.records_.end();
  const Iter* it = byPosition_.find(pos);
  return it ? *it : self.records_.end();
}

CEntityRecord* CEntityRecordList::Current() const {
  Iter it = Find(cursor_);
  return it == records_.end() ? nullptr : it->record.p;
}

void CEntityRecordList::RemoveAll() {
  if (!records_.empty()) ClearLazy();
  records_.clear();
  byPosition_.clear();
  cursor_ = savedPrevious_ = savedNext_ = kNone;
}

void CEntityRecordList::DeleteCurrent() {
  ClearLazy();
  Iter it = Find(cursor_);
  if (it == records_.end()) return;
  savedPrevious_ = it == records_.begin() ? kNone : std::prev(it)->pos;
  savedNext_ = std::next(it) == records_.end() ? kNone : std::next(it)->pos;
  byPosition_.erase(it->pos);
  records_.erase(it);
  cursor_ = kDeleted;
}

HRESULT CEntityRecordList::MoveRecordBefore(Position a, Position b) {
  ClearLazy();
  if (a == b) return S_OK;
  Iter from = Find(a);
  if (from == records_.end()) return E_FAIL;
  Iter to = Find(b);  // 0, -1 or unknown: the tail
  // The record moves and gets a new position; the old one is no longer valid.
  byPosition_.erase(from->pos);
  records_.splice(to, records_, from);
  from->pos = NewPosition();
  byPosition_.set(from->pos, from);
  cursor_ = from->pos;
  return S_OK;
}

HRESULT CEntityRecordList::AddNewAt(Position before) {
  ClearLazy();
  CComPtr<CEntityRecord> rec;
  HRESULT hr = CreateRecord(rec);
  if (FAILED(hr)) return hr;
  cursor_ = Link(Find(before), rec)->pos;
  return S_OK;
}

HRESULT CEntityRecordList::AddNew() {
  ClearLazy();
  CComPtr<CEntityRecord> rec;
  HRESULT hr = CreateRecord(rec);
  if (FAILED(hr)) return hr;
  Iter cur = Find(cursor_);  // the deleted state places as if there were no current record
  cursor_ = Link(cur == records_.end() ? records_.end() : std::next(cur), rec)->pos;
  return S_OK;
}

HRESULT CEntityRecordList::AddNewBefore() {
  ClearLazy();
  CComPtr<CEntityRecord> rec;
  HRESULT hr = CreateRecord(rec);
  if (FAILED(hr)) return hr;
  Iter cur = Find(cursor_);
  cursor_ = Link(cur == records_.end() ? records_.begin() : cur, rec)->pos;
  return S_OK;
}

void CEntityRecordList::EnsureFirstRecord() {
  if (!lazy_) return;
  lazy_ = false;
  if (records_.empty()) AddNew();
}

HRESULT CEntityRecordList::PutField(const VARIANT& name, const VARIANT& value) {
  EnsureFirstRecord();
  CEntityRecord* rec = Current();
  if (!rec) return E_FAIL;
  return rec->Set(name, value);
}

HRESULT CEntityRecordList::RemoveField(const VARIANT& name) {
  ClearLazy();
  CEntityRecord* rec = Current();
  if (!rec) return E_FAIL;
  return rec->RemoveKey(name);
}

HRESULT CEntityRecordList::ClearFields() {
  ClearLazy();
  CEntityRecord* rec = Current();
  if (!rec) return E_FAIL;
  rec->Clear();
  return S_OK;
}

HRESULT CEntityRecordList::GetCurrentDictionary(CEntityRecord** out) {
  ClearLazy();
  *out = nullptr;
  CEntityRecord* rec = Current();
  if (!rec) return E_FAIL;
  rec->AddRef();
  *out = rec;
  return S_OK;
}

HRESULT CEntityRecordList::GetField(const VARIANT& name, const VARIANT& def, VARIANT* result) {
  ClearLazy();
  CEntityRecord* rec = Current();
  if (!rec) return E_FAIL;
  const VARIANT* v = rec->Find(name);
  CComVariant empty;
  CoerceVariantLikeDefault(v ? *v : empty, def, result);
  return S_OK;
}

bool CEntityRecordList::MoveFirst() {
  ClearLazy();
  cursor_ = records_.empty() ? kNone : records_.front().pos;
  return cursor_ != kNone;
}

bool CEntityRecordList::MoveLast() {
  ClearLazy();
  cursor_ = records_.empty() ? kNone : records_.back().pos;
  return cursor_ != kNone;
}

bool CEntityRecordList::MoveNext() {
  ClearLazy();
  if (cursor_ == kDeleted) {
    cursor_ = savedNext_;
    savedPrevious_ = savedNext_ = kNone;
  } else if (cursor_ != kNone) {
    Iter it = Find(cursor_);
    cursor_ = it == records_.end() || std::next(it) == records_.end() ? kNone : std::next(it)->pos;
  }
  return true;
}

bool CEntityRecordList::MovePrevious() {
  ClearLazy();
  if (cursor_ == kDeleted) {
    cursor_ = savedPrevious_;
    savedPrevious_ = savedNext_ = kNone;
  } else if (cursor_ != kNone) {
    Iter it = Find(cursor_);
    cursor_ = it == records_.end() || it == records_.begin() ? kNone : std::prev(it)->pos;
  }
  return true;
}

bool CEntityRecordList::IsEnd() {
  ClearLazy();
  return cursor_ == kNone;
}

int CEntityRecordList::GetCount() {
  ClearLazy();
  return static_cast<int>(records_.size());
}

HRESULT CEntityRecordList::GetFieldCount(int* count) {
  *count = 0;
  if (records_.empty()) return S_OK;
  CEntityRecord* rec = Current();
  if (!rec) return E_FAIL;
  *count = static_cast<int>(rec->Size());
  return S_OK;
}

HRESULT CEntityRecordList::GetFieldNames(std::vector<CComVariant>& names, int* count) {
  *count = 0;
  if (records_.empty()) return S_OK;
  CEntityRecord* rec = Current();
  if (!rec) return E_FAIL;
  for (auto& f : rec->FieldsInOrder()) names.push_back(f.key);
  *count = static_cast<int>(rec->Size());
  return S_OK;
}

HRESULT CEntityRecordList::GetFieldEnum(IUnknown** out) {
  ClearLazy();
  *out = nullptr;
  CEntityRecord* rec = Current();
  if (!rec) return E_FAIL;
  return rec->get__NewEnum(out);
}

namespace {

// Keys that VarCmp orders totally: all of one kind and none empty or null.
int KeyKind(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL:
      return 1;
    case VT_BSTR: return 2;
    case VT_DATE: return 3;
    case VT_BOOL: return 4;
    default: return 0;
  }
}

bool WholeNumber(const VARIANT& k, LONGLONG& out) {
  switch (k.vt) {
    case VT_I1: out = k.cVal; return true;
    case VT_I2: out = k.iVal; return true;
    case VT_I4: out = k.lVal; return true;
    case VT_INT: out = k.intVal; return true;
    case VT_I8: out = k.llVal; return true;
    case VT_UI1: out = k.bVal; return true;
    case VT_UI2: out = k.uiVal; return true;
    case VT_UI4: out = k.ulVal; return true;
    case VT_UINT: out = k.uintVal; return true;
    default: return false;
  }
}

// The indexes of whole-number keys in stable order: a least-significant-digit radix sort over
// as many 11-bit digits as the keys' range needs (ties keep their former order, as a stable sort
// would; a comparison sort of 100,000 keys cost more than everything else of the sort).
std::vector<size_t> RadixOrder(const std::vector<LONGLONG>& keys, bool descending) {
  constexpr int kBits = 11;
  constexpr size_t kBuckets = size_t{1} << kBits;
  const size_t n = keys.size();
  auto [lo, hi] = std::minmax_element(keys.begin(), keys.end());
  const std::uint64_t low = static_cast<std::uint64_t>(*lo), high = static_cast<std::uint64_t>(*hi);
  struct Entry {
    std::uint64_t key;
    std::uint32_t index;
  };
  std::vector<Entry> a(n), b(n);
  // Offsets from the end that comes first: unsigned, so the full 64-bit range cannot overflow.
  for (size_t i = 0; i < n; ++i) {
    std::uint64_t k = static_cast<std::uint64_t>(keys[i]);
    a[i] = {descending ? high - k : k - low, static_cast<std::uint32_t>(i)};
  }
  int digits = 0;
  for (std::uint64_t range = high - low; range; range >>= kBits) ++digits;
  for (int d = 0; d < digits; ++d) {
    const int shift = d * kBits;
    std::vector<size_t> start(kBuckets + 1, 0);
    for (const Entry& e : a) ++start[((e.key >> shift) & (kBuckets - 1)) + 1];
    for (size_t k = 1; k <= kBuckets; ++k) start[k] += start[k - 1];
    for (const Entry& e : a) b[start[(e.key >> shift) & (kBuckets - 1)]++] = e;
    a.swap(b);
  }
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = a[i].index;
  return order;
}

}  // namespace

HRESULT CEntityRecordList::Sort(const VARIANT& key, const VARIANT& order, const VARIANT& ignoreCase,
                                const VARIANT& lcidArg) {
  ClearLazy();
  bool descending = vltbase::IsDescendingOrder(order);
  ULONG flags = vltbase::VariantToBool(ignoreCase, false) ? NORM_IGNORECASE : 0;
  LCID lcid = static_cast<LCID>(vltbase::VariantToLong(lcidArg, 1024));
  const HRESULT before = descending ? VARCMP_GT : VARCMP_LT;

  // The key is folded once; each record's value is read in place (nothing changes them during the
  // sort). A missing key reads as empty and is not added. Whole-number keys, which compare
  // exactly as VarCmp does, are read into a typed array in the same pass.
  std::u16string folded;
  bool named = SUCCEEDED(CEntityRecord::FoldKey(key, folded));
  static const VARIANT kEmptyKey{};
  std::vector<Iter> nodes;
  std::vector<const VARIANT*> keys;
  std::vector<LONGLONG> whole;
  nodes.reserve(records_.size());
  keys.reserve(records_.size());
  whole.reserve(records_.size());
  int kind = -1;
  bool exact = true;
  CEntityRecord::FieldHint hint;
  for (Iter it = records_.begin(); it != records_.end(); ++it) nodes.push_back(it);
  constexpr size_t kAhead = 8;  // records lie scattered: each is fetched a few records early
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i + kAhead < nodes.size()) __builtin_prefetch(nodes[i + kAhead]->record.p);
    const VARIANT* v = named ? nodes[i]->record->FindFolded(folded, hint) : nullptr;
    if (!v) v = &kEmptyKey;
    keys.push_back(v);
    int k = KeyKind(v->vt);
    kind = kind == -1 ? k : (kind == k ? kind : 0);
    if (exact) {
      LONGLONG w;
      if (WholeNumber(*v, w)) whole.push_back(w);
      else exact = false;  // fractions, currency, decimals and UI8 compare through VarCmp
    }
  }
  if (kind != 1 || !exact) whole.clear();
  auto precedes = [&](size_t x, size_t e) {
    if (!whole.empty()) return descending ? whole[x] > whole[e] : whole[x] < whole[e];
    return VarCmp(keys[x], keys[e], lcid, flags) == before;
  };

  std::vector<size_t> orderIdx(nodes.size());
  std::iota(orderIdx.begin(), orderIdx.end(), size_t{0});
  std::vector<bool> moved(nodes.size(), false);
  if (kind > 0) {
    // Comparable keys: a stable sort gives the insertion sort's result; a record moves exactly
    // when some earlier record must follow it.
    size_t extreme = 0;
    for (size_t i = 1; i < nodes.size(); ++i) {
      if (precedes(i, extreme)) moved[i] = true;
      else extreme = i;
    }
    if (!whole.empty()) {
      orderIdx = RadixOrder(whole, descending);
    } else {
      std::stable_sort(orderIdx.begin(), orderIdx.end(), precedes);
    }
  } else {
    // Mixed, empty or null keys: the stable insertion sort itself, where incomparable values
    // pass on and so never move.
    std::vector<size_t> sorted;
    sorted.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      auto at = std::find_if(sorted.begin(), sorted.end(), [&](size_t e) { return precedes(i, e); });
      if (at != sorted.end()) moved[i] = true;
      sorted.insert(at, i);
    }
    orderIdx = std::move(sorted);
  }
  // The nodes stay linked where they are and their contents move into sorted order: relinking
  // scattered list nodes one by one cost more than the sort itself. A moved record gets a new
  // position (given in the records' former order); every record's map entry follows its node.
  // Both passes walk the records in their former order, so that the map is visited in the order
  // of its positions and the nodes in the order they were made.
  std::vector<size_t> dest(nodes.size());
  for (size_t j = 0; j < orderIdx.size(); ++j) dest[orderIdx[j]] = j;
  std::vector<Node> contents(nodes.size());
  // The map's slots and the targets lie scattered too.
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i + kAhead < nodes.size()) {
      byPosition_.prefetch(nodes[i + kAhead]->pos);
      __builtin_prefetch(&contents[dest[i + kAhead]]);
    }
    Node& node = *nodes[i];
    Iter target = nodes[dest[i]];
    if (moved[i]) {
      byPosition_.erase(node.pos);
      node.pos = NewPosition();
      byPosition_.set(node.pos, target);
    } else if (dest[i] != i) {
      byPosition_.set(node.pos, target);
    }
    contents[dest[i]] = std::move(node);
  }
  for (size_t j = 0; j < nodes.size(); ++j) *nodes[j] = std::move(contents[j]);
  MoveFirst();
  return S_OK;
}

int CEntityRecordList::IndexOf(Position pos) const {
  Iter target = Find(pos);
  if (target == const_cast<std::list<Node>&>(records_).end()) return -1;
  int i = 0;
  for (auto it = records_.begin(); it != records_.end(); ++it, ++i)
    if (it->pos == pos) return i;
  return -1;
}

CEntityRecordList::Position CEntityRecordList::PositionAt(int index) const {
  if (index < 0 || index >= static_cast<int>(records_.size())) return kNone;
  auto it = records_.begin();
  std::advance(it, index);
  return it->pos;
}

CEntityRecordList::Position CEntityRecordList::GetBookmark() {
  ClearLazy();
  return cursor_;
}

void CEntityRecordList::SetBookmark(Position pos) {
  ClearLazy();
  cursor_ = pos;
  // An unknown position would break the cursor's invariant: it reads as no current record.
  if (cursor_ != kNone && cursor_ != kDeleted && Find(cursor_) == records_.end()) cursor_ = kNone;
}

HRESULT CEntityRecordList::Swap(Position other) {
  if (other == kNone || other == kDeleted || cursor_ == kNone || cursor_ == kDeleted) return E_INVALIDARG;
  Iter a = Find(cursor_);
  Iter b = Find(other);
  if (a == records_.end() || b == records_.end()) return E_INVALIDARG;
  if (a == b) return S_OK;
  // Exchange places; the nodes (and so the positions) stay with their records.
  Iter afterA = std::next(a);
  if (afterA == b) {
    records_.splice(a, records_, b);
  } else {
    Iter afterB = std::next(b);
    records_.splice(afterB, records_, a);
    records_.splice(afterA, records_, b);
  }
  return S_OK;
}

HRESULT CEntityRecordList::CombineNameValuePairs(LONG codePage, std::u16string_view delimiter, BSTR* result) {
  *result = nullptr;
  CEntityRecord* rec = Current();
  if (!rec) return E_FAIL;
  std::u16string out;
  for (auto& f : rec->FieldsInOrder()) {
    std::u16string name, value;
    HRESULT hr = vltbase::VariantToStringStrict(f.key, name);
    if (FAILED(hr)) return hr;
    hr = vltbase::VariantToStringStrict(f.value, value);
    if (FAILED(hr)) return hr;
    out += vltbase::EscapeUrlStringInCodePage(name, codePage);
    out += u'=';
    out += vltbase::EscapeUrlStringInCodePage(value, codePage);
    out += delimiter;
  }
  // Drop the whole trailing delimiter, also when it is longer than one character.
  if (!out.empty()) out.resize(out.size() - delimiter.size());
  *result = SysAllocStringLen(out.data(), static_cast<UINT>(out.size()));
  return *result ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vlt::core
