// Calls per second across the script/native boundary, against plain Duktape calls in the same run.
#include <benchmark/benchmark.h>

#include "atl/object.h"
#include "duktape.h"
#include "jscript/engine.h"

using vlt::jscript::Engine;

namespace {

// A lean native object: add(a, b) by name.
class Adder : public atl::Object<Adder, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (vlt::iequals(vlt::view(names[0]), u"add")) {
      ids[0] = 1;
      return S_OK;
    }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id != 1 || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (dp->cArgs != 2 || dp->rgvarg[0].vt != VT_I4 || dp->rgvarg[1].vt != VT_I4) return DISP_E_TYPEMISMATCH;
    r->vt = VT_I4;
    r->lVal = dp->rgvarg[0].lVal + dp->rgvarg[1].lVal;
    return S_OK;
  }
};

constexpr int kLoop = 10000;

void BM_ScriptToNative(benchmark::State& state) {
  std::unique_ptr<Engine> e;
  Engine::create({}, &e);
  auto adder = atl::make<Adder>();
  e->add_named_item(u"adder", adder);
  e->execute(u"function run(n) { var s = 0; for (var i = 0; i < n; i++) s = adder.add(s, 1); return s; }");
  CComVariant n(kLoop);
  for (auto _ : state) {
    CComVariant r;
    e->call_global(u"run", &n, 1, &r);
    benchmark::DoNotOptimize(r.lVal);
  }
  state.SetItemsProcessed(state.iterations() * kLoop);
}
BENCHMARK(BM_ScriptToNative);

void BM_NativeToScript(benchmark::State& state) {
  std::unique_ptr<Engine> e;
  Engine::create({}, &e);
  CComVariant fn;
  e->execute(u"(function (a, b) { return a + b; })", {}, 1, &fn);
  CComVariant args[2] = {CComVariant(1), CComVariant(2)};
  for (auto _ : state) {
    CComVariant r;
    e->call(fn.pdispVal, nullptr, args, 2, &r);
    benchmark::DoNotOptimize(r.lVal);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NativeToScript);

void BM_NativeToScriptInvokeEx(benchmark::State& state) {
  std::unique_ptr<Engine> e;
  Engine::create({}, &e);
  CComVariant fn;
  e->execute(u"(function (a, b) { return a + b; })", {}, 1, &fn);
  CComQIPtr<IDispatchEx> ex(fn.pdispVal);
  VARIANT args[2];
  args[0].vt = VT_I4;
  args[0].lVal = 2;
  args[1].vt = VT_I4;
  args[1].lVal = 1;
  DISPPARAMS dp{args, nullptr, 2, 0};
  for (auto _ : state) {
    CComVariant r;
    ex->InvokeEx(DISPID_VALUE, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    benchmark::DoNotOptimize(r.lVal);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NativeToScriptInvokeEx);

// The same shapes on a bare Duktape heap: a C function called from script, and a script
// function called from C.
duk_ret_t plain_add(duk_context* ctx) {
  duk_push_int(ctx, duk_get_int(ctx, 0) + duk_get_int(ctx, 1));
  return 1;
}

void BM_PlainDuktapeScriptToC(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  duk_push_c_function(ctx, plain_add, 2);
  duk_put_global_string(ctx, "add");
  duk_eval_string_noresult(ctx, "function run(n) { var s = 0; for (var i = 0; i < n; i++) s = add(s, 1); return s; }");
  for (auto _ : state) {
    duk_get_global_string(ctx, "run");
    duk_push_int(ctx, kLoop);
    duk_pcall(ctx, 1);
    benchmark::DoNotOptimize(duk_get_int(ctx, -1));
    duk_pop(ctx);
  }
  state.SetItemsProcessed(state.iterations() * kLoop);
  duk_destroy_heap(ctx);
}
BENCHMARK(BM_PlainDuktapeScriptToC);

void BM_PlainDuktapeCToScript(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  duk_eval_string_noresult(ctx, "function sum(a, b) { return a + b; }");
  for (auto _ : state) {
    duk_get_global_string(ctx, "sum");
    duk_push_int(ctx, 1);
    duk_push_int(ctx, 2);
    duk_pcall(ctx, 2);
    benchmark::DoNotOptimize(duk_get_int(ctx, -1));
    duk_pop(ctx);
  }
  state.SetItemsProcessed(state.iterations());
  duk_destroy_heap(ctx);
}
BENCHMARK(BM_PlainDuktapeCToScript);

}  // namespace

BENCHMARK_MAIN();
