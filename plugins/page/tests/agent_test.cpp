// Pages as items through the catalog service of the real agent, with the shipped plug-ins and a
// fresh data file: made, filed in two catalogs, changed and deleted from a page's client context;
// and the installed page of web parts left open while another data file is opened under it.
#include "agent_fixture.h"

namespace data_test {
namespace {

constexpr char16_t kPagePlugin[] = u"{00000000-0000-0000-0002-000000000005}";
constexpr char16_t kCollection[] = u"{00000000-0000-0000-0002-000000000002}";
constexpr char16_t kNote[] = u"{F2675FC2-F98A-4131-9BB4-391BA34D695F}";

class PageItems : public PolicyPages {
 protected:
  CComVariant Field(IDispatch* record, const char16_t* name) {
    CComVariant v;
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, record, u"GetAttribute",
                                  {CComVariant(name), CComVariant(u"<none>")});
    return v;
  }
  void Put(IDispatch* record, const char16_t* name, const CComVariant& v) {
    vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, record, u"Item", {CComVariant(name), v});
  }
  std::u16string Store(IDispatch* record) {
    CComVariant id;
    EXPECT_EQ(Call(general, u"ItemUpdate", {CComVariant(record)}, &id), S_OK) << vlt::to_utf8(ErrorText());
    return vltbase::VariantToString(id);
  }
  // The page's rows as "description|content", "-" for a missing row.
  std::string PageRows(const std::u16string& id) {
    auto cell = [&](const char16_t* column, const char16_t* table) {
      std::u16string where = u" from " + std::u16string(table) + u" where ItemId='" + id + u"'";
      CComVariant n, v;
      EXPECT_EQ(Call(general, u"ExecuteScalar", {CComVariant((u"select count(*)" + where).c_str())}, &n), S_OK);
      if (vltbase::VariantToLong(n, -1) == 0) return std::u16string(u"-");
      EXPECT_EQ(Call(general, u"ExecuteScalar", {CComVariant((u"select " + std::u16string(column) + where).c_str())}, &v), S_OK);
      return vltbase::VariantToString(v);
    };
    return vlt::to_utf8(cell(u"Description", u"VLT_Page_Item") + u"|" + cell(u"Content", u"VLT_Page_Content"));
  }
  // The titles of the pages filed in the catalog, with their content joined.
  std::string Listed(const std::u16string& catalog) {
    return Page(u"var q = new ActiveXObject('VeltraneCore.Entityset'); q.AddNew(); q.useContent = true; "
                u"q.pluginGuid = '" + std::u16string(kPagePlugin) + u"'; q.entityIndex = 0; q.catalogId = '" + catalog +
                u"'; var r = clientContext.DataRead.Items(q), out = []; "
                u"for (r.MoveFirst(); !r.End; r.MoveNext()) out.push(r.Item('ItemTitle') + '=' + r.Item('Content')); "
                u"return out.join('|');");
  }
};

TEST_F(PageItems, APageIsMadeFiledInTwoCatalogsChangedAndDeletedThroughTheAgent) {
  std::u16string work = NewCatalog(kPagePlugin, 0, u"Work"), home = NewCatalog(kPagePlugin, 0, u"Home");
  ASSERT_FALSE(work.empty() || home.empty());
  CComVariant page;
  ASSERT_EQ(Call(general, u"ItemNew", {CComVariant(kPagePlugin), CComVariant(0L)}, &page), S_OK) << vlt::to_utf8(ErrorText());
  ASSERT_EQ(page.vt, VT_DISPATCH);
  // A new page starts with empty rows of its own.
  EXPECT_EQ(vltbase::VariantToString(Field(page.pdispVal, u"Description")), u"");
  EXPECT_EQ(vltbase::VariantToString(Field(page.pdispVal, u"Content")), u"");
  Put(page.pdispVal, u"ItemTitle", CComVariant(u"Dashboard"));
  Put(page.pdispVal, u"Description", CComVariant(u"it's mine"));
  Put(page.pdispVal, u"Content", CComVariant(u"<page><layouts/></page>"));
  std::u16string id = Store(page.pdispVal);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(PageRows(id), "it's mine|<page><layouts/></page>");

  // Filed in both catalogs: listed from each.
  ASSERT_EQ(Call(general, u"MoveItemToCatalogs", {CComVariant(id.c_str()), CComVariant((work + u"," + home).c_str())}), S_OK)
      << vlt::to_utf8(ErrorText());
  for (const std::u16string& in : {work, home}) EXPECT_EQ(Listed(in), "Dashboard=<page><layouts/></page>");
  EXPECT_EQ(Page(u"return clientContext.DataRead.CatalogsOfItem('" + id + u"', 'idstring').split(',').length;"), "2");

  // Changed: read back by id, stored again, its rows and both listings follow.
  CComVariant read;
  ASSERT_EQ(Call(general, u"ItemById", {CComVariant(id.c_str())}, &read), S_OK);
  ASSERT_EQ(read.vt, VT_DISPATCH);
  Put(read.pdispVal, u"Content", CComVariant(u"<page><layouts><layout/></layouts></page>"));
  Put(read.pdispVal, u"Description", CComVariant(u"changed"));
  EXPECT_EQ(Store(read.pdispVal), id);
  EXPECT_EQ(PageRows(id), "changed|<page><layouts><layout/></layouts></page>");
  for (const std::u16string& in : {work, home}) EXPECT_EQ(Listed(in), "Dashboard=<page><layouts><layout/></layouts></page>");

  // Deleted: its rows, its filings and the item go; both catalogs list nothing.
  EXPECT_EQ(Page(u"var l = new ActiveXObject('VeltraneCore.AjaxList'); l.AddTail('" + id +
                 u"'); clientContext.General.DeleteItems(l); return 'deleted';"),
            "deleted");
  EXPECT_EQ(PageRows(id), "-|-");
  for (const char16_t* table : {u"VLT_Item", u"VLT_Catalog_Item"}) {
    CComVariant n;
    std::u16string sql = u"select count(*) from " + std::u16string(table) + u" where ItemId='" + id + u"'";
    ASSERT_EQ(Call(general, u"ExecuteScalar", {CComVariant(sql.c_str())}, &n), S_OK);
    EXPECT_EQ(vltbase::VariantToLong(n, -1), 0) << vlt::to_utf8(table);
  }
  for (const std::u16string& in : {work, home}) EXPECT_EQ(Listed(in), "");
}

class PageOfWebParts : public PolicyPages {
 protected:
  void SetUp() override {
    PolicyPages::SetUp();
    if (HasFatalFailure()) return;
    for (const char* lib : {"libVeltranePage.so", "libVeltraneWebParts.so"}) ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
    // As the engine's refresh: the page unloads and loads again.
    browser->refreshed = [this] { ShowPage(); };
    ShowPage();
    ASSERT_TRUE(Until(u"zone != null")) << Page(u"return document.getElementById('message').innerText;");
  }
  void ShowPage() { ReloadMarkup(vlt::from_utf8(Slurp(vlt::test::build_dir() + "/install/plugins/page/view.htm")), u"vlt://{page}/view.htm"); }
  // The rows of a table of the data file at `file`.
  static LONG Rows(const std::string& file, const char16_t* table) try {
    auto c = vlt::ado::Connection::open(file, u"");
    auto rs = c->open_recordset(u"select count(*) from " + std::u16string(table), {});
    LONG n = rs->value(0).i;
    rs->close();
    c->close();
    return n;
  } catch (const atl::com_error& e) {
    ADD_FAILURE() << std::hex << e.Error() << " " << vlt::to_utf8(e.Description());
    return -1;
  }
};

// A person keeps the page open, opens another data file, then adds a note on the old page: the
// page says why it cannot, nothing of the old page goes into the new file, and nothing reloads
// the page under the web part being made. Its other changes are refused alike. A call of the
// page's script that the agent refuses leaves the page whole to the script's end; the page
// reloads after, once for all its refused calls.
TEST_F(PageOfWebParts, APageWhoseDataFileWasReplacedRefusesItsChangesInWordsAndWritesNothing) {
  std::string file = home + "/second.vlt";
  std::u16string pageId = vlt::from_utf8(Page(u"return itemId;"));
  // Made, then opened as the person opens another data file.
  ASSERT_EQ(Page(u"var dm = clientContext.DataManager; dm.Close(true); return String(dm.NewFile('" + vlt::from_utf8(file) +
                 u"') && dm.Close(true) && dm.Open('" + vlt::from_utf8(file) + u"', '', false));"),
            "true");
  // As the web-part dialog's choice arrives, and as the person's button asks.
  EXPECT_EQ(Page(u"try { zone.AddWebPart('" + std::u16string(kNote) + u"'); return 'added'; } "
                 u"catch (e) { return (e.number >>> 0).toString(16) + ' ' + e.message; }"),
            "80040320 The data file of this page was closed or replaced since the page was opened: open the page again to change it.");
  // Each of the page's commands says so before it asks the person anything.
  for (const char16_t* button : {u"add", u"layout", u"background"})
    EXPECT_EQ(Page(u"var m = document.getElementById('message'); m.innerText = ''; document.getElementById('" + std::u16string(button) +
                   u"').click(); return m.innerText;"),
              "The data file of this page was closed or replaced since the page was opened: open the page again to change it.")
        << vlt::to_utf8(button);
  EXPECT_EQ(Page(u"return zone.Value.indexOf('" + std::u16string(kNote) + u"');"), "-1");
  vlt::test::PumpMessages();
  EXPECT_EQ(browser->log, std::vector<std::u16string>{});
  EXPECT_EQ(Page(u"var codes = [];"
                 u"for (var i = 0; i < 3; ++i) {"
                 u"  try { clientContext.DataRead.ExecuteScalar('select count(*) from VLT_Item'); codes.push('ran'); }"
                 u"  catch (e) { codes.push((e.number >>> 0).toString(16)); }"
                 u"}"
                 u"window.before = true;"
                 u"return codes.join(' ') + ', note at ' + zone.Value.indexOf('" + std::u16string(kNote) + u"');"),
            "80040320 80040320 80040320, note at -1");
  EXPECT_EQ(browser->log, std::vector<std::u16string>{});
  vlt::test::PumpMessages();
  EXPECT_EQ(browser->log, std::vector<std::u16string>{u"refresh"});
  EXPECT_EQ(Page(u"return typeof window.before;"), "undefined");  // a page of its own
  ASSERT_EQ(Page(u"return String(clientContext.DataManager.Close(true));"), "true");  // the agent lets go of the file
  // No note item, no reference from the old page's id.
  EXPECT_EQ(Rows(file, (u"VLT_Item where PluginGuid='" + std::u16string(kCollection) + u"'").c_str()), 0);
  EXPECT_EQ(Rows(file, (u"VLT_ItemRef where ItemIdFrom='" + pageId + u"'").c_str()), 0);
}

}  // namespace
}  // namespace data_test
