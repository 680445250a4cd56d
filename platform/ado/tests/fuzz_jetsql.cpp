// The rewriter on arbitrary text: it either refuses with an HRESULT or gives exactly one SQLite
// statement, so that nothing after the first can ever run. ALTER statements also run through the
// engine against a table whose names and defaults try to break out of its stored definition;
// afterwards no trigger, view or attached file may exist that the input did not name.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ado/database.h"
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
std::string& data_dir() {
  static std::string dir;
  return dir;
}
void remove_data() {
  for (const char* f : {"/f.vlt", "/f.vlt-wal", "/f.vlt-shm"}) ::unlink((data_dir() + f).c_str());
  ::rmdir(data_dir().c_str());
}

vlt::ado::Connection& engine() {
  static std::shared_ptr<vlt::ado::Connection> c = [] {
    char templ[] = "/tmp/vlt-fuzz-jetsql-XXXXXX";
    data_dir() = ::mkdtemp(templ);
    std::atexit(remove_data);
    std::string path = data_dir() + "/f.vlt";
    vlt::ado::create_file(path, u"");
    auto db = vlt::ado::Connection::open(path, u"");
    db->execute(u"create table X ([a'b] varchar(10), Name varchar(10) default 'x''); ATTACH DATABASE ''leak'' AS "
                u"leak; CREATE TRIGGER tr AFTER INSERT ON X BEGIN SELECT 1; END; --', [\", \"Name\" ] TEXT, "
                u"[(,`] memo, Flag long, G guid)");
    db->execute(u"create index ixn on X (Name)");
    db->execute(u"insert into X (Name, Flag) values ('one', 1)");
    return db;
  }();
  return *c;
}

bool named_in(const std::u16string& input, const std::u16string& name) {
  return vlt::to_lower(input).find(vlt::to_lower(name)) != std::u16string::npos;
}

// Runs an ALTER through the engine, rolled back, and checks what the file holds meanwhile.
void run_alter(const std::u16string& text) {
  vlt::ado::Connection& db = engine();
  db.begin_trans();
  try {
    db.execute(text);
  } catch (const atl::com_error& e) {
    if (e.Error() >= 0) std::abort();
  }
  auto rs = db.open_recordset(u"select name from sqlite_master where type not in ('table','index')");
  for (rs->move_first(); !rs->eof(); rs->move_next())
    if (!named_in(text, rs->value(0).s)) std::abort();
  rs.reset();
  db.rollback_trans();
  bool attached = true;
  try {
    db.open_recordset(u"select count(*) from leak.sqlite_master");
  } catch (const atl::com_error&) {
    attached = false;
  }
  if (attached && !named_in(text, u"leak")) std::abort();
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
    if (rw.kind == vlt::ado::Rewritten::Kind::AlterColumn || rw.kind == vlt::ado::Rewritten::Kind::AddColumn) {
      if (!rowid) run_alter(text);
      continue;
    }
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
