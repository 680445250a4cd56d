// Text through every conversion target and back to text: never crashes, never leaks, and a
// second round trip through the same type changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "com/com.h"

namespace {
struct Cleared : VARIANT {
  Cleared() { VariantInit(this); }
  ~Cleared() { VariantClear(this); }
};

const VARTYPE kTargets[] = {VT_EMPTY, VT_NULL, VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT,
                            VT_I8, VT_UI8, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_BOOL, VT_ERROR,
                            VT_DECIMAL, VT_DISPATCH, VT_UNKNOWN};
[[noreturn]] void fail(const char* what, const std::u16string& input, VARTYPE vt) {
  std::fprintf(stderr, "%s: input \"%s\" vt %d\n", what, vlt::to_utf8(input).c_str(), vt);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return 0;
  std::u16string text = vlt::from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  Cleared src;
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));

  for (VARTYPE vt : kTargets) {
    Cleared value;
    if (FAILED(VariantChangeType(&value, &src, 0, vt))) continue;
    Cleared back;
    if (FAILED(VariantChangeType(&back, &value, 0, VT_BSTR))) continue;
    VarCmp(&value, &src, LOCALE_USER_DEFAULT, NORM_IGNORECASE);
    VarCmp(&value, &back, 0, 0);
    if (vt == VT_R4) continue;  // seven digits need not survive a float
    Cleared again, text3;
    if (FAILED(VariantChangeType(&again, &back, 0, vt))) {
      if (vt != VT_EMPTY) fail("own text does not read back", text, vt);
      continue;
    }
    if (FAILED(VariantChangeType(&text3, &again, 0, VT_BSTR))) fail("no text the second time", text, vt);
    if (vt != VT_EMPTY && std::u16string_view(back.bstrVal, SysStringLen(back.bstrVal)) !=
                              std::u16string_view(text3.bstrVal, SysStringLen(text3.bstrVal)))
      fail("second round trip changed the text", text, vt);
  }

  DATE d;
  if (SUCCEEDED(VarDateFromStr(src.bstrVal, 0, 0, &d))) {
    BSTR s = nullptr;
    for (ULONG flags : {0u, VAR_DATEVALUEONLY, VAR_TIMEVALUEONLY}) {
      if (FAILED(VarBstrFromDate(d, 0, flags, &s))) fail("date without text", text, VT_DATE);
      SysFreeString(s);
    }
  }
  DECIMAL dec;
  if (SUCCEEDED(VarDecFromStr(src.bstrVal, 0, 0, &dec))) {
    BSTR s = nullptr;
    if (FAILED(VarBstrFromDec(&dec, 0, 0, &s))) fail("decimal without text", text, VT_DECIMAL);
    SysFreeString(s);
  }
  return 0;
}
