// The data server's road to the data file against raw SQLCipher doing the same work: opening a
// keyed data file (pooled and fresh), one stored value read and written, and one page of 20 rows
// out of 100,000 as an entity set. Run in a Release build.
#define SQLITE_HAS_CODEC 1
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlcipher/sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "VeltraneCore.h"
#include "ado/automation.h"
#include "ado/database.h"
#include "com/strings.h"
#include "dataagent.h"
#include "datafile.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "../common/bench_home.h"

namespace {

using vlt::ado::Value;
constexpr char16_t kKey[] = u"bench password";
constexpr int kRows = 100000;

struct Setup {
  std::string dir, file;
  Setup() {
    dir = bench::BenchHome();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::string lib = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() + "/lib/libVeltraneCore.so";
    if (void* h = dlopen(lib.c_str(), RTLD_NOW))
      if (auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer"))) reg();
    file = dir + "/bench.vlt";
    vlt::ado::create_file(file, kKey);
    auto c = vlt::ado::Connection::open(file, kKey);
    c->execute(u"create table VLT_PluginData (Id COUNTER (1,1) PRIMARY KEY, PluginGuid guid,ItemName varchar(50),ItemValue IMAGE)");
    c->execute(u"create index index_PPD_ItemName on VLT_PluginData (ItemName)");
    c->execute(u"create table B (Id COUNTER (1,1) PRIMARY KEY, N long, S varchar(50))");
    c->begin_trans();
    for (int i = 0; i < kRows; ++i) c->execute(u"insert into B (N, S) values (?, ?)", {Value::i4(i), Value::text(u"row text")});
    c->commit_trans();
    c->close();
  }
  ~Setup() { std::filesystem::remove_all(dir); }
};
Setup& setup() {
  static Setup s;
  return s;
}

sqlite3* RawOpen() {
  sqlite3* db = nullptr;
  sqlite3_open_v2(setup().file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string key = vlt::to_utf8(kKey);
  vlt::ado::key_raw_handle(db, key);
  return db;
}

server::DataFileSettings Settings() {
  server::DataFileSettings s;
  s.FileName = vlt::from_utf8(setup().file);
  s.Password = kKey;
  return s;
}

void BM_OpenPooled(benchmark::State& state) {
  auto s = Settings();
  for (auto _ : state) {
    CComPtr<IDispatch> c;
    s.OpenConnection(&c);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, c, u"Close");
  }
}
void BM_OpenFresh(benchmark::State& state) {
  auto s = Settings();
  for (auto _ : state) {
    vlt::ado::pool_flush();
    CComPtr<IDispatch> c;
    s.OpenConnection(&c);
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, c, u"Close");
  }
}
void BM_RawOpen(benchmark::State& state) {
  for (auto _ : state) sqlite3_close(RawOpen());
}

CComPtr<server::CVeskDataAgent> Agent() {
  auto s = Settings();
  CComPtr<IDispatch> c;
  s.OpenConnection(&c);
  CComPtr<server::CVeskDataAgent> a;
  atl::CreateInstance(a);
  a->SetConnection(c, false);
  a->InitPluginGuid(CComBSTR(u"{AAAAAAAA-0000-0000-0000-000000000001}"));
  return a;
}

void BM_ItemSet(benchmark::State& state) {
  auto a = Agent();
  CComBSTR name(u"Bench.Value");
  int i = 0;
  for (auto _ : state) a->put_Item(name, vltbase::MissingVariant(), vltbase::MissingVariant(), CComVariant(++i));
  a->SetConnection(nullptr, true);
}
void BM_ItemGet(benchmark::State& state) {
  auto a = Agent();
  CComBSTR name(u"Bench.Value");
  a->put_Item(name, vltbase::MissingVariant(), vltbase::MissingVariant(), CComVariant(7));
  for (auto _ : state) {
    CComVariant v;
    a->get_Item(name, vltbase::MissingVariant(), vltbase::MissingVariant(), &v);
    benchmark::DoNotOptimize(v.lVal);
  }
  a->SetConnection(nullptr, true);
}
// The same value work on raw SQLCipher: a prepared look-up, and an update of the existing row.
void BM_RawItemGet(benchmark::State& state) {
  sqlite3* db = RawOpen();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT ItemValue FROM VLT_PluginData WHERE PluginGuid=?1 AND ItemName=?2", -1, &st, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, "{AAAAAAAA-0000-0000-0000-000000000001}", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "Bench.Value", -1, SQLITE_STATIC);
    if (sqlite3_step(st) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_bytes(st, 0));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
void BM_RawItemSet(benchmark::State& state) {
  sqlite3* db = RawOpen();
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "UPDATE VLT_PluginData SET ItemValue=?1 WHERE PluginGuid=?2 AND ItemName=?3", -1, &st, nullptr);
  unsigned char bytes[6] = {3, 0, 0, 0, 0, 0};
  for (auto _ : state) {
    ++bytes[2];
    sqlite3_bind_blob(st, 1, bytes, 6, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "{AAAAAAAA-0000-0000-0000-000000000001}", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, "Bench.Value", -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void BM_PagedEntityset(benchmark::State& state) {
  auto a = Agent();
  CComBSTR sql(u"select * from B order by N");
  for (auto _ : state) {
    CComPtr<IDispatch> es;
    a->OpenEntityset(sql, vltbase::MissingVariant(), CComVariant(2500), CComVariant(20), &es);
    benchmark::DoNotOptimize(es.p);
  }
  a->SetConnection(nullptr, true);
}
// Raw: the count and one page by LIMIT/OFFSET, read into memory.
void BM_RawPage(benchmark::State& state) {
  sqlite3* db = RawOpen();
  sqlite3_stmt *count = nullptr, *page = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM B", -1, &count, nullptr);
  sqlite3_prepare_v2(db, "SELECT * FROM B ORDER BY N LIMIT 20 OFFSET ?1", -1, &page, nullptr);
  for (auto _ : state) {
    sqlite3_step(count);
    benchmark::DoNotOptimize(sqlite3_column_int(count, 0));
    sqlite3_reset(count);
    sqlite3_bind_int(page, 1, 2499 * 20);
    std::vector<std::string> rows;
    while (sqlite3_step(page) == SQLITE_ROW)
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(page, 2)));
    sqlite3_reset(page);
    benchmark::DoNotOptimize(rows.data());
  }
  sqlite3_finalize(count);
  sqlite3_finalize(page);
  sqlite3_close(db);
}

BENCHMARK(BM_OpenPooled);
BENCHMARK(BM_OpenFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemGet);
BENCHMARK(BM_RawItemGet);
BENCHMARK(BM_ItemSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawItemSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PagedEntityset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
