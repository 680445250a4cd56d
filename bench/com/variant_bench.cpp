// VariantChangeType on the paths scripts and data binding take most: text to numbers and dates,
// numbers to text.
#include <benchmark/benchmark.h>

#include "com/com.h"

namespace {

struct Owned : VARIANT {
  Owned() { VariantInit(this); }
  ~Owned() { VariantClear(this); }
};

void text_to(benchmark::State& state, const char16_t* text, VARTYPE vt) {
  Owned src, dst;
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString(text);
  for (auto _ : state) {
    HRESULT hr = VariantChangeType(&dst, &src, 0, vt);
    benchmark::DoNotOptimize(hr);
    benchmark::DoNotOptimize(dst.llVal);
  }
}

void number_to_text(benchmark::State& state, VARTYPE vt, double value) {
  Owned src, dst;
  src.vt = vt;
  if (vt == VT_I4) src.lVal = static_cast<LONG>(value);
  else if (vt == VT_DATE) src.date = value;
  else src.dblVal = value;
  for (auto _ : state) {
    HRESULT hr = VariantChangeType(&dst, &src, 0, VT_BSTR);
    benchmark::DoNotOptimize(hr);
    benchmark::DoNotOptimize(dst.bstrVal);
  }
}

BENCHMARK_CAPTURE(text_to, I4, u"123456", VT_I4);
BENCHMARK_CAPTURE(text_to, I4_spaces_sign, u"  -2147483648 ", VT_I4);
BENCHMARK_CAPTURE(text_to, R8, u"3.14159265358979", VT_R8);
BENCHMARK_CAPTURE(text_to, R8_exponent, u"-1.5E+300", VT_R8);
BENCHMARK_CAPTURE(text_to, DATE_iso, u"2024-03-05 10:30:15", VT_DATE);
BENCHMARK_CAPTURE(text_to, DATE_us, u"3/5/2024 10:30:15 AM", VT_DATE);
BENCHMARK_CAPTURE(number_to_text, I4, VT_I4, 123456);
BENCHMARK_CAPTURE(number_to_text, R8, VT_R8, 3.14159265358979);
BENCHMARK_CAPTURE(number_to_text, R8_exponent, VT_R8, 1e20);
BENCHMARK_CAPTURE(number_to_text, DATE, VT_DATE, 45356.4376736111);

}  // namespace

BENCHMARK_MAIN();
