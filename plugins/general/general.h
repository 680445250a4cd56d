// What the general plug-in's classes share: the fixed GUIDs, SQL literals, calls on the data
// object that raise, and record-set, entity-set and list helpers.
//
// Every value put into SQL text goes through SqlText (the data engine's quoting) or SqlGuid (a
// checked GUID); SQL whose text comes from pages or other plug-ins ("where", "order") runs with
// the data object read-only (PageSql), so that it can select and nothing else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "VeltraneCore.h"
#include "VeltraneGeneral.h"
#include "VeltraneServer.h"
#include "ado.h"
#include "atl/object.h"
#include "atl/ptr.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace general {

inline constexpr char16_t kGeneralGuid[] = u"{00000000-0000-0000-0001-000000000001}";
inline constexpr char16_t kOptionsThread[] = u"{00000000-0000-2001-0001-000000000001}";
inline constexpr char16_t kRootCatalog[] = u"{00000000-0000-0000-0000-000000000000}";
inline constexpr char16_t kRootParent[] = u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}";
inline constexpr LONG kGeneralFileVersion = 2;

[[noreturn]] void Fail(HRESULT hr, std::u16string text);

// 'text' with its quotes doubled.
std::u16string SqlText(std::u16string_view v);
// '{...}' for a GUID text; anything else is refused with E_INVALIDARG naming what it is.
std::u16string SqlGuid(std::u16string_view v, std::u16string_view what = u"The id");
// Canonical braced upper-case GUID text, or empty.
std::u16string CanonicalGuid(std::u16string_view v);
// Checked GUIDs joined as SQL literals with ",".
std::u16string SqlGuidList(const std::vector<std::u16string>& ids);

std::u16string Text(const VARIANT& v, std::u16string_view def = {});
std::u16string Text(BSTR b);
std::u16string Num(long n);
CComVariant Missing();
CComVariant Deref(const VARIANT& v);

// Calls on a data object; failures raise.
class Db {
 public:
  explicit Db(IVeskData* d);
  IVeskData* get() const { return d_; }
  LONG Execute(const std::u16string& sql);
  // Failures are dropped (statements that may fail harmlessly).
  void TryExecute(const std::u16string& sql);
  CComVariant Scalar(const std::u16string& sql, const VARIANT& def = Missing());
  CComPtr<_Recordset> Open(const std::u16string& sql);
  CComPtr<IEntityset> Entityset(const std::u16string& sql, const VARIANT& pageIndex = Missing(),
                                const VARIANT& pageSize = Missing());
  void Publish(const std::u16string& plugin, LONG index, const char16_t* name, const std::u16string& source,
               const char16_t* type, const VARIANT& context = Missing());
  CComVariant Value(const char16_t* name, const VARIANT& def = Missing());
  void SetValue(const char16_t* name, const VARIANT& value);

 private:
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
void SetField(IEntityset* es, const char16_t* name, const VARIANT& v);
bool AtEnd(IEntityset* es);
// An AjaxList's elements as text, or the pieces of a comma-separated text (not trimmed); empty
// text or a missing value gives none.
std::vector<std::u16string> ToList(const VARIANT& v);
void AddTail(IAjaxList* l, const VARIANT& v);

// The core library's Tools object (times, name checks).
CComPtr<IDispatch> NewCoreTools();
CComVariant NowUtc(IDispatch* tools);

// A property of a context or object by name, null when it has none.
CComPtr<IDispatch> ObjectProperty(IDispatch* from, const char16_t* name);
// A language text, empty when there is no language object or no text.
std::u16string LanguageText(IDispatch* language, const char16_t* key);

}  // namespace general
