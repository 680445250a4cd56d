// What data plug-ins write their SQL and read their results with: literals, calls on the data
// object that raise, record-set fields, and the core library's entity sets and lists.
//
// Every value put into SQL text goes through SqlText (the data engine's quoting, which the data
// object binds as a parameter) or SqlGuid (a checked GUID); SQL whose text comes from pages or
// other plug-ins ("where", "order") runs while a PageSql lives, so that it can select and nothing
// else.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneCore.h"
#include "VeltraneServer.h"
#include "ado.h"
#include "atl/object.h"
#include "atl/ptr.h"
#include "vltbase/variant_util.h"

namespace vltbase::sql {

// 'text' with its quotes doubled.
std::u16string SqlText(std::u16string_view v);
// '{...}' for a GUID text; anything else is refused with E_INVALIDARG naming what it is.
std::u16string SqlGuid(std::u16string_view v, std::u16string_view what = u"The id");
// Canonical braced upper-case GUID text, or empty.
std::u16string CanonicalGuid(std::u16string_view v);
// The same as a value to bind; anything else is refused as SqlGuid refuses it.
CComVariant GuidValue(std::u16string_view v, std::u16string_view what = u"The id");
// Checked GUIDs joined as SQL literals with ",".
std::u16string SqlGuidList(const std::vector<std::u16string>& ids);
std::u16string Num(long n);

inline CComVariant Missing() { return MissingVariant(); }

// Calls on a data object; failures raise. An empty one (no data object) raises E_POINTER on use.
class Db {
 public:
  Db() = default;
  // A null data object raises E_POINTER here.
  explicit Db(IVeskData* d);
  // The data object behind a dispatch, or an empty one.
  static Db From(IDispatch* d);
  explicit operator bool() const { return d_ != nullptr; }
  IVeskData* get() const { return d_; }
  LONG Execute(const std::u16string& sql);
  // Failures are dropped (statements that may fail harmlessly).
  void TryExecute(const std::u16string& sql);
  CComVariant Scalar(const std::u16string& sql, const VARIANT& def = Missing());
  CComPtr<_Recordset> Open(const std::u16string& sql);
  // A fixed text whose `?` marks take the values in order: prepared once for every call with it.
  LONG Execute(const std::u16string& sql, std::initializer_list<CComVariant> values);
  CComPtr<_Recordset> Open(const std::u16string& sql, std::initializer_list<CComVariant> values);
  // The first column of the first row, or empty when there is none.
  CComVariant Scalar(const std::u16string& sql, std::initializer_list<CComVariant> values);
  CComPtr<IEntityset> Entityset(const std::u16string& sql, const VARIANT& pageIndex = Missing(),
                                const VARIANT& pageSize = Missing());
  // A page of a selection whose size the caller keeps: nothing is counted where the data object
  // can take the count (else it counts, as Entityset does).
  CComPtr<IEntityset> EntitysetPage(const std::u16string& sql, LONG pageIndex, LONG pageSize, LONG total);
  void Publish(const std::u16string& plugin, LONG index, const char16_t* name, const std::u16string& source,
               const char16_t* type, const VARIANT& context = Missing());
  CComVariant Value(const char16_t* name, const VARIANT& def = Missing());
  void SetValue(const char16_t* name, const VARIANT& value);

 private:
  IVeskData* need() const;
  CComPtr<IVeskData> d_;
};

// The data object runs selections only while this lives: for SQL with text from outside.
class PageSql {
 public:
  explicit PageSql(IVeskData* d);
  ~PageSql();
  PageSql(const PageSql&) = delete;
  PageSql& operator=(const PageSql&) = delete;

 private:
  CComPtr<IVeskData_readonly> r_;
  VARIANT_BOOL was_ = VARIANT_FALSE;
};

// Record-set fields by name.
bool Eof(_Recordset* rs);
CComVariant Get(_Recordset* rs, const char16_t* field);
void Set(_Recordset* rs, const char16_t* field, const VARIANT& v);

// Entity sets and lists of the core library.
CComPtr<IEntityset> NewEntityset(bool withRecord);
CComPtr<IAjaxList> NewList();
CComPtr<IEntityset> AsEntityset(IDispatch* d);  // E_POINTER when it is none
CComVariant Field(IEntityset* es, const char16_t* name, const VARIANT& def = Missing());
// A field as text: empty when it is missing, empty or null.
std::u16string FieldText(IEntityset* es, const char16_t* name);
void SetField(IEntityset* es, const char16_t* name, const VARIANT& v);
void SetField(IEntityset* es, std::u16string_view name, const VARIANT& v);
bool AtEnd(IEntityset* es);
// An AjaxList's elements as text, or the pieces of a comma-separated text (not trimmed); empty
// text or a missing value gives none.
std::vector<std::u16string> ToList(const VARIANT& v);
void AddTail(IAjaxList* l, const VARIANT& v);

}  // namespace vltbase::sql
