// The web-part catalog of a plug-in context: the group and web part records of every enabled
// plug-in, read through the context's configuration store and translated through its language.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "atl/object.h"
#include "com/strings.h"
#include "msxml/com.h"
#include "testsupport/home.h"
#include "vlttools.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"

namespace {

// A plug-in context as the catalog reads it: Config (GetNodeRoot) and Language (GetValues).
class Named final : public atl::Object<Named, IDispatch> {
 public:
  std::map<std::u16string, std::function<CComVariant(const std::vector<CComVariant>&)>> members;
  int calls = 0;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* n, UINT, LCID, DISPID* ids) override {
    int i = 1;
    for (auto& [k, v] : members) {
      if (vlt::iequals(k, vlt::view(n[0]))) return *ids = i, S_OK;
      ++i;
    }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    auto it = members.begin();
    std::advance(it, id - 1);
    std::vector<CComVariant> args;
    for (UINT i = p ? p->cArgs : 0; i > 0; --i) args.emplace_back(p->rgvarg[i - 1]);
    ++calls;
    CComVariant v = it->second(args);
    return r ? VariantCopy(r, &v) : S_OK;
  }
};

constexpr char16_t kConfig[] = uR"(<veltrane><plugins>
<plugin guid="{D1000000-0000-0000-0000-000000000001}" __check_error="false">
  <webparts>
    <group name="main" text="{{basic/group}}">
      <webpart name="clock" text="Clock" description="A clock" guid="{D1000000-0000-0000-0000-0000000000C1}" icon="wp/clock.ico"/>
      <webpart name="feed" guid="{D1000000-0000-0000-0000-0000000000C2}" icon="default"/>
      <Webpart name="othercase"/>
    </group>
    <group name="empty"/>
  </webparts>
</plugin>
<plugin guid="{D1000000-0000-0000-0000-000000000002}" __check_error="false"/>
<plugin guid="{D1000000-0000-0000-0000-000000000003}" __check_error="true">
  <webparts><group name="disabled"><webpart name="x"/></group></webparts>
</plugin>
<plugin guid="{D1000000-0000-0000-0000-000000000004}">
  <webparts><group name="unchecked"><webpart name="y"/></group></webparts>
</plugin>
</plugins></veltrane>)";

class WebPartCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (const char* lib : {"libvltmsxml.so", "libVeltraneCore.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    ASSERT_EQ(msxml::CreateDocument(&doc), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(doc->loadXML(CComBSTR(kConfig), &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    config = atl::make<Named>();
    config->members[u"GetNodeRoot"] = [this](const std::vector<CComVariant>&) {
      CComPtr<IXMLDOMElement> root;
      doc->get_documentElement(&root);
      return CComVariant(static_cast<IDispatch*>(root.p));
    };
    language = atl::make<Named>();
    language->members[u"GetValues"] = [](const std::vector<CComVariant>& a) {
      // One text per name asked for: "basic/group" of the plug-in given.
      CComPtr<IDispatch> list;
      vltbase::NewAjaxList(&list);
      std::u16string names = vltbase::VariantToString(a.at(0));
      for (size_t at = 0; at < names.size();) {
        size_t comma = names.find(u',', at);
        std::u16string name = names.substr(at, comma - at);
        if (!name.empty())
          vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, list, u"AddTail",
                                        {CComVariant((u"Group of " + vltbase::VariantToString(a.at(1))).c_str())});
        at = comma == std::u16string::npos ? names.size() : comma + 1;
      }
      return CComVariant(list.p);
    };
    context = atl::make<Named>();
    context->members[u"Config"] = [this](const std::vector<CComVariant>&) { return CComVariant(static_cast<IDispatch*>(config.p)); };
    context->members[u"Language"] = [this](const std::vector<CComVariant>&) {
      return CComVariant(static_cast<IDispatch*>(language.p));
    };
  }
  void TearDown() override {
    context.Release();
    config.Release();
    language.Release();
    doc.Release();
    CoUninitialize();
  }
  static std::u16string Field(IDispatch* set, const char16_t* name) {
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, set, u"Item", {CComVariant(name)});
    return v.vt == VT_DISPATCH ? u"<set>" : vltbase::VariantToString(v);
  }
  static LONG Count(IDispatch* set) { return vltbase::VariantToLong(vltbase::GetPropertyByName(set, u"RecordCount"), -1); }

  CComPtr<IXMLDOMDocument2> doc;
  CComPtr<Named> config, language, context;
};

TEST_F(WebPartCatalog, GroupsOfEveryEnabledPluginWithTheirWebParts) {
  CComPtr<IDispatch> groups;
  ASSERT_NO_THROW(groups = services::BuildWebPartGroups(context));
  ASSERT_TRUE(groups);
  // A plug-in without webparts adds nothing; a failed or unchecked one is left out.
  ASSERT_EQ(Count(groups), 2);
  EXPECT_EQ(Field(groups, u"pluginGuid"), u"{D1000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(Field(groups, u"name"), u"main");
  EXPECT_EQ(Field(groups, u"text"), u"Group of {D1000000-0000-0000-0000-000000000001}");
  CComVariant parts;
  vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &parts, groups, u"Item", {CComVariant(u"webparts")});
  ASSERT_EQ(parts.vt, VT_DISPATCH);
  ASSERT_EQ(Count(parts.pdispVal), 2);  // the element of another letter case is no web part
  EXPECT_EQ(Field(parts.pdispVal, u"name"), u"clock");
  EXPECT_EQ(Field(parts.pdispVal, u"description"), u"A clock");
  EXPECT_EQ(Field(parts.pdispVal, u"icon"), u"vlt://{D1000000-0000-0000-0000-000000000001}/wp/clock.ico");
  std::u16string xml = Field(parts.pdispVal, u"__webpart");
  EXPECT_NE(xml.find(u"pluginGuid=\"{D1000000-0000-0000-0000-000000000001}\""), std::u16string::npos) << vlt::to_utf8(xml);
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, parts.pdispVal, u"MoveNext");
  EXPECT_EQ(Field(parts.pdispVal, u"icon"), u"default");
  EXPECT_EQ(Field(parts.pdispVal, u"text"), u"");
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, groups, u"MoveNext");
  EXPECT_EQ(Field(groups, u"name"), u"empty");

  // Nothing is kept: a second call builds a new list of the same records.
  int reads = config->calls;
  CComPtr<IDispatch> again = services::BuildWebPartGroups(context);
  EXPECT_NE(again.p, groups.p);
  EXPECT_EQ(Count(again), 2);
  EXPECT_GT(config->calls, reads);
}

TEST_F(WebPartCatalog, AConfigurationWithoutPluginsFails) {
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc->loadXML(CComBSTR(u"<veltrane/>"), &ok), S_OK);
  try {
    services::BuildWebPartGroups(context);
    ADD_FAILURE() << "built a list";
  } catch (const atl::com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
}

}  // namespace
