// The Jet SQL dialect, rewritten for SQLite in one place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/types.h"

namespace vlt::ado {

// Column types as Jet declares them; the SQLite declared type names these exactly.
// BigInt is the 64-bit "Large Number" of later Jet versions.
enum class JetType { Unknown, Counter, Long, Short, Byte, Bit, DateTime, Guid, Text, Memo, Image, Double, Single, BigInt };

// Reads a declared SQLite type (as this layer writes it, or a plain SQLite one) back to a Jet type.
JetType jet_type_of_decltype(std::string_view decltype_text);
// Text length limit of a declared type ("VARCHAR(50)" gives 50), 0 when none.
int text_limit_of_decltype(std::string_view decltype_text);

// Looks a column up in the live schema: its Jet type, or Unknown when the table or column is unknown.
using SchemaLookup = std::function<JetType(std::u16string_view table, std::u16string_view column)>;

struct Rewritten {
  enum class Kind { Query, Command, CreateTable, CreateIndex, DropIndex, AddColumn, AlterColumn, Transaction };
  Kind kind = Kind::Command;
  std::string sql;              // SQLite text, UTF-8 (empty for AlterColumn)
  std::string table;            // the single table of a simple selection, or the altered table
  std::string column;           // AlterColumn: the column
  std::string column_sql;       // AlterColumn: the new column definition
  bool updatable = false;       // a single-table selection: `sql` then starts with the row id column
};

// Rewrites one Jet statement. Throws atl::com_error with DB_E_ERRORSINCOMMAND (0x80040E14) for
// text Jet would reject (more than one statement, comments, unknown types), and with
// DB_E_CANTCONVERTVALUE (0x80040E07) when a GUID column is compared with text that is no GUID
// (needs `schema`). `want_rowid` asks for the row id column on simple selections.
Rewritten rewrite(std::u16string_view jet, const SchemaLookup& schema = {}, bool want_rowid = false);

// Makes a value inert inside Jet SQL text: 'text' with quotes doubled.
std::u16string quote(std::u16string_view value);
// A braced upper-case GUID literal ('{...}'), or nothing when the text is no GUID.
std::optional<std::u16string> quote_guid(std::u16string_view value);
// Canonical braced upper-case form of a GUID text (braces optional on input), or nothing.
std::optional<std::u16string> canonical_guid(std::u16string_view value);

// OLE dates (days since 1899-12-30) from and to civil time.
double oadate_from_civil(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0);
void civil_from_oadate(double date, int& y, int& m, int& d, int& hh, int& mm, int& ss);

// HRESULTs of the data provider, as the callers test them.
inline constexpr HRESULT DB_E_ERRORSINCOMMAND = static_cast<HRESULT>(0x80040E14u);
inline constexpr HRESULT DB_E_CANTCONVERTVALUE = static_cast<HRESULT>(0x80040E07u);
inline constexpr HRESULT DB_E_ERRORSOCCURRED = static_cast<HRESULT>(0x80040E21u);
inline constexpr HRESULT DB_E_INTEGRITYVIOLATION = static_cast<HRESULT>(0x80040E2Fu);
inline constexpr HRESULT DB_E_DATAOVERFLOW = static_cast<HRESULT>(0x80040E57u);
inline constexpr HRESULT DB_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x80040E10u);
inline constexpr HRESULT DB_E_NOTABLE = static_cast<HRESULT>(0x80040E37u);
inline constexpr HRESULT DB_E_ABORTLIMITREACHED = static_cast<HRESULT>(0x80040E31u);  // query timeout
inline constexpr HRESULT DB_SEC_E_AUTH_FAILED = static_cast<HRESULT>(0x80040E4Du);
inline constexpr HRESULT XACT_E_NOTRANSACTION = static_cast<HRESULT>(0x8004D00Eu);
inline constexpr HRESULT ADO_E_NOCURRENTRECORD = static_cast<HRESULT>(0x800A0BCDu);   // BOF or EOF
inline constexpr HRESULT ADO_E_ITEMNOTFOUND = static_cast<HRESULT>(0x800A0CC1u);
inline constexpr HRESULT ADO_E_INVALIDARGUMENT = static_cast<HRESULT>(0x800A0BB9u);
inline constexpr HRESULT ADO_E_OBJECTCLOSED = static_cast<HRESULT>(0x800A0E78u);
inline constexpr HRESULT ADO_E_OBJECTOPEN = static_cast<HRESULT>(0x800A0E79u);
inline constexpr HRESULT ADO_E_FEATURENOTAVAILABLE = static_cast<HRESULT>(0x800A0CB3u);

}  // namespace vlt::ado
