#include <cstring>
#include <string>
#include <vector>

#include "VeltraneTest.h"
#include "atl/module.h"

namespace {

class CTestObject : public atl::Object<CTestObject, atl::IDispatchImpl<ITestObject2>, ISupportErrorInfo> {
 public:
  HRESULT get_Name(BSTR* value) override { return name_.CopyTo(value); }
  HRESULT put_Name(BSTR value) override {
    name_ = CComBSTR(vlt::view(value));
    return S_OK;
  }
  HRESULT Add(LONG a, VARIANT b, LONG* result) override {
    if (b.vt == VT_ERROR && b.scode == DISP_E_PARAMNOTFOUND) {
      *result = a + 1;
      return S_OK;
    }
    CComVariant n;
    HRESULT hr = VariantChangeType(&n, &b, 0, VT_I4);
    if (FAILED(hr)) return Error(u"Add needs a number", hr);
    *result = a + n.lVal;
    return S_OK;
  }
  HRESULT Join(BSTR left, BSTR separator, VARIANT right, BSTR* result) override {
    std::u16string s(vlt::view(left));
    s += vlt::view(separator);
    if (right.vt == VT_BSTR) s += vlt::view(right.bstrVal);
    else if (right.vt == VT_ERROR) s += u"?";
    *result = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return S_OK;
  }
  HRESULT get_Item(LONG index, VARIANT* result) override {
    if (index < 0 || index >= 3) return Error(u"index out of range", DISP_E_BADINDEX);
    result->vt = VT_I4;
    result->lVal = (index + 1) * 10;
    return S_OK;
  }
  HRESULT get_Count(LONG* result) override {
    *result = 3;
    return S_OK;
  }
  HRESULT get_Style(TestStyleEnum* result) override {
    *result = style_;
    return S_OK;
  }
  HRESULT put_Style(TestStyleEnum value) override {
    if (value != tsPlain && value != tsFancy) return E_INVALIDARG;
    style_ = value;
    return S_OK;
  }
  HRESULT get_Child(ITestObject** result) override { return child_.CopyTo(result); }
  HRESULT putref_Child(ITestObject* value) override {
    child_ = value;
    return S_OK;
  }
  HRESULT Fail(BSTR message) override { return Error(vlt::view(message), E_INVALIDARG); }
  HRESULT Swap(VARIANT* a, LONG* doubled) override {
    CComVariant n;
    if (FAILED(VariantChangeType(&n, a, 0, VT_I4))) return DISP_E_TYPEMISMATCH;
    *doubled = n.lVal * 2;
    VariantClear(a);
    a->vt = VT_BSTR;
    a->bstrVal = SysAllocString(u"swapped");
    return S_OK;
  }
  HRESULT Flag(VARIANT_BOOL on, DOUBLE scale, DATE when, BSTR* result) override {
    std::string s = std::string(on ? "on" : "off") + " " + std::to_string(static_cast<int>(scale * 10)) + " " +
                    std::to_string(static_cast<long>(when));
    *result = SysAllocString(vlt::from_utf8(s).c_str());
    return S_OK;
  }
  HRESULT Sum(SAFEARRAY* values, DOUBLE* result) override {
    *result = 0;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(values, 1, &lo);
    SafeArrayGetUBound(values, 1, &hi);
    for (LONG i = lo; i <= hi; ++i) {
      CComVariant v, d;
      SafeArrayGetElement(values, &i, &v);
      if (FAILED(VariantChangeType(&d, &v, 0, VT_R8))) return DISP_E_TYPEMISMATCH;
      *result += d.dblVal;
    }
    return S_OK;
  }
  HRESULT Extra(LONG* result) override {
    *result = 42;
    return S_OK;
  }
  HRESULT Echo(SHORT i2, LONG i4, FLOAT r4, DOUBLE r8, CY cy, DATE when, BSTR text, VARIANT_BOOL flag, BYTE ui1,
               LONGLONG i8, ULONG ui4, IDispatch* obj, BSTR* result) override {
    auto bits = [](const auto& v) {
      unsigned long long b = 0;
      std::memcpy(&b, &v, sizeof v);
      return std::to_string(b);
    };
    std::string s = std::to_string(i2) + " " + std::to_string(i4) + " " + bits(r4) + " " + bits(r8) + " " +
                    std::to_string(cy.int64) + " " + bits(when) + " " +
                    (text ? "[" + vlt::to_utf8(std::u16string_view(text, SysStringLen(text))) + "]" : "null") + " " +
                    std::to_string(flag) + " " + std::to_string(ui1) + " " + std::to_string(i8) + " " +
                    std::to_string(ui4) + " " + (obj ? (IsSameObject(obj, static_cast<ITestObject*>(this)) ? "self" : "other") : "none");
    *result = SysAllocString(vlt::from_utf8(s).c_str());
    return S_OK;
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  CComBSTR name_{u"initial"};
  TestStyleEnum style_ = tsPlain;
  CComPtr<ITestObject> child_;
};

}  // namespace

// Listed from here rather than in the map below, as a class in another source file would be.
VLT_OBJECT_ENTRY_AUTO(AutoListed, CTestObject)

namespace {
const char16_t* const kReplacements[] = {u"APPID", u"{7D1B3C20-5E8F-4A61-9B0D-2C4E6F8A1BFF}", u"APP_VERSION", u"1.0.7", nullptr};
}

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY(TestObject, CTestObject)
VLT_OBJECT_ENTRY(LongNamed, CTestObject)
VLT_END_OBJECT_MAP_EX(u"HKCU { NoRemove Software { ForceRemove VeltraneTest { val Module = s '%MODULE%' "
                      u"val Folder = s '%MODULE_PATH%' val AppId = s '%APPID% %APP_VERSION%' } } }",
                      kReplacements)
