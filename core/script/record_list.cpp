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
  byPosition_.emplace(pos, it);
  return it;
}

CEntityRecordList::Iter CEntityRecordList::Find(Position pos) const {
  auto& self = const_cast<CEntityRecordList&>(*this);
  if (pos == kNone || pos == kDeleted) return self.records_.end();
  auto it = byPosition_.find(pos);
  return it == byPosition_.end() ? self.records_.end() : it->second;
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
  byPosition_.emplace(from->pos, from);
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

}  // namespace

HRESULT CEntityRecordList::Sort(const VARIANT& key, const VARIANT& order, const VARIANT& ignoreCase,
                                const VARIANT& lcidArg) {
  ClearLazy();
  bool descending = vltbase::IsDescendingOrder(order);
  ULONG flags = vltbase::VariantToBool(ignoreCase, false) ? NORM_IGNORECASE : 0;
  LCID lcid = static_cast<LCID>(vltbase::VariantToLong(lcidArg, 1024));
  const HRESULT before = descending ? VARCMP_GT : VARCMP_LT;

  // The key is folded once; each record's value is read in place (nothing changes them during the
  // sort). A missing key reads as empty and is not added.
  std::u16string folded;
  bool named = SUCCEEDED(CEntityRecord::FoldKey(key, folded));
  static const VARIANT kEmptyKey{};
  std::vector<Iter> nodes;
  std::vector<const VARIANT*> keys;
  nodes.reserve(records_.size());
  keys.reserve(records_.size());
  int kind = -1;
  for (Iter it = records_.begin(); it != records_.end(); ++it) {
    nodes.push_back(it);
    const VARIANT* v = named ? it->record->FindFolded(folded) : nullptr;
    keys.push_back(v ? v : &kEmptyKey);
    int k = KeyKind(keys.back()->vt);
    kind = kind == -1 ? k : (kind == k ? kind : 0);
  }
  // Whole-number keys compare exactly as VarCmp does, read once into a typed array.
  std::vector<LONGLONG> whole;
  if (kind == 1) {
    whole.reserve(keys.size());
    bool exact = true;
    for (size_t i = 0; i < keys.size() && exact; ++i) {
      const VARIANT* k = keys[i];
      switch (k->vt) {
        case VT_I1: whole.push_back(k->cVal); break;
        case VT_I2: whole.push_back(k->iVal); break;
        case VT_I4: whole.push_back(k->lVal); break;
        case VT_INT: whole.push_back(k->intVal); break;
        case VT_I8: whole.push_back(k->llVal); break;
        case VT_UI1: whole.push_back(k->bVal); break;
        case VT_UI2: whole.push_back(k->uiVal); break;
        case VT_UI4: whole.push_back(k->ulVal); break;
        case VT_UINT: whole.push_back(k->uintVal); break;
        default: exact = false;  // fractions, currency, decimals and UI8 compare through VarCmp
      }
    }
    if (!exact) whole.clear();
  }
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
      // Keys beside their indexes, so that the sort walks memory in order.
      std::vector<std::pair<LONGLONG, size_t>> pairs(nodes.size());
      for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {whole[i], i};
      // Ties are broken by the former index, so that the unstable sort gives the stable order.
      auto by = [descending](const auto& a, const auto& b) {
        if (a.first != b.first) return descending ? a.first > b.first : a.first < b.first;
        return a.second < b.second;
      };
      std::sort(pairs.begin(), pairs.end(), by);
      for (size_t i = 0; i < pairs.size(); ++i) orderIdx[i] = pairs[i].second;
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
  for (size_t i = 0; i < nodes.size(); ++i) {
    Node& node = *nodes[i];
    Iter target = nodes[dest[i]];
    if (moved[i]) {
      auto entry = byPosition_.extract(node.pos);
      node.pos = NewPosition();
      if (entry) {
        // The node handle is reused: no allocation per record.
        entry.key() = node.pos;
        entry.mapped() = target;
        byPosition_.insert(std::move(entry));
      } else {
        byPosition_.emplace(node.pos, target);
      }
    } else if (dest[i] != i) {
      byPosition_[node.pos] = target;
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
