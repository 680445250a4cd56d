// The benchmarks' plainest call: a method with one number, made over and over as script makes it,
// counted as calls per second.
#pragma once

#include <benchmark/benchmark.h>

#include "com/com.h"

namespace bench {

inline void CallLoop(benchmark::State& state, IDispatch* d, const char16_t* name) {
  DISPID id;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  if (FAILED(d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id))) {
    state.SkipWithError("no such member");
    return;
  }
  VARIANT arg;
  arg.vt = VT_I4;
  arg.lVal = 41;
  DISPPARAMS dp{&arg, nullptr, 1, 0};
  for (auto _ : state) {
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
    if (FAILED(hr)) {
      state.SkipWithError("call failed");
      break;
    }
    benchmark::DoNotOptimize(r.lVal);
  }
  state.SetItemsProcessed(state.iterations());  // calls per second
}

}  // namespace bench
