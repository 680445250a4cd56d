// The exchange document through the catalog service over real data files: export from one file,
// the import assistant's statuses against another, the import, cancelling, and documents that
// must be refused without touching the file.
#include <filesystem>
#include <fstream>

#include "general_support.h"
#include "msxml/dom.h"

namespace general_test {
namespace {

using Rows_ = std::vector<std::vector<std::u16string>>;
constexpr char16_t kRoot[] = u"{00000000-0000-0000-0000-000000000000}";

std::u16string S(const CComVariant& v) { return vltbase::VariantToString(v); }
CComVariant D(IDispatch* d) { return CComVariant(d); }

// A script function as native code sees one: called through its default member with the event
// name and two values; answers false at the chosen "progress_stepend".
class CCallback final : public atl::Object<CCallback, IDispatch> {
 public:
  std::vector<std::u16string> events;
  int stopAt = 0, stepEnds = 0;
  bool answerNothing = false;  // a script function without a return statement
  std::function<void(IDispatch*)> onObject;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (id != DISPID_VALUE || !p || p->cArgs == 0) return DISP_E_MEMBERNOTFOUND;
    const VARIANT& first = p->rgvarg[p->cArgs - 1];
    if (first.vt == VT_DISPATCH) {
      if (onObject) onObject(first.pdispVal);
      return S_OK;
    }
    std::u16string e = S(CComVariant(first));
    for (UINT a = p->cArgs - 1; a-- > 0;) {
      const VARIANT& v = p->rgvarg[a];
      if (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND) continue;
      e += u" " + S(CComVariant(v));
    }
    events.push_back(e);
    if (e == u"progress_stepend" && r && !answerNothing) {
      V_VT(r) = VT_BOOL;
      V_BOOL(r) = ++stepEnds == stopAt ? VARIANT_FALSE : VARIANT_TRUE;
    }
    return S_OK;
  }
};

class Exchange : public GeneralTest {
 protected:
  void SetUp() override {
    GeneralTest::SetUp();
    Ready();
    fileA = path;
    docFile = vlt::from_utf8(vlt::test::home() + "/export.vltx");
  }
  void TearDown() override {
    if (connB) connB.Release();
    GeneralTest::TearDown();
  }
  // From here on the catalog service works on a second data file, B.
  void SwitchToB() {
    std::string b = vlt::test::home() + "/B.vlt";
    vlt::ado::create_file(b, u"pw");
    ASSERT_EQ(vlt::ado::CreateConnectionObject(vlt::ado::Connection::open(b, u"pw"), u"", &connB), S_OK);
    agent->SetConnection(connB, false);
    path = b;
    Ready();
  }
  // An item, with a given id and modification time when asked (as another file would hold it).
  std::u16string NewItem(const std::u16string& title, const std::u16string& catalogs, const std::u16string& id = {},
                         double modified = 0) {
    CComPtr<IDispatch> es;
    EXPECT_EQ(Catalog()->ItemNew(CComBSTR(kType), 1, vltbase::MissingVariant(), &es), S_OK);
    vltbase::PutPropertyByName(es, u"ItemTitle", CComVariant(title.c_str()));
    if (!id.empty()) vltbase::PutPropertyByName(es, u"ItemId", CComVariant(id.c_str()));
    CComVariant props = vltbase::MissingVariant();
    CComPtr<IEntityset> p;
    if (modified) {
      CComVariant t;
      t.vt = VT_DATE;
      t.date = modified;
      vltbase::PutPropertyByName(es, u"ModifiedTime", t);
      p = Options({{u"import", CComVariant(true)}, {u"useContent", CComVariant(true)}});
      props = CComVariant(static_cast<IDispatch*>(p.p));
    }
    CComBSTR out;
    EXPECT_EQ(Catalog()->ItemUpdate(es, props, &out), S_OK);
    std::u16string item(vlt::view(out));
    if (!catalogs.empty()) {
      EXPECT_EQ(Catalog()->MoveItemToCatalogs(CComBSTR(item.c_str()), CComVariant(catalogs.c_str()), vltbase::MissingVariant()), S_OK);
    }
    return item;
  }
  CComPtr<IEntityset> Options(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
    CComPtr<IEntityset> es;
    es.CoCreateInstance(CLSID_Entityset);
    es->AddNew();
    for (auto& [k, v] : fields) es->put_Item(CComVariant(k), vltbase::MissingVariant(), v);
    return es;
  }
  CComPtr<IEntityset> Set() {
    CComPtr<IEntityset> es;
    es.CoCreateInstance(CLSID_Entityset);
    return es;
  }
  void Add(IEntityset* set, std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
    set->AddNew();
    for (auto& [k, v] : fields) set->put_Item(CComVariant(k), vltbase::MissingVariant(), v);
  }
  std::u16string ErrorText() {
    CComPtr<IErrorInfo> e;
    GetErrorInfo(0, &e);
    CComBSTR d;
    if (e) e->GetDescription(&d);
    return d ? std::u16string(vlt::view(d)) : u"";
  }
  // Every row of every table of the open file: what "unchanged" means.
  Rows_ Content() {
    Rows_ all;
    for (auto& t : Rows(u"select name from sqlite_master where type='table' and name like 'VLT%' order by name")) {
      for (auto& r : Rows(u"select * from " + t[0] + u" order by 1")) {
        r.insert(r.begin(), t[0]);
        all.push_back(r);
      }
    }
    return all;
  }
  // The configuration as the assistant asks it: the fixture plug-in is valid, nothing else.
  CComPtr<CNamed> Config() {
    CComPtr<CNamed> c;
    atl::CreateInstance(c);
    c->members[u"getConfigXML"] = [](const std::vector<CComVariant>&, VARIANT* r) {
      std::u16string xml = u"<veltrane><plugins><plugin guid=\"" + std::u16string(kType) +
                           u"\"><entities><entity index=\"1\" name=\"thing\"/></entities></plugin></plugins></veltrane>";
      V_VT(r) = VT_BSTR;
      V_BSTR(r) = SysAllocString(xml.c_str());
      return S_OK;
    };
    c->members[u"isPluginValid"] = [](const std::vector<CComVariant>& a, VARIANT* r) {
      V_VT(r) = VT_BOOL;
      V_BOOL(r) = S(a.at(0)) == kType ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    };
    return c;
  }
  CComPtr<IImportAssist> Assist(IDispatch* statusCallback = nullptr) {
    CComPtr<IImportAssist> a;
    EXPECT_EQ(a.CoCreateInstance(u"VeltraneGeneral.ImportAssist"), S_OK);
    EXPECT_EQ(a->Initialize(Catalog(), Catalog(), Config(), nullptr, statusCallback), S_OK);
    return a;
  }
  HRESULT Export(IEntityset* tree, LONG count, IDispatch* callback = nullptr) {
    CComPtr<IEntityset> p = Options({{u"filename", CComVariant(docFile.c_str())},
                                     {u"description", CComVariant(u"from A")},
                                     {u"owner", CComVariant(u"me")},
                                     {u"items", CComVariant(static_cast<IDispatch*>(tree))},
                                     {u"count", CComVariant(count)}});
    if (callback) p->put_Item(CComVariant(u"callback"), vltbase::MissingVariant(), CComVariant(callback));
    return Catalog()->Export(CComVariant(static_cast<IDispatch*>(p.p)));
  }

  // File A: c1 > c2 and c3 below the root; x (full) in c2 and c3 refers strongly to y (in c1)
  // and weakly to z (in c3); w in c3 goes basic.
  void BuildA() {
    c1 = NewCatalog(kRoot, u"one");
    c2 = NewCatalog(c1, u"two");
    c3 = NewCatalog(kRoot, u"three");
    x = NewItem(u"x", c2 + u"," + c3);
    y = NewItem(u"y", c1);
    z = NewItem(u"z", c3);
    w = NewItem(u"w", c3);
    ASSERT_EQ(Catalog()->AddItemRef(CComBSTR(x.c_str()), CComBSTR(y.c_str()), CComVariant(false), CComVariant(true)), S_OK);
    ASSERT_EQ(Catalog()->AddItemRef(CComBSTR(x.c_str()), CComBSTR(z.c_str()), CComVariant(true), CComVariant(false)), S_OK);
  }
  CComPtr<IEntityset> TreeA() {
    CComPtr<IEntityset> refs = Set();
    Add(refs, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(y.c_str())}, {u"__basic", CComVariant(false)},
               {u"__pluginGuid", CComVariant(kType)}, {u"__entityIndex", CComVariant(LONG(1))},
               {u"__refBasic", CComVariant(false)}, {u"__refStrong", CComVariant(true)}, {u"__text", CComVariant(u"y")}});
    Add(refs, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(z.c_str())}, {u"__basic", CComVariant(true)},
               {u"__pluginGuid", CComVariant(kType)}, {u"__entityIndex", CComVariant(LONG(1))},
               {u"__refBasic", CComVariant(true)}, {u"__refStrong", CComVariant(false)}, {u"__text", CComVariant(u"z")}});
    CComPtr<IEntityset> items = Set();
    Add(items, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(x.c_str())}, {u"__basic", CComVariant(false)},
                {u"__pluginGuid", CComVariant(kType)}, {u"__entityIndex", CComVariant(LONG(1))}, {u"__text", CComVariant(u"x")},
                {u"__items", D(refs)}});
    Add(items, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(w.c_str())}, {u"__basic", CComVariant(true)},
                {u"__pluginGuid", CComVariant(kType)}, {u"__entityIndex", CComVariant(LONG(1))}, {u"__text", CComVariant(u"w")}});
    CComPtr<IEntityset> tree = Set();
    Add(tree, {{u"__type", CComVariant(u"catalog")}, {u"__items", D(items)}});
    return tree;
  }
  double Modified(const std::u16string& id) {
    CComVariant v = Scalar(u"select ModifiedTime from VLT_Item where ItemId='" + id + u"'");
    VariantChangeType(&v, &v, 0, VT_DATE);
    return v.date;
  }

  std::string fileA;
  std::u16string docFile, c1, c2, c3, x, y, z, w;
  CComPtr<_Connection> connB;
};

std::vector<msxml::Node> Elements(const msxml::Node& n) {
  std::vector<msxml::Node> out;
  for (auto& c : n.children())
    if (c.type() == msxml::NodeType::Element) out.push_back(c);
  return out;
}
std::vector<std::u16string> Names(const msxml::Node& n) {
  std::vector<std::u16string> out;
  for (auto& c : Elements(n)) out.push_back(c.name());
  return out;
}
std::vector<std::u16string> AttrNames(const msxml::Node& n) {
  std::vector<std::u16string> out;
  for (auto& a : n.attributes()) out.push_back(a.name());
  return out;
}
std::map<std::u16string, std::u16string> FieldsOf(const msxml::Node& fields) {
  std::map<std::u16string, std::u16string> out;
  for (auto& f : Elements(fields)) {
    EXPECT_EQ(f.name(), u"field");
    EXPECT_EQ(AttrNames(f), (std::vector<std::u16string>{u"name", u"type"}));
    out[*f.attribute(u"name")] = f.text();
  }
  return out;
}

TEST_F(Exchange, ExportWritesTheDocumentOfTheFormatWithReferencesAndCatalogChains) {
  BuildA();
  CComPtr<CCallback> cb;
  atl::CreateInstance(cb);
  ASSERT_EQ(Export(TreeA(), 4, cb), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(cb->events, (std::vector<std::u16string>{u"progress_setrange 0 4", u"progress_setstep 1", u"progress_stepbegin x",
                                                     u"progress_stepend", u"progress_stepbegin y", u"progress_stepend",
                                                     u"progress_stepbegin z", u"progress_stepend", u"progress_stepbegin w",
                                                     u"progress_stepend", u"succeeded 0"}));
  msxml::Document doc;
  ASSERT_TRUE(doc.load(docFile));
  msxml::Node top = doc.document_element();
  ASSERT_EQ(top.name(), u"veltrane");
  EXPECT_EQ(Names(top), (std::vector<std::u16string>{u"general", u"plugins"}));
  EXPECT_EQ(Names(top.select_single(u"general")), (std::vector<std::u16string>{u"description", u"owner"}));
  EXPECT_EQ(top.select_single(u"general/description").text(), u"from A");
  EXPECT_EQ(top.select_single(u"general/owner").text(), u"me");
  auto plugins = Elements(top.select_single(u"plugins"));
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(plugins[0].attribute(u"guid").value_or(u""), kType);
  auto entities = Elements(plugins[0].select_single(u"entities"));
  ASSERT_EQ(entities.size(), 1u);
  EXPECT_EQ(entities[0].attribute(u"index").value_or(u""), u"1");
  EXPECT_EQ(Names(entities[0]), (std::vector<std::u16string>{u"catalogs", u"items"}));

  // Catalog definitions: each once, the chain of c2 up to (not with) the root, with their records.
  std::map<std::u16string, std::map<std::u16string, std::u16string>> defs;
  for (auto& c : Elements(entities[0].select_single(u"catalogs"))) {
    EXPECT_EQ(c.name(), u"catalog");
    EXPECT_EQ(Names(c), (std::vector<std::u16string>{u"fields"}));
    defs[*c.attribute(u"catalogId")] = FieldsOf(c.select_single(u"fields"));
  }
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[c2][u"CatalogIdParent"], c1);
  EXPECT_EQ(defs[c1][u"CatalogIdParent"], kRoot);
  EXPECT_EQ(defs[c3][u"CatalogName"], u"three");
  for (auto& [id, f] : defs) EXPECT_FALSE(f.count(u"CatalogId") || f.count(u"PluginGuid") || f.count(u"EntityIndex"));

  std::map<std::u16string, msxml::Node> items;
  for (auto& i : Elements(entities[0].select_single(u"items"))) {
    EXPECT_EQ(AttrNames(i), (std::vector<std::u16string>{u"itemId", u"__basic", u"__version"}));
    items[*i.attribute(u"itemId")] = i;
  }
  ASSERT_EQ(items.size(), 4u);
  for (auto& [id, i] : items) {
    bool basic = id == z || id == w;
    EXPECT_EQ(vltbase::VariantToBool(CComVariant(i.attribute(u"__basic")->c_str())), basic);
    EXPECT_EQ(i.attribute(u"__version").value_or(u""), u"0");
    // A basic item has its fields and catalogs only; a full one its references too.
    auto names = Names(i);
    EXPECT_EQ(names.front(), u"fields");
    EXPECT_EQ(std::count(names.begin(), names.end(), u"refs"), basic || id == y ? 0 : 1) << vlt::to_utf8(id);
    auto f = FieldsOf(i.select_single(u"fields"));
    EXPECT_TRUE(f.count(u"ItemTitle") && f.count(u"ModifiedTime"));
    for (const char16_t* gone : {u"ItemId", u"PluginGuid", u"EntityIndex", u"AccessTime", u"Times"}) EXPECT_FALSE(f.count(gone));
    EXPECT_EQ(f[u"Owner"], u"me");  // empty owners take the export's
  }
  auto refs = Elements(items[x].select_single(u"refs"));
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(AttrNames(refs[0]), (std::vector<std::u16string>{u"itemIdTo", u"refBasic", u"refStrong", u"__pluginGuid", u"__entityIndex"}));
  EXPECT_EQ(refs[0].attribute(u"itemIdTo").value_or(u""), y);
  EXPECT_TRUE(vltbase::VariantToBool(CComVariant(refs[0].attribute(u"refStrong")->c_str())));
  EXPECT_EQ(refs[1].attribute(u"__pluginGuid").value_or(u""), kType);
  EXPECT_EQ(refs[1].attribute(u"__entityIndex").value_or(u""), u"1");
  std::vector<std::u16string> filed;
  for (auto& c : Elements(items[x].select_single(u"catalogs"))) {
    EXPECT_TRUE(Elements(c).empty());
    filed.push_back(*c.attribute(u"catalogId"));
  }
  std::sort(filed.begin(), filed.end());
  std::vector<std::u16string> expected{c2, c3};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filed, expected);
  // The run is in the back-up log.
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog where Type=2"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog_Item"), 4);
}

TEST_F(Exchange, ParseAgainstAnotherFileGivesStatusesAndImportMakesItAsTheDocumentSays) {
  BuildA();
  ASSERT_EQ(Export(TreeA(), 4), S_OK) << vlt::to_utf8(ErrorText());
  double xTime = Modified(x), yTime = Modified(y);
  auto aRefs = Rows(u"select ItemIdFrom,ItemIdTo,RefBasic,RefStrong from VLT_ItemRef order by ItemIdTo");
  SwitchToB();
  // B: y older than A's, w newer, x and z missing; y has a strong reference of its own that the
  // document's copy does not have.
  std::u16string local = NewCatalog(kRoot, u"local");
  NewItem(u"old y", local, y, yTime - 1);
  NewItem(u"new w", local, w, xTime + 10);
  std::u16string keep = NewItem(u"keep me", local);
  ASSERT_EQ(Catalog()->AddItemRef(CComBSTR(y.c_str()), CComBSTR(keep.c_str()), CComVariant(false), CComVariant(true)), S_OK);

  CComPtr<IImportAssist> a = Assist();
  ASSERT_EQ(a->Parse(CComVariant(docFile.c_str())), S_OK) << vlt::to_utf8(ErrorText());
  // The tree, read back through the properties the assistant hands on.
  CComPtr<CNamed> catcher;
  atl::CreateInstance(catcher);
  CComPtr<IDispatch> props;
  std::map<std::u16string, std::tuple<std::u16string, bool, bool>> status;  // id: status, checked, below x
  CComPtr<CNamed> spy;
  atl::CreateInstance(spy);
  spy->members[u"Import"] = [&](const std::vector<CComVariant>& args, VARIANT*) {
    props = args.at(0).pdispVal;
    return Catalog()->Import(args.at(0));
  };
  spy->members[u"PublishTrayMessage_CheckPlugin"] = [](const std::vector<CComVariant>&, VARIANT*) { return S_OK; };
  ASSERT_EQ(a->Initialize(Catalog(), spy, Config(), nullptr, nullptr), S_OK);
  ASSERT_EQ(a->Parse(CComVariant(docFile.c_str())), S_OK);
  CComPtr<CCallback> cb;
  atl::CreateInstance(cb);
  ASSERT_EQ(a->Import(CComVariant(static_cast<IDispatch*>(cb.p))), S_OK) << vlt::to_utf8(ErrorText());
  ASSERT_TRUE(props);
  CComQIPtr<IEntityset> pe(props);
  CComVariant tree = vltbase::InvokeMemberByName(pe, u"Item", {CComVariant(u"items")}, vltbase::kInvokeGet);
  CComQIPtr<IEntityset> top(tree.pdispVal);
  LONG n = 0;
  top->get_RecordCount(&n);
  ASSERT_EQ(n, 1);
  top->MoveFirst();
  EXPECT_EQ(S(vltbase::InvokeMemberByName(top, u"Item", {CComVariant(u"__type")}, vltbase::kInvokeGet)), u"entity");
  std::function<void(IEntityset*, bool)> walk = [&](IEntityset* es, bool below) {
    for (es->MoveFirst(); ; es->MoveNext()) {
      VARIANT_BOOL end;
      es->get_End(&end);
      if (end) break;
      auto f = [&](const char16_t* name) { return vltbase::InvokeMemberByName(es, u"Item", {CComVariant(name)}, vltbase::kInvokeGet); };
      std::u16string id = S(f(u"__itemId"));
      if (!status.count(id) || below) status[id] = {S(f(u"__status")), vltbase::VariantToBool(f(u"__checked")), below};
      CComVariant sub = f(u"__items");
      if (sub.vt == VT_DISPATCH && sub.pdispVal) walk(CComQIPtr<IEntityset>(sub.pdispVal), true);
    }
  };
  CComVariant entityItems = vltbase::InvokeMemberByName(top, u"Item", {CComVariant(u"__items")}, vltbase::kInvokeGet);
  walk(CComQIPtr<IEntityset>(entityItems.pdispVal), false);
  EXPECT_EQ(status[x], std::make_tuple(std::u16string(), true, false));
  EXPECT_EQ(status[w], std::make_tuple(std::u16string(u"existedNewer"), false, false));
  // y below x: existed (B's copy is older), chosen as every referenced item is.
  EXPECT_EQ(status[y], std::make_tuple(std::u16string(u"existed"), true, true));
  EXPECT_EQ(std::get<0>(status[z]), u"");

  // The items with the document's GUIDs, titles and times; w, newer in B and not chosen, stays.
  EXPECT_EQ(Rows(u"select ItemTitle from VLT_Item where ItemId='" + x + u"'"), (Rows_{{u"x"}}));
  EXPECT_EQ(Rows(u"select ItemTitle from VLT_Item where ItemId='" + y + u"'"), (Rows_{{u"y"}}));
  EXPECT_EQ(Rows(u"select ItemTitle from VLT_Item where ItemId='" + w + u"'"), (Rows_{{u"new w"}}));
  EXPECT_EQ(Rows(u"select ItemTitle from VLT_Item where ItemId='" + z + u"'"), (Rows_{{u"z"}}));
  EXPECT_NEAR(Modified(x) * 86400, xTime * 86400, 1.0);
  EXPECT_NEAR(Modified(y) * 86400, yTime * 86400, 1.0);
  // The catalog chain of the new x, with A's GUIDs: c1 > c2, and c3; y (not new) keeps its catalog.
  EXPECT_EQ(Rows(u"select CatalogIdParent,CatalogName from VLT_Catalog where CatalogId='" + c2 + u"'"), (Rows_{{c1, u"two"}}));
  EXPECT_EQ(Rows(u"select CatalogIdParent,CatalogName from VLT_Catalog where CatalogId='" + c1 + u"'"), (Rows_{{kRoot, u"one"}}));
  EXPECT_EQ(Rows(u"select CatalogIdParent from VLT_CatalogRef where CatalogId='" + c2 + u"' order by CatalogRefType"),
            (Rows_{{c2}, {c1}, {kRoot}}));
  auto filed = Rows(u"select CatalogId from VLT_Catalog_Item where ItemId='" + x + u"' order by CatalogId");
  Rows_ expected{{c2}, {c3}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filed, expected);
  EXPECT_EQ(Rows(u"select CatalogId from VLT_Catalog_Item where ItemId='" + y + u"'"), (Rows_{{local}}));
  ExpectKeptItemCounts("the import");
  // x's references are A's; y, imported full with no references in the document, lost its
  // reference but not the strong target it had in B.
  EXPECT_EQ(Rows(u"select ItemIdFrom,ItemIdTo,RefBasic,RefStrong from VLT_ItemRef order by ItemIdTo"), aRefs);
  EXPECT_EQ(Count(u"select count(*) from VLT_Item where ItemId='" + keep + u"'"), 1);
  EXPECT_EQ(cb->events.back(), u"succeeded 0");
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog where Type=1"), 1);
}

TEST_F(Exchange, RemovedStrongReferencesTakeTheirTargetsOnlyWhenTheCallerSaysSo) {
  BuildA();
  ASSERT_EQ(Export(TreeA(), 4), S_OK);
  for (bool replace : {false, true}) {
    // y's copy in the document has no references; locally it refers strongly to t.
    std::u16string t = NewItem(u"target", c1);
    ASSERT_EQ(Catalog()->AddItemRef(CComBSTR(y.c_str()), CComBSTR(t.c_str()), CComVariant(false), CComVariant(true)), S_OK);
    CComPtr<IEntityset> tree = Set();
    Add(tree, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(y.c_str())}, {u"__basic2", CComVariant(false)},
               {u"__pluginGuid", CComVariant(kType)}, {u"__entityIndex", CComVariant(LONG(1))}});
    CComPtr<IEntityset> p = Options({{u"source", CComVariant(docFile.c_str())}, {u"items", D(tree)},
                                     {u"replaceStrongRefs", CComVariant(replace)}});
    ASSERT_EQ(Catalog()->Import(CComVariant(static_cast<IDispatch*>(p.p))), S_OK) << vlt::to_utf8(ErrorText());
    EXPECT_EQ(Count(u"select count(*) from VLT_ItemRef where ItemIdFrom='" + y + u"'"), 0);
    EXPECT_EQ(Count(u"select count(*) from VLT_Item where ItemId='" + t + u"'"), replace ? 0 : 1) << replace;
  }
}

TEST_F(Exchange, CancellingAtTheThirdStepLeavesTheFileAsItWasAndReportsCancelledThenFailed) {
  BuildA();
  ASSERT_EQ(Export(TreeA(), 4), S_OK);
  SwitchToB();
  NewItem(u"old y", NewCatalog(kRoot, u"local"), y, 1.0);
  auto before = Content();
  CComPtr<IImportAssist> a = Assist();
  ASSERT_EQ(a->Parse(CComVariant(docFile.c_str())), S_OK);
  CComPtr<CCallback> cb;
  atl::CreateInstance(cb);
  cb->stopAt = 3;
  EXPECT_EQ(a->Import(CComVariant(static_cast<IDispatch*>(cb.p))), E_FAIL);
  ASSERT_GE(cb->events.size(), 3u);
  EXPECT_EQ(std::count(cb->events.begin(), cb->events.end(), u"progress_stepend"), 3);
  EXPECT_EQ(cb->events[cb->events.size() - 2], u"cancelled");
  EXPECT_EQ(cb->events.back(), u"failed " + S(CComVariant(LONG(E_FAIL))));
  EXPECT_EQ(Content(), before);
  // No transaction of the run is left open.
  EXPECT_TRUE(FAILED(agent->RollbackTrans()));
}

// A document handed over in memory (a download's stream) reaches the import worker as its bytes,
// which can cross to the agent, and is imported as from its file.
TEST_F(Exchange, ADocumentGivenAsAStreamIsImportedFromItsBytes) {
  BuildA();
  ASSERT_EQ(Export(TreeA(), 4), S_OK);
  std::ifstream in(vlt::to_utf8(docFile));
  std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  SwitchToB();
  CComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write(doc.data(), static_cast<ULONG>(doc.size()), &written), S_OK);
  LARGE_INTEGER zero{};
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  CComPtr<IImportAssist> a = Assist();
  CComVariant source;
  source.vt = VT_UNKNOWN;
  source.punkVal = stream.Detach();
  ASSERT_EQ(a->Parse(source), S_OK) << vlt::to_utf8(ErrorText());
  ASSERT_EQ(a->Import(vltbase::MissingVariant()), S_OK) << vlt::to_utf8(ErrorText());
  for (const std::u16string& id : {x, y, z, w})
    EXPECT_EQ(Count(u"select count(*) from VLT_Item where ItemId='" + id + u"'"), 1) << vlt::to_utf8(id);
}

// The frame nests in what its caller has open: a failing run takes back its own work only.
TEST_F(Exchange, AFailedRunKeepsWhatItsCallerDidBeforeInTheSameTransaction) {
  BuildA();
  LONG level = 0;
  ASSERT_EQ(agent->BeginTrans(&level), S_OK);
  std::u16string earlier = NewItem(u"earlier", c1);
  CComPtr<IEntityset> tree = Set();
  Add(tree, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(u"{0AB00000-0000-0000-0000-00000000DEAD}")},
             {u"__pluginGuid", CComVariant(kType)}, {u"__entityIndex", CComVariant(LONG(1))}});
  EXPECT_EQ(Export(tree, 1), E_POINTER);  // no such item
  EXPECT_EQ(agent->CommitTrans(), S_OK);
  EXPECT_TRUE(FAILED(agent->RollbackTrans()));
  EXPECT_EQ(Count(u"select count(*) from VLT_Item where ItemId='" + earlier + u"'"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog"), 0);  // the failed run's log went with it
  EXPECT_FALSE(std::filesystem::exists(vlt::to_utf8(docFile)));
}

// A list of many kinds (a catalog's) hands its items without a kind: each is written under the
// kind of its own record, and one that does not exist is refused as such.
TEST_F(Exchange, AnItemGivenWithoutItsKindIsWrittenUnderItsOwn) {
  BuildA();
  const std::u16string gone = u"{0AB00000-0000-0000-0000-00000000DEAD}";
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, CComVariant>> kind;
    std::u16string id;
    HRESULT hr;
  } cases[] = {
      {"no kind given", {}, x, S_OK},
      {"an empty kind", {{u"__pluginGuid", CComVariant(u"")}, {u"__entityIndex", CComVariant(LONG(-1))}}, x, S_OK},
      {"a plug-in without its entity", {{u"__pluginGuid", CComVariant(kType)}}, x, S_OK},
      {"no such item", {}, gone, E_POINTER},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(vlt::to_utf8(docFile));
    CComPtr<IEntityset> tree = Set();
    Add(tree, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(c.id.c_str())}, {u"__basic", CComVariant(false)}});
    for (auto& [k, v] : c.kind) tree->put_Item(CComVariant(k), vltbase::MissingVariant(), v);
    ASSERT_EQ(Export(tree, 1), c.hr) << vlt::to_utf8(ErrorText());
    if (FAILED(c.hr)) {
      EXPECT_NE(ErrorText().find(u"does not exist"), std::u16string::npos) << vlt::to_utf8(ErrorText());
      continue;
    }
    msxml::Document doc;
    ASSERT_TRUE(doc.load(docFile));
    auto items = doc.select(u"veltrane/plugins/plugin[@guid='" + std::u16string(kType) + u"']/entities/entity[@index='1']/items/item");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(*items[0].attribute(u"itemId"), x);
    EXPECT_EQ(doc.select(u"veltrane/plugins/plugin").size(), 1u);
  }
}

TEST_F(Exchange, CraftedOrBrokenDocumentsAreRefusedWithAClearErrorAndChangeNothing) {
  BuildA();
  ASSERT_EQ(Export(TreeA(), 4), S_OK);
  std::ifstream in(vlt::to_utf8(docFile));
  std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  SwitchToB();
  std::string secret = vlt::test::home() + "/secret.txt";
  std::ofstream(secret) << "top secret";
  auto replaced = [&](const std::string& what, const std::string& with) {
    std::string s = good;
    for (size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += with.size()) s.replace(p, what.size(), with);
    return s;
  };
  std::string xs = vlt::to_utf8(x), types = vlt::to_utf8(kType);
  // Each with the tree a caller of the worker would build from the same document.
  std::u16string bad = u"{x' or '1'='1}", badPlugin = u"x'] | //*['x", badRef = u"') or 1=1 or ('";
  struct Case {
    const char* name;
    std::string doc;
    const char16_t* says;
    std::u16string item, plugin, ref;
  } cases[] = {
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE veltrane [<!ENTITY xxe SYSTEM \"file://" + secret + "\">]>" +
           good.substr(good.find("<veltrane")).replace(good.substr(good.find("<veltrane")).find("me</owner>"), 2, "&xxe;"),
       u"document type", x, kType, y},
      {"SQL in an item id", replaced(xs, vlt::to_utf8(bad)), u"is not a GUID", bad, kType, y},
      {"XPath in a plug-in GUID", replaced(types, vlt::to_utf8(badPlugin)), u"is not a GUID", x, badPlugin, y},
      {"XPath in a referenced id", replaced("itemIdTo=\"" + vlt::to_utf8(y), "itemIdTo=\"" + vlt::to_utf8(badRef)),
       u"is not a GUID", x, kType, badRef},
      {"truncated", good.substr(0, good.size() / 2), u"not well-formed", x, kType, y},
  };
  auto before = Content();
  for (auto& c : cases) {
    std::string file = vlt::test::home() + "/bad.vltx";
    std::ofstream(file, std::ios::trunc | std::ios::binary) << c.doc;
    CComPtr<IImportAssist> a = Assist();
    HRESULT hr = a->Parse(CComVariant(vlt::from_utf8(file).c_str()));
    EXPECT_TRUE(FAILED(hr)) << c.name;
    std::u16string text = ErrorText();
    EXPECT_NE(text.find(c.says), std::u16string::npos) << c.name << ": " << vlt::to_utf8(text);
    EXPECT_EQ(text.find(u"top secret"), std::u16string::npos) << c.name;
    // The worker refuses it as well, given a tree that names the document's items.
    CComPtr<IEntityset> refs = Set();
    Add(refs, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(c.ref.c_str())}, {u"__checked", CComVariant(false)}});
    CComPtr<IEntityset> tree = Set();
    Add(tree, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(c.item.c_str())}, {u"__basic2", CComVariant(false)},
               {u"__pluginGuid", CComVariant(c.plugin.c_str())}, {u"__entityIndex", CComVariant(LONG(1))}, {u"__items", D(refs)}});
    CComPtr<IEntityset> p = Options({{u"source", CComVariant(vlt::from_utf8(file).c_str())}, {u"items", D(tree)}});
    EXPECT_TRUE(FAILED(Catalog()->Import(CComVariant(static_cast<IDispatch*>(p.p))))) << c.name;
    EXPECT_EQ(Content(), before) << c.name;
  }
  // Sources other than local files and https.
  for (const char16_t* source : {u"http://127.0.0.1:9/x.vltx", u"ftp://example.org/x.vltx", u"vlt://{general}/x.vltx"}) {
    CComPtr<IImportAssist> a = Assist();
    EXPECT_EQ(a->Parse(CComVariant(source)), E_FAIL);
    EXPECT_NE(ErrorText().find(u"https"), std::u16string::npos) << vlt::to_utf8(source);
  }
  // An https address is fetched (here nothing answers).
  CComPtr<IImportAssist> https = Assist();
  EXPECT_EQ(https->Parse(CComVariant(u"https://127.0.0.1:9/x.vltx")), E_FAIL);
  EXPECT_NE(ErrorText().find(u"could not be read"), std::u16string::npos) << vlt::to_utf8(ErrorText());
  // A device is no document (and would never end).
  CComPtr<IImportAssist> device = Assist();
  EXPECT_EQ(device->Parse(CComVariant(u"/dev/zero")), E_FAIL);
  EXPECT_EQ(Content(), before);
}

TEST_F(Exchange, ReferenceCyclesEndAndEachItemIsImportedOnce) {
  std::u16string c = NewCatalog(kRoot, u"c");
  std::u16string p = NewItem(u"p", c), q = NewItem(u"q", c);
  ASSERT_EQ(Catalog()->AddItemRef(CComBSTR(p.c_str()), CComBSTR(q.c_str()), CComVariant(false), CComVariant(false)), S_OK);
  ASSERT_EQ(Catalog()->AddItemRef(CComBSTR(q.c_str()), CComBSTR(p.c_str()), CComVariant(false), CComVariant(false)), S_OK);
  auto node = [&](const std::u16string& id, const std::u16string& to) {
    CComPtr<IEntityset> refs = Set();
    Add(refs, {{u"__type", CComVariant(u"ref")}, {u"__itemId", CComVariant(to.c_str())}});
    return std::make_pair(id, refs);
  };
  CComPtr<IEntityset> items = Set();
  for (auto [id, refs] : {node(p, q), node(q, p)})
    Add(items, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(id.c_str())}, {u"__basic", CComVariant(false)},
                {u"__pluginGuid", CComVariant(kType)}, {u"__entityIndex", CComVariant(LONG(1))}, {u"__items", D(refs)}});
  ASSERT_EQ(Export(items, 2), S_OK) << vlt::to_utf8(ErrorText());
  SwitchToB();
  CComPtr<IImportAssist> a = Assist();
  ASSERT_EQ(a->Parse(CComVariant(docFile.c_str())), S_OK) << vlt::to_utf8(ErrorText());
  CComPtr<CCallback> cb;
  atl::CreateInstance(cb);
  ASSERT_EQ(a->Import(CComVariant(static_cast<IDispatch*>(cb.p))), S_OK) << vlt::to_utf8(ErrorText());
  // p, q below p (not expanded again), q, p below q: four steps, two items, both references.
  EXPECT_EQ(std::count(cb->events.begin(), cb->events.end(), u"progress_stepend"), 4);
  EXPECT_EQ(Count(u"select count(*) from VLT_Item where ItemId in ('" + p + u"','" + q + u"')"), 2);
  EXPECT_EQ(Count(u"select count(*) from VLT_ItemRef"), 2);
}

TEST_F(Exchange, ExportAndImportRefuseOptionsThatAreNoEntitySetBeforeAnyWork) {
  CComPtr<CNamed> other;
  atl::CreateInstance(other);
  struct {
    CComVariant options;
    HRESULT hr;
  } rows[] = {{vltbase::MissingVariant(), E_INVALIDARG}, {CComVariant(u"items"), E_INVALIDARG},
              {CComVariant(static_cast<IDispatch*>(nullptr)), E_INVALIDARG}, {CComVariant(static_cast<IDispatch*>(other.p)), E_POINTER}};
  for (auto& r : rows) {
    EXPECT_EQ(Catalog()->Export(r.options), r.hr);
    EXPECT_EQ(Catalog()->Import(r.options), r.hr);
  }
  // An entity set without a tree: the run ends, and its log with it.
  EXPECT_EQ(Catalog()->Import(CComVariant(static_cast<IDispatch*>(Options({{u"source", CComVariant(docFile.c_str())}}).p))),
            E_INVALIDARG);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog"), 0);
}

// A chain of references longer than the tree is expanded deep: every item and reference arrives.
TEST_F(Exchange, ALongChainOfReferencesArrivesWhole) {
  std::u16string c = NewCatalog(kRoot, u"c");
  const int n = 105;
  std::vector<std::u16string> ids;
  for (int i = 0; i < n; ++i) ids.push_back(NewItem(u"i", c));
  CComPtr<IEntityset> items = Set();
  for (int i = 0; i < n; ++i) {
    CComPtr<IEntityset> refs = Set();
    if (i + 1 < n) {
      ASSERT_EQ(Catalog()->AddItemRef(CComBSTR(ids[i].c_str()), CComBSTR(ids[i + 1].c_str()), CComVariant(false), CComVariant(true)), S_OK);
      Add(refs, {{u"__type", CComVariant(u"ref")}, {u"__itemId", CComVariant(ids[i + 1].c_str())}, {u"__refStrong", CComVariant(true)}});
    }
    Add(items, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(ids[i].c_str())}, {u"__basic", CComVariant(false)},
                {u"__pluginGuid", CComVariant(kType)}, {u"__entityIndex", CComVariant(LONG(1))}, {u"__items", D(refs)}});
  }
  ASSERT_EQ(Export(items, n), S_OK) << vlt::to_utf8(ErrorText());
  auto refs = Rows(u"select ItemIdFrom,ItemIdTo,RefStrong from VLT_ItemRef order by ItemIdFrom");
  SwitchToB();
  CComPtr<IImportAssist> a = Assist();
  ASSERT_EQ(a->Parse(CComVariant(docFile.c_str())), S_OK) << vlt::to_utf8(ErrorText());
  ASSERT_EQ(a->Import(vltbase::MissingVariant()), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(Count(u"select count(*) from VLT_Item"), n);
  EXPECT_EQ(Rows(u"select ItemIdFrom,ItemIdTo,RefStrong from VLT_ItemRef order by ItemIdFrom"), refs);
}

// The status of each item record of a parsed document (id: status, chosen, imported basic), as
// the assistant hands the tree to the catalog service.
struct Record {
  std::u16string status;
  bool checked, basic2, older;
  bool operator==(const Record&) const = default;
};

TEST_F(Exchange, TheStatusCallbackAndAnOlderPluginDecideTheDefaultChoice) {
  BuildA();
  ASSERT_EQ(Export(TreeA(), 4), S_OK);
  double wTime = Modified(w);
  SwitchToB();
  NewItem(u"old w", NewCatalog(kRoot, u"local"), w, wTime - 1);  // by the times: existed
  CComPtr<IDispatch> handed;
  int trayMessages = 0;
  CComPtr<CNamed> spy;
  atl::CreateInstance(spy);
  spy->members[u"Import"] = [&](const std::vector<CComVariant>& a, VARIANT*) { return handed = a.at(0).pdispVal, S_OK; };
  spy->members[u"PublishTrayMessage_CheckPlugin"] = [&](const std::vector<CComVariant>&, VARIANT*) { return ++trayMessages, S_OK; };
  auto parse = [&](const std::u16string& file, IDispatch* statusCallback) {
    std::map<std::u16string, Record> out;
    CComPtr<IImportAssist> a;
    EXPECT_EQ(a.CoCreateInstance(u"VeltraneGeneral.ImportAssist"), S_OK);
    EXPECT_EQ(a->Initialize(Catalog(), spy, Config(), nullptr, statusCallback), S_OK);
    EXPECT_EQ(a->Parse(CComVariant(file.c_str())), S_OK) << vlt::to_utf8(ErrorText());
    EXPECT_EQ(a->Import(vltbase::MissingVariant()), S_OK);
    CComVariant tree = vltbase::InvokeMemberByName(handed, u"Item", {CComVariant(u"items")}, vltbase::kInvokeGet);
    CComVariant callback = vltbase::InvokeMemberByName(handed, u"Item", {CComVariant(u"callback")}, vltbase::kInvokeGet);
    EXPECT_NE(callback.vt, VT_DISPATCH);  // no callback given: none handed on
    std::function<void(IDispatch*)> walk = [&](IDispatch* d) {
      CComQIPtr<IEntityset> es(d);
      for (es->MoveFirst();; es->MoveNext()) {
        VARIANT_BOOL end;
        es->get_End(&end);
        if (end) break;
        auto f = [&](const char16_t* n) { return vltbase::InvokeMemberByName(es, u"Item", {CComVariant(n)}, vltbase::kInvokeGet); };
        if (S(f(u"__type")) == u"item" && !out.count(S(f(u"__itemId"))))
          out[S(f(u"__itemId"))] = {S(f(u"__status")), vltbase::VariantToBool(f(u"__checked")),
                                    vltbase::VariantToBool(f(u"__basic2")), vltbase::VariantToBool(f(u"__pluginOlder"))};
        CComVariant sub = f(u"__items");
        if (sub.vt == VT_DISPATCH && sub.pdispVal) walk(sub.pdispVal);
      }
    };
    walk(tree.pdispVal);
    return out;
  };
  EXPECT_EQ(parse(docFile, nullptr)[w], (Record{u"existed", true, true, false}));
  // A callback that decides: newer whatever the times say; one that leaves it to the times.
  CComPtr<CCallback> decide;
  atl::CreateInstance(decide);
  std::vector<std::u16string> asked;
  decide->onObject = [&](IDispatch* o) {
    asked.push_back(S(vltbase::GetPropertyByName(o, u"name")) + u" " + S(vltbase::GetPropertyByName(o, u"itemId")));
    vltbase::PutScriptProperty(o, u"cancelBubble", CComVariant(true));
    vltbase::PutScriptProperty(o, u"returnValue", CComVariant(true));
  };
  EXPECT_EQ(parse(docFile, decide)[w], (Record{u"existedNewer", false, true, false}));
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"getItemStatus " + w}));  // only items B holds
  decide->onObject = [](IDispatch*) {};
  EXPECT_EQ(parse(docFile, decide)[w], (Record{u"existed", true, true, false}));
  EXPECT_EQ(trayMessages, 0);
  // Written by a later schema of the plug-in than B has: basic, not chosen, one tray message.
  std::ifstream in(vlt::to_utf8(docFile));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t p; (p = text.find("__version=\"0\"")) != std::string::npos;) text.replace(p, 13, "__version=\"7\"");
  std::u16string later = vlt::from_utf8(vlt::test::home() + "/later.vltx");
  std::ofstream(vlt::to_utf8(later), std::ios::trunc) << text;
  auto r = parse(later, nullptr);
  EXPECT_EQ(r[x], (Record{u"", false, true, true}));
  EXPECT_EQ(trayMessages, 1);
}

TEST_F(Exchange, AScriptFunctionThatAnswersNothingCancelsAndTheFileIsNotWritten) {
  BuildA();
  CComPtr<CCallback> cb;
  atl::CreateInstance(cb);
  cb->answerNothing = true;
  EXPECT_EQ(Export(TreeA(), 4, cb), E_FAIL);
  EXPECT_EQ(cb->events, (std::vector<std::u16string>{u"progress_setrange 0 4", u"progress_setstep 1", u"progress_stepbegin x",
                                                     u"progress_stepend", u"cancelled", u"failed " + S(CComVariant(LONG(E_FAIL)))}));
  EXPECT_FALSE(std::filesystem::exists(vlt::to_utf8(docFile)));
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog"), 0);
}

TEST_F(Exchange, AnItemIsWrittenOnceAndALaterFullCopyReplacesABasicOneInPlace) {
  BuildA();
  auto node = [&](const std::u16string& id, bool basic) {
    return std::vector<std::pair<const char16_t*, CComVariant>>{
        {u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(id.c_str())}, {u"__basic", CComVariant(basic)},
        {u"__pluginGuid", CComVariant(kType)}, {u"__entityIndex", CComVariant(LONG(1))}};
  };
  auto items = [&](const std::u16string& file) {
    msxml::Document doc;
    EXPECT_TRUE(doc.load(file));
    std::vector<std::u16string> out;
    for (auto& i : doc.select(u"veltrane/plugins/plugin/entities/entity/items/item"))
      out.push_back(*i.attribute(u"itemId") + (vltbase::VariantToBool(CComVariant(i.attribute(u"__basic")->c_str())) ? u" basic" : u" full"));
    return out;
  };
  for (bool fullFirst : {false, true}) {
    CComPtr<IEntityset> tree = Set();
    for (auto& n : {node(x, !fullFirst), node(w, true), node(x, fullFirst)}) {
      tree->AddNew();
      for (auto& [k, v] : n) tree->put_Item(CComVariant(k), vltbase::MissingVariant(), v);
    }
    ASSERT_EQ(Export(tree, 3), S_OK) << vlt::to_utf8(ErrorText());
    EXPECT_EQ(items(docFile), (std::vector<std::u16string>{x + u" full", w + u" basic"})) << fullFirst;
  }
  // Added to the file: x's element is replaced where it stands, w's stays, y comes after.
  CComPtr<IEntityset> more = Set();
  for (auto& n : {node(x, true), node(y, true)}) {
    more->AddNew();
    for (auto& [k, v] : n) more->put_Item(CComVariant(k), vltbase::MissingVariant(), v);
  }
  CComPtr<IEntityset> p = Options({{u"filename", CComVariant(docFile.c_str())}, {u"mode", CComVariant(false)},
                                   {u"items", D(more)}});
  ASSERT_EQ(Catalog()->Export(CComVariant(static_cast<IDispatch*>(p.p))), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(items(docFile), (std::vector<std::u16string>{x + u" basic", w + u" basic", y + u" basic"}));
  msxml::Document doc;
  ASSERT_TRUE(doc.load(docFile));
  // Each catalog defined once; the ones written again moved to the end of the list.
  std::vector<std::u16string> defs;
  for (auto& c : doc.select(u"veltrane/plugins/plugin/entities/entity/catalogs/catalog")) defs.push_back(*c.attribute(u"catalogId"));
  EXPECT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs.back(), c1);
}

// The organiser's catalogs belong to the general plug-in and hold items of every kind: exported
// with such items, deleted (their items with them) and imported into the same file, they come
// back as the general plug-in's, with their ids, names and items. A document without the owner
// (written before it was kept) still makes them for the item's entity.
TEST_F(Exchange, CatalogsOfAnotherOwnerComeBackToThatOwnerAfterTheyWereDeleted) {
  CComPtr<IDispatch> es;
  ASSERT_EQ(Catalog()->CatalogNew(CComBSTR(kGeneralPluginGuidForTests), 0, CComVariant(kRoot), &es), S_OK);
  vltbase::PutPropertyByName(es, u"CatalogName", CComVariant(u"Beach"));
  CComBSTR made;
  ASSERT_EQ(Catalog()->CatalogUpdate(es, &made), S_OK);
  std::u16string beach(vlt::view(made));
  x = NewItem(u"x", beach);
  CComPtr<IEntityset> items = Set();
  Add(items, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(x.c_str())}, {u"__basic", CComVariant(false)},
              {u"__pluginGuid", CComVariant(kType)}, {u"__entityIndex", CComVariant(LONG(1))}, {u"__text", CComVariant(u"x")}});
  ASSERT_EQ(Export(items, 1), S_OK) << vlt::to_utf8(ErrorText());
  const Rows_ before = Rows(u"select CatalogName,PluginGuid,EntityIndex from VLT_Catalog where CatalogId='" + beach + u"'");
  ASSERT_EQ(before, (Rows_{{u"Beach", kGeneralPluginGuidForTests, u"0"}}));
  for (bool withOwner : {true, false}) {
    SCOPED_TRACE(withOwner ? "the document names the owner" : "a document without the owner");
    if (!withOwner) {
      msxml::Document doc;
      ASSERT_TRUE(doc.load(docFile));
      for (auto& c : doc.document_element().select(u"plugins/plugin/entities/entity/catalogs/catalog")) {
        c.remove_attribute(u"pluginGuid");
        c.remove_attribute(u"entityIndex");
      }
      doc.save(docFile);
    }
    ASSERT_EQ(Catalog()->CatalogDelete(CComBSTR(beach.c_str()), vltbase::MissingVariant()), S_OK);
    ASSERT_EQ(Count(u"select count(*) from VLT_Item where ItemId='" + x + u"'"), 0) << "the item went with its one catalog";
    CComPtr<IImportAssist> a = Assist();
    ASSERT_EQ(a->Parse(CComVariant(docFile.c_str())), S_OK) << vlt::to_utf8(ErrorText());
    ASSERT_EQ(a->Import(CComVariant()), S_OK) << vlt::to_utf8(ErrorText());
    EXPECT_EQ(Rows(u"select CatalogName,PluginGuid,EntityIndex from VLT_Catalog where CatalogId='" + beach + u"'"),
              withOwner ? before : (Rows_{{u"Beach", kType, u"1"}}));
    EXPECT_EQ(Rows(u"select ItemId from VLT_Catalog_Item where CatalogId='" + beach + u"'"), (Rows_{{x}}));
  }
}

// Two catalogs exported together and deleted: one item of theirs went with them, the other is
// still filed at the root. The import brings both catalogs back, each holding what it held; a
// catalog the file kept does not get back the item taken out of it since.
TEST_F(Exchange, CatalogsDeletedAfterTheirExportComeBackWithTheItemsTheFileStillHad) {
  const std::u16string archive = NewCatalog(kRoot, u"Archive");
  NewCatalog(archive, u"2025");
  const std::u16string stored = NewItem(u"stored file", archive);
  const std::u16string work = NewCatalog(kRoot, u"Work projects");
  const std::u16string kept = NewCatalog(kRoot, u"Kept");
  const std::u16string site = NewItem(u"Test site", std::u16string(kRoot) + u"," + work + u"," + kept);
  auto item = [&](const std::u16string& id, const char16_t* title) {
    CComPtr<IEntityset> items = Set();
    Add(items, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(id.c_str())}, {u"__basic", CComVariant(false)},
                {u"__pluginGuid", CComVariant(kType)}, {u"__entityIndex", CComVariant(LONG(1))}, {u"__text", CComVariant(title)}});
    return items;
  };
  CComPtr<IEntityset> tree = Set();
  Add(tree, {{u"__type", CComVariant(u"catalog")}, {u"__items", D(item(stored, u"stored file"))}});
  Add(tree, {{u"__type", CComVariant(u"catalog")}, {u"__items", D(item(site, u"Test site"))}});
  ASSERT_EQ(Export(tree, 2), S_OK) << vlt::to_utf8(ErrorText());
  auto catalogs = [&] {
    return Rows(u"select CatalogId,CatalogIdParent,CatalogName from VLT_Catalog"
                u" where CatalogName in ('Archive','Work projects') order by CatalogName");
  };
  auto filedIn = [&](const std::u16string& id) {
    return Rows(u"select CatalogId from VLT_Catalog_Item where ItemId='" + id + u"' order by CatalogId");
  };
  const Rows_ before = catalogs();
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(filedIn(site).size(), 3u);
  ASSERT_EQ(Catalog()->DetachItemFromCatalogs(CComBSTR(site.c_str()), CComVariant(kept.c_str()), vltbase::MissingVariant()), S_OK);
  for (const auto& c : {archive, work}) ASSERT_EQ(Catalog()->CatalogDelete(CComBSTR(c.c_str()), vltbase::MissingVariant()), S_OK);
  ASSERT_EQ(Count(u"select count(*) from VLT_Item where ItemId='" + stored + u"'"), 0) << "the item went with its one catalog";
  ASSERT_EQ(filedIn(site), (Rows_{{kRoot}})) << "the other stays at the root";

  CComPtr<IImportAssist> a = Assist();
  ASSERT_EQ(a->Parse(CComVariant(docFile.c_str())), S_OK) << vlt::to_utf8(ErrorText());
  ASSERT_EQ(a->Import(CComVariant()), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(catalogs(), before);
  EXPECT_EQ(filedIn(stored), (Rows_{{archive}}));
  EXPECT_EQ(filedIn(site), (Rows_{{kRoot}, {work}})) << "back in its catalog, still at the root, not in the kept one";
  ExpectKeptItemCounts("the import");
}

TEST_F(Exchange, EmptyCatalogsBelowAnExportedCatalogAreWrittenAndComeBack) {
  const std::u16string projects = NewCatalog(kRoot, u"Projects");
  const std::u16string alpha = NewCatalog(projects, u"Alpha project");
  const std::u16string beta = NewCatalog(alpha, u"Beta");
  const std::u16string gamma = NewCatalog(projects, u"Gamma");
  const std::u16string other = NewCatalog(kRoot, u"Other");
  const std::u16string page = NewItem(u"Local test page", projects);
  const std::u16string plan = NewItem(u"plan", gamma);
  auto catalogs = [&] {
    return Rows(u"select CatalogId,CatalogIdParent,CatalogName from VLT_Catalog"
                u" where CatalogName in ('Projects','Alpha project','Beta','Gamma') order by CatalogName");
  };
  const Rows_ before = catalogs();
  ASSERT_EQ(before.size(), 4u);

  CComPtr<IEntityset> items = Set();
  for (const auto& [id, title] : {std::pair{page, u"Local test page"}, std::pair{plan, u"plan"}})
    Add(items, {{u"__type", CComVariant(u"item")}, {u"__itemId", CComVariant(id.c_str())}, {u"__basic", CComVariant(false)},
                {u"__pluginGuid", CComVariant(kType)}, {u"__entityIndex", CComVariant(LONG(1))}, {u"__text", CComVariant(title)}});
  CComPtr<IEntityset> tree = Set();
  Add(tree, {{u"__type", CComVariant(u"catalog")}, {u"__catalogId", CComVariant(projects.c_str())}, {u"__items", D(items)}});
  ASSERT_EQ(Export(tree, 2), S_OK) << vlt::to_utf8(ErrorText());

  // Every definition once, each with its parent, the empty ones too; nothing beside the catalog.
  msxml::Document doc;
  ASSERT_TRUE(doc.load(docFile));
  std::map<std::u16string, std::u16string> defined;
  for (const auto& c : doc.document_element().select(u"plugins/plugin/entities/entity/catalogs/catalog")) {
    auto id = c.attribute(u"catalogId").value_or(u"");
    EXPECT_FALSE(defined.count(id)) << vlt::to_utf8(id) << " written twice";
    defined[id] = FieldsOf(c.select_single(u"fields"))[u"CatalogIdParent"];
  }
  EXPECT_EQ(defined, (std::map<std::u16string, std::u16string>{{projects, kRoot}, {alpha, projects}, {beta, alpha}, {gamma, projects}}));
  EXPECT_FALSE(defined.count(other));

  ASSERT_EQ(Catalog()->CatalogDelete(CComBSTR(projects.c_str()), vltbase::MissingVariant()), S_OK);
  ASSERT_EQ(catalogs(), Rows_{});
  CComPtr<IImportAssist> a = Assist();
  ASSERT_EQ(a->Parse(CComVariant(docFile.c_str())), S_OK) << vlt::to_utf8(ErrorText());
  ASSERT_EQ(a->Import(CComVariant()), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(catalogs(), before) << "the empty ones as well, nested below each other";
  EXPECT_EQ(Rows(u"select CatalogId from VLT_Catalog_Item where ItemId='" + page + u"'"), (Rows_{{projects}}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where CatalogId in ('" + alpha + u"','" + beta + u"')"), 0);

  // Imported again, the catalogs that are there stay as they are.
  CComPtr<IImportAssist> again = Assist();
  ASSERT_EQ(again->Parse(CComVariant(docFile.c_str())), S_OK);
  ASSERT_EQ(again->Import(CComVariant()), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(catalogs(), before);
}

// A catalog that holds nothing but an empty catalog is exported with no item at all: the file
// still defines both, and an import after their deletion makes them again, one below the other.
TEST_F(Exchange, ACatalogHoldingOnlyAnEmptyCatalogIsExportedAndComesBack) {
  const std::u16string camps = NewCatalog(kRoot, u"Camps");
  const std::u16string tents = NewCatalog(camps, u"Tents");
  auto catalogs = [&] {
    return Rows(u"select CatalogId,CatalogIdParent,CatalogName from VLT_Catalog where CatalogName in ('Camps','Tents') order by CatalogName");
  };
  const Rows_ before = catalogs();
  ASSERT_EQ(before.size(), 2u);

  CComPtr<IEntityset> tree = Set();
  Add(tree, {{u"__type", CComVariant(u"catalog")}, {u"__catalogId", CComVariant(camps.c_str())}, {u"__items", D(Set())}});
  ASSERT_EQ(Export(tree, 0), S_OK) << vlt::to_utf8(ErrorText());
  msxml::Document doc;
  ASSERT_TRUE(doc.load(docFile));
  std::map<std::u16string, std::u16string> defined;
  for (const auto& c : doc.document_element().select(u"plugins/plugin/entities/entity/catalogs/catalog"))
    defined[c.attribute(u"catalogId").value_or(u"")] = FieldsOf(c.select_single(u"fields"))[u"CatalogIdParent"];
  EXPECT_EQ(defined, (std::map<std::u16string, std::u16string>{{camps, kRoot}, {tents, camps}}));
  EXPECT_TRUE(doc.document_element().select(u"plugins/plugin/entities/entity/items/item").empty());

  ASSERT_EQ(Catalog()->CatalogDelete(CComBSTR(camps.c_str()), vltbase::MissingVariant()), S_OK);
  ASSERT_EQ(catalogs(), Rows_{});
  CComPtr<IImportAssist> a = Assist();
  ASSERT_EQ(a->Parse(CComVariant(docFile.c_str())), S_OK) << vlt::to_utf8(ErrorText());
  ASSERT_EQ(a->Import(CComVariant()), S_OK) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(catalogs(), before);
}

}  // namespace
}  // namespace general_test
