// The shell tools object's walk, detail-frame URL and alert look-up over a fixture configuration.
// The object package stands in for a page's: its configuration node is the fixture's, its Sys and
// Tools are the core library's, and its client context's data reader answers from a table (the
// general plug-in's item store is not reachable through the agent's configuration here).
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
#include "vltbase/variant_util.h"

namespace {

constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr CLSID kTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
constexpr char16_t kP1[] = u"{A1000000-0000-0000-0000-000000000001}";

// An object with named members: property values, and methods answered by functions.
class CBag final : public atl::Object<CBag, IDispatch> {
 public:
  std::map<std::u16string, CComVariant> props;
  std::map<std::u16string, std::function<CComVariant(DISPPARAMS*)>> methods;
  std::vector<std::u16string> names;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* n, UINT, LCID, DISPID* ids) override {
    std::u16string name = vlt::to_lower(vlt::view(n[0]));
    if (!props.count(name) && !methods.count(name)) return *ids = DISPID_UNKNOWN, DISP_E_UNKNOWNNAME;
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return *ids = static_cast<DISPID>(i + 1), S_OK;
    names.push_back(name);
    *ids = static_cast<DISPID>(names.size());
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id < 1 || static_cast<size_t>(id) > names.size()) return DISP_E_MEMBERNOTFOUND;
    const std::u16string& name = names[id - 1];
    CComVariant v = methods.count(name) ? methods[name](p) : props[name];
    return r ? VariantCopy(r, &v) : S_OK;
  }
};

CComPtr<IDispatch> Create(REFCLSID clsid) {
  CComPtr<IDispatch> d;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&d)), S_OK);
  return d;
}

CComPtr<IDispatch> NewSet(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
  CComPtr<IDispatch> set = Create(services::kCoreEntityset);
  if (fields.size()) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, set, u"AddNew");
  for (auto& [name, value] : fields)
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, set, u"Item",
                                  {CComVariant(name), vltbase::MissingVariant(), value});
  return set;
}

class ToolsReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    for (const char* lib : {"libvltmsxml.so", "libVeltraneCore.so", "libVeltraneGeneral2.so"})
      ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
  }
  void TearDown() override {
    tools.Release();
    CoUninitialize();
  }
  // A tools object whose package holds the configuration text and a data reader of items
  // (item id: plug-in GUID and entity index), and a language store in the language given.
  void Make(const std::u16string& config, std::map<std::u16string, std::pair<std::u16string, LONG>> items = {},
            IDispatch* sessionValues = nullptr, std::vector<std::u16string> bands = {}, const char16_t* current = u"en-us") {
    CComPtr<IXMLDOMDocument2> doc;
    ASSERT_EQ(msxml::CreateDocument(&doc), S_OK);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(doc->loadXML(CComBSTR(config), &ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    CComPtr<IXMLDOMElement> root;
    doc->get_documentElement(&root);
    auto reader = atl::make<CBag>();
    reader->methods[u"itembyid"] = [items](DISPPARAMS* p) {
      std::u16string id = vltbase::VariantToString(p->rgvarg[p->cArgs - 1]);
      auto it = items.find(id);
      if (it == items.end()) return CComVariant(NewSet({}).p);
      return CComVariant(
          NewSet({{u"PluginGuid", CComVariant(it->second.first.c_str())}, {u"EntityIndex", CComVariant(it->second.second)}}).p);
    };
    auto context = atl::make<CBag>();
    context->props[u"dataread"] = CComVariant(static_cast<IDispatch*>(reader));
    // Plugin(guid): the system plug-in, whose session values are all the readers ask of it.
    CComPtr<IDispatch> values(sessionValues);
    context->methods[u"plugin"] = [values](DISPPARAMS*) { return CComVariant(values.p); };
    auto language = atl::make<CBag>();
    language->props[u"current"] = CComVariant(current);
    // getValues: the two band elements of the language table, as texts.
    language->methods[u"getvalues"] = [bands](DISPPARAMS*) {
      CComPtr<IDispatch> list;
      EXPECT_EQ(list.CoCreateInstance(u"VeltraneCore.AjaxList"), S_OK);
      for (auto& b : bands) vltbase::InvokeMemberByName(list, u"AddTail", {CComVariant(b.c_str())}, vltbase::kInvokeMethod);
      return CComVariant(list.p);
    };
    auto package = atl::make<CBag>();
    package->props[u"confignode"] = CComVariant(static_cast<IDispatch*>(root.p));
    package->props[u"sys"] = CComVariant(Create(kAjaxSystem).p);
    package->props[u"tools"] = CComVariant(Create(kTools).p);
    package->props[u"clientcontext"] = CComVariant(static_cast<IDispatch*>(context));
    package->props[u"language"] = CComVariant(static_cast<IDispatch*>(language));
    ASSERT_EQ(atl::CreateInstance(tools), S_OK);
    tools->m_spPackage = static_cast<IDispatch*>(package);
  }
  CComPtr<services::CVLTTools> tools;
};

// The walk's record of the plug-ins it visited.
std::vector<std::u16string> g_visited;
std::u16string g_stopAt;
bool Record(const VARIANT&, const VARIANT&, const std::u16string& guid, IXMLDOMNode*, IDispatch* package, bool) {
  EXPECT_TRUE(package);
  g_visited.push_back(guid);
  return guid == g_stopAt;
}
LONGLONG Address(services::PluginWalkCallback f) { return static_cast<LONGLONG>(reinterpret_cast<intptr_t>(f)); }

TEST_F(ToolsReaders, TheWalkVisitsThePluginsThatPassedTheirChecksInOrder) {
  Make(uR"(<veltrane><plugins>
    <plugin guid="{1}" __check_error="false"/>
    <plugin guid="{unchecked}"/>
    <Plugin guid="{othercase}" __check_error="false"/>
    <plugin guid="{failed}" __check_error="true"/>
    <plugin guid="{disabledsince}" __check_error="false" __check_disabled="true"/>
    <plugin guid="{dependsnow}" __check_error="false" __check_dependerror="true"/>
    <other guid="{notaplugin}" __check_error="false"/>
    <plugin guid="{2}" __check_error="0"/>
    <plugin __check_error="false"/>
  </plugins></veltrane>)");
  CComPtr<IDispatch> node;
  g_visited.clear();
  g_stopAt = u"<none>";
  ASSERT_EQ(tools->Each(Address(Record), CComVariant(), CComVariant(), VARIANT_TRUE, VARIANT_TRUE, &node), S_OK);
  EXPECT_EQ(g_visited, (std::vector<std::u16string>{u"{1}", u"{2}", u""}));
  EXPECT_FALSE(node);  // a walk that ends stops at no plug-in
  // Without the check every plug-in element is visited.
  g_visited.clear();
  ASSERT_EQ(tools->Each(Address(Record), CComVariant(), CComVariant(), VARIANT_FALSE, VARIANT_TRUE, nullptr), S_OK);
  EXPECT_EQ(g_visited.size(), 7u);
  // A callback that answers true ends the walk and names its plug-in.
  g_visited.clear();
  g_stopAt = u"{2}";
  node.Release();
  ASSERT_EQ(tools->Each(Address(Record), CComVariant(), CComVariant(), VARIANT_TRUE, VARIANT_TRUE, &node), S_OK);
  EXPECT_EQ(g_visited, (std::vector<std::u16string>{u"{1}", u"{2}"}));
  ASSERT_TRUE(node);
  EXPECT_EQ(vltbase::VariantToString(vltbase::InvokeMemberByName(node, u"getAttribute", {CComVariant(u"guid")})), u"{2}");
}

TEST_F(ToolsReaders, AWalkWithoutPluginsAndAFailingCallbackReportTheirErrors) {
  Make(u"<veltrane><nothing/></veltrane>");
  EXPECT_EQ(tools->Each(Address(Record), CComVariant(), CComVariant(), VARIANT_TRUE, VARIANT_TRUE, nullptr), E_POINTER);
  Make(uR"(<veltrane><plugins><plugin guid="{1}" __check_error="false"/></plugins></veltrane>)");
  auto fail = [](const VARIANT&, const VARIANT&, const std::u16string&, IXMLDOMNode*, IDispatch*, bool) -> bool {
    throw atl::com_error(E_ACCESSDENIED);
  };
  EXPECT_EQ(tools->Each(Address(fail), CComVariant(), CComVariant(), VARIANT_TRUE, VARIANT_TRUE, nullptr), E_ACCESSDENIED);
}

constexpr char16_t kEntities[] = uR"(<veltrane><plugins>
  <plugin guid="{A1000000-0000-0000-0000-000000000001}" __check_error="false">
    <entities>
      <entity index="1"><pages><page name="preview" url="preview.htm"/><page name="edit" url="edit.htm"/></pages></entity>
      <entity index="2"><pages><page name="edit" url="edit.htm"/></pages></entity>
      <entity index="3"><pages><page name="preview" url="/shared/preview.htm"/></pages></entity>
      <entity index="4"><pages><page name="preview" url="http://example.org/p?x=1"/></pages></entity>
      <entity index="5"/>
    </entities>
  </plugin>
</plugins></veltrane>)";

TEST_F(ToolsReaders, TheDetailFrameUrlIsThePreviewPageOfTheItemsEntityOrTheUrlGiven) {
  const std::u16string item = u"{B2000000-0000-0000-0000-000000000001}";
  Make(kEntities, {{item, {kP1, 1}},
                   {u"{B2000000-0000-0000-0000-000000000002}", {kP1, 2}},
                   {u"{B2000000-0000-0000-0000-000000000003}", {kP1, 3}},
                   {u"{B2000000-0000-0000-0000-000000000004}", {kP1, 4}},
                   {u"{B2000000-0000-0000-0000-000000000005}", {kP1, 5}},
                   {u"{B2000000-0000-0000-0000-000000000006}", {kP1, 9}},
                   {u"{B2000000-0000-0000-0000-000000000007}", {u"", 1}}});
  // The item id is escaped as a query value.
  const std::u16string preview =
      u"vlt://" + std::u16string(kP1) + u"/preview.htm?ItemId=%7bB2000000-0000-0000-0000-000000000001%7d";
  struct Case {
    const char* what;
    CComVariant params;
    std::u16string want;
  };
  const Case cases[] = {
      {"an item id", CComVariant(item.c_str()), preview},
      {"an item description", CComVariant(NewSet({{u"type", CComVariant(u"item")}, {u"itemId", CComVariant(item.c_str())}}).p), preview},
      {"a URL, as it is", CComVariant(NewSet({{u"type", CComVariant(u"url")}, {u"url", CComVariant(u"relative/page.htm")}}).p),
       u"relative/page.htm"},
      {"a type in another case", CComVariant(NewSet({{u"type", CComVariant(u"Item")}, {u"itemId", CComVariant(item.c_str())}}).p),
       u""},
      {"an entity set without fields", CComVariant(NewSet({}).p), u""},
      {"an entity without a preview page", CComVariant(u"{B2000000-0000-0000-0000-000000000002}"), u""},
      {"a root path", CComVariant(u"{B2000000-0000-0000-0000-000000000003}"),
       u"/shared/preview.htm?ItemId=%7bB2000000-0000-0000-0000-000000000003%7d"},
      {"a full URL", CComVariant(u"{B2000000-0000-0000-0000-000000000004}"),
       u"http://example.org/p?x=1&ItemId=%7bB2000000-0000-0000-0000-000000000004%7d"},
      {"an entity without pages", CComVariant(u"{B2000000-0000-0000-0000-000000000005}"), u""},
      {"an entity the configuration lacks", CComVariant(u"{B2000000-0000-0000-0000-000000000006}"), u""},
      {"an item without a plug-in", CComVariant(u"{B2000000-0000-0000-0000-000000000007}"), u""},
      {"an unknown item", CComVariant(u"{B2000000-0000-0000-0000-0000000000FF}"), u""},
      {"nothing", CComVariant(), u""},
      {"null", [] { CComVariant v; v.vt = VT_NULL; return v; }(), u""},
      {"a number", CComVariant(5L), u""},
  };
  for (const Case& c : cases) {
    CComBSTR url;
    ASSERT_EQ(tools->ParseDetailFrameUrl(c.params, &url), S_OK) << c.what;
    EXPECT_EQ(vlt::to_utf8(url ? std::u16string(url, url.Length()) : u""), vlt::to_utf8(c.want)) << c.what;
  }
}

TEST_F(ToolsReaders, AnAlertIsFoundByItsGuidInAnyPluginAndOnlyAGuidReachesThePath) {
  Make(uR"(<veltrane><plugins>
    <plugin guid="{1}" __check_error="true"><alerts>
      <alert guid="{C0000000-0000-0000-0000-000000000001}" useData="false" defaultValue="true" text="{{not translated}}"/>
      <alert guid="{C0000000-0000-0000-0000-000000000002}"/>
    </alerts></plugin>
    <plugin guid="{2}" __check_error="false"><alerts>
      <alert guid="{C0000000-0000-0000-0000-000000000003}" useData="nonsense" defaultValue="maybe"/>
    </alerts></plugin>
  </plugins></veltrane>)");
  struct Case {
    std::u16string guid;
    HRESULT hr;
    bool useData;
    CComVariant def;
  };
  CComVariant empty;
  const Case cases[] = {
      {u"{C0000000-0000-0000-0000-000000000001}", S_OK, false, CComVariant(true)},  // of a disabled plug-in
      {u"{C0000000-0000-0000-0000-000000000002}", S_OK, true, CComVariant(false)},
      {u"{C0000000-0000-0000-0000-000000000003}", S_OK, true, empty},  // what does not convert
      {u"{C0000000-0000-0000-0000-0000000000FF}", E_INVALIDARG, false, empty},
      {u"{C0000000-0000-0000-0000-000000000001}\"] | //alert[@guid=\"{C0000000-0000-0000-0000-000000000002}",
       E_INVALIDARG, false, empty},
      {u"", E_INVALIDARG, false, empty},
  };
  for (const Case& c : cases) {
    bool useData = !c.useData;
    CComVariant def;
    HRESULT hr = atl::guard([&] { tools->GetAlertDefinition(c.guid, useData, def); });
    EXPECT_EQ(hr, c.hr) << vlt::to_utf8(c.guid);
    if (FAILED(hr)) continue;
    EXPECT_EQ(useData, c.useData) << vlt::to_utf8(c.guid);
    EXPECT_EQ(def.vt, c.def.vt) << vlt::to_utf8(c.guid);
    if (def.vt == VT_BOOL) {
      EXPECT_EQ(def.boolVal, c.def.boolVal) << vlt::to_utf8(c.guid);
    }
  }
}

// The session values of a system plug-in context: the system plug-in's own manager over a record.
CComPtr<IDispatch> NewSessionValues() {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"VeltraneSystem.SessionValueManager", &clsid), S_OK);
  CComPtr<IDispatch> values = Create(clsid);
  auto context = atl::make<CBag>();
  CComPtr<IDispatch> record = NewSet({});
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, record, u"AddNew");
  context->props[u"session"] = CComVariant(record.p);
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, values, u"OnStartPage",
                                          {CComVariant(static_cast<IDispatch*>(context))}),
            S_OK);
  return values;
}

// Replaces the kept entity list by one whose only entry has the icon "marked", under the stamp the
// kept one has: the list a page reads next while the stamp still fits.
void MarkKeptEntities(IDispatch* values) {
  const char16_t key[] = u"{AB722898-B025-421a-AC37-4DD27AD733E2}";
  CComVariant kept = vltbase::InvokeMemberByName(values, u"GetSessionValue", {CComVariant(key)}, vltbase::kInvokeMethod);
  ASSERT_EQ(kept.vt, VT_DISPATCH);
  CComVariant stamp = vltbase::InvokeMemberByName(kept.pdispVal, u"GetHead", {}, vltbase::kInvokeMethod);
  CComPtr<IDispatch> pair;
  ASSERT_EQ(pair.CoCreateInstance(u"VeltraneCore.AjaxList"), S_OK);
  vltbase::InvokeMemberByName(pair, u"AddTail", {stamp}, vltbase::kInvokeMethod);
  vltbase::InvokeMemberByName(pair, u"AddTail", {CComVariant(NewSet({{u"icon", CComVariant(u"marked")}}).p)},
                              vltbase::kInvokeMethod);
  vltbase::InvokeMemberByName(values, u"SetSessionValue", {CComVariant(key), CComVariant(pair.p)}, vltbase::kInvokeMethod);
}

std::u16string EntityIcons(services::CVLTTools* tools) {
  CComPtr<IDispatch> list;
  EXPECT_EQ(tools->GetEntities(&list), S_OK);
  if (!list) return u"<none>";
  // Here the kept list is the very object (the session values live in this apartment).
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, list, u"MoveFirst");
  std::u16string icons;
  while (!vltbase::VariantToBool(vltbase::GetPropertyByName(list, u"End"), true)) {
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, list, u"Item", {CComVariant(u"icon")});
    icons += vltbase::VariantToString(v, u"<no icon field>") + u";";
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, list, u"MoveNext");
  }
  return icons;
}

// A list kept in the session is what a page with the same configuration reads; a page whose
// configuration has changed since (here: the entity icons a data file's opening writes) builds
// the list again and keeps that one.
TEST_F(ToolsReaders, AKeptListServesTheSameConfigurationAndIsBuiltAgainForAChangedOne) {
  ASSERT_EQ(vlt::test::register_built_library("libVeltraneSystem.so"), S_OK);
  CComPtr<IDispatch> values = NewSessionValues();
  const std::u16string before = uR"(<veltrane><plugins><plugin guid="{1}" __check_error="false">
    <entities><entity index="1" name="a"/></entities></plugin></plugins></veltrane>)";
  const std::u16string opened = uR"(<veltrane><plugins><plugin guid="{1}" __check_error="false">
    <entities><entity index="1" name="a" __icon="vlt://{1}/a.ico"/></entities></plugin></plugins></veltrane>)";
  Make(before, {}, values);
  EXPECT_EQ(EntityIcons(tools), u";");  // no data file has written the icons yet

  // The kept pair: the configuration's stamp and the list. A marked list in its place is what the
  // next page with that configuration reads.
  ASSERT_NO_FATAL_FAILURE(MarkKeptEntities(values));
  Make(before, {}, values);
  EXPECT_EQ(EntityIcons(tools), u"marked;");

  Make(opened, {}, values);
  EXPECT_EQ(EntityIcons(tools), u"vlt://{1}/a.ico;");
  Make(opened, {}, values);
  EXPECT_EQ(EntityIcons(tools), u"vlt://{1}/a.ico;");
}

// A list keeps the texts of the language it was built in: once the language store follows a
// switch, a page builds the list again in the new language, and the next page keeps that one.
TEST_F(ToolsReaders, AListKeptInOneLanguageIsBuiltAgainInAnother) {
  ASSERT_EQ(vlt::test::register_built_library("libVeltraneSystem.so"), S_OK);
  CComPtr<IDispatch> values = NewSessionValues();
  const std::u16string config = uR"(<veltrane><plugins><plugin guid="{1}" __check_error="false">
    <entities><entity index="1" name="a"/></entities></plugin></plugins></veltrane>)";
  Make(config, {}, values);
  EXPECT_EQ(EntityIcons(tools), u";");
  // The kept list replaced by a marked one under the same stamp: what an English page reads.
  ASSERT_NO_FATAL_FAILURE(MarkKeptEntities(values));
  Make(config, {}, values);
  EXPECT_EQ(EntityIcons(tools), u"marked;");
  Make(config, {}, values, {}, u"de-de");
  EXPECT_EQ(EntityIcons(tools), u";");
  Make(config, {}, values, {}, u"de-de");
  EXPECT_EQ(EntityIcons(tools), u";");
  Make(config, {}, values);
  EXPECT_EQ(EntityIcons(tools), u";");
}

// The band list is the menu list and the language table's band elements, kept apart from the
// menu list; a band text that is no XML element fails it and keeps nothing under its key.
TEST_F(ToolsReaders, TheBandListAppendsTheLanguagesBandsToTheMenuListOrKeepsNothing) {
  ASSERT_EQ(vlt::test::register_built_library("libVeltraneSystem.so"), S_OK);
  const std::u16string config = uR"(<veltrane><plugins><plugin guid="{1}" __check_error="false">
    <menu><item name="m" text="Menu"/></menu></plugin></plugins></veltrane>)";
  const char16_t menuKey[] = u"{54328A11-9DF7-4ae3-AACF-E8DDD8C94D8D}", bandKey[] = u"{7184D83A-13A1-40ce-AB9A-64D25842179A}";
  auto kept = [](IDispatch* values, const char16_t* key) {
    CComVariant v = vltbase::InvokeMemberByName(values, u"GetSessionValue", {CComVariant(key)}, vltbase::kInvokeMethod);
    return v.vt == VT_DISPATCH && v.pdispVal;
  };
  CComPtr<IDispatch> values = NewSessionValues();
  Make(config, {}, values, {u"<band name=\"today\" text=\"Today\" pluginGuid=\"{2}\"/>", u"not <xml"});
  CComPtr<IDispatch> list;
  EXPECT_EQ(tools->GetBandItems(&list), E_FAIL);
  EXPECT_FALSE(list);
  EXPECT_TRUE(kept(values, menuKey));
  EXPECT_FALSE(kept(values, bandKey));

  Make(config, {}, values,
       {u"<band name=\"today\" text=\"Today\" imageUrl=\"t.ico\" pluginGuid=\"{2}\"/>", u"<band name=\"search\"/>"});
  ASSERT_EQ(tools->GetBandItems(&list), S_OK);
  std::u16string rows;
  for (; !vltbase::VariantToBool(vltbase::GetPropertyByName(list, u"End"), true);
       vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, list, u"MoveNext")) {
    for (const char16_t* f : {u"name", u"imageUrl", u"__item"}) {
      CComVariant v;
      vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, list, u"Item", {CComVariant(f)});
      rows += vltbase::VariantToString(v) + u"|";
    }
    rows += u"\n";
  }
  EXPECT_EQ(vlt::to_utf8(rows),
            "m||<item name=\"m\" text=\"Menu\"/>|\n"
            "today|vlt://{2}/t.ico|<band name=\"today\" text=\"Today\" imageUrl=\"t.ico\" pluginGuid=\"{2}\"/>|\n"
            "search||<band name=\"search\"/>|\n");
  EXPECT_TRUE(kept(values, bandKey));
  // The menu list kept under its own key has its one row still.
  CComPtr<IDispatch> menu;
  ASSERT_EQ(tools->GetMenuItems(&menu), S_OK);
  EXPECT_EQ(vltbase::VariantToLong(vltbase::GetPropertyByName(menu, u"RecordCount")), 1);
}

}  // namespace
