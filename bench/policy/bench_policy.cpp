// The item list's data path against raw SQLCipher reading the same rows: one catalog of 100,000
// items, its first page of 50 as the item list asks the catalog service for it, and the list's
// refresh after one item changed (the patch query over the changed id), each beside the raw
// select of the same rows in the same run. Run in a Release build.
#define SQLITE_HAS_CODEC 1
#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <cstdio>
#include <string>

#include "../common/catalog_support.h"
#include "../common/rows.h"

namespace {

using namespace bench_catalog;

constexpr int kItems = 100000, kPageSize = 50;

std::u16string ItemId(int n) {
  char b[48];
  std::snprintf(b, sizeof b, "{B0000000-0000-0000-0000-%012d}", n);
  return vlt::from_utf8(b);
}

struct Filled {
  CatalogFile file{"policy.vlt"};
  std::u16string catalog;
  sqlite3* raw = nullptr;
  Filled() {
    catalog = file.NewCatalog(kRoot);
    sqlite3_open_v2(file.file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::string key = vlt::to_utf8(kKey);
    vlt::ado::key_raw_handle(raw, key);
    sqlite3_exec(raw, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt *item, *member;
    sqlite3_prepare_v2(raw,
                       "insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,Flag,FlagDesp,Rating,IsHidden,Times,Owner,ItemIcon) "
                       "values (?,?,1,?,0,'',3,0,0,'','')",
                       -1, &item, nullptr);
    sqlite3_prepare_v2(raw, "insert into VLT_Catalog_Item (CatalogId,ItemId) values (?,?)", -1, &member, nullptr);
    std::string type = vlt::to_utf8(kType), cat = vlt::to_utf8(catalog);
    for (int i = 0; i < kItems; ++i) {
      std::string id = vlt::to_utf8(ItemId(i));
      char title[32];
      std::snprintf(title, sizeof title, "Item %06d", (i * 7919) % kItems);
      sqlite3_bind_text(item, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 2, type.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 3, title, -1, SQLITE_TRANSIENT);
      sqlite3_step(item);
      sqlite3_reset(item);
      sqlite3_bind_text(member, 1, cat.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(member, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(member);
      sqlite3_reset(member);
    }
    sqlite3_finalize(item);
    sqlite3_finalize(member);
    sqlite3_exec(raw, "commit", nullptr, nullptr, nullptr);
  }
  ~Filled() { sqlite3_close(raw); }

  // The query entity the item list builds for a catalog group.
  CComPtr<IEntityset> Query(const std::u16string& where, bool paged) {
    CComPtr<IEntityset> q;
    q.CoCreateInstance(CLSID_Entityset);
    q->AddNew();
    auto put = [&](const char16_t* n, const CComVariant& v) { q->put_Item(CComVariant(n), vltbase::MissingVariant(), v); };
    put(u"pluginGuid", CComVariant(kType));
    put(u"entityIndex", CComVariant(1L));
    put(u"useContent", CComVariant(false));
    put(u"useCatalog", CComVariant(true));
    put(u"where", CComVariant(where.c_str()));
    put(u"order", CComVariant(u"a.ItemTitle"));
    if (paged) {
      put(u"pageIndex", CComVariant(1L));
      put(u"pageSize", CComVariant(LONG(kPageSize)));
    }
    return q;
  }
  int RawRead(sqlite3_stmt* s) {
    int n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(s); ++c) benchmark::DoNotOptimize(sqlite3_column_text(s, c));
      ++n;
    }
    sqlite3_reset(s);
    return n;
  }
};

Filled& filled() {
  static Filled f;
  return f;
}

void BM_ListFirstPage(benchmark::State& state) {
  Filled& f = filled();
  for (auto _ : state) {
    CComPtr<IDispatch> rows;
    f.file.catalog->Items(f.Query(u"CatalogId='" + f.catalog + u"'", true), &rows);
    if (bench::ReadTitles(rows) != kPageSize) state.SkipWithError("the page is not full");
  }
}
void BM_RawFirstPage(benchmark::State& state) {
  Filled& f = filled();
  sqlite3_stmt* s;
  sqlite3_prepare_v2(f.raw,
                     "select a.* from VLT_Item a, VLT_Catalog_Item b where a.ItemId=b.ItemId and b.CatalogId=? "
                     "order by a.ItemTitle limit 50",
                     -1, &s, nullptr);
  std::string cat = vlt::to_utf8(f.catalog);
  sqlite3_bind_text(s, 1, cat.c_str(), -1, SQLITE_TRANSIENT);
  for (auto _ : state)
    if (f.RawRead(s) != kPageSize) state.SkipWithError("the page is not full");
  sqlite3_finalize(s);
}

// One item's title changes (not timed); the list then re-reads that item alone.
void BM_ListRefreshAfterChange(benchmark::State& state) {
  Filled& f = filled();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::u16string id = ItemId(round % kItems);
    CComPtr<IDispatch> item;
    f.file.catalog->ItemById(CComBSTR(id.c_str()), vltbase::MissingVariant(), &item);
    vltbase::PutPropertyByName(item, u"ItemTitle", CComVariant((u"Changed " + vlt::from_utf8(std::to_string(round))).c_str()));
    CComBSTR saved;
    f.file.catalog->ItemUpdate(item, vltbase::MissingVariant(), &saved);
    ++round;
    state.ResumeTiming();
    CComPtr<IDispatch> rows;
    f.file.catalog->Items(f.Query(u"a.ItemId in ('" + id + u"')", false), &rows);
    if (bench::ReadTitles(rows) != 1) state.SkipWithError("the changed item was not read");
  }
}
void BM_RawRefreshAfterChange(benchmark::State& state) {
  Filled& f = filled();
  sqlite3_stmt* s;
  sqlite3_prepare_v2(f.raw, "select a.* from VLT_Item a where a.ItemId in (?)", -1, &s, nullptr);
  int round = 0;
  for (auto _ : state) {
    std::string id = vlt::to_utf8(ItemId(round++ % kItems));
    sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    if (f.RawRead(s) != 1) state.SkipWithError("the item was not read");
  }
  sqlite3_finalize(s);
}

}  // namespace

BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRefreshAfterChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRefreshAfterChange)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
