// JSON of a 1 MB document in a page made as the organiser makes them (the page's global JSON is
// the script library's object): our decoder (into the page's script objects) and encoder (from
// them) beside the engine's own JSON.parse and JSON.stringify on the same text and objects, each
// called from the page's script the same way, and nlohmann::json parsing and dumping the text.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "../common/page_support.h"
#include "jscript/engine.h"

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

// The page, with four script functions: ours through the page's JSON, the engine's through its
// own built-ins (which the page's global JSON hides).
struct Page {
  vlt::bench::AppPage page{u""};
  CComVariant ourDecode, ourEncode, engineParse, engineStringify;
  bool ok = false;
  Page() {
    if (!page.ok() || page.Eval(u"return typeof JSON.Decode;") != u"function") return;
    // The window gives its engine's built-ins as a service.
    CComPtr<IDispatch> window = vlt::html::window_com(page.window());
    CComQIPtr<IServiceProvider> services(window);
    CComPtr<vlt::jscript::IScriptIntrinsics> engine;
    if (!services || FAILED(services->QueryService(vlt::jscript::IScriptIntrinsics::iid, vlt::jscript::IScriptIntrinsics::iid,
                                                   reinterpret_cast<void**>(&engine))))
      return;
    CComVariant json;
    if (FAILED(engine->GetIntrinsic(CComBSTR(u"JSON"), &json)) || json.vt != VT_DISPATCH) return;
    CComVariant maker;
    if (FAILED(page.Value(u"(function (engineJSON) { return [function (t) { return JSON.Decode(t); },"
                          u" function (o) { return JSON.Encode(o); }, function (t) { return engineJSON.parse(t); },"
                          u" function (o) { return engineJSON.stringify(o); }]; })",
                          &maker)) ||
        maker.vt != VT_DISPATCH)
      return;
    DISPPARAMS dp{&json, nullptr, 1, 0};
    CComVariant list;
    if (FAILED(maker.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &dp, &list, nullptr, nullptr)) ||
        list.vt != VT_DISPATCH)
      return;
    VARIANT* slots[] = {&ourDecode, &ourEncode, &engineParse, &engineStringify};
    for (int i = 0; i < 4; ++i) {
      CComPtr<IDispatchEx> ex;
      if (FAILED(list.pdispVal->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&ex)))) return;
      DISPID id = 0;
      CComBSTR name(vlt::from_utf8(std::to_string(i)));
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      if (FAILED(ex->GetDispID(name, 0, &id)) ||
          FAILED(ex->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, slots[i], nullptr, nullptr)) || slots[i]->vt != VT_DISPATCH)
        return;
    }
    ok = true;
  }
  HRESULT Call(const CComVariant& fn, const VARIANT& arg, VARIANT* result) {
    DISPPARAMS dp{const_cast<VARIANT*>(&arg), nullptr, 1, 0};
    return fn.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &dp, result, nullptr, nullptr);
  }
};

void Decode(benchmark::State& state, bool ours) {
  std::string text = Document();
  Page p;
  if (!p.ok) {
    state.SkipWithError("no application page");
    return;
  }
  CComVariant arg(vlt::from_utf8(text));
  for (auto _ : state) {
    CComVariant r;
    if (FAILED(p.Call(ours ? p.ourDecode : p.engineParse, arg, &r)) || r.vt != VT_DISPATCH) state.SkipWithError("decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void OurDecode(benchmark::State& state) { Decode(state, true); }
void EngineParse(benchmark::State& state) { Decode(state, false); }
BENCHMARK(OurDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineParse)->Unit(benchmark::kMillisecond);

void NlohmannParse(benchmark::State& state) {
  std::string text = Document();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text).size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond);

// Both encoders write the same objects: those our decoder made in the page.
void Encode(benchmark::State& state, bool ours) {
  Page p;
  CComVariant obj;
  if (!p.ok || FAILED(p.Call(p.ourDecode, CComVariant(vlt::from_utf8(Document())), &obj)) || obj.vt != VT_DISPATCH) {
    state.SkipWithError("no application page");
    return;
  }
  size_t out = 0;
  for (auto _ : state) {
    CComVariant r;
    if (FAILED(p.Call(ours ? p.ourEncode : p.engineStringify, obj, &r)) || r.vt != VT_BSTR) state.SkipWithError("encode");
    out = SysStringLen(r.bstrVal);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out));
}
void OurEncode(benchmark::State& state) { Encode(state, true); }
void EngineStringify(benchmark::State& state) { Encode(state, false); }
BENCHMARK(OurEncode)->Unit(benchmark::kMillisecond);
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

int main(int argc, char** argv) { return vlt::bench::RunPageBenchmarks(argc, argv); }
