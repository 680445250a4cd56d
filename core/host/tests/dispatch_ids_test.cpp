#include "host_test.h"

using namespace hosttest;

// The dispatch ids scripts and other libraries rely on.
TEST(HostDispatchIds, FollowTheInterfaceTables) {
  struct Case {
    const CLSID* clsid;
    const char16_t* name;
    DISPID id;
  } cases[] = {
      {&CLSID_Reg, u"Write", 1},          {&CLSID_Reg, u"values", 5},
      {&CLSID_TextFile, u"CodePage", 1},  {&CLSID_TextFile, u"UTF8Header", 6},
      {&CLSID_Tools, u"NewGuid", 1},      {&CLSID_Tools, u"VeltraneRootPath", 20},
      {&CLSID_Tools, u"OpenUrl", 38},     {&CLSID_Tools, u"shellexecute", 39},
      {&CLSID_Tools, u"NULLObject", 44},  {&CLSID_Tools, u"CombineFormData", 53},
      {&CLSID_Tools, u"Sleep", 54},       {&CLSID_HtmlTools, u"AdjustFieldValue", 1},
      {&CLSID_HtmlTools, u"Img", 6},
  };
  for (auto& c : cases) {
    auto obj = Create<IDispatch>(*c.clsid);
    LPOLESTR name = const_cast<LPOLESTR>(c.name);
    DISPID id = -1;
    ASSERT_EQ(obj->GetIDsOfNames(GUID_NULL, &name, 1, 0x400, &id), S_OK) << U8(c.name);
    EXPECT_EQ(id, c.id) << U8(c.name);
  }
}

TEST(HostDispatchIds, ToolsAnswersModuleQueriesForTrustedCallers) {
  auto tools = TrustedTools();
  LONGLONG program = 0;
  CComBSTR none(u"");
  ASSERT_EQ(tools->GetModuleHandle2(none, &program), S_OK);
  EXPECT_NE(program, 0);
  CComBSTR file, folder;
  ASSERT_EQ(tools->GetModuleFileName2(0, &file), S_OK);
  ASSERT_EQ(tools->GetModulePathName2(0, &folder), S_OK);
  ASSERT_GT(file.Length(), folder.Length());
  EXPECT_EQ(vlt::bstr_text(file).substr(0, folder.Length() + 1), vlt::bstr_text(folder) + u"/");
  EXPECT_EQ(vlt::bstr_text(file).find(u'/', folder.Length() + 1), std::u16string::npos);
  CComBSTR missing(u"libnot-loaded-anywhere.so");
  LONGLONG handle = 1;
  ASSERT_EQ(tools->GetModuleHandle2(missing, &handle), S_OK);
  EXPECT_EQ(handle, 0);
}
