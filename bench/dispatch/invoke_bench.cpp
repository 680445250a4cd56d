// Dispatch costs: Invoke by dispatch id, by name (GetIDsOfNames then Invoke), against their peers
// in the same run: a virtual call into another translation unit, and a hash-map look-up of the
// name followed by that call.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "Tiny.h"
#include "peer.h"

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

void PeerVirtualCall(benchmark::State& state) {
  std::unique_ptr<PeerAdder> p(make_peer_adder());
  LONG r = 0;
  for (auto _ : state) {
    p->Add(1, 2, &r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(PeerVirtualCall);

void PeerHashLookupAndVirtualCall(benchmark::State& state) {
  std::unique_ptr<PeerAdder> p(make_peer_adder());
  std::unordered_map<std::u16string, DISPID> ids{{u"name", 1}, {u"nop", 2}, {u"add", 3}, {u"concat", 4}};
  std::u16string name = u"add";
  LONG r = 0;
  for (auto _ : state) {
    auto it = ids.find(name);
    benchmark::DoNotOptimize(it->second);
    p->Add(1, 2, &r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(PeerHashLookupAndVirtualCall);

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
