// The SQLite reader of the built library, created by ProgID, on a fixture database written here:
// how each storage class arrives in the entity set, what a failing query reports, and that the file
// it reads is never changed nor a missing one created.
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>
#include <sys/resource.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "VeltraneCore.h"
#include "VeltraneGeneral2.h"
#include "ado/sql_guard.h"
#include "atl/object.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "win32/registry.h"
#include "vltbase/variant_util.h"

namespace {

namespace fs = std::filesystem;
using vltbase::MissingVariant;

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SQLiteReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneCore.so"), S_OK);
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneGeneral2.so"), S_OK);
    dir = fs::path(vlt::test::home()) / ("sqlite-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir);
    file = dir / "feeds.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const char* sql =
        "CREATE TABLE feed(id INTEGER, title TEXT, rating REAL, note TEXT, icon BLOB);"
        "INSERT INTO feed VALUES(42, 'Grüße', 2.5, NULL, x'00FF10');"
        "INSERT INTO feed VALUES(-7, '', 0.125, 'x', x'');"
        "INSERT INTO feed VALUES(NULL, CAST(x'47FC' AS TEXT), NULL, NULL, NULL);";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
    before = ReadBytes(file);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"VeltraneGeneral2.SQLite", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ISQLite::iid, reinterpret_cast<void**>(&reader)), S_OK);
  }
  void TearDown() override {
    reader.Release();
    CoUninitialize();
  }

  HRESULT Open(const fs::path& p) { return reader->Open(CComBSTR(p.u16string().c_str())); }
  HRESULT Exec(const char16_t* sql, CComPtr<IEntityset>& es) {
    CComVariant v;
    HRESULT hr = reader->Exec(CComBSTR(sql), &v);
    es.Release();
    if (SUCCEEDED(hr) && v.vt == VT_DISPATCH) v.pdispVal->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&es));
    return hr;
  }
  static CComVariant Field(IEntityset* es, const char16_t* name) {
    CComVariant v;
    EXPECT_EQ(es->get_Item(CComVariant(name), MissingVariant(), &v), S_OK) << vlt::to_utf8(name);
    return v;
  }
  static std::string StreamBytes(const VARIANT& v) {
    if (v.vt != VT_UNKNOWN || !v.punkVal) return "<not a stream>";
    CComQIPtr<IStream> s(v.punkVal);
    if (!s) return "<not a stream>";
    std::string out;
    char buf[16];
    ULONG n = 0;
    while (SUCCEEDED(s->Read(buf, sizeof buf, &n)) && n) out.append(buf, n);
    return out;
  }

  fs::path dir, file;
  std::string before;
  CComPtr<ISQLite> reader;
};

TEST_F(SQLiteReader, MapsEveryStorageClassIntoTheEntitySet) {
  ASSERT_EQ(Open(file), S_OK);
  CComPtr<IEntityset> es;
  ASSERT_EQ(Exec(u"SELECT id, title, rating, note, icon FROM feed ORDER BY rowid", es), S_OK);
  ASSERT_TRUE(es);
  LONG count = 0;
  ASSERT_EQ(es->get_RecordCount(&count), S_OK);
  ASSERT_EQ(count, 3);

  // Integers, reals and nulls arrive as SQLite's text; text not in UTF-8 is read as Windows-1252.
  struct Row {
    const char16_t *id, *title, *rating, *note;
    const char* icon;  // null: the field is an empty string (a NULL), not a stream
    size_t iconSize;
  } rows[] = {
      {u"42", u"Grüße", u"2.5", u"", "\x00\xFF\x10", 3},
      {u"-7", u"", u"0.125", u"x", "", 0},
      {u"", u"G\u00FC", u"", u"", nullptr, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(vlt::to_utf8(r.id));
    for (auto [name, want] : {std::pair{u"id", r.id}, {u"title", r.title}, {u"rating", r.rating}, {u"note", r.note}}) {
      CComVariant v = Field(es, name);
      EXPECT_EQ(v.vt, VT_BSTR) << vlt::to_utf8(name);
      EXPECT_EQ(vltbase::VariantToString(v), want) << vlt::to_utf8(name);
    }
    CComVariant icon = Field(es, u"icon");
    if (r.icon) {
      EXPECT_EQ(StreamBytes(icon), std::string(r.icon, r.iconSize));
    } else {
      EXPECT_EQ(icon.vt, VT_BSTR);
      EXPECT_EQ(vltbase::VariantToString(icon), u"");
    }
    ASSERT_EQ(es->MoveNext(), S_OK);
  }
  reader->Close();
  EXPECT_EQ(ReadBytes(file), before);
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"feeds.db"});
}

TEST_F(SQLiteReader, EdgesOfTheResultShape) {
  ASSERT_EQ(Open(file), S_OK);
  CComPtr<IEntityset> es;
  ASSERT_EQ(Exec(u"SELECT * FROM feed WHERE id = 1000", es), S_OK);
  LONG count = -1;
  es->get_RecordCount(&count);
  EXPECT_EQ(count, 0);

  // Two columns of one name: the later value stays.
  ASSERT_EQ(Exec(u"SELECT title AS t, id AS t FROM feed WHERE id = 42", es), S_OK);
  EXPECT_EQ(vltbase::VariantToString(Field(es, u"t")), u"42");
}

// Values from another program's data are bound: one value or an array, text that looks like SQL
// stays text, and the count must match the query's parameters.
TEST_F(SQLiteReader, BoundValuesAreValuesNotSql) {
  ASSERT_EQ(Open(file), S_OK);
  auto run = [&](const char16_t* sql, const VARIANT& values, CComPtr<IEntityset>& es) {
    CComVariant v;
    HRESULT hr = reader->ExecBound(CComBSTR(sql), values, &v);
    es.Release();
    if (SUCCEEDED(hr) && v.vt == VT_DISPATCH) v.pdispVal->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(&es));
    return hr;
  };
  auto count = [](IEntityset* es) {
    LONG n = -1;
    es->get_RecordCount(&n);
    return n;
  };
  CComPtr<IEntityset> es;
  // A text id against an integer column compares as the number, as SQLite's affinity does.
  ASSERT_EQ(run(u"SELECT title FROM feed WHERE id=?", CComVariant(u"42"), es), S_OK);
  ASSERT_EQ(count(es), 1);
  EXPECT_EQ(vltbase::VariantToString(Field(es, u"title")), u"Grüße");
  ASSERT_EQ(run(u"SELECT title FROM feed WHERE id=?", CComVariant(u"42' or '1'='1"), es), S_OK);
  EXPECT_EQ(count(es), 0);

  CComVariant array;
  array.vt = VT_ARRAY | VT_VARIANT;
  array.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  CComVariant first(-7L), second(u"x");
  LONG at = 0;
  SafeArrayPutElement(array.parray, &at, &first);
  at = 1;
  SafeArrayPutElement(array.parray, &at, &second);
  ASSERT_EQ(run(u"SELECT rating FROM feed WHERE id=? AND note=?", array, es), S_OK);
  ASSERT_EQ(count(es), 1);
  EXPECT_EQ(vltbase::VariantToString(Field(es, u"rating")), u"0.125");

  EXPECT_EQ(run(u"SELECT 1 WHERE ?=?", CComVariant(1L), es), E_INVALIDARG);
  EXPECT_NE(atl::TakeErrorDescription().find(u"takes 2 values"), std::u16string::npos);
  EXPECT_EQ(run(u"SELECT ?", CComVariant(static_cast<IDispatch*>(nullptr)), es), DISP_E_TYPEMISMATCH);
  atl::TakeErrorDescription();
  reader->Close();
  EXPECT_EQ(ReadBytes(file), before);
}

TEST_F(SQLiteReader, FailuresAreReportedWithTheirText) {
  CComPtr<IEntityset> es;
  EXPECT_EQ(Exec(u"SELECT 1", es), E_FAIL) << "nothing open";
  EXPECT_NE(atl::TakeErrorDescription(), u"");
  ASSERT_EQ(Open(file), S_OK);
  EXPECT_EQ(Open(file), E_FAIL) << "open twice";
  atl::TakeErrorDescription();

  struct Case {
    const char16_t* sql;
    HRESULT hr;
    const char16_t* text;  // part of the error description
  } cases[] = {
      {u"SELEKT 1", E_FAIL, u"syntax error"},
      {u"SELECT * FROM missing", E_FAIL, u"no such table"},
      // fails while stepping, after a row was read
      {u"SELECT id, abs(-9223372036854775807 - (id = -7)) FROM feed ORDER BY rowid", E_FAIL, u"integer overflow"},
      {u"INSERT INTO feed(id) VALUES(1)", E_FAIL, u"not authorized"},
      {u"DELETE FROM feed", E_FAIL, u"not authorized"},
      {u"", E_INVALIDARG, u"no statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.sql));
    EXPECT_EQ(Exec(c.sql, es), c.hr);
    EXPECT_FALSE(es);
    std::u16string text = atl::TakeErrorDescription();
    EXPECT_NE(text, u"");
    EXPECT_NE(text.find(c.text), std::u16string::npos) << vlt::to_utf8(text);
  }
  // A script that switches query-only off still cannot write: the file is open read-only.
  Exec(u"PRAGMA query_only=0", es);
  atl::TakeErrorDescription();
  EXPECT_EQ(Exec(u"INSERT INTO feed(id) VALUES(1)", es), E_FAIL);
  atl::TakeErrorDescription();
  // Attaching a file that does not exist does not create it.
  fs::path other = dir / "created.db";
  Exec((u"ATTACH '" + other.u16string() + u"' AS x").c_str(), es);
  atl::TakeErrorDescription();
  Exec(u"CREATE TABLE x.t(a)", es);
  atl::TakeErrorDescription();
  EXPECT_FALSE(fs::exists(other));

  // The reader still answers after the failures.
  ASSERT_EQ(Exec(u"SELECT count(*) AS n FROM feed", es), S_OK);
  EXPECT_EQ(vltbase::VariantToString(Field(es, u"n")), u"3");
  reader->Close();
  EXPECT_EQ(ReadBytes(file), before);
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"feeds.db"});
}

// A page's query on a foreign file lives under the data engine's guard: no address, no value past
// the limit, no write, no statement past its time.
TEST_F(SQLiteReader, QueriesRunUnderTheGuard) {
  ASSERT_EQ(Open(file), S_OK);
  vlt::ado::SqlGuard::set_default_limit(std::chrono::milliseconds(50));
  struct Case {
    const char16_t* sql;
    const char16_t* text;  // part of the error description
  } cases[] = {
      {u"SELECT fts3_tokenizer('simple') AS a", u"not authorized"},
      {u"SELECT length(randomblob(1000000000)) AS n", u"not authorized"},
      {u"SELECT length(zeroblob(1000000000)) AS n", u"not authorized"},
      {u"SELECT load_extension('/tmp/x.so')", u"not authorized"},
      {u"SELECT length(printf('%.*c', 200000000, 'x')) AS n", u"not authorized"},
      {u"WITH RECURSIVE s(x) AS (SELECT title FROM feed WHERE id = 42 UNION ALL SELECT x || x FROM s) "
       u"SELECT length(x) AS n FROM s", u"too big"},
      {u"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c",
       u"interrupted"},
      {u"UPDATE feed SET title = 'x'", u"not authorized"},
      {u"CREATE TABLE t(a)", u"not authorized"},
      {u"PRAGMA query_only=0", u"not authorized"},
  };
  CComPtr<IEntityset> es;
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.sql));
    EXPECT_EQ(Exec(c.sql, es), E_FAIL);
    EXPECT_FALSE(es);
    std::u16string text = atl::TakeErrorDescription();
    EXPECT_NE(text.find(c.text), std::u16string::npos) << vlt::to_utf8(text);
  }
  vlt::ado::SqlGuard::set_default_limit(std::chrono::milliseconds(30000));
  ASSERT_EQ(Exec(u"SELECT upper(substr(title, 1, 2)) AS t, hex(icon) AS h FROM feed WHERE id = 42", es), S_OK);
  EXPECT_EQ(vltbase::VariantToString(Field(es, u"h")), u"00FF10");
  reader->Close();
  EXPECT_EQ(ReadBytes(file), before);
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void WriteDb(const fs::path& p, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
}

// A database of another program that multiplies its rows in a view stops at the budget, with
// the reason, before it holds more than the budget; so does one that answers endless rows.
TEST_F(SQLiteReader, AQueryStopsAtItsRowAndByteBudget) {
  fs::path big = dir / "big.db";
  WriteDb(big,
          "CREATE TABLE one(t TEXT); INSERT INTO one VALUES(replace(hex(zeroblob(524288)), '0', 'a'));"
          "CREATE VIEW many AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)"
          "  SELECT one.t AS t, n.i AS i FROM one, n;"
          "CREATE VIEW endless AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000)"
          "  SELECT i FROM n;");
  setenv("VELTRANE_SQLITE_MAX_BYTES", std::to_string(16 << 20).c_str(), 1);
  setenv("VELTRANE_SQLITE_MAX_ROWS", "5000", 1);
  ASSERT_EQ(Open(big), S_OK);
  unsetenv("VELTRANE_SQLITE_MAX_BYTES");
  unsetenv("VELTRANE_SQLITE_MAX_ROWS");
  long before = PeakKiB();
  CComPtr<IEntityset> es;
  EXPECT_EQ(Exec(u"SELECT t, i FROM many", es), E_FAIL);
  EXPECT_FALSE(es);
  EXPECT_EQ(atl::TakeErrorDescription(), u"The query answers more than 16 MiB, the most a query of another program's database may answer.");
  // 150 rows of 1 MiB (2 MiB as the entity set's text) were asked for; a few MiB past the budget were held.
  EXPECT_LT(PeakKiB() - before, 96 * 1024);
  EXPECT_EQ(Exec(u"SELECT i FROM endless", es), E_FAIL);
  EXPECT_EQ(atl::TakeErrorDescription(), u"The query answers more than 5000 rows, the most a query of another program's database may answer.");
  // Within the budget the same file answers.
  ASSERT_EQ(Exec(u"SELECT i FROM endless WHERE i <= 5000", es), S_OK);
  LONG n = 0;
  ASSERT_EQ(es->get_RecordCount(&n), S_OK);
  EXPECT_EQ(n, 5000);
  reader->Close();
}

// A write-ahead-log database is read, with what its log holds, and its folder holds the same files
// with the same bytes afterwards: closed by its program (no log beside it) and open in it.
TEST_F(SQLiteReader, AWriteAheadLogDatabaseIsReadAndNothingIsWrittenBesideIt) {
  fs::path wal = dir / "wal", db = wal / "reader.db", tmp = dir / "tmp";
  fs::create_directories(wal);
  vlt::test::ScopedTempFolder scope(tmp);
  WriteDb(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES(1);");
  auto snapshot = [&] {
    std::vector<std::pair<std::string, std::string>> files;
    for (auto& name : FilesIn(wal)) files.emplace_back(name, ReadBytes(wal / name));
    return files;
  };
  auto count = [&]() -> LONG {
    CComPtr<IEntityset> es;
    EXPECT_EQ(Exec(u"SELECT x FROM t", es), S_OK) << vlt::to_utf8(atl::TakeErrorDescription());
    LONG n = -1;
    if (es) es->get_RecordCount(&n);
    return n;
  };
  auto closed = snapshot();
  ASSERT_EQ(closed.size(), 1u);
  ASSERT_EQ(Open(db), S_OK);
  EXPECT_EQ(count(), 1);
  reader->Close();
  EXPECT_EQ(snapshot(), closed);

  // Its program holds it open: the newest rows are in its log only.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES(2); INSERT INTO t VALUES(3);", nullptr, nullptr, nullptr), SQLITE_OK);
  auto open = snapshot();
  ASSERT_EQ(open.size(), 3u);  // the file, its log and its shared memory
  ASSERT_EQ(Open(db), S_OK);
  EXPECT_EQ(count(), 3);
  reader->Close();
  EXPECT_EQ(snapshot(), open);
  EXPECT_TRUE(fs::is_empty(tmp));  // the private copy went with Close
  sqlite3_close(writer);
}

TEST_F(SQLiteReader, AMissingFileIsNotCreated) {
  fs::path missing = dir / "none.db";
  EXPECT_EQ(Open(missing), E_FAIL);
  EXPECT_NE(atl::TakeErrorDescription().find(u"none.db"), std::u16string::npos);
  EXPECT_FALSE(fs::exists(missing));
  // The failed open holds the object until Close; then another file opens.
  EXPECT_EQ(Open(file), E_FAIL);
  atl::TakeErrorDescription();
  EXPECT_EQ(reader->Close(), S_OK);
  EXPECT_EQ(Open(file), S_OK);
  CComPtr<IEntityset> es;
  EXPECT_EQ(Exec(u"SELECT 1 AS one", es), S_OK);
}

}  // namespace

namespace {

TEST_F(SQLiteReader, IsRegisteredUnderItsNames) {
  EXPECT_EQ(vlt::reg::get_string(HKEY_CLASSES_ROOT, u"CLSID\\{78A78AFA-15A6-45B6-946E-320B092D7924}", u""),
            std::optional<std::u16string>(u"CSQLite Object"));
  CLSID versioned{};
  ASSERT_EQ(CLSIDFromProgID(u"VeltraneGeneral2.SQLite.1", &versioned), S_OK);
  EXPECT_EQ(versioned, "78A78AFA-15A6-45B6-946E-320B092D7924"_guid);
  CComQIPtr<IDispatch> d(reader);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"exec")};
  DISPID id = 0;
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 3);
}

}  // namespace
