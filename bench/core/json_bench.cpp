// JSON of a 1 MB document: our decoder (into script objects) and encoder (from them) beside the
// engine's own JSON.parse and JSON.stringify on the same text and objects, and nlohmann::json
// parsing and dumping the same text.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "jscript/engine.h"
#include "json.h"

namespace {

std::string Document() {
  std::string s = "[";
  for (int i = 0; s.size() < 1000000; ++i) {
    if (i) s += ",";
    s += "{\"id\":" + std::to_string(i) + ",\"title\":\"Item number " + std::to_string(i) +
         " with a \\\"quoted\\\" word\",\"score\":" + std::to_string(i * 0.25) + ",\"read\":" +
         (i % 2 ? "true" : "false") + ",\"tags\":[\"a\",\"b\",null]}";
  }
  return s + "]";
}

struct Script {
  std::unique_ptr<vlt::jscript::Engine> engine;
  CComPtr<IDispatchEx> global;
  CComPtr<vlt::core::CAjaxJSON> json;
  Script() {
    vlt::jscript::Engine::create({}, &engine);
    engine->global(&global);
    json = atl::make<vlt::core::CAjaxJSON>();
    json->BindScript(global);
  }
};

void OurDecode(benchmark::State& state) {
  std::string text = Document();
  CComBSTR b(vlt::from_utf8(text));
  Script s;
  for (auto _ : state) {
    CComPtr<IDispatch> obj;
    if (FAILED(s.json->Decode(b, CComVariant::Missing(), CComVariant::Missing(), &obj))) state.SkipWithError("decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(OurDecode)->Unit(benchmark::kMillisecond);

// The engine's JSON.parse of the same text, handed over as our decoder is.
void EngineParse(benchmark::State& state) {
  std::string text = Document();
  Script s;
  CComVariant parse;
  s.engine->execute(u"(function (t) { return JSON.parse(t); })", u"bench", 1, &parse);
  CComVariant arg(vlt::from_utf8(text));
  for (auto _ : state) {
    CComVariant r;
    if (FAILED(s.engine->call(parse.pdispVal, nullptr, &arg, 1, &r))) state.SkipWithError("parse");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(EngineParse)->Unit(benchmark::kMillisecond);

void NlohmannParse(benchmark::State& state) {
  std::string text = Document();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text).size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);

void OurEncode(benchmark::State& state) {
  std::string text = Document();
  Script s;
  CComPtr<IDispatch> obj;
  s.json->Decode(CComBSTR(vlt::from_utf8(text)), CComVariant::Missing(), CComVariant::Missing(), &obj);
  size_t out = 0;
  for (auto _ : state) {
    CComBSTR r;
    if (FAILED(s.json->Encode(obj, CComVariant::Missing(), CComVariant::Missing(), &r))) state.SkipWithError("encode");
    out = r.Length();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out));
}
BENCHMARK(OurEncode)->Unit(benchmark::kMillisecond);

// The engine's JSON.stringify of the same objects, its text handed back as our encoder's is.
void EngineStringify(benchmark::State& state) {
  std::string text = Document();
  Script s;
  CComPtr<IDispatch> obj;
  s.json->Decode(CComBSTR(vlt::from_utf8(text)), CComVariant::Missing(), CComVariant::Missing(), &obj);
  CComVariant stringify;
  s.engine->execute(u"(function (o) { return JSON.stringify(o); })", u"bench", 1, &stringify);
  CComVariant arg(obj.p);
  size_t out = 0;
  for (auto _ : state) {
    CComVariant r;
    if (FAILED(s.engine->call(stringify.pdispVal, nullptr, &arg, 1, &r))) state.SkipWithError("stringify");
    out = SysStringLen(r.bstrVal);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out));
}
BENCHMARK(EngineStringify)->Unit(benchmark::kMillisecond);

void NlohmannDump(benchmark::State& state) {
  auto doc = nlohmann::json::parse(Document());
  size_t out = 0;
  for (auto _ : state) {
    std::string r = doc.dump();
    out = r.size();
    benchmark::DoNotOptimize(r.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out));
}
BENCHMARK(NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
