// The collection plug-in on a real data file with the general plug-in's catalog service: a hidden
// note item made, stored through the plug-in's own calls, read back, changed and filed in
// catalogs; items of other plug-ins and ids that are none are refused.
#include "seeded_plugin.h"
#include "vltbase/sql.h"

namespace {

using namespace general_test;
using vltbase::InvokeMemberByName;
constexpr char16_t kCollection[] = u"{00000000-0000-0000-0002-000000000002}";

class Collection : public SeededPlugin {
 protected:
  Collection()
      : SeededPlugin({"libVeltraneCollection.so", kCollection, u"VeltraneCollection.CollectionItem", u"VeltraneCollection.Plugin",
                      {{u"basic/collection", u"Collection"}}}) {}
  void SetUp() override {
    SeededPlugin::SetUp();
    if (HasFatalFailure()) return;
    collection = Published(u"Collection");
    ASSERT_TRUE(collection);
  }
  void TearDown() override {
    collection.Release();
    SeededPlugin::TearDown();
  }
  CComVariant Call(IDispatch* o, const char16_t* name, std::initializer_list<VARIANT> args, HRESULT want = S_OK) {
    CComVariant r;
    EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, o, name, args), want)
        << vlt::to_utf8(name) << " " << vlt::to_utf8(atl::TakeErrorDescription());
    return r;
  }
  CComPtr<IEntityset> NewItem(const char16_t* plugin, LONG index) {
    CComVariant made = Call(Catalog(), u"ItemNew", {CComVariant(plugin), CComVariant(index), Missing()});
    return made.vt == VT_DISPATCH ? CComQIPtr<IEntityset>(made.pdispVal) : CComPtr<IEntityset>();
  }
  std::u16string NewCatalog(const char16_t* name) {
    CComVariant made = Call(Catalog(), u"CatalogNew", {CComVariant(kCollection), CComVariant(0L), CComVariant(kTop)});
    CComQIPtr<IEntityset> c(made.pdispVal);
    Put(c, u"CatalogName", CComVariant(name));
    return vltbase::VariantToString(Call(Catalog(), u"CatalogUpdate", {CComVariant(c.p)}));
  }
  std::u16string Row(const std::u16string& id) {
    auto rows = Rows(u"select a.ItemTitle, a.IsHidden, x.Author, x.Source, x.Link, x.Content from VLT_Item a, VLT_Collection_Item x "
                     u"where a.ItemId=x.ItemId and a.ItemId='" + id + u"'");
    if (rows.empty()) return u"-";
    std::u16string out;
    for (auto& c : rows[0]) out += (out.empty() ? u"" : u"|") + c;
    return out;
  }
  CComPtr<IDispatch> collection;
};

TEST_F(Collection, AHiddenNoteIsStoredReadBackChangedAndFiled) {
  CComPtr<IEntityset> note = NewItem(kCollection, 0);
  ASSERT_TRUE(note);
  for (const char16_t* f : {u"Author", u"Source", u"Link", u"Content"})
    EXPECT_EQ(vltbase::sql::Field(note, f, CComVariant(u"<none>")).vt, VT_BSTR) << vlt::to_utf8(f);
  Put(note, u"ItemTitle", CComVariant(u"Note 1"));
  Put(note, u"IsHidden", CComVariant(true));
  Put(note, u"Source", CComVariant(u"Web part"));
  Put(note, u"Link", CComVariant(u"vlt://{page}/view.htm?ItemId={00000000-0000-0000-0000-0000000000AB}"));
  Put(note, u"Content", CComVariant(u"<b>it's</b> kept"));
  std::u16string id = vltbase::VariantToString(Call(collection, u"ItemUpdate", {CComVariant(note.p)}));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(vlt::to_utf8(Row(id)), "Note 1|-1||Web part|vlt://{page}/view.htm?ItemId={00000000-0000-0000-0000-0000000000AB}|<b>it's</b> kept");

  // Read back with its content and changed: the same item.
  CComPtr<IEntityset> options = NewSet(true);
  Put(options, u"useContent", CComVariant(true));
  CComVariant found = Call(Catalog(), u"ItemById", {CComVariant(id.c_str()), CComVariant(options.p)});
  ASSERT_EQ(found.vt, VT_DISPATCH);
  CComQIPtr<IEntityset> back(found.pdispVal);
  EXPECT_EQ(vltbase::sql::FieldText(back, u"Content"), u"<b>it's</b> kept");
  Put(back, u"Content", CComVariant(u"changed"));
  EXPECT_EQ(vltbase::VariantToString(Call(collection, u"ItemUpdate", {CComVariant(back.p)})), id);
  EXPECT_EQ(vlt::to_utf8(Row(id)), "Note 1|-1||Web part|vlt://{page}/view.htm?ItemId={00000000-0000-0000-0000-0000000000AB}|changed");

  // Filed through the plug-in into two of its catalogs (a list, as the item tools give it), out of the root.
  std::u16string notes = NewCatalog(u"Notes"), kept = NewCatalog(u"Kept");
  CComPtr<IAjaxList> list = vltbase::sql::NewList();
  vltbase::sql::AddTail(list, CComVariant(notes.c_str()));
  vltbase::sql::AddTail(list, CComVariant(kept.c_str()));
  Call(collection, u"MoveItemToCatalogs", {CComVariant(id.c_str()), CComVariant(list.p)});
  auto in = Rows(u"select CatalogId from VLT_Catalog_Item where ItemId='" + id + u"' order by CatalogId");
  std::vector<std::u16string> got;
  for (auto& r : in) got.push_back(vlt::to_upper(r[0]));
  std::vector<std::u16string> want{vlt::to_upper(notes), vlt::to_upper(kept)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(Collection, ItemsOfOtherPluginsAndIdsThatAreNoneAreRefused) {
  Sql(u"insert into VLT_PluginEntity (PluginGuid,EntityIndex,EntityClass) values ('{00000000-0000-0000-0002-000000000005}',0,'VeltraneCollection.CollectionItem')");
  CComPtr<IEntityset> other = NewItem(u"{00000000-0000-0000-0002-000000000005}", 0);
  ASSERT_TRUE(other);
  Call(collection, u"ItemUpdate", {CComVariant(other.p)}, E_INVALIDARG);
  EXPECT_EQ(Count(u"select count(*) from VLT_Item"), 0);
  std::u16string otherId = vltbase::VariantToString(Call(Catalog(), u"ItemUpdate", {CComVariant(other.p), Missing()}));
  std::u16string notes = NewCatalog(u"Notes");
  for (const std::u16string& bad : {otherId, std::u16string(u"x' or '1'='1"), std::u16string(u"{00000000-0000-0000-0000-0000000000FF}")})
    Call(collection, u"MoveItemToCatalogs", {CComVariant(bad.c_str()), CComVariant(notes.c_str())}, E_INVALIDARG);
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where CatalogId='" + notes + u"'"), 0);
}

}  // namespace
