// The rewriter on arbitrary text: it either refuses with an HRESULT or gives exactly one SQLite
// statement, so that nothing after the first can ever run.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ado/jetsql.h"
#include "atl/object.h"
#include "com/strings.h"

namespace {
sqlite3* schema_db() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open(":memory:", &d);
    for (const char16_t* sql : {u"create table T (Id COUNTER (1,1) PRIMARY KEY, G guid, Name varchar(10), Flag long)",
                                u"create table U (A long, B TEXT, C bit, D datetime, E IMAGE)"})
      sqlite3_exec(d, vlt::ado::rewrite(sql).sql.c_str(), nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text = vlt::from_utf8(std::string(reinterpret_cast<const char*>(data), size));
  vlt::ado::SchemaLookup lookup = [](std::u16string_view t, std::u16string_view c) {
    return vlt::iequals(c, u"G") && vlt::iequals(t, u"T") ? vlt::ado::JetType::Guid : vlt::ado::JetType::Unknown;
  };
  for (bool rowid : {false, true}) {
    vlt::ado::Rewritten rw;
    try {
      rw = vlt::ado::rewrite(text, lookup, rowid);
    } catch (const atl::com_error& e) {
      if (e.Error() >= 0) std::abort();
      continue;
    }
    if (rw.kind == vlt::ado::Rewritten::Kind::AlterColumn) continue;
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(schema_db(), rw.sql.c_str(), static_cast<int>(rw.sql.size()), &st, &tail) == SQLITE_OK) {
      for (; tail && *tail; ++tail)
        if (*tail != ' ' && *tail != ';' && *tail != '\n' && *tail != '\t' && *tail != '\r') std::abort();
    }
    sqlite3_finalize(st);
  }
  return 0;
}
