// Dispatch costs: Invoke by dispatch id, by name (GetIDsOfNames then Invoke), against a direct call.
#include <benchmark/benchmark.h>

#include "Tiny.h"

namespace {

class CTiny : public atl::Object<CTiny, atl::IDispatchImpl<ITiny>> {
 public:
  HRESULT get_Name(BSTR* value) override {
    *value = SysAllocString(u"tiny");
    return S_OK;
  }
  HRESULT Nop() override { return S_OK; }
  HRESULT Add(LONG a, LONG b, LONG* result) override {
    *result = a + b;
    return S_OK;
  }
  HRESULT Concat(BSTR a, VARIANT b, BSTR* result) override {
    std::u16string s(vlt::view(a));
    if (b.vt == VT_BSTR) s += vlt::view(b.bstrVal);
    *result = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return S_OK;
  }
};

CComPtr<ITiny> tiny() { return atl::make<CTiny>().As<ITiny>(); }

void DirectVtableCall(benchmark::State& state) {
  auto t = tiny();
  LONG r = 0;
  for (auto _ : state) {
    t->Add(1, 2, &r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(DirectVtableCall);

void InvokeById(benchmark::State& state) {
  auto t = tiny();
  VARIANT args[2];
  args[0].vt = VT_I4; args[0].lVal = 2;
  args[1].vt = VT_I4; args[1].lVal = 1;
  DISPPARAMS dp{args, nullptr, 2, 0};
  for (auto _ : state) {
    VARIANT r;
    t->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    benchmark::DoNotOptimize(r.lVal);
  }
}
BENCHMARK(InvokeById);

void InvokeByIdWithCoercion(benchmark::State& state) {
  auto t = tiny();
  VARIANT args[2];
  args[0].vt = VT_R8; args[0].dblVal = 2.0;
  args[1].vt = VT_BSTR; args[1].bstrVal = SysAllocString(u"1");
  DISPPARAMS dp{args, nullptr, 2, 0};
  for (auto _ : state) {
    VARIANT r;
    t->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    benchmark::DoNotOptimize(r.lVal);
  }
  SysFreeString(args[1].bstrVal);
}
BENCHMARK(InvokeByIdWithCoercion);

void InvokeByName(benchmark::State& state) {
  auto t = tiny();
  VARIANT args[2];
  args[0].vt = VT_I4; args[0].lVal = 2;
  args[1].vt = VT_I4; args[1].lVal = 1;
  DISPPARAMS dp{args, nullptr, 2, 0};
  std::u16string name = u"add";
  for (auto _ : state) {
    LPOLESTR names[] = {name.data()};
    DISPID id;
    t->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    VARIANT r;
    t->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    benchmark::DoNotOptimize(r.lVal);
  }
}
BENCHMARK(InvokeByName);

void InvokeStringResult(benchmark::State& state) {
  auto t = tiny();
  for (auto _ : state) {
    VARIANT r;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    t->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr);
    VariantClear(&r);
  }
}
BENCHMARK(InvokeStringResult);

}  // namespace

BENCHMARK_MAIN();
