// The storage behind an entity set: an ordered list of records and a cursor.
//
// Positions (bookmarks) are opaque non-zero 64-bit values that are never -1; they stay with a
// record while it stays in place (also across Swap) and a record that is moved gets a new one.
// They are small counters, so that they survive a trip through script numbers; a position this
// store does not hold (never handed out, or its record has gone) is simply not found.
//
// The cursor is 0 (none), -1 (the current record was just deleted; stepping continues from its
// neighbours) or a position. A fresh store creates its first record on the first field write, as
// long as nothing has read, navigated or counted it before.
//
// Reads never add fields: a field that a record lacks reads as empty and stays absent.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "entity_record.h"
#include "position_index.h"

namespace vlt::core {

class CEntityRecordList {
 public:
  using Position = std::int64_t;
  static constexpr Position kNone = 0;
  static constexpr Position kDeleted = -1;

  CEntityRecordList() = default;
  ~CEntityRecordList() { RemoveAll(); }
  CEntityRecordList(const CEntityRecordList&) = delete;
  CEntityRecordList& operator=(const CEntityRecordList&) = delete;

  void RemoveAll();
  void DeleteCurrent();
  HRESULT MoveRecordBefore(Position a, Position b);
  HRESULT AddNewAt(Position before);
  HRESULT AddNew();
  HRESULT AddNewBefore();
  HRESULT PutField(const VARIANT& name, const VARIANT& value);
  HRESULT RemoveField(const VARIANT& name);
  HRESULT ClearFields();
  HRESULT GetCurrentDictionary(CEntityRecord** out);
  void EnsureFirstRecord();
  HRESULT GetField(const VARIANT& name, const VARIANT& def, VARIANT* result);
  bool MoveFirst();
  bool MoveLast();
  bool MoveNext();
  bool MovePrevious();
  bool IsEnd();
  bool IsBegin() { return IsEnd(); }
  int GetCount();
  HRESULT GetFieldCount(int* count);
  HRESULT GetFieldNames(std::vector<CComVariant>& names, int* count);
  HRESULT GetFieldEnum(IUnknown** out);
  HRESULT Sort(const VARIANT& key, const VARIANT& order, const VARIANT& ignoreCase, const VARIANT& lcid);
  int IndexOf(Position pos) const;
  Position PositionAt(int index) const;
  Position GetBookmark();
  void SetBookmark(Position pos);
  HRESULT Swap(Position other);
  HRESULT CombineNameValuePairs(LONG codePage, std::u16string_view delimiter, BSTR* result);

  // The current record, or null (none, or the deleted state).
  CEntityRecord* Current() const;
  // Records first to last, for the serialised forms.
  template <class F>
  HRESULT ForEach(F&& f) const {
    for (auto& n : records_) {
      HRESULT hr = f(*n.record);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

 private:
  struct Node {
    Position pos;
    CComPtr<CEntityRecord> record;
  };
  using Iter = std::list<Node>::iterator;

  Position NewPosition() { return ++lastPosition_; }
  HRESULT CreateRecord(CComPtr<CEntityRecord>& out);
  Iter Link(Iter before, CComPtr<CEntityRecord> record);  // before may be end()
  Iter Find(Position pos) const;
  void ClearLazy() { lazy_ = false; }

  Position cursor_ = kNone;
  Position savedPrevious_ = kNone;
  Position savedNext_ = kNone;
  bool lazy_ = true;
  std::list<Node> records_;
  PositionIndex<Iter> byPosition_;
  Position lastPosition_ = 0;
};

}  // namespace vlt::core
