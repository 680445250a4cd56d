// Pages as items of a real data file through the general plug-in's catalog service: the two
// schema steps, the page rows as each way of storing writes them, a page filed in two catalogs,
// the select clause of its listings, the delete and the sidebar settings catalog.
#include "seeded_plugin.h"
#include "vltbase/sql.h"

namespace {

using namespace general_test;
using vltbase::InvokeMemberByName;
constexpr char16_t kPagePlugin[] = u"{00000000-0000-0000-0002-000000000005}";

class PageStore : public SeededPlugin {
 protected:
  PageStore()
      : SeededPlugin({"libVeltranePage.so", kPagePlugin, u"VeltranePage.Page", u"VeltranePage.Plugin",
                      {{u"settingsload.htm/settingsCatalogName", u"Sidebar settings"}}, 2}) {}
  CComVariant Call(const char16_t* name, std::initializer_list<VARIANT> args) {
    CComVariant r;
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, Catalog(), name, args), S_OK)
        << vlt::to_utf8(name) << " " << vlt::to_utf8(atl::TakeErrorDescription());
    return r;
  }
  static CComPtr<IEntityset> Options(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
    CComPtr<IEntityset> o = NewSet(true);
    for (auto& [n, v] : fields) Put(o, n, v);
    return o;
  }
  CComPtr<IEntityset> NewPage() {
    CComVariant made = Call(u"ItemNew", {CComVariant(kPagePlugin), CComVariant(0L), Missing()});
    return made.vt == VT_DISPATCH ? CComQIPtr<IEntityset>(made.pdispVal) : CComPtr<IEntityset>();
  }
  std::u16string Store(IEntityset* record, IEntityset* options = nullptr) {
    return vltbase::VariantToString(Call(u"ItemUpdate", {CComVariant(record), options ? CComVariant(options) : Missing()}));
  }
  // The page's rows as "description|content", "-" for a missing row, "<null>" for none.
  std::string PageRows(const std::u16string& id) {
    std::u16string w = u" where ItemId='" + id + u"'";
    auto cell = [&](const char16_t* column, const char16_t* table) -> std::u16string {
      if (Count(u"select count(*) from " + std::u16string(table) + w) == 0) return u"-";
      CComVariant v = Scalar(u"select " + std::u16string(column) + u" from " + table + w);
      return v.vt == VT_NULL ? u"<null>" : vltbase::VariantToString(v);
    };
    return vlt::to_utf8(cell(u"Description", u"VLT_Page_Item") + u"|" + cell(u"Content", u"VLT_Page_Content"));
  }
};

TEST_F(PageStore, TheSecondStepMovesTheStartPagesValueToItsNewName) {
  EXPECT_EQ(Count(u"select count(*) from VLT_Page_Item"), 0);
  EXPECT_EQ(Count(u"select count(*) from VLT_Page_Content"), 0);
  CComQIPtr<IPluginEvents> events(plugin);
  struct Case {
    CComVariant old;
    const char16_t* want;
  } cases[] = {{CComVariant(u"{11111111-2222-3333-4444-555555555555}"), u"{11111111-2222-3333-4444-555555555555}"},
               {CComVariant(), u""}};
  for (const Case& c : cases) {
    if (c.old.vt != VT_EMPTY) ASSERT_EQ(agent->put_Item(CComBSTR(u"page.default"), Missing(), Missing(), c.old), S_OK);
    else ASSERT_EQ(agent->put_Item(CComBSTR(u"page.default"), Missing(), Missing(), CComVariant(u"")), S_OK);
    ASSERT_EQ(events->OnDataChange(context, 2), S_OK);
    CComVariant moved;
    ASSERT_EQ(agent->get_Item(CComBSTR(u"startpage.pages"), Missing(), CComVariant(u"<none>"), &moved), S_OK);
    EXPECT_EQ(vltbase::VariantToString(moved), c.want);
  }
}

TEST_F(PageStore, EachWayOfStoringWritesThePageRowsItOwns) {
  CComPtr<IEntityset> page = NewPage();
  ASSERT_TRUE(page);
  EXPECT_EQ(vltbase::sql::FieldText(page, u"Description"), u"");
  EXPECT_EQ(vltbase::sql::Field(page, u"Content", CComVariant(u"<none>")).vt, VT_BSTR);
  Put(page, u"ItemTitle", CComVariant(u"Dashboard"));
  Put(page, u"Description", CComVariant(u"it's mine"));
  Put(page, u"Content", CComVariant(u"<page><layouts/></page>"));
  std::u16string id = Store(page);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(PageRows(id), "it's mine|<page><layouts/></page>");

  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, CComVariant>> options;
    CComVariant description, content;
    const char* want;
  } cases[] = {
      {"only the shared fields: both rows stay", {{u"useBasic", CComVariant(true)}}, CComVariant(u"x"), CComVariant(u"<x/>"),
       "it's mine|<page><layouts/></page>"},
      {"without the content: only the description", {{u"useContent", CComVariant(false)}}, CComVariant(u"second"),
       CComVariant(u"<x/>"), "second|<page><layouts/></page>"},
      {"everything", {}, CComVariant(u"third"), CComVariant(u"<page><layouts><layout/></layouts></page>"),
       "third|<page><layouts><layout/></layouts></page>"},
      {"an empty content is stored as none", {}, CComVariant(u"fourth"), CComVariant(), "fourth|<null>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComVariant found = Call(u"ItemById", {CComVariant(id.c_str()), CComVariant(Options({{u"useContent", CComVariant(true)}}).p)});
    ASSERT_EQ(found.vt, VT_DISPATCH);
    CComQIPtr<IEntityset> es(found.pdispVal);
    Put(es, u"Description", c.description);
    Put(es, u"Content", c.content);
    CComPtr<IEntityset> options = NewSet(true);
    for (auto& [n, v] : c.options) Put(options, n, v);
    EXPECT_EQ(Store(es, options), id);
    EXPECT_EQ(PageRows(id), c.want);
  }

  // A page stored with only its shared fields before it had rows gets empty ones.
  CComPtr<IEntityset> basic = NewPage();
  Put(basic, u"Description", CComVariant(u"dropped"));
  std::u16string second = Store(basic, Options({{u"useBasic", CComVariant(true)}}));
  EXPECT_EQ(PageRows(second), "|");
}

TEST_F(PageStore, APageFiledInTwoCatalogsIsListedFromEachAndDeletedWhole) {
  auto catalog = [&](const char16_t* name) {
    CComVariant made = Call(u"CatalogNew", {CComVariant(kPagePlugin), CComVariant(0L), CComVariant(kTop)});
    CComQIPtr<IEntityset> c(made.pdispVal);
    Put(c, u"CatalogName", CComVariant(name));
    return vltbase::VariantToString(Call(u"CatalogUpdate", {CComVariant(c.p)}));
  };
  std::u16string work = catalog(u"Work"), home = catalog(u"Home");
  CComPtr<IEntityset> page = NewPage();
  ASSERT_TRUE(page);
  Put(page, u"ItemTitle", CComVariant(u"Both"));
  Put(page, u"Content", CComVariant(u"<page><layouts/></page>"));
  std::u16string id = Store(page);
  Call(u"MoveItemToCatalogs", {CComVariant(id.c_str()), CComVariant((work + u"," + home).c_str()), Missing()});
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where ItemId='" + id + u"'"), 2);

  // The content joined when asked, joined without its column when asked so, else not joined.
  struct Listing {
    std::vector<std::pair<const char16_t*, CComVariant>> options;
    const char16_t* content;
  } listings[] = {
      {{{u"useContent", CComVariant(true)}}, u"<page><layouts/></page>"},
      {{{u"useContent", CComVariant(true)}, {u"useContentNotShow", CComVariant(true)}}, u"<none>"},
      {{}, u"<none>"},
  };
  for (const std::u16string& in : {work, home}) {
    for (const Listing& l : listings) {
      CComPtr<IEntityset> q = NewSet(true);
      for (auto& [n, v] : l.options) Put(q, n, v);
      Put(q, u"pluginGuid", CComVariant(kPagePlugin));
      Put(q, u"entityIndex", CComVariant(0L));
      Put(q, u"catalogId", CComVariant(in.c_str()));
      CComVariant found = Call(u"Items", {CComVariant(q.p)});
      ASSERT_EQ(found.vt, VT_DISPATCH);
      CComQIPtr<IEntityset> es(found.pdispVal);
      LONG n = 0;
      es->get_RecordCount(&n);
      EXPECT_EQ(n, 1);
      EXPECT_EQ(vltbase::VariantToString(vltbase::sql::Field(es, u"Content", CComVariant(u"<none>"))), l.content);
    }
  }

  CComPtr<IAjaxList> ids = vltbase::sql::NewList();
  vltbase::sql::AddTail(ids, CComVariant(id.c_str()));
  Call(u"DeleteItems", {CComVariant(ids.p)});
  EXPECT_EQ(PageRows(id), "-|-");
  // A page without rows deletes as well; an id that is no GUID never reaches the SQL.
  CComQIPtr<IEntityBase> entity(Published(u"Page"));
  ASSERT_TRUE(entity);
  EXPECT_EQ(entity->EntityDelete(CComBSTR(u"{00000000-0000-0000-0000-0000000000FE}")), S_OK);
  EXPECT_EQ(entity->EntityDelete(CComBSTR(u"x' or '1'='1")), E_INVALIDARG);
}

TEST_F(PageStore, TheSidebarSettingsCatalogIsMadeOnce) {
  CComPtr<IDispatch> page = Published(u"Page");
  ASSERT_TRUE(page);
  for (int i = 0; i < 2; ++i) {
    CComVariant id = InvokeMemberByName(page, u"ConfirmSidebarSettingsCatalogId", {});
    EXPECT_EQ(vltbase::VariantToString(id), u"{4078C90C-0DDC-49ca-8431-2F4215C5574D}");
  }
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog where CatalogId='{4078C90C-0DDC-49ca-8431-2F4215C5574D}'"), 1);
  EXPECT_EQ(Text(u"select CatalogName from VLT_Catalog where CatalogId='{4078C90C-0DDC-49ca-8431-2F4215C5574D}'"),
            u"Sidebar settings");
  EXPECT_EQ(Text(u"select PluginGuid from VLT_Catalog where CatalogId='{4078C90C-0DDC-49ca-8431-2F4215C5574D}'"),
            u"{00000000-0000-0000-0002-000000000003}");
}

}  // namespace
