// Entity sets of 100,000 records: sorting by a field and the stream form, each beside a peer
// doing the same work on plain C++ data (std::stable_sort; nlohmann's CBOR of the same records).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "entityset.h"
#include "memory_stream.h"

namespace {

constexpr int kRecords = 100000;

std::vector<int> Keys(int count = kRecords) {
  std::mt19937 rng(42);
  std::vector<int> k(static_cast<size_t>(count));
  for (auto& x : k) x = static_cast<int>(rng() % 1000000);
  return k;
}

CComPtr<vlt::core::CEntityset> Filled(const std::vector<int>& keys) {
  auto s = atl::make<vlt::core::CEntityset>();
  CComVariant n(u"n"), name(u"name"), missing = CComVariant::Missing();
  for (int k : keys) {
    s->AddNew();
    s->put_Item(n, missing, CComVariant(k));
    s->put_Item(name, missing, CComVariant(u"record " + std::u16string(vlt::from_utf8(std::to_string(k)))));
  }
  return s;
}

// Sorts run at 1/16 of the records and at all of them: the time per record should barely grow.
void EntitysetSort(benchmark::State& state) {
  auto keys = Keys(static_cast<int>(state.range(0)));
  CComPtr<vlt::core::CEntityset> s;
  for (auto _ : state) {
    state.PauseTiming();
    s = Filled(keys);  // filling and freeing the set are not timed
    state.ResumeTiming();
    s->Sort(CComVariant(u"n"), CComVariant::Missing(), CComVariant::Missing(), CComVariant::Missing());
    state.PauseTiming();
    s.Release();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EntitysetSort)->Arg(kRecords / 16)->Arg(kRecords)->Unit(benchmark::kMillisecond);

// The same records as plain C++ data, sorted by the same field.
void PeerStableSort(benchmark::State& state) {
  struct Record {
    int n;
    std::u16string name;
  };
  std::vector<Record> records;
  for (int k : Keys(static_cast<int>(state.range(0)))) records.push_back({k, u"record " + std::u16string(vlt::from_utf8(std::to_string(k)))});
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = records;
    state.ResumeTiming();
    std::stable_sort(copy.begin(), copy.end(), [](const Record& a, const Record& b) { return a.n < b.n; });
    benchmark::DoNotOptimize(copy.data());
    state.PauseTiming();
    copy.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(PeerStableSort)->Arg(kRecords / 16)->Arg(kRecords)->Unit(benchmark::kMillisecond);

void EntitysetStreamSaveLoad(benchmark::State& state) {
  auto s = Filled(Keys());
  size_t bytes = 0;
  for (auto _ : state) {
    CComPtr<IStream> stm;
    vlt::core::CreateMemoryStream(&stm);
    CComVariant v(static_cast<IUnknown*>(stm.p));
    s->Save(v);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    stm->Seek(zero, STREAM_SEEK_END, &end);
    bytes = end.QuadPart;
    stm->Seek(zero, STREAM_SEEK_SET, nullptr);
    auto t = atl::make<vlt::core::CEntityset>();
    t->Open(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["stream_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(EntitysetStreamSaveLoad)->Unit(benchmark::kMillisecond);

void PeerCborSaveLoad(benchmark::State& state) {
  auto keys = Keys();
  nlohmann::json records = nlohmann::json::array();
  for (int k : keys) records.push_back({{"n", k}, {"name", "record " + std::to_string(k)}});
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> cbor = nlohmann::json::to_cbor(records);
    bytes = cbor.size();
    auto back = nlohmann::json::from_cbor(cbor);
    benchmark::DoNotOptimize(back.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["stream_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(PeerCborSaveLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
