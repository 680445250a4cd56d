// The shell tools object of the built library: its dispatch ids, its life with a page, the host
// checks and the plug-in URL rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraneGeneral2.h"
#include "atl/object.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "vlttools.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"

namespace {

constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;

class ToolsFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (const char* lib : {"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
  }
  void TearDown() override { CoUninitialize(); }
  CComPtr<IDispatch> Create() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"VeltraneGeneral2.VLTTools", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_VLTTools);
    CComPtr<IDispatch> d;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&d)), S_OK);
    return d;
  }
};

DISPID IdOf(IDispatch* d, const char16_t* name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = DISPID_UNKNOWN;
  d->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  return id;
}

TEST_F(ToolsFrame, AnswersEveryNameWithItsDispatchId) {
  CComPtr<IDispatch> tools = Create();
  ASSERT_TRUE(tools);
  struct Row {
    const char16_t* name;
    DISPID id;
  };
  const Row rows[] = {
      {u"Initialize", 1}, {u"Dispose", 2}, {u"GetPluginText", 12}, {u"GetPluginEntityText", 13},
      {u"GetPluginEntityBandGuid", 14}, {u"GetEntities", 15}, {u"GetMenuItems", 16}, {u"GetNewItems", 17},
      {u"GetLanguageItems", 18}, {u"GetThemeItems", 19}, {u"GetBandItems", 20}, {u"GetToolbars", 21},
      {u"GetHelps", 22}, {u"GetWebParts", 23}, {u"GetOptions", 24}, {u"GetAlerts", 25}, {u"SelectCatalog", 40},
      {u"SelectItem", 41}, {u"ShowBand", 42}, {u"ShowStartPage", 43}, {u"ShowPopupWindow", 44},
      {u"HidePopupWindow", 45}, {u"LockPopupWindow", 46}, {u"UnlockPopupWindow", 47},
      {u"ShowHTMLEditorDialog", 62}, {u"GetItemEntityInfo", 63}, {u"Call_A", 64}, {u"Call_A2", 65},
      {u"GotoItem", 66}, {u"GetItemIcon", 67}, {u"GetPluginsForToolbar", 68}, {u"GetPluginXMLNode", 69},
      {u"GetPluginMenuItems", 70}, {u"GetPluginNewItems", 71}, {u"GetPluginOptions", 72},
      {u"GetPluginEntitySearchXMLNode", 73}, {u"GetPluginEntityUseCode", 74}, {u"ExportAndEmail", 80},
      {u"ParseDetailFrameUrl", 81}, {u"AlertEnabled", 100}, {u"CombineURLByBandGuid", 101},
      {u"PublishTrayMessage", 102}, {u"MAPISendMail", 103}, {u"WindowService_OpenDialog", 104},
      {u"WindowService_OpenWindow", 105}, {u"InVeltraneAgent", 106}, {u"InVeltrane", 107},
      {u"Local_OpenDialog", 108}, {u"GetClientId", 109},
      {u"getentities", 15},  // names look up without regard to case
  };
  for (const Row& r : rows) EXPECT_EQ(IdOf(tools, r.name), r.id) << vlt::to_utf8(r.name);
  EXPECT_EQ(IdOf(tools, u"Each"), DISPID_UNKNOWN);  // the walk is for native code only
  CComQIPtr<IVLTTools_helper> helper(tools);
  EXPECT_TRUE(helper);
  CComQIPtr<IProvideClassInfo> info(tools);
  EXPECT_TRUE(info);
}

// The typed entries and the by-name calls are one path: the same arguments get the same answer.
TEST_F(ToolsFrame, VtableCallsOfTheVariableArgumentMembersTakeTheByNamePath) {
  CComQIPtr<IVLTTools> tools(Create());
  ASSERT_TRUE(tools);
  auto byName = [&](const char16_t* name, std::initializer_list<VARIANT> args) {
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools, name, args);
  };
  CComVariant callback, flag(0L);
  LONG cookie = 7;
  HRESULT typed = tools->Call_A(callback, CComBSTR(u"{x}"), CComBSTR(u"m"), nullptr, &cookie);
  EXPECT_NE(typed, E_NOTIMPL);
  EXPECT_EQ(typed, byName(u"Call_A", {callback, CComVariant(u"{x}"), CComVariant(u"m")}));
  EXPECT_EQ(cookie, 0);
  HRESULT typed2 = tools->Call_A2(flag, callback, CComBSTR(u"{x}"), CComBSTR(u"m"), nullptr, &cookie);
  EXPECT_NE(typed2, E_NOTIMPL);
  EXPECT_EQ(typed2, byName(u"Call_A2", {flag, callback, CComVariant(u"{x}"), CComVariant(u"m")}));
}

TEST_F(ToolsFrame, InitializeOnceUntilDisposeAndAnythingNeedingThePackageFailsWithout) {
  CComQIPtr<IVLTTools> tools(Create());
  ASSERT_TRUE(tools);
  CComQIPtr<IVLTTools_helper> walk(tools);
  auto visit = [](const VARIANT&, const VARIANT&, const std::u16string&, IXMLDOMNode*, IDispatch*, bool) { return false; };
  auto address = reinterpret_cast<LONGLONG>(static_cast<services::PluginWalkCallback>(visit));
  EXPECT_EQ(walk->Each(address, CComVariant(), CComVariant(), VARIANT_TRUE, VARIANT_TRUE, nullptr), E_POINTER);  // no package yet
  // An object that is not a page still gives a package.
  CComPtr<IDispatch> notAPage = Create();
  EXPECT_EQ(tools->Initialize(notAPage), S_OK);
  EXPECT_EQ(tools->Initialize(notAPage), E_FAIL);
  EXPECT_EQ(tools->Dispose(), S_OK);
  EXPECT_EQ(walk->Each(address, CComVariant(), CComVariant(), VARIANT_TRUE, VARIANT_TRUE, nullptr), E_POINTER);
  EXPECT_EQ(tools->Initialize(nullptr), S_OK);
  EXPECT_EQ(tools->Dispose(), S_OK);
}

// A page made for code without HTML gives its object package the shell tools object, which is
// the page's own.
TEST_F(ToolsFrame, APageAndItsObjectPackageGiveTheSameToolsObject) {
  CComPtr<IDispatch> helper;
  ASSERT_EQ(CoCreateInstance(kPageHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&helper)), S_OK);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, helper, u"Initialize",
                                          {CComVariant(u"ToolsTest")}),
            S_OK);
  CComVariant package = vltbase::GetPropertyByName(helper, u"o");
  ASSERT_EQ(package.vt, VT_DISPATCH);
  CComVariant fromPackage = vltbase::GetPropertyByName(package.pdispVal, u"VLTTools");
  CComVariant page = vltbase::GetPropertyByName(package.pdispVal, u"page");
  ASSERT_EQ(page.vt, VT_DISPATCH);
  CComVariant fromPage = vltbase::GetPropertyByName(page.pdispVal, u"VLTTools");
  ASSERT_EQ(fromPackage.vt, VT_DISPATCH);
  ASSERT_TRUE(fromPackage.pdispVal);
  CComPtr<IUnknown> a, b;
  fromPackage.pdispVal->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&a));
  fromPage.pdispVal->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a, b);
  CComQIPtr<IVLTTools_helper> native(fromPage.pdispVal);
  EXPECT_TRUE(native);
  fromPackage.Clear();
  fromPage.Clear();
  page.Clear();
  package.Clear();
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, helper, u"Dispose");
}

TEST(ToolsHostCheck, MatchesTheProgramsFileNameNotAPartOfIt) {
  struct Case {
    const char16_t* path;
    const char16_t* exe;
    bool want;
  };
  const Case cases[] = {
      {u"/opt/veltrane/VeltraneAgent", u"VeltraneAgent.exe", true},
      {u"/opt/veltrane/veltraneagent", u"VeltraneAgent.exe", true},
      {u"C:\\Program Files\\Veltrane\\VELTRANEAGENT.EXE", u"VeltraneAgent.exe", true},
      {u"/opt/veltrane/VeltraneAgent", u"Veltrane.exe", false},  // the agent is not the main program
      {u"/opt/veltrane/Veltrane", u"Veltrane.exe", true},
      {u"/opt/veltrane/Veltrane", u"VeltraneAgent.exe", false},
      {u"/usr/bin/services_tests", u"sidebar.exe", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(services::HostProcessCheck::Matches(c.path, c.exe), c.want)
        << vlt::to_utf8(c.path) << " / " << vlt::to_utf8(c.exe);
}

TEST(ToolsPluginUrl, CompletesPluginRelativeUrlsOnly) {
  const std::u16string g = u"{2A6F8D31-C47B-4E92-95A3-7D1B6E4C8F01}";
  struct Case {
    std::u16string guid, url, want;
  };
  const Case cases[] = {
      {g, u"icons/a.ico", u"vlt://" + g + u"/icons/a.ico"},
      {g, u"", u"vlt://" + g + u"/"},  // an empty path counts as relative: the plug-in's root
      {g, u"/images/a.ico", u"vlt://images/a.ico"},
      {u"", u"/images/a.ico", u"vlt://images/a.ico"},
      {g, u"http://example.org/a.ico", u"http://example.org/a.ico"},
      {g, u"vlt://{00000000-0000-0000-0001-000000000001}/x.htm", u"vlt://{00000000-0000-0000-0001-000000000001}/x.htm"},
      {g, u"C:\\icons\\a.ico", u"C:\\icons\\a.ico"},
      {g, u"\\\\server\\a.ico", u"\\\\server\\a.ico"},
      {u"", u"icons/a.ico", u"icons/a.ico"},
      {g, u"default", u"vlt://" + g + u"/default"},  // "default" is the callers' exception, not the rule's
  };
  for (const Case& c : cases)
    EXPECT_EQ(vlt::to_utf8(vltbase::ResolvePluginUrl(c.guid, c.url)), vlt::to_utf8(c.want)) << vlt::to_utf8(c.url);
}

}  // namespace
