// The data engine against raw SQLCipher calls for the same statements, and pooled against fresh
// keyed opens. Run in a Release build.
#define SQLITE_HAS_CODEC 1
#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ado/database.h"
#include "com/strings.h"
#include "../common/bench_home.h"

namespace {

using namespace vlt::ado;

constexpr int kRows = 100000;
constexpr long kPage = 20;
const char16_t* const kKey = u"bench password";

std::string bench_dir() {
  return bench::BenchHome();
}

std::string new_file(const char* name) {
  std::string p = bench_dir() + "/" + name + ".vlt";
  unlink(p.c_str());
  unlink((p + "-wal").c_str());
  unlink((p + "-shm").c_str());
  create_file(p, kKey);
  return p;
}

const char16_t* const kCreate = u"create table B (Id COUNTER (1,1) PRIMARY KEY, N long, S varchar(50), G guid, On_ bit)";
const char16_t* const kInsert = u"insert into B (N, S, G, On_) values (?, ?, ?, ?)";
const char16_t* const kSelect = u"select * from B order by N";

std::u16string guid_of(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-0000-4000-8000-%012X}", i, i);
  return vlt::from_utf8(buf);
}

sqlite3* raw_open(const std::string& p) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  std::string key = vlt::to_utf8(kKey);
  key_raw_handle(db, key);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  return db;
}

// The statement the layer sends SQLite for kCreate.
std::string sqlite_create() { return rewrite(kCreate).sql; }

// A fresh raw file with the benchmark's table.
sqlite3* raw_table(const std::string& p) {
  sqlite3* db = raw_open(p);
  sqlite3_exec(db, sqlite_create().c_str(), nullptr, nullptr, nullptr);
  return db;
}

// Row i's values bound to the raw insert, as the layer's benchmark inserts them.
void bind_row(sqlite3_stmt* st, int i) {
  std::string g = vlt::to_utf8(guid_of(i));
  sqlite3_bind_int(st, 1, i);
  sqlite3_bind_text(st, 2, "row text", -1, SQLITE_STATIC);
  sqlite3_bind_text(st, 3, g.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st, 4, i % 2 ? -1 : 0);
}

void BM_Insert100k_Layer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string p = new_file("insert_layer");
    auto c = Connection::open(p, kKey);
    c->execute(kCreate);
    state.ResumeTiming();
    c->begin_trans();
    for (int i = 0; i < kRows; ++i)
      c->execute(kInsert, {Value::i4(i), Value::text(u"row text"), Value::text(guid_of(i)), Value::boolean(i % 2)});
    c->commit_trans();
    state.PauseTiming();
    c->close();
    pool_flush();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert100k_Layer)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Insert100k_Raw(benchmark::State& state) {
  const std::string insert = rewrite(kInsert).sql;
  for (auto _ : state) {
    state.PauseTiming();
    std::string p = new_file("insert_raw");
    sqlite3* db = raw_table(p);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr);
      bind_row(st, i);
      sqlite3_step(st);
      sqlite3_finalize(st);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert100k_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);

// The best raw SQLCipher does: one prepared statement, reset for every row.
void BM_Insert100k_RawPreparedOnce(benchmark::State& state) {
  const std::string insert = rewrite(kInsert).sql;
  for (auto _ : state) {
    state.PauseTiming();
    std::string p = new_file("insert_raw_once");
    sqlite3* db = raw_table(p);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr);
    for (int i = 0; i < kRows; ++i) {
      bind_row(st, i);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert100k_RawPreparedOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

// A file of 100,000 rows, made once.
const std::string& filled() {
  static std::string p = [] {
    std::string f = new_file("filled");
    auto c = Connection::open(f, kKey);
    c->execute(kCreate);
    c->begin_trans();
    for (int i = 0; i < kRows; ++i)
      c->execute(kInsert, {Value::i4(i), Value::text(u"row text"), Value::text(guid_of(i)), Value::boolean(i % 2)});
    c->commit_trans();
    return f;
  }();
  return p;
}

// Every page of the selection (the first state.range(0) rows), in pages of 20, from one
// recordset; the raw peer steps the same selection and reads every column of every row. Two
// sizes show whether the cost per row stays flat.
const char16_t* const kSelectFirst = u"select * from B where N < ? order by N";

void BM_PageThroughAll_Layer(benchmark::State& state) {
  auto c = Connection::open(filled(), kKey);
  long sum = 0;
  for (auto _ : state) {
    auto rs = c->open_recordset(kSelectFirst, {Value::i4(static_cast<std::int32_t>(state.range(0)))}, kOpenStatic,
                                kLockReadOnly);
    rs->set_page_size(kPage);
    for (long page = 1, pages = rs->page_count(); page <= pages; ++page) {
      rs->set_absolute_page(page);
      for (long i = 0; i < kPage && !rs->eof(); ++i, rs->move_next()) {
        sum += static_cast<long>(rs->value(1).i);
        benchmark::DoNotOptimize(rs->value(2).s.data());
        benchmark::DoNotOptimize(rs->value(3).s.data());
        sum += static_cast<long>(rs->value(4).i);
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PageThroughAll_Layer)->Unit(benchmark::kMillisecond)->Arg(10000)->Arg(kRows);

void BM_PageThroughAll_Raw(benchmark::State& state) {
  sqlite3* db = raw_open(filled());
  const std::string select = rewrite(kSelectFirst).sql;
  long sum = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, select.c_str(), -1, &st, nullptr);
    sqlite3_bind_int(st, 1, static_cast<int>(state.range(0)));
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 1);
      benchmark::DoNotOptimize(sqlite3_column_text16(st, 2));
      benchmark::DoNotOptimize(sqlite3_column_text(st, 3));
      benchmark::DoNotOptimize(sqlite3_column_int(st, 4));
    }
    sqlite3_finalize(st);
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PageThroughAll_Raw)->Unit(benchmark::kMillisecond)->Arg(10000)->Arg(kRows);

// One page call: open a connection, select one page (rows 2001 to 2020) of a filtered selection.
const char16_t* const kPageSelect = u"select * from B where N >= 2000 and N < 2400 order by N";

void BM_PageCall_Layer(benchmark::State& state) {
  filled();
  long sum = 0;
  for (auto _ : state) {
    auto c = Connection::open(filled(), kKey);
    auto rs = c->open_recordset(kPageSelect, {}, kOpenStatic, kLockReadOnly);
    rs->set_page_size(kPage);
    rs->set_absolute_page(2);
    for (long i = 0; i < kPage && !rs->eof(); ++i, rs->move_next()) sum += static_cast<long>(rs->value(1).i);
    c->close();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PageCall_Layer)->Unit(benchmark::kMicrosecond);

void BM_PageCall_RawKeptOpen(benchmark::State& state) {
  sqlite3* db = raw_open(filled());
  const std::string select = rewrite(kPageSelect).sql;
  long sum = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, select.c_str(), -1, &st, nullptr);
    for (int row = 0; sqlite3_step(st) == SQLITE_ROW; ++row)
      if (row >= kPage && row < 2 * kPage) sum += sqlite3_column_int(st, 1);
    sqlite3_finalize(st);
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_close(db);
}
BENCHMARK(BM_PageCall_RawKeptOpen)->Unit(benchmark::kMicrosecond);

// Opening a keyed file: from the pool, and fresh (key derivation every time).
void BM_Open_Pooled(benchmark::State& state) {
  filled();
  Connection::open(filled(), kKey)->close();
  for (auto _ : state) Connection::open(filled(), kKey)->close();
}
BENCHMARK(BM_Open_Pooled)->Unit(benchmark::kMicrosecond);

void BM_Open_FreshKeyed(benchmark::State& state) {
  filled();
  for (auto _ : state) {
    pool_flush(filled());
    Connection::open(filled(), kKey)->close();
  }
  pool_flush(filled());
}
BENCHMARK(BM_Open_FreshKeyed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
