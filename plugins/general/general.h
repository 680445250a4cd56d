// What the general plug-in's classes share: the fixed GUIDs, failures that raise, the shared SQL
// and data-object helpers (vltbase/sql.h), and the core library's Tools and language texts.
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
#include "vltbase/sql.h"
#include "vltbase/variant_util.h"

namespace general {

using vltbase::sql::AddTail;
using vltbase::sql::AsEntityset;
using vltbase::sql::AtEnd;
using vltbase::sql::CanonicalGuid;
using vltbase::sql::Db;
using vltbase::sql::Eof;
using vltbase::sql::Field;
using vltbase::sql::Get;
using vltbase::sql::GuidValue;
using vltbase::sql::Missing;
using vltbase::sql::NewEntityset;
using vltbase::sql::NewList;
using vltbase::sql::Num;
using vltbase::sql::PageSql;
using vltbase::sql::Set;
using vltbase::sql::SetField;
using vltbase::sql::SqlGuid;
using vltbase::sql::SqlGuidList;
using vltbase::sql::SqlText;
using vltbase::sql::ToList;

inline constexpr char16_t kGeneralGuid[] = u"{00000000-0000-0000-0001-000000000001}";
inline constexpr char16_t kOptionsThread[] = u"{00000000-0000-2001-0001-000000000001}";
inline constexpr char16_t kRootCatalog[] = u"{00000000-0000-0000-0000-000000000000}";
inline constexpr char16_t kRootParent[] = u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}";
inline constexpr LONG kGeneralFileVersion = 6;

[[noreturn]] void Fail(HRESULT hr, std::u16string text);

std::u16string Text(const VARIANT& v, std::u16string_view def = {});
CComVariant Deref(const VARIANT& v);

// The core library's Tools object (times, name checks).
CComPtr<IDispatch> NewCoreTools();
CComVariant NowUtc(IDispatch* tools);

// A property of a context or object by name, null when it has none.
CComPtr<IDispatch> ObjectProperty(IDispatch* from, const char16_t* name);
// A language text, empty when there is no language object or no text.
std::u16string LanguageText(IDispatch* language, const char16_t* key);

}  // namespace general
