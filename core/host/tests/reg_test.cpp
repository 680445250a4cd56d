
#include "host_test.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "win32/registry.h"

using namespace hosttest;

namespace {

// The built library registers its classes, so script-style creation by ProgID works.
void RegisterCoreLibrary() { ASSERT_EQ(vlt::test::register_built_library("libVeltraneCore.so"), S_OK); }

}  // namespace

TEST(Reg, ServedByProgIdAndDrivenByName) {
  RegisterCoreLibrary();
  for (const char16_t* progid : {u"VeltraneCore.Reg", u"VeltraneCore.Reg.1", u"VeltraneCore.TextFile", u"VeltraneCore.Tools",
                                 u"VeltraneCore.HtmlTools"}) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progid, &clsid), S_OK) << U8(progid);
  }
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"VeltraneCore.Reg", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Reg);
  CComPtr<IDispatch> reg;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&reg)), S_OK);

  // As script calls it: numbers become DWORDs, strings REG_SZ, a missing default gives the value.
  CComVariant ignored;
  ASSERT_EQ(vltbase::InvokeDispatchByName(1, false, &ignored, reg, u"Write", {Str(u"HKCU\\Software\\VltReg\\n"), CComVariant(42.0)}), S_OK);
  CComVariant v;
  ASSERT_EQ(vltbase::InvokeDispatchByName(1, false, &v, reg, u"Read", {Str(u"HKCU\\Software\\VltReg\\n")}), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 42);
  ASSERT_EQ(vltbase::InvokeDispatchByName(1, false, &v, reg, u"Read", {Str(u"HKCU\\Software\\VltReg\\none"), Str(u"dflt")}), S_OK);
  EXPECT_EQ(vlt::bstr_text(v.bstrVal), u"dflt");
}

TEST(Reg, FailuresCarryTheirCodesAndReadsNeverFail) {
  auto reg = Create<IReg>(CLSID_Reg);
  CComBSTR bad(u"HKCU\\novalue");
  EXPECT_EQ(reg->Write(bad, CComVariant(1), Missing()), E_FAIL);
  EXPECT_EQ(reg->Delete(bad), E_FAIL);
  CComBSTR hive(u"HKCU\\Software\\");
  EXPECT_EQ(reg->Delete(hive), E_ACCESSDENIED);
  for (const char16_t* classes : {u"HKLM\\Software\\Classes\\CLSID\\", u"HKEY_USERS\\.DEFAULT\\Software\\"})
    EXPECT_EQ(reg->Delete(CComBSTR(classes)), E_ACCESSDENIED) << U8(classes);
  std::u16string withNul = std::u16string(u"HKCU\\Software") + u'\0' + u"\\x\\y\\";
  EXPECT_EQ(reg->Delete(CComBSTR(withNul)), E_INVALIDARG);
  EXPECT_NE(atl::TakeErrorDescription().find(u"NUL"), std::u16string::npos);
  CComVariant v;
  EXPECT_EQ(reg->Read(bad, CComVariant(3), &v), S_OK);
  EXPECT_EQ(v.lVal, 3);
  CComVariant keys, values;
  EXPECT_EQ(reg->Keys(bad, &keys), S_OK);
  EXPECT_EQ(keys.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(reg->Values(bad, &values), S_OK);
  EXPECT_EQ(values.vt, VT_ARRAY | VT_VARIANT);
}

TEST(Reg, RegistryAndFileObjectsAreNotSafeForScripting) {
  CComPtr<IUnknown> objects[] = {Create<IUnknown>(CLSID_Reg), Create<IUnknown>(CLSID_TextFile)};
  for (auto& o : objects) {
    CComQIPtr<IObjectSafety> safety(o);
    ASSERT_TRUE(safety);
    DWORD supported = 1, enabled = 1;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IDispatch::iid, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, 0u);
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IDispatch::iid, 1, 1), E_FAIL);  // INTERFACESAFE_FOR_UNTRUSTED_CALLER
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(IDispatch::iid, 0, 0), S_OK);
  }
}
