// The exchange document through the catalog service: exporting 10,000 items, each full with a
// reference to the next (every other one strong), filed in 100 catalogs below 10 top catalogs;
// and the import assistant's parse and the import of that document into a new data file. Each
// reports the process's peak resident memory. Run in a Release build, one benchmark a run
// (--benchmark_filter), so that each peak is its own.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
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

constexpr int kItems = 10000, kTop = 10, kChildren = 9;

using namespace bench_catalog;

CComPtr<IEntityset> NewSet() {
  CComPtr<IEntityset> es;
  es.CoCreateInstance(CLSID_Entityset);
  return es;
}
void Put(IEntityset* es, const char16_t* name, const CComVariant& v) { es->put_Item(CComVariant(name), vltbase::MissingVariant(), v); }

struct Service : CatalogFile {
  std::vector<std::u16string> items;
  using CatalogFile::CatalogFile;

  void Fill() {
    LONG level = 0;
    agent->BeginTrans(&level);
    std::vector<std::u16string> catalogs;
    for (int t = 0; t < kTop; ++t) {
      catalogs.push_back(NewCatalog(kRoot));
      std::u16string top = catalogs.back();
      for (int c = 0; c < kChildren; ++c) catalogs.push_back(NewCatalog(top));
    }
    for (int i = 0; i < kItems; ++i) {
      CComPtr<IDispatch> es;
      catalog->ItemNew(CComBSTR(kType), 1, vltbase::MissingVariant(), &es);
      vltbase::PutPropertyByName(es, u"ItemTitle", CComVariant(vlt::from_utf8("item " + std::to_string(i)).c_str()));
      CComBSTR id;
      catalog->ItemUpdate(es, vltbase::MissingVariant(), &id);
      catalog->MoveItemToCatalogs(id, CComVariant(catalogs[i % catalogs.size()].c_str()), vltbase::MissingVariant());
      items.emplace_back(vlt::view(id));
    }
    for (int i = 0; i + 1 < kItems; ++i)
      catalog->AddItemRef(CComBSTR(items[i].c_str()), CComBSTR(items[i + 1].c_str()), CComVariant(false), CComVariant(i % 2 == 0));
    agent->CommitTrans();
  }
  // Every item full, with its reference below it (written basic by its own node).
  CComPtr<IEntityset> Tree() {
    CComPtr<IEntityset> tree = NewSet();
    for (int i = 0; i < kItems; ++i) {
      tree->AddNew();
      Put(tree, u"__type", CComVariant(u"item"));
      Put(tree, u"__itemId", CComVariant(items[i].c_str()));
      Put(tree, u"__basic", CComVariant(false));
      Put(tree, u"__pluginGuid", CComVariant(kType));
      Put(tree, u"__entityIndex", CComVariant(LONG(1)));
      if (i + 1 < kItems) {
        CComPtr<IEntityset> refs = NewSet();
        refs->AddNew();
        Put(refs, u"__type", CComVariant(u"item"));
        Put(refs, u"__itemId", CComVariant(items[i + 1].c_str()));
        Put(refs, u"__pluginGuid", CComVariant(kType));
        Put(refs, u"__entityIndex", CComVariant(LONG(1)));
        Put(refs, u"__refStrong", CComVariant(i % 2 == 0));
        Put(tree, u"__items", CComVariant(static_cast<IDispatch*>(refs.p)));
      }
    }
    return tree;
  }
  HRESULT Export(const std::u16string& file) {
    CComPtr<IEntityset> p = NewSet();
    p->AddNew();
    Put(p, u"filename", CComVariant(file.c_str()));
    Put(p, u"items", CComVariant(static_cast<IDispatch*>(Tree().p)));
    Put(p, u"count", CComVariant(LONG(kItems)));
    return catalog->Export(CComVariant(static_cast<IDispatch*>(p.p)));
  }
};

std::string Failure(HRESULT hr) {
  CComPtr<IErrorInfo> e;
  GetErrorInfo(0, &e);
  CComBSTR d;
  if (e) e->GetDescription(&d);
  char code[16];
  snprintf(code, sizeof code, "0x%08X ", static_cast<unsigned>(hr));
  return code + (d ? vlt::to_utf8(vlt::view(d)) : std::string());
}

double PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

Service& source() {
  static Service s("a.vlt");
  static bool once = (s.Fill(), true);
  (void)once;
  return s;
}
std::u16string document() {
  static std::u16string file = vlt::from_utf8(setup().dir + "/a.vltx");
  static bool once = (source().Export(file), true);
  (void)once;
  return file;
}

void BM_Export10000(benchmark::State& state) {
  Service& s = source();
  double before = PeakMiB();
  std::u16string file = vlt::from_utf8(setup().dir + "/export.vltx");
  for (auto _ : state) {
    HRESULT hr = s.Export(file);
    if (FAILED(hr)) {
      state.SkipWithError(Failure(hr).c_str());
      break;
    }
  }
  state.counters["peak_MiB"] = PeakMiB();
  state.counters["peak_rise_MiB"] = PeakMiB() - before;
  state.counters["document_MiB"] = std::filesystem::file_size(vlt::to_utf8(file)) / 1048576.0;
}

void BM_ParseAndImport10000(benchmark::State& state) {
  std::u16string file = document();
  double before = PeakMiB();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* target = new Service("b" + std::to_string(round++) + ".vlt");
    state.ResumeTiming();
    CComPtr<IImportAssist> a;
    a.CoCreateInstance(u"VeltraneGeneral.ImportAssist");
    a->Initialize(target->catalog, target->catalog, target->context, nullptr, nullptr);
    HRESULT hr = a->Parse(CComVariant(file.c_str()));
    if (SUCCEEDED(hr)) hr = a->Import(vltbase::MissingVariant());
    if (FAILED(hr)) {
      state.SkipWithError(Failure(hr).c_str());
      delete target;
      break;
    }
    state.PauseTiming();
    delete target;
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = PeakMiB();
  state.counters["peak_rise_MiB"] = PeakMiB() - before;
}

}  // namespace

BENCHMARK(BM_Export10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseAndImport10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
