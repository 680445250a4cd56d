// The data engine's automation objects: ADODB.Connection, ADODB.Recordset, ADOX.Catalog and
// DAO.DBEngine.36 (interfaces in the generated "ado.h"), and the value conversions they use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ado.h"
#include "ado/database.h"

namespace vlt::ado {

// VARIANTs as ADO hands them out: guid a braced upper-case BSTR, bit VT_BOOL, datetime VT_DATE,
// IMAGE VT_ARRAY|VT_UI1, long and COUNTER VT_I4, text BSTR.
void to_variant(const Value& v, VARIANT* out);
// By-reference values are read through; objects give their default value. Throws on what no column holds.
Value from_variant(const VARIANT& v);
// The values a caller binds to a statement's `?` marks, in order: a one-dimensional array of
// VARIANTs (by reference too), or none when missing or empty. E_INVALIDARG for anything else.
std::vector<Value> values_of(const VARIANT& list);

// The parts of an OLE DB connection string the engine reads ("Data Source", "Jet OLEDB:Database
// Password", "Mode"); values may be quoted with " or ' (doubled inside).
struct ConnectionTarget {
  std::string path;
  std::u16string password;
  bool read_only = false;  // Mode=Read
};
ConnectionTarget parse_connection_string(std::u16string_view s);
// The one way a connection string becomes a connection: Mode=Read is applied here, on every path.
std::shared_ptr<Connection> open_connection(const ConnectionTarget& target);
// The password of a DAO locale text (";LANGID=...;pwd=secret"): all that follows "pwd=".
std::u16string locale_password(std::u16string_view locale);

// A _Recordset over a native recordset (for callers that open recordsets natively).
HRESULT CreateRecordsetObject(std::shared_ptr<Connection> conn, std::unique_ptr<Recordset> rs, _Recordset** out);
// An open _Connection over a native connection; `connection_string` is what it reports.
HRESULT CreateConnectionObject(std::shared_ptr<Connection> conn, std::u16string_view connection_string, _Connection** out);
// The native connection behind a _Connection of this engine, or null (closed, or not ours).
std::shared_ptr<Connection> EngineOf(IUnknown* connection);

}  // namespace vlt::ado
