// The catalog service against raw SQLCipher doing the same rows: 100,000 items filed in 1,000
// catalogs (ten top catalogs of 99 children each, 100 items a catalog), moving a subtree that
// holds 10,000 items, and paging through one subtree's items 20 at a time. Run in a Release build.
#define SQLITE_HAS_CODEC 1
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlcipher/sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../common/catalog_support.h"
#include "VeltraneCore.h"
#include "VeltraneGeneral.h"
#include "ado/automation.h"
#include "ado/database.h"
#include "com/strings.h"
#include "dataagent.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace {

constexpr int kTop = 10, kChildren = 99, kPerCatalog = 100;

using namespace bench_catalog;

struct Service : CatalogFile {
  std::vector<std::u16string> top, all;
  using CatalogFile::CatalogFile;

  void NewItem(const std::u16string& catalogId, int i) {
    CComPtr<IDispatch> es;
    catalog->ItemNew(CComBSTR(kType), 1, vltbase::MissingVariant(), &es);
    vltbase::PutPropertyByName(es, u"ItemTitle", CComVariant(vlt::from_utf8("item " + std::to_string(i)).c_str()));
    CComBSTR id;
    catalog->ItemUpdate(es, vltbase::MissingVariant(), &id);
    catalog->MoveItemToCatalogs(id, CComVariant(catalogId.c_str()), vltbase::MissingVariant());
  }
  void Fill(int tops = kTop) {
    LONG level = 0;
    agent->BeginTrans(&level);
    int n = 0;
    for (int t = 0; t < tops; ++t) {
      top.push_back(NewCatalog(kRoot));
      std::vector<std::u16string> mine{top.back()};
      for (int c = 0; c < kChildren; ++c) mine.push_back(NewCatalog(top.back()));
      for (auto& c : mine)
        for (int i = 0; i < kPerCatalog; ++i) NewItem(c, n++);
    }
    agent->CommitTrans();
  }
};

// The same rows by hand on one raw connection, statements prepared once.
struct Raw {
  sqlite3* db = nullptr;
  std::vector<std::string> top;
  explicit Raw(const std::string& name) {
    std::string file = setup().dir + "/" + name;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::string key = vlt::to_utf8(kKey);
    sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    Exec("create table VLT_Catalog (CatalogId text primary key, CatalogIdParent text, HasChildren int, CatalogName text)");
    Exec("create index p on VLT_Catalog (CatalogIdParent)");
    Exec("create table VLT_CatalogRef (id integer primary key, CatalogId text, CatalogIdParent text, CatalogRefType int)");
    Exec("create index r1 on VLT_CatalogRef (CatalogId)");
    Exec("create index r2 on VLT_CatalogRef (CatalogIdParent)");
    Exec("create table VLT_Item (ItemId text primary key, ItemTitle text, IsHidden int, CreateTime real)");
    Exec("create index t on VLT_Item (ItemTitle)");
    Exec("create table VLT_Catalog_Item (id integer primary key, CatalogId text, ItemId text)");
    Exec("create index m1 on VLT_Catalog_Item (CatalogId)");
    Exec("create index m2 on VLT_Catalog_Item (ItemId)");
  }
  ~Raw() { sqlite3_close(db); }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  static std::string Guid(int n) {
    char b[40];
    snprintf(b, sizeof b, "{%08X-0000-0000-0000-000000000000}", n);
    return b;
  }
  void Fill(int tops = kTop) {
    Exec("begin");
    sqlite3_stmt *cat, *ref, *item, *member;
    sqlite3_prepare_v2(db, "insert into VLT_Catalog values (?,?,0,'c')", -1, &cat, nullptr);
    sqlite3_prepare_v2(db, "insert into VLT_CatalogRef (CatalogId,CatalogIdParent,CatalogRefType) values (?,?,?)", -1, &ref, nullptr);
    sqlite3_prepare_v2(db, "insert into VLT_Item values (?,?,0,0)", -1, &item, nullptr);
    sqlite3_prepare_v2(db, "insert into VLT_Catalog_Item (CatalogId,ItemId) values (?,?)", -1, &member, nullptr);
    auto run = [](sqlite3_stmt* s, std::initializer_list<std::string> texts, int n = -1) {
      int i = 1;
      for (auto& t : texts) sqlite3_bind_text(s, i++, t.c_str(), -1, SQLITE_TRANSIENT);
      if (n >= 0) sqlite3_bind_int(s, i, n);
      sqlite3_step(s);
      sqlite3_reset(s);
    };
    int id = 1, n = 0;
    for (int t = 0; t < tops; ++t) {
      std::string tc = Guid(id++);
      top.push_back(tc);
      run(cat, {tc, "{ROOT}"});
      run(ref, {tc, tc}, 0);
      run(ref, {tc, "{ROOT}"}, 1);
      std::vector<std::string> mine{tc};
      for (int c = 0; c < kChildren; ++c) {
        std::string cc = Guid(id++);
        run(cat, {cc, tc});
        run(ref, {cc, cc}, 0);
        run(ref, {cc, tc}, 1);
        run(ref, {cc, "{ROOT}"}, 2);
        mine.push_back(cc);
      }
      for (auto& c : mine)
        for (int i = 0; i < kPerCatalog; ++i) {
          std::string it = Guid(0x10000000 + n++);
          run(item, {it, "item " + std::to_string(n)});
          run(member, {c, it});
        }
    }
    for (auto* s : {cat, ref, item, member}) sqlite3_finalize(s);
    Exec("commit");
  }
  // The subtree's closure rebuilt below its new parent.
  void Move(const std::string& catalog, const std::string& parent) {
    Exec("begin");
    sqlite3_stmt *up, *del, *ins, *kids;
    sqlite3_prepare_v2(db, "update VLT_Catalog set CatalogIdParent=? where CatalogId=?", -1, &up, nullptr);
    sqlite3_prepare_v2(db, "delete from VLT_CatalogRef where CatalogId=?", -1, &del, nullptr);
    sqlite3_prepare_v2(db, "insert into VLT_CatalogRef (CatalogId,CatalogIdParent,CatalogRefType) values (?,?,?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "select CatalogId from VLT_Catalog where CatalogIdParent=?", -1, &kids, nullptr);
    sqlite3_bind_text(up, 1, parent.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(up, 2, catalog.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(up);
    std::function<void(const std::string&, const std::vector<std::string>&)> rebuild =
        [&](const std::string& c, const std::vector<std::string>& above) {
          sqlite3_bind_text(del, 1, c.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_step(del);
          sqlite3_reset(del);
          std::vector<std::string> path{c};
          path.insert(path.end(), above.begin(), above.end());
          for (size_t i = 0; i < path.size(); ++i) {
            sqlite3_bind_text(ins, 1, c.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, path[i].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 3, static_cast<int>(i));
            sqlite3_step(ins);
            sqlite3_reset(ins);
          }
          std::vector<std::string> children;
          sqlite3_bind_text(kids, 1, c.c_str(), -1, SQLITE_TRANSIENT);
          while (sqlite3_step(kids) == SQLITE_ROW) children.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(kids, 0)));
          sqlite3_reset(kids);
          for (auto& k : children) rebuild(k, path);
        };
    rebuild(catalog, {parent, "{ROOT}"});
    for (auto* s : {up, del, ins, kids}) sqlite3_finalize(s);
    Exec("commit");
  }
  int Page(const std::string& catalog, int page) {
    sqlite3_stmt* s;
    sqlite3_prepare_v2(db,
                       "select count(*) from VLT_Item a, VLT_Catalog_Item d, VLT_CatalogRef h where a.ItemId=d.ItemId and "
                       "d.CatalogId=h.CatalogId and h.CatalogIdParent=?",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, catalog.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    int total = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db,
                       "select a.* from VLT_Item a, VLT_Catalog_Item d, VLT_CatalogRef h where a.ItemId=d.ItemId and "
                       "d.CatalogId=h.CatalogId and h.CatalogIdParent=? order by a.ItemTitle limit 20 offset ?",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, catalog.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, (page - 1) * 20);
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) ++rows;
    sqlite3_finalize(s);
    return rows + total;
  }
};

// The fair peer of the inserts: the same rows through raw SQLCipher into a data file made as the
// service makes it (the general plug-in's schema: every index, the case-blind GUID columns, the
// root catalog), with random GUIDs as the service gives, every column the service writes, each
// catalog's ancestor closure and its parent marked as having children; statements prepared once.
struct FairRaw {
  CatalogFile file;
  sqlite3* db = nullptr;
  std::mt19937_64 rng{42};
  explicit FairRaw(const std::string& name) : file(name) {
    sqlite3_open_v2(file.file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::string key = vlt::to_utf8(kKey);
    vlt::ado::key_raw_handle(db, key);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  }
  ~FairRaw() { sqlite3_close(db); }
  std::string NewGuid() {
    std::uint64_t a = rng(), b = rng();
    char t[40];
    snprintf(t, sizeof t, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32), static_cast<unsigned>((a >> 16) & 0xFFFF),
             static_cast<unsigned>(a & 0xFFFF), static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return t;
  }
  void Fill(int tops) {
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt *cat, *parent, *ref, *item, *member;
    sqlite3_prepare_v2(db,
                       "insert into VLT_Catalog (CatalogId,PluginGuid,EntityIndex,CatalogName,CatalogIdParent,HasChildren,"
                       "IsSystem,CatalogType,CatalogIcon) values (?1,?2,1,'c',?3,0,0,0,'')",
                       -1, &cat, nullptr);
    sqlite3_prepare_v2(db, "update VLT_Catalog set HasChildren=1 where CatalogId=?1", -1, &parent, nullptr);
    sqlite3_prepare_v2(db, "insert into VLT_CatalogRef (CatalogId,CatalogIdParent,CatalogRefType) values (?1,?2,?3)", -1, &ref,
                       nullptr);
    sqlite3_prepare_v2(db,
                       "insert into VLT_Item (ItemId,PluginGuid,EntityIndex,ItemTitle,Flag,FlagDesp,Rating,IsHidden,CreateTime,"
                       "ModifiedTime,AccessTime,Times,Owner,ItemIcon) values (?1,?2,1,?3,0,'',0,0,?4,?4,?4,0,'','')",
                       -1, &item, nullptr);
    sqlite3_prepare_v2(db, "insert into VLT_Catalog_Item (CatalogId,ItemId) values (?1,?2)", -1, &member, nullptr);
    const std::string type = vlt::to_utf8(kType), root = vlt::to_utf8(kRoot);
    auto text = [](sqlite3_stmt* st, int i, const std::string& t) { sqlite3_bind_text(st, i, t.c_str(), -1, SQLITE_TRANSIENT); };
    auto run = [](sqlite3_stmt* st) {
      sqlite3_step(st);
      sqlite3_reset(st);
    };
    auto newCatalog = [&](const std::vector<std::string>& above) {
      std::string id = NewGuid();
      text(cat, 1, id), text(cat, 2, type), text(cat, 3, above.front()), run(cat);
      text(parent, 1, above.front()), run(parent);
      std::vector<std::string> path{id};
      path.insert(path.end(), above.begin(), above.end());
      for (size_t i = 0; i < path.size(); ++i) text(ref, 1, id), text(ref, 2, path[i]), sqlite3_bind_int(ref, 3, static_cast<int>(i)), run(ref);
      return id;
    };
    int n = 0;
    for (int t = 0; t < tops; ++t) {
      std::string top = newCatalog({root});
      std::vector<std::string> mine{top};
      for (int c = 0; c < kChildren; ++c) mine.push_back(newCatalog({top, root}));
      for (auto& c : mine)
        for (int i = 0; i < kPerCatalog; ++i) {
          std::string it = NewGuid();
          text(item, 1, it), text(item, 2, type), text(item, 3, "item " + std::to_string(n++));
          sqlite3_bind_double(item, 4, 46000.5 + n * 1e-6), run(item);
          text(member, 1, c), text(member, 2, it), run(member);
        }
    }
    for (auto* st : {cat, parent, ref, item, member}) sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  long Count(const char* table) {
    sqlite3_stmt* st = nullptr;
    long n = -1;
    if (sqlite3_prepare_v2(db, (std::string("select count(*) from ") + table).c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  }
};

Service& filled() {
  static Service s("filled.vlt");
  static bool once = (s.Fill(), true);
  (void)once;
  return s;
}
Raw& rawFilled() {
  static Raw r("raw.vlt");
  static bool once = (r.Fill(), true);
  (void)once;
  return r;
}

// Items filed: state.range(0) top catalogs of 99 children each, 100 items a catalog (1: 10,000
// items, 10: 100,000). The rate per item shows whether the cost per item grows with the file.
void BM_Insert(benchmark::State& state) {
  static int round = 0;  // across repetitions: each run makes a file of its own
  const int tops = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Service>("insert" + std::to_string(tops) + "-" + std::to_string(round++) + ".vlt");
    state.ResumeTiming();
    s->Fill(tops);
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * tops * (kChildren + 1) * kPerCatalog);
}
void BM_RawInsert(benchmark::State& state) {
  static int round = 0;  // across repetitions: each run makes a file of its own
  for (auto _ : state) {
    Raw r("rawinsert" + std::to_string(round++) + ".vlt");
    r.Fill();
  }
}

void BM_RawInsertFair(benchmark::State& state) {
  static int round = 0;  // across repetitions: each run makes a file of its own
  const int tops = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // Neither the schema nor the close is timed, on either side.
    auto r = std::make_unique<FairRaw>("fairinsert" + std::to_string(tops) + "-" + std::to_string(round++) + ".vlt");
    state.ResumeTiming();
    r->Fill(tops);
    state.PauseTiming();
    if (r->Count("VLT_Item") != tops * (kChildren + 1) * kPerCatalog || r->Count("VLT_Catalog") != tops * (kChildren + 1) + 1)
      state.SkipWithError("the raw rows were not all written");
    r.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * tops * (kChildren + 1) * kPerCatalog);
}

void BM_MoveSubtree(benchmark::State& state) {
  Service& s = filled();
  bool there = false;
  for (auto _ : state) {
    LONG level = 0;
    s.agent->BeginTrans(&level);
    s.catalog->CatalogMove(CComBSTR(s.top[0].c_str()), CComBSTR((there ? kRoot : s.top[1].c_str())));
    s.agent->CommitTrans();
    there = !there;
  }
}
void BM_RawMoveSubtree(benchmark::State& state) {
  Raw& r = rawFilled();
  bool there = false;
  for (auto _ : state) {
    r.Move(r.top[0], there ? "{ROOT}" : r.top[1]);
    there = !there;
  }
}

void BM_PageSubtree(benchmark::State& state) {
  Service& s = filled();
  CComPtr<IEntityset> options;
  options.CoCreateInstance(CLSID_Entityset);
  int page = 1;
  for (auto _ : state) {
    options->RemoveAll();
    options->AddNew();
    options->put_Item(CComVariant(u"useCatalogRef"), vltbase::MissingVariant(), CComVariant(true));
    options->put_Item(CComVariant(u"where"), vltbase::MissingVariant(),
                      CComVariant((u"h.CatalogIdParent='" + s.top[2] + u"'").c_str()));
    options->put_Item(CComVariant(u"pageIndex"), vltbase::MissingVariant(), CComVariant(LONG(page)));
    options->put_Item(CComVariant(u"pageSize"), vltbase::MissingVariant(), CComVariant(LONG(20)));
    CComPtr<IDispatch> es;
    s.catalog->Items(options, &es);
    benchmark::DoNotOptimize(es.p);
    page = page % 500 + 1;
  }
}
void BM_RawPageSubtree(benchmark::State& state) {
  Raw& r = rawFilled();
  int page = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.Page(r.top[2], page));
    page = page % 500 + 1;
  }
}

}  // namespace

// Each beside its fair peer, the smaller fill first.
BENCHMARK(BM_Insert)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawInsertFair)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert)->Arg(kTop)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawInsertFair)->Arg(kTop)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MoveSubtree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawMoveSubtree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageSubtree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPageSubtree)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
