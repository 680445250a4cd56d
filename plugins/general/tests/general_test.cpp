// The general plug-in over a real data file: the schema steps, the catalog tree and its closure,
// deletes that cascade, the exact query texts and paging, and page SQL that may only read.
#include <algorithm>
#include <functional>
#include <random>
#include <filesystem>
#include <set>

#include "general_support.h"

namespace general_test {
namespace {

std::u16string Id(IDispatch* es, const char16_t* field) {
  return vltbase::VariantToString(vltbase::InvokeMemberByName(es, u"Item", {CComVariant(field)}, vltbase::kInvokeGet));
}

class General : public GeneralTest {
 protected:
  std::u16string NewItem(const std::u16string& title, const std::u16string& catalogs) {
    CComPtr<IDispatch> es;
    EXPECT_EQ(Catalog()->ItemNew(CComBSTR(kType), 1, vltbase::MissingVariant(), &es), S_OK);
    vltbase::PutPropertyByName(es, u"ItemTitle", CComVariant(title.c_str()));
    CComBSTR id;
    EXPECT_EQ(Catalog()->ItemUpdate(es, vltbase::MissingVariant(), &id), S_OK);
    std::u16string item(vlt::view(id));
    if (!catalogs.empty()) {
      EXPECT_EQ(Catalog()->MoveItemToCatalogs(CComBSTR(item.c_str()), CComVariant(catalogs.c_str()), vltbase::MissingVariant()),
                S_OK);
    }
    return item;
  }
  bool Exists(const std::u16string& item) { return Count(u"select count(*) from VLT_Item where ItemId='" + item + u"'") == 1; }
  CComPtr<IEntityset> Options(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
    CComPtr<IEntityset> es;
    es.CoCreateInstance(CLSID_Entityset);
    es->AddNew();
    for (auto& [k, v] : fields) es->put_Item(CComVariant(k), vltbase::MissingVariant(), v);
    return es;
  }
};

TEST_F(General, ANewFileGetsEachStepOnceAndTextsWithApostrophesWork) {
  ASSERT_EQ(CheckData(), S_OK);
  EXPECT_EQ(Rows(u"select FileVersion from VLT_PluginVersion"), (std::vector<std::vector<std::u16string>>{{u"6"}}));
  EXPECT_EQ(Rows(u"select CatalogName,PluginGuid,CatalogIdParent,EntityIndex,IsSystem from VLT_Catalog"),
            (std::vector<std::vector<std::u16string>>{
                {u"l'arbre", u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}", u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}", u"-1", u"-1"}}));
  EXPECT_EQ(Rows(u"select CatalogId,CatalogIdParent,CatalogRefType from VLT_CatalogRef"),
            (std::vector<std::vector<std::u16string>>{
                {u"{00000000-0000-0000-0000-000000000000}", u"{00000000-0000-0000-0000-000000000000}", u"0"}}));
  // "1,,3": flags 1 and 3, the first the quick-click flag, with their system titles.
  EXPECT_EQ(Rows(u"select FlagId,FlagOrder,FlagQuickClick,FlagTitle from VLT_Flag order by FlagOrder"),
            (std::vector<std::vector<std::u16string>>{{u"1", u"1", u"-1", u"Red"}, {u"3", u"2", u"0", u"Green"}}));
  for (const char16_t* name : {u"General.PageSize", u"General.BakLogMax", u"General.RecentCount"}) {
    CComVariant v;
    ASSERT_EQ(agent->get_Item(CComBSTR(name), vltbase::MissingVariant(), vltbase::MissingVariant(), &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4) << vlt::to_utf8(name);
  }
  // Opening again runs no step: a second step 1 could not create its tables.
  auto before = Rows(u"select FileVersion,CreateTime from VLT_PluginVersion");
  ASSERT_EQ(CheckData(), S_OK);
  EXPECT_EQ(Rows(u"select FileVersion,CreateTime from VLT_PluginVersion"), before);
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog"), 1);

  // The plug-in renames the root at every open, to a text with an apostrophe too.
  texts[u"catalog/root"] = u"Rock 'n' roll";
  CComPtr<IUnknown> plugin;
  ASSERT_EQ(plugin.CoCreateInstance(u"VeltraneGeneral.Plugin"), S_OK);
  CComQIPtr<IPluginEvents> events(plugin);
  ASSERT_EQ(events->OnPluginStart(context), S_OK);
  EXPECT_EQ(events->OnDataOpen(), S_OK);
  EXPECT_EQ(Rows(u"select CatalogName from VLT_Catalog"), (std::vector<std::vector<std::u16string>>{{u"Rock 'n' roll"}}));
  EXPECT_TRUE(published.count(u"VeskData") && published.count(u"FlagManager") && published.count(u"Tools"));
  recorder->texts.clear();
  EXPECT_EQ(events->OnDataChange(context, 7), E_FAIL);
  EXPECT_TRUE(recorder->texts.empty());
  // The data file's identity is made once.
  CComQIPtr<IPlugin> p(plugin);
  CComBSTR g1, g2;
  ASSERT_EQ(p->get_DataFileGUID(&g1), S_OK);
  ASSERT_EQ(p->get_DataFileGUID(&g2), S_OK);
  EXPECT_EQ(g1.Length(), 38u);
  EXPECT_EQ(std::u16string(vlt::view(g1)), std::u16string(vlt::view(g2)));
  events->OnPluginStop();
}

TEST_F(General, ADuplicateFlagFailsStepTwoAndLeavesItToRunAgain) {
  texts[u"listView/flagText/flagInit"] = u"1,2,1";
  EXPECT_EQ(CheckData(), E_INVALIDARG);
  EXPECT_EQ(Rows(u"select FileVersion from VLT_PluginVersion"), (std::vector<std::vector<std::u16string>>{{u"1"}}));
  EXPECT_EQ(Count(u"select count(*) from sqlite_master where name='VLT_Flag'"), 0);
  texts[u"listView/flagText/flagInit"] = u"1,2";
  ASSERT_EQ(CheckData(), S_OK);
  EXPECT_EQ(Rows(u"select FileVersion from VLT_PluginVersion"), (std::vector<std::vector<std::u16string>>{{u"6"}}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Flag"), 2);
}

// A file of an earlier release, its general schema at step 2: step 3 gives the flag's index the
// title after it and keeps every item and its flag.
TEST_F(General, StepThreeIndexesTheFlagWithTheTitleAndKeepsTheItems) {
  CComPtr<IUnknown> plugin;
  ASSERT_EQ(plugin.CoCreateInstance(u"VeltraneGeneral.Plugin"), S_OK);
  CComQIPtr<IPluginEvents> events(plugin);
  ASSERT_EQ(events->OnDataChange(context, 1), S_OK);
  ASSERT_EQ(events->OnDataChange(context, 2), S_OK);
  Sql(u"insert into VLT_PluginVersion (PluginGuid,FileVersion) values ('{00000000-0000-0000-0001-000000000001}',2)");
  for (const char16_t* n : {u"0", u"1", u"2"})
    Sql(std::u16string(u"insert into VLT_Item (ItemId,ItemTitle,Flag,IsHidden) values ('{C0000000-0000-0000-0000-00000000000") + n +
        u"}','t" + n + u"'," + n + u",false)");
  auto flagIndexes = [&] {
    return Rows(u"select name from sqlite_master where type='index' and tbl_name='VLT_Item' and name like '%Flag%'");
  };
  EXPECT_EQ(flagIndexes(), (std::vector<std::vector<std::u16string>>{{u"VLT_Item$index_PI_Flag"}}));
  ASSERT_EQ(CheckData(), S_OK);
  EXPECT_EQ(Rows(u"select FileVersion from VLT_PluginVersion"), (std::vector<std::vector<std::u16string>>{{u"6"}}));
  EXPECT_EQ(flagIndexes(), (std::vector<std::vector<std::u16string>>{{u"VLT_Item$index_PI_FlagTitle"}}));
  EXPECT_EQ(Rows(u"select ItemTitle,Flag from VLT_Item where Flag>0 order by ItemTitle"),
            (std::vector<std::vector<std::u16string>>{{u"t1", u"1"}, {u"t2", u"2"}}));
}

// A file of an earlier release, its general schema at step 3: step 4 indexes an item's type as one
// pair in place of the plug-in's and the entity's single indexes, and keeps every item.
TEST_F(General, StepFourIndexesTheTypeAsOnePairAndKeepsTheItems) {
  CComPtr<IUnknown> plugin;
  ASSERT_EQ(plugin.CoCreateInstance(u"VeltraneGeneral.Plugin"), S_OK);
  CComQIPtr<IPluginEvents> events(plugin);
  for (LONG step = 1; step <= 3; ++step) ASSERT_EQ(events->OnDataChange(context, step), S_OK) << step;
  Sql(u"insert into VLT_PluginVersion (PluginGuid,FileVersion) values ('{00000000-0000-0000-0001-000000000001}',3)");
  for (const char16_t* n : {u"0", u"1", u"2"})
    Sql(std::u16string(u"insert into VLT_Item (ItemId,ItemTitle,PluginGuid,EntityIndex,Flag,IsHidden) values "
                       u"('{C0000000-0000-0000-0000-00000000000") + n + u"}','t" + n + u"','" + kType + u"'," + n + u",0,false)");
  auto typeIndexes = [&] {
    return Rows(u"select name from sqlite_master where type='index' and tbl_name='VLT_Item' and (name like '%Plugin%' or "
                u"name like '%Entity%' or name like '%Type%') order by name");
  };
  EXPECT_EQ(typeIndexes(), (std::vector<std::vector<std::u16string>>{{u"VLT_Item$index_PI_EntityIndex"}, {u"VLT_Item$index_PI_PluginGuid"}}));
  ASSERT_EQ(CheckData(), S_OK);
  EXPECT_EQ(Rows(u"select FileVersion from VLT_PluginVersion"), (std::vector<std::vector<std::u16string>>{{u"6"}}));
  EXPECT_EQ(typeIndexes(), (std::vector<std::vector<std::u16string>>{{u"VLT_Item$index_PI_Type"}}));
  EXPECT_EQ(Rows(u"select ItemTitle from VLT_Item where PluginGuid='" + std::u16string(kType) + u"' and EntityIndex=1"),
            (std::vector<std::vector<std::u16string>>{{u"t1"}}));
}

// A file of an earlier release, its general schema at step 4: step 5 counts each catalog's items of
// each type, an item filed twice counted in both catalogs, and step 6 numbers the counts' changes.
TEST_F(General, StepFiveCountsEachCatalogsItemsOfEachType) {
  CComPtr<IUnknown> plugin;
  ASSERT_EQ(plugin.CoCreateInstance(u"VeltraneGeneral.Plugin"), S_OK);
  CComQIPtr<IPluginEvents> events(plugin);
  for (LONG step = 1; step <= 4; ++step) ASSERT_EQ(events->OnDataChange(context, step), S_OK) << step;
  Sql(u"insert into VLT_PluginVersion (PluginGuid,FileVersion) values ('{00000000-0000-0000-0001-000000000001}',4)");
  const std::u16string c1 = u"{C1000000-0000-0000-0000-000000000000}", c2 = u"{C2000000-0000-0000-0000-000000000000}";
  struct Row {
    const char16_t* id;
    int index;
    std::vector<std::u16string> catalogs;
  };
  for (const Row& r : std::vector<Row>{{u"1", 1, {c1}}, {u"2", 1, {c1, c2}}, {u"3", 2, {c1}}, {u"4", 1, {}}}) {
    std::u16string item = u"{C0000000-0000-0000-0000-00000000000" + std::u16string(r.id) + u"}";
    Sql(u"insert into VLT_Item (ItemId,ItemTitle,PluginGuid,EntityIndex,Flag,IsHidden) values ('" + item + u"','t','" +
        kType + u"'," + vlt::from_utf8(std::to_string(r.index)) + u",0,false)");
    for (const auto& c : r.catalogs) Sql(u"insert into VLT_Catalog_Item (CatalogId,ItemId) values ('" + c + u"','" + item + u"')");
  }
  ASSERT_EQ(CheckData(), S_OK);
  EXPECT_EQ(Rows(u"select FileVersion from VLT_PluginVersion"), (std::vector<std::vector<std::u16string>>{{u"6"}}));
  EXPECT_EQ(Rows(u"select CatalogId,EntityIndex,ItemCount,Changes from VLT_Catalog_Count order by CatalogId,EntityIndex"),
            (std::vector<std::vector<std::u16string>>{{c1, u"1", u"2", u"0"}, {c1, u"2", u"1", u"0"}, {c2, u"1", u"1", u"0"}}));
}

// After random sequences of new, move and delete the closure equals the one walked from the
// parent links, and HasChildren tells whether a catalog has a child.
TEST_F(General, TheClosureFollowsEveryChangeOfTheTree) {
  Ready();
  std::mt19937 rng(20261227);
  std::vector<std::u16string> ids{u"{00000000-0000-0000-0000-000000000000}"};
  auto pick = [&] { return ids[std::uniform_int_distribution<size_t>(0, ids.size() - 1)(rng)]; };
  for (int round = 0; round < 120; ++round) {
    int op = std::uniform_int_distribution<int>(0, 9)(rng);
    if (op < 5 || ids.size() < 3) {
      ids.push_back(NewCatalog(pick()));
      if (op == 0) NewItem(u"i", ids.back());
    } else if (op < 8) {
      std::u16string a = pick(), b = pick();
      HRESULT hr = Catalog()->CatalogMove(CComBSTR(a.c_str()), CComBSTR(b.c_str()));
      EXPECT_TRUE(hr == S_OK || hr == E_INVALIDARG);
    } else {
      std::u16string a = pick();
      if (a == ids[0]) continue;
      EXPECT_EQ(Catalog()->CatalogDelete(CComBSTR(a.c_str()), vltbase::MissingVariant()), S_OK);
      std::vector<std::u16string> alive;
      for (auto& r : Rows(u"select CatalogId from VLT_Catalog")) alive.push_back(r[0]);
      ids.erase(std::remove_if(ids.begin(), ids.end(),
                               [&](auto& x) { return std::find(alive.begin(), alive.end(), x) == alive.end(); }),
                ids.end());
    }
    if (round % 20 != 19) continue;
    std::map<std::u16string, std::u16string> parent;
    std::map<std::u16string, bool> hasChildren;
    for (auto& r : Rows(u"select CatalogId,CatalogIdParent,HasChildren from VLT_Catalog")) {
      parent[r[0]] = r[1];
      hasChildren[r[0]] = r[2] == u"-1";
    }
    std::set<std::vector<std::u16string>> expected, actual;
    for (auto& [c, p] : parent) {
      std::u16string at = c;
      for (int n = 0; at != u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"; ++n) {
        expected.insert({c, at, vltbase::VariantToString(CComVariant(n))});
        at = parent.at(at);
      }
      bool child = std::any_of(parent.begin(), parent.end(), [&](auto& e) { return e.second == c; });
      EXPECT_EQ(hasChildren[c], child);
    }
    for (auto& r : Rows(u"select CatalogId,CatalogIdParent,CatalogRefType from VLT_CatalogRef")) actual.insert(r);
    ASSERT_EQ(actual, expected) << "after round " << round;
  }
}

// A damaged file whose parent links already loop through a new catalog's id: the closure's
// rebuild ends with a clear error instead of recursing for ever.
TEST_F(General, ARebuildOverALoopingTreeEndsWithAClearError) {
  Ready();
  const std::u16string looped = u"{10000000-0000-0000-0000-00000000000A}", below = u"{10000000-0000-0000-0000-00000000000B}";
  Sql(u"insert into VLT_Catalog (CatalogId,PluginGuid,EntityIndex,CatalogName,CatalogIdParent,HasChildren,IsSystem,"
      u"CatalogType) values ('" + below + u"','" + std::u16string(kType) + u"',1,'b','" + looped + u"',false,false,0)");
  CComPtr<IDispatch> es;
  ASSERT_EQ(Catalog()->CatalogNew(CComBSTR(kType), 1, CComVariant(below.c_str()), &es), S_OK);
  vltbase::PutPropertyByName(es, u"CatalogId", CComVariant(looped.c_str()));
  vltbase::PutPropertyByName(es, u"CatalogName", CComVariant(u"a"));
  CComBSTR id;
  EXPECT_EQ(Catalog()->CatalogUpdate(es, &id), E_FAIL);
}

TEST_F(General, DeletingACatalogDeletesWhatWasFiledOnlyThereAndWhatItStronglyRefersTo) {
  Ready();
  std::u16string root = u"{00000000-0000-0000-0000-000000000000}";
  std::u16string a = NewCatalog(root), b = NewCatalog(a), other = NewCatalog(root);
  std::u16string onlyB = NewItem(u"only b", b), inBAndOther = NewItem(u"b and other", b + u"," + other);
  std::u16string onlyA = NewItem(u"only a", a), target = NewItem(u"strong target", other),
                 weak = NewItem(u"weak target", other);
  ASSERT_EQ(Catalog()->AddItemRef(CComBSTR(onlyB.c_str()), CComBSTR(target.c_str()), CComVariant(false), CComVariant(true)), S_OK);
  ASSERT_EQ(Catalog()->AddItemRef(CComBSTR(onlyB.c_str()), CComBSTR(weak.c_str()), CComVariant(), CComVariant()), S_OK);
  // A strong cycle back to the deleted item ends.
  ASSERT_EQ(Catalog()->AddItemRef(CComBSTR(target.c_str()), CComBSTR(onlyB.c_str()), CComVariant(), CComVariant(true)), S_OK);
  // Filed twice in the same catalog: still deleted once.
  ASSERT_EQ(Catalog()->AttachItemToCatalogs(CComBSTR(onlyA.c_str()), CComVariant((a + u"," + a).c_str()), CComVariant()), S_OK);
  CEntity::deleted.clear();
  ASSERT_EQ(Catalog()->CatalogDelete(CComBSTR(a.c_str()), vltbase::MissingVariant()), S_OK);
  EXPECT_FALSE(Exists(onlyB));
  EXPECT_FALSE(Exists(onlyA));
  EXPECT_FALSE(Exists(target));
  EXPECT_TRUE(Exists(inBAndOther));
  EXPECT_TRUE(Exists(weak));
  std::multiset<std::u16string> deleted(CEntity::deleted.begin(), CEntity::deleted.end());
  EXPECT_EQ(deleted, (std::multiset<std::u16string>{onlyB, onlyA, target}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog"), 2);
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where ItemId='" + inBAndOther + u"'"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_ItemRef where ItemIdFrom='" + onlyB + u"'"), 0);
  EXPECT_EQ(Catalog()->CatalogDelete(CComBSTR(a.c_str()), vltbase::MissingVariant()), S_FALSE);
  EXPECT_EQ(Catalog()->CatalogDelete(CComBSTR(root.c_str()), vltbase::MissingVariant()), E_INVALIDARG);
}

TEST_F(General, CopiesOfStrongReferenceCyclesEnd) {
  Ready();
  std::u16string c = NewCatalog(u"{00000000-0000-0000-0000-000000000000}");
  std::u16string x = NewItem(u"x", c), y = NewItem(u"y", c);
  ASSERT_EQ(Catalog()->AddItemRef(CComBSTR(x.c_str()), CComBSTR(y.c_str()), CComVariant(), CComVariant(true)), S_OK);
  ASSERT_EQ(Catalog()->AddItemRef(CComBSTR(y.c_str()), CComBSTR(x.c_str()), CComVariant(), CComVariant(true)), S_OK);
  CComBSTR copy;
  ASSERT_EQ(Catalog()->ItemCopy(CComBSTR(x.c_str()), vltbase::MissingVariant(), &copy), S_OK);
  EXPECT_EQ(Count(u"select count(*) from VLT_Item"), 4);
  EXPECT_EQ(Rows(u"select ItemTitle from VLT_Item where ItemId='" + std::u16string(vlt::view(copy)) + u"'"),
            (std::vector<std::vector<std::u16string>>{{u"Copy of x"}}));
  // The copy of y points back at the copy of x, not at x.
  auto refs = Rows(u"select b.ItemIdTo from VLT_ItemRef a, VLT_ItemRef b where a.ItemIdFrom='" +
                   std::u16string(vlt::view(copy)) + u"' and b.ItemIdFrom=a.ItemIdTo");
  EXPECT_EQ(refs, (std::vector<std::vector<std::u16string>>{{std::u16string(vlt::view(copy))}}));
}

TEST_F(General, QueriesGiveTheirExactTextsAndPages) {
  Ready();
  CComBSTR sql;
  CComPtr<IEntityset> parts = Options({{u"select", CComVariant(u",x.*")},
                                       {u"from", CComVariant(u",VLT_Page_Item x")},
                                       {u"where", CComVariant(u" and a.ItemId=x.ItemId")}});
  ASSERT_EQ(Catalog()->CombineSelectClauseParts(parts, Options({}), &sql), S_OK);
  std::u16string cols =
      u"a.ItemId as ItemId,a.PluginGuid as PluginGuid,a.EntityIndex as EntityIndex,a.ItemTitle as ItemTitle,a.Flag as "
      u"Flag,a.FlagDesp as FlagDesp,a.Rating as Rating,a.IsHidden as IsHidden,a.CreateTime as CreateTime,a.ModifiedTime "
      u"as ModifiedTime,a.AccessTime as AccessTime,a.Times as Times,a.Owner as Owner,a.ItemIcon as ItemIcon";
  EXPECT_EQ(std::u16string(vlt::view(sql)), u"select " + cols + u"      ,x.*" + u" from VLT_Item a      ,VLT_Page_Item x" +
                                                u" where 1>0        " + u" and a.ItemId=x.ItemId");

  recorder->texts.clear();
  CComPtr<IDispatch> es;
  ASSERT_EQ(Catalog()->Catalogs(Options({}), &es), S_OK);
  ASSERT_FALSE(recorder->texts.empty());
  EXPECT_EQ(recorder->texts.back(),
            u"select a.CatalogId as CatalogId,a.PluginGuid as PluginGuid,a.EntityIndex as EntityIndex,a.CatalogName as "
            u"CatalogName,a.CatalogIdParent as CatalogIdParent,a.HasChildren as HasChildren,a.IsSystem as IsSystem,"
            u"a.CatalogType as CatalogType,a.CatalogIcon as CatalogIcon  from VLT_Catalog a  where 1>0   order by "
            u"a.IsSystem,a.CatalogName");

  // 25 items in one catalog, page 2 of 10: items 11 to 20, and the whole count.
  std::u16string c = NewCatalog(u"{00000000-0000-0000-0000-000000000000}");
  for (int i = 0; i < 25; ++i) {
    wchar_t t[8];
    swprintf(t, 8, L"t%02d", i + 1);
    NewItem(std::u16string(t, t + wcslen(t)), c);
  }
  NewItem(u"elsewhere", NewCatalog(u"{00000000-0000-0000-0000-000000000000}"));
  es.Release();
  ASSERT_EQ(Catalog()->Items(Options({{u"useCatalog", CComVariant(true)},
                                      {u"where", CComVariant((u"d.CatalogId='" + c + u"'").c_str())},
                                      {u"pageIndex", CComVariant(LONG(2))},
                                      {u"pageSize", CComVariant(LONG(10))}}),
                             &es),
            S_OK);
  CComQIPtr<IEntityset> page(es);
  LONG total = 0, n = 0;
  page->get_RealRecordCount(&total);
  page->get_RecordCount(&n);
  EXPECT_EQ(total, 25);
  ASSERT_EQ(n, 10);
  page->MoveFirst();
  EXPECT_EQ(Id(page, u"ItemTitle"), u"t11");
  page->MoveLast();
  EXPECT_EQ(Id(page, u"ItemTitle"), u"t20");

  // The subtree through the closure: items anywhere below a catalog.
  std::u16string child = NewCatalog(c);
  NewItem(u"below", child);
  es.Release();
  ASSERT_EQ(Catalog()->Items(Options({{u"useCatalogRef", CComVariant(true)},
                                      {u"where", CComVariant((u"h.CatalogIdParent='" + c + u"'").c_str())}}),
                             &es),
            S_OK);
  CComQIPtr<IEntityset> sub(es);
  sub->get_RecordCount(&n);
  EXPECT_EQ(n, 26);

  // A catalog list by ids takes GUIDs only.
  CComVariant r;
  EXPECT_EQ(Catalog()->CatalogsByIds(CComVariant((c + u"," + child).c_str()), CComVariant(u"IDSTRING"), &r), S_OK);
  EXPECT_EQ(vltbase::VariantToString(r).size(), 77u);
  r.Clear();
  EXPECT_EQ(Catalog()->CatalogsByIds(CComVariant((c + u"') or ('1'='1").c_str()), CComVariant(u"idstring"), &r), E_INVALIDARG);
  r.Clear();
  EXPECT_EQ(Catalog()->CatalogsByIds(CComVariant(u""), CComVariant(), &r), S_FALSE);
}

// The kept counts equal the memberships counted afresh after each kind of change, a change taken
// back by a rollback included; a page of a catalog's items of one type is numbered by its count.
TEST_F(General, TheKeptItemCountsFollowEveryMembershipChange) {
  Ready();
  Sql(u"insert into VLT_PluginEntity (PluginGuid,EntityIndex,EntityClass) values ('" + std::u16string(kType) +
      u"',2,'GeneralTest.Entity')");
  const std::u16string root = u"{00000000-0000-0000-0000-000000000000}";
  std::u16string c1 = NewCatalog(root), c2 = NewCatalog(root), c3 = NewCatalog(c1);
  std::vector<std::u16string> items;
  auto other = [&](const std::u16string& catalog) {  // an item of the second type
    CComPtr<IDispatch> es;
    EXPECT_EQ(Catalog()->ItemNew(CComBSTR(kType), 2, vltbase::MissingVariant(), &es), S_OK);
    CComBSTR id;
    EXPECT_EQ(Catalog()->ItemUpdate(es, vltbase::MissingVariant(), &id), S_OK);
    EXPECT_EQ(Catalog()->MoveItemToCatalogs(id, CComVariant(catalog.c_str()), vltbase::MissingVariant()), S_OK);
    return std::u16string(vlt::view(id));
  };
  auto both = [&] { return CComVariant((c1 + u"," + c2).c_str()); };
  LONG level = 0;
  struct Change {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Change> changes{
      {"add", [&] { for (int i = 0; i < 4; ++i) items.push_back(NewItem(u"i", c1)); }},
      {"add of another type", [&] { items.push_back(other(c1)); }},
      {"add to a sub-catalog", [&] { items.push_back(NewItem(u"s", c3)); }},
      {"attach", [&] { EXPECT_EQ(Catalog()->AttachItemToCatalogs(CComBSTR(items[0].c_str()), both(), vltbase::MissingVariant()), S_OK); }},
      {"attach again", [&] { EXPECT_EQ(Catalog()->AttachItemToCatalogs(CComBSTR(items[0].c_str()), CComVariant(c2.c_str()), vltbase::MissingVariant()), S_OK); }},
      {"move", [&] { EXPECT_EQ(Catalog()->MoveItemToCatalogs(CComBSTR(items[1].c_str()), CComVariant(c2.c_str()), vltbase::MissingVariant()), S_OK); }},
      {"move many", [&] { EXPECT_EQ(Catalog()->MoveItemsToCatalogs(CComVariant((items[2] + u"," + items[4]).c_str()), both()), S_OK); }},
      {"detach", [&] { EXPECT_EQ(Catalog()->DetachItemFromCatalogs(CComBSTR(items[0].c_str()), CComVariant(c1.c_str()), vltbase::MissingVariant()), S_OK); }},
      {"detach the last", [&] { EXPECT_EQ(Catalog()->DetachItemFromCatalogs(CComBSTR(items[1].c_str()), CComVariant(c2.c_str()), vltbase::MissingVariant()), S_OK); }},
      {"copy and move", [&] { CComBSTR copy; EXPECT_EQ(Catalog()->CopyAndMoveItemToCatalogs(CComBSTR(items[2].c_str()), CComVariant(c2.c_str()), vltbase::MissingVariant(), &copy), S_OK); }},
      {"delete", [&] { EXPECT_EQ(Catalog()->ItemDelete(CComBSTR(items[3].c_str()), vltbase::MissingVariant()), S_OK); }},
      {"delete many", [&] { EXPECT_EQ(Catalog()->DeleteItems(CComVariant((items[2] + u"," + items[4]).c_str()), vltbase::MissingVariant()), S_OK); }},
      {"a rolled-back move", [&] {
         ASSERT_EQ(agent->BeginTrans(&level), S_OK);
         EXPECT_EQ(Catalog()->MoveItemToCatalogs(CComBSTR(items[0].c_str()), CComVariant(c1.c_str()), vltbase::MissingVariant()), S_OK);
         items.push_back(NewItem(u"gone", c2));
         ASSERT_EQ(agent->RollbackTrans(), S_OK);
       }},
      {"delete a catalog", [&] { EXPECT_EQ(Catalog()->CatalogDelete(CComBSTR(c1.c_str()), vltbase::MissingVariant()), S_OK); }},
  };
  // Each count row's number of changes never goes back and moves whenever its count moves.
  auto numbered = [&] {
    std::map<std::u16string, std::pair<LONG, LONG>> out;
    for (auto& r : Rows(u"select CatalogId+'/'+PluginGuid+'/'+EntityIndex,ItemCount,Changes from VLT_Catalog_Count"))
      out[r[0]] = {std::stol(vlt::to_utf8(r[1])), std::stol(vlt::to_utf8(r[2]))};
    return out;
  };
  for (const Change& c : changes) {
    auto before = numbered();
    c.run();
    ExpectKeptItemCounts(c.what);
    for (const auto& [key, now] : numbered()) {
      auto was = before.find(key);
      if (was == before.end()) continue;
      EXPECT_GE(now.second, was->second.second) << c.what;
      if (now.first != was->second.first) EXPECT_GT(now.second, was->second.second) << c.what;
    }
  }
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Count where ItemCount<0"), 0);
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Count where CatalogId='" + c1 + u"' or CatalogId='" + c3 + u"'"), 0);

  // Paging: the kept count numbers a page of one catalog's items of one type; any other selection
  // is counted. The count is set wrong on purpose to tell which was read.
  for (int i = 0; i < 6; ++i) NewItem(u"p", c2);
  other(c2);
  const LONG shown = Count(u"select count(*) from VLT_Catalog_Item b,VLT_Item a where a.ItemId=b.ItemId and b.CatalogId='" +
                           c2 + u"' and a.EntityIndex=1");
  Sql(u"update VLT_Catalog_Count set ItemCount=999 where CatalogId='" + c2 + u"' and EntityIndex=1");
  const std::u16string inC2 = u"d.CatalogId='" + c2 + u"'";
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, CComVariant>> fields;
    LONG total;
  };
  const std::vector<Case> cases{
      {"one catalog, one type", {{u"where", CComVariant(inC2.c_str())}}, 999},
      {"spaced, without its table, lower case", {{u"where", CComVariant((u" CatalogId = '" + vlt::to_lower(c2) + u"' ").c_str())}}, 999},
      {"a caller's own count", {{u"where", CComVariant(inC2.c_str())}, {u"recordCount", CComVariant(LONG(7))}}, 7},
      {"a further condition", {{u"where", CComVariant((inC2 + u" and a.Flag=0").c_str())}}, shown},
      {"hidden items left out", {{u"where", CComVariant(inC2.c_str())}, {u"showHidden", CComVariant(false)}}, shown},
      {"the subtree", {{u"where", CComVariant((u"h.CatalogIdParent='" + c2 + u"'").c_str())}, {u"useCatalogRef", CComVariant(true)}}, shown},
      {"no type", {{u"where", CComVariant(inC2.c_str())}, {u"entityIndex", CComVariant(LONG(-1))}}, shown + 1},
      {"another catalog's text", {{u"where", CComVariant((inC2 + u" or d.CatalogId='" + c2 + u"'").c_str())}}, shown},
  };
  for (const Case& c : cases) {
    CComPtr<IEntityset> q = Options({{u"useCatalog", CComVariant(true)},
                                     {u"pluginGuid", CComVariant(kType)},
                                     {u"entityIndex", CComVariant(1L)},
                                     {u"pageIndex", CComVariant(1L)},
                                     {u"pageSize", CComVariant(5L)}});
    for (auto& [k, v] : c.fields) q->put_Item(CComVariant(k), vltbase::MissingVariant(), v);
    CComPtr<IDispatch> es;
    ASSERT_EQ(Catalog()->Items(q, &es), S_OK) << c.what;
    CComQIPtr<IEntityset> page(es);
    LONG total = 0, n = 0;
    page->get_RealRecordCount(&total);
    page->get_RecordCount(&n);
    EXPECT_EQ(total, c.total) << c.what;
    EXPECT_EQ(n, 5) << c.what;
  }
}

// Page SQL through "where", "order" and the published data object may read and nothing more.
TEST_F(General, PageSqlThatWritesAttachesOrRunsASecondStatementIsRefused) {
  Ready();
  std::u16string c = NewCatalog(u"{00000000-0000-0000-0000-000000000000}");
  NewItem(u"keep", c);
  auto state = [&] { return Rows(u"select ItemId,ItemTitle from VLT_Item"); };
  auto before = state();
  CComPtr<IDispatch> es;
  for (const char16_t* where :
       {u"1=1); delete from VLT_Item where (1=1", u"a.ItemId in (select ItemId from VLT_Item); drop table VLT_Item",
        u"1=1) union select * from (select 1) where (1=1"}) {
    es.Release();
    EXPECT_TRUE(FAILED(Catalog()->Items(Options({{u"where", CComVariant(where)}}), &es))) << vlt::to_utf8(where);
  }
  es.Release();
  EXPECT_TRUE(FAILED(Catalog()->Items(Options({{u"order", CComVariant(u"a.ItemTitle; delete from VLT_Item")}}), &es)));
  es.Release();
  EXPECT_TRUE(FAILED(Catalog()->Catalogs(Options({{u"where", CComVariant(u"1=1; drop table VLT_Catalog")}}), &es)));

  CComPtr<IUnknown> plugin;
  ASSERT_EQ(plugin.CoCreateInstance(u"VeltraneGeneral.Plugin"), S_OK);
  CComQIPtr<IPluginEvents> events(plugin);
  ASSERT_EQ(events->OnPluginStart(context), S_OK);
  CComQIPtr<IVeskData> page(published[u"VeskData"].pdispVal);
  ASSERT_TRUE(page);
  LONG rows = 0;
  EXPECT_TRUE(FAILED(page->ExecuteNonQuery(CComBSTR(u"delete from VLT_Item"), vltbase::MissingVariant(), &rows)));
  EXPECT_TRUE(FAILED(page->ExecuteNonQuery(CComBSTR(("attach database '" + vlt::test::home() + "/x.vlt' as x").c_str()),
                                           vltbase::MissingVariant(), &rows)));
  CComPtr<IDispatch> out;
  EXPECT_TRUE(FAILED(page->OpenEntityset(CComBSTR(u"select 1; delete from VLT_Item"), vltbase::MissingVariant(),
                                         vltbase::MissingVariant(), vltbase::MissingVariant(), &out)));
  EXPECT_TRUE(FAILED(page->BeginTrans(&rows)));
  // A record set handed to a page cannot write back.
  out.Release();
  ASSERT_EQ(page->OpenRecordset(CComBSTR(u"select * from VLT_Item"), vltbase::MissingVariant(), vltbase::MissingVariant(),
                                vltbase::MissingVariant(), vltbase::MissingVariant(), &out),
            S_OK);
  CComQIPtr<_Recordset> rs(out);
  HRESULT put = rs->put_Collect(CComVariant(u"ItemTitle"), CComVariant(u"changed"));
  EXPECT_TRUE(FAILED(put) || FAILED(rs->Update(vltbase::MissingVariant(), vltbase::MissingVariant())));
  rs->Close();
  // Reads still work, and the data object writes again afterwards.
  CComVariant v;
  EXPECT_EQ(page->ExecuteScalar(CComBSTR(u"select count(*) from VLT_Item"), vltbase::MissingVariant(),
                                vltbase::MissingVariant(), &v),
            S_OK);
  EXPECT_EQ(vltbase::VariantToLong(v), 1);
  events->OnPluginStop();
  EXPECT_EQ(state(), before);
  Sql(u"update VLT_Item set ItemTitle='still writable'");
  EXPECT_FALSE(std::filesystem::exists(vlt::test::home() + "/x.vlt"));
}

}  // namespace
}  // namespace general_test

namespace general_test {
namespace {

// The real configuration store over the built install tree and one fixture plug-in with item types.
TEST_F(General, EveryOpenRebuildsTheEntityRegistryAndGivesEachTypeItsIcon) {
  ASSERT_EQ(vlt::test::register_built_library("libvltmsxml.so"), S_OK);
  ASSERT_EQ(vlt::test::register_built_library("libVeltraneGeneral2.so"), S_OK);
  // The install's configuration also holds the plug-ins that ship with the system.
  ASSERT_EQ(vlt::test::register_shipped_plugins(), S_OK);
  vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane", u"Root", vlt::from_utf8(vlt::test::build_dir() + "/install"));
  vlt::reg::set_string(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Veltrane\\plugins\\" + std::u16string(kType), u"",
                       vlt::from_utf8(std::string(VLT_GENERAL_FIXTURE) + "/entities"));
  CComPtr<IDispatch> config;
  ASSERT_EQ(config.CoCreateInstance(u"VeltraneGeneral2.Config"), S_OK);
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, config, u"Init", {CComVariant(true)}), S_OK);
  CComPtr<IDispatch> tools;
  ASSERT_EQ(tools.CoCreateInstance(u"VeltraneGeneral.Tools"), S_OK);
  auto check = [&] {
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools, u"CheckData",
                                         {CComVariant(static_cast<IDispatch*>(context.p)), CComVariant(config),
                                          CComVariant(static_cast<IDispatch*>(nullptr))});
  };
  // A new file: the general plug-in's steps run before the configuration reads any version.
  ASSERT_EQ(check(), S_OK);
  EXPECT_EQ(Rows(u"select FileVersion from VLT_PluginVersion where PluginGuid='{00000000-0000-0000-0001-000000000001}'"), (std::vector<std::vector<std::u16string>>{{u"6"}}));
  auto registry = Rows(u"select EntityIndex,EntityClass,EntityName,EntityText,EntityIcon from VLT_PluginEntity where PluginGuid='" +
                       std::u16string(kType) + u"' order by EntityIndex");
  std::vector<std::vector<std::u16string>> expected{
      {u"1", u"GeneralTest.Entity", u"thing", u"Thing", u"vlt://images/p.ico"},
      {u"2", u"GeneralTest.Entity", u"other", u"", u"vlt://" + std::u16string(kType) + u"/sub/a.ico"},
      {u"3", u"GeneralTest.Entity", u"link", u"", u"http://example.org/x.ico"}};
  EXPECT_EQ(registry, expected);
  CComVariant node = vltbase::InvokeMemberByName(config, u"GetNodePlugin", {CComVariant(kType)}, vltbase::kInvokeMethod);
  CComVariant icon = vltbase::InvokeMemberByName(node.pdispVal, u"selectSingleNode",
                                                 {CComVariant(u"entities/entity[@index='2']/@__icon")}, vltbase::kInvokeMethod);
  ASSERT_EQ(icon.vt, VT_DISPATCH);
  EXPECT_EQ(vltbase::VariantToString(vltbase::GetPropertyByName(icon.pdispVal, u"text")),
            u"vlt://" + std::u16string(kType) + u"/sub/a.ico");
  // Again: no step runs twice, and the registry holds the same rows once.
  ASSERT_EQ(check(), S_OK);
  EXPECT_EQ(Rows(u"select FileVersion from VLT_PluginVersion where PluginGuid='{00000000-0000-0000-0001-000000000001}'"), (std::vector<std::vector<std::u16string>>{{u"6"}}));
  EXPECT_EQ(Rows(u"select EntityIndex,EntityClass,EntityName,EntityText,EntityIcon from VLT_PluginEntity where PluginGuid='" +
                       std::u16string(kType) + u"' order by EntityIndex"),
            expected);
}

}  // namespace
}  // namespace general_test

namespace general_test {
namespace {

class Stores : public General {
 protected:
  void SetUp() override {
    General::SetUp();
    Ready();
  }
  // The journal of one call as the proxy frames it: (name, source, types) per row.
  std::vector<std::vector<std::u16string>> Journal() {
    return Rows(u"select Name,Source,Type from VLT_CatalogEvent where CookieId='" + agent->Cookie() + u"' order by id");
  }
};

TEST_F(Stores, ItemsAndMembershipsJournalEachChangeOnce) {
  std::u16string root = u"{00000000-0000-0000-0000-000000000000}";
  std::u16string a = NewCatalog(root), b = NewCatalog(root);
  agent->NewCookie();
  std::u16string item = NewItem(u"x", a + u"," + b);
  ASSERT_EQ(Catalog()->SetItemFlag(CComBSTR(item.c_str()), CComVariant(LONG(2))), S_OK);
  ASSERT_EQ(Catalog()->SetItemFlag(CComBSTR(item.c_str()), CComVariant(LONG(2))), S_OK);  // unchanged: nothing
  ASSERT_EQ(Catalog()->SetItemHidden(CComBSTR(item.c_str()), CComVariant()), S_OK);      // empty hides
  ASSERT_EQ(Catalog()->DetachItemFromCatalogs(CComBSTR(item.c_str()), CComVariant(vlt::to_lower(a).c_str()), CComVariant()),
            S_OK);
  EXPECT_EQ(Journal(), (std::vector<std::vector<std::u16string>>{
                           {u"item", item, u",new,catalogchange,update,"},
                           {u"log", item, u",new,update,"},
                           {u"catalog", a, u",itemchange,"},
                           {u"catalog", b, u",itemchange,"},
                           {u"flag", item, u",new,"}}));
  EXPECT_EQ(Count(u"select count(*) from VLT_Catalog_Item where ItemId='" + item + u"'"), 1);
  EXPECT_EQ(Rows(u"select Flag,IsHidden,Rating from VLT_Item"), (std::vector<std::vector<std::u16string>>{{u"2", u"-1", u"3"}}));
  // The last catalog left: the item goes, once.
  ASSERT_EQ(Catalog()->DetachItemFromCatalogs(CComBSTR(item.c_str()), CComVariant(b.c_str()), CComVariant()), S_OK);
  EXPECT_FALSE(Exists(item));
  EXPECT_EQ(CEntity::deletes, 1);
  EXPECT_EQ(Catalog()->ItemLog(CComBSTR(item.c_str())), S_FALSE);
  CComPtr<IDispatch> none;
  EXPECT_EQ(Catalog()->ItemById(CComBSTR(item.c_str()), vltbase::MissingVariant(), &none), S_FALSE);
}

// A delete names its caller's context on the records of the items it deletes, so that the pages
// of the window that deleted tell their own delete from another's; without one the context is
// the empty GUID, as before.
TEST_F(Stores, DeletesCarryTheCallersContextToTheDeletedItemsRecords) {
  const std::u16string root = u"{00000000-0000-0000-0000-000000000000}", none = u"{00000000-0000-0000-0000-000000000000}";
  const std::u16string mine = u"{6F1C2A10-3B4D-4E5F-8091-A2B3C4D5E6F7}";
  struct Case {
    const char* what;
    std::function<HRESULT(const std::vector<std::u16string>& items, const std::u16string& catalog, const VARIANT& context)> del;
  };
  const std::vector<Case> cases{
      {"one item", [&](auto& items, auto&, const VARIANT& c) { return Catalog()->ItemDelete(CComBSTR(items[0].c_str()), c); }},
      {"a list of items",
       [&](auto& items, auto&, const VARIANT& c) { return Catalog()->DeleteItems(CComVariant((items[0] + u"," + items[1]).c_str()), c); }},
      {"a catalog with a sub-catalog",
       [&](auto&, auto& catalog, const VARIANT& c) { return Catalog()->CatalogDelete(CComBSTR(catalog.c_str()), c); }},
  };
  for (const Case& c : cases) {
    for (bool given : {true, false}) {
      std::u16string catalog = NewCatalog(root), sub = NewCatalog(catalog);
      std::vector<std::u16string> items{NewItem(u"a", catalog), NewItem(u"b", sub)};
      agent->NewCookie();
      ASSERT_EQ(c.del(items, catalog, given ? CComVariant(mine.c_str()) : vltbase::MissingVariant()), S_OK) << c.what;
      auto deleted = Rows(u"select Source,Context from VLT_CatalogEvent where CookieId='" + agent->Cookie() +
                          u"' and Name='item' and Type like '%,delete,%'");
      std::sort(deleted.begin(), deleted.end());
      std::vector<std::vector<std::u16string>> expected;
      for (const auto& item : items)
        if (!Exists(item)) expected.push_back({item, given ? mine : none});
      std::sort(expected.begin(), expected.end());
      EXPECT_FALSE(expected.empty()) << c.what;
      EXPECT_EQ(deleted, expected) << c.what << (given ? " with a context" : " without one");
    }
  }
}

// Two editors of one item, each reading it, changing a field of its own and saving the whole
// record back, always one's read before the other's save: with the values as read ("original")
// each save keeps what the other stored; without them the later save undoes the earlier one.
TEST_F(Stores, SavesThatNameTheirOriginalKeepEachOthersChanges) {
  std::u16string item = NewItem(u"t", u"");
  auto read = [&] {
    CComPtr<IDispatch> es;
    EXPECT_EQ(Catalog()->ItemById(CComBSTR(item.c_str()), vltbase::MissingVariant(), &es), S_OK);
    return es;
  };
  auto save = [&](IDispatch* record, IDispatch* original) {
    CComPtr<IEntityset> props = Options({{u"context", CComVariant(u"editor")}});
    if (original) props->put_Item(CComVariant(u"original"), vltbase::MissingVariant(), CComVariant(original));
    CComBSTR id;
    EXPECT_EQ(Catalog()->ItemUpdate(record, CComVariant(props.p), &id), S_OK) << vlt::to_utf8(atl::TakeErrorDescription());
  };
  // The fields as the editor's form had them when it read the record.
  auto fieldsOf = [&](IDispatch* record) {
    auto get = [&](const char16_t* f) { return vltbase::GetPropertyByName(record, f); };
    return Options({{u"ItemTitle", get(u"ItemTitle")}, {u"FlagDesp", get(u"FlagDesp")}});
  };
  auto stored = [&] { return Rows(u"select ItemTitle,FlagDesp from VLT_Item where ItemId='" + item + u"'"); };
  for (int i = 0; i < 500; ++i) {
    CComPtr<IDispatch> a = read(), b = read();
    CComPtr<IEntityset> aWas = fieldsOf(a), bWas = fieldsOf(b);
    std::u16string title = u"a" + vlt::from_utf8(std::to_string(i)), note = u"b" + vlt::from_utf8(std::to_string(i));
    vltbase::PutPropertyByName(a, u"ItemTitle", CComVariant(title.c_str()));
    save(a, aWas);
    vltbase::PutPropertyByName(b, u"FlagDesp", CComVariant(note.c_str()));
    save(b, bWas);
    ASSERT_EQ(stored(), (std::vector<std::vector<std::u16string>>{{title, note}})) << "round " << i;
  }
  // A field both changed: the later save's value stands. A caller without the original writes
  // its whole record, as before.
  CComPtr<IDispatch> a = read(), b = read();
  CComPtr<IEntityset> aWas = fieldsOf(a);
  vltbase::PutPropertyByName(a, u"ItemTitle", CComVariant(u"mine"));
  save(a, aWas);
  vltbase::PutPropertyByName(b, u"FlagDesp", CComVariant(u"theirs"));
  save(b, nullptr);
  EXPECT_EQ(stored(), (std::vector<std::vector<std::u16string>>{{u"a499", u"theirs"}}));
}

TEST_F(Stores, BackUpLogsKeepTheSetNumberPerType) {
  CComVariant max(LONG(2));
  ASSERT_EQ(agent->put_Item(CComBSTR(u"General.BakLogMax"), CComVariant(kGeneralPluginGuidForTests), vltbase::MissingVariant(), max),
            S_OK);
  auto log = [&](LONG type) {
    CComBSTR id;
    EXPECT_EQ(Catalog()->CreateBakLog(Options({{u"Type", CComVariant(type)}, {u"Owner", CComVariant(u"o'wner")}}), &id), S_OK);
    LONG row = 0, again = 0;
    std::u16string item = u"{1AB00000-0000-0000-0000-000000000001}";
    EXPECT_EQ(Catalog()->CreateBakLogItem(id, CComBSTR(item.c_str()), CComVariant(true), &row), S_OK);
    EXPECT_EQ(Catalog()->CreateBakLogItem(id, CComBSTR(item.c_str()), CComVariant(false), &again), S_OK);
    EXPECT_EQ(row, again);
    return std::u16string(vlt::view(id));
  };
  for (int i = 0; i < 3; ++i) log(1);
  log(2);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog where Type=1"), 2);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog where Type=2"), 1);
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog_Item"), 3);
  CComPtr<IDispatch> all;
  ASSERT_EQ(Catalog()->GetBakLogs(Options({}), &all), S_OK);
  LONG n = 0;
  CComQIPtr<IEntityset>(all)->get_RecordCount(&n);
  EXPECT_EQ(n, 3);
  all.Release();
  EXPECT_TRUE(FAILED(Catalog()->GetBakLogs(Options({{u"where", CComVariant(u"1=1; delete from VLT_BakLog")}}), &all)));
  EXPECT_EQ(Count(u"select count(*) from VLT_BakLog"), 3);
}

TEST_F(Stores, ProfilesAreOneTextPerPluginAndName) {
  CComPtr<IUnknown> plugin;
  ASSERT_EQ(plugin.CoCreateInstance(u"VeltraneGeneral.Plugin"), S_OK);
  CComQIPtr<IPluginEvents> events(plugin);
  ASSERT_EQ(events->OnPluginStart(context), S_OK);
  CComQIPtr<IPlugin> p(plugin);
  CComBSTR g1(kType), g2(u"{6E1A7F20-3B8C-4D5E-9F01-A2B3C4D5E6F8}"), name(u"list 'main'");
  ASSERT_EQ(p->SaveProfile(g1, name, CComBSTR(u"<a/>")), S_OK);
  ASSERT_EQ(p->SaveProfile(g1, name, CComBSTR(u"<b/>")), S_OK);
  ASSERT_EQ(p->SaveProfile(g2, name, CComBSTR(u"<c/>")), S_OK);
  auto load = [&](BSTR g) {
    CComBSTR xml;
    EXPECT_EQ(p->LoadProfile(g, name, &xml), S_OK);
    return xml ? std::u16string(vlt::view(xml)) : u"<none>";
  };
  EXPECT_EQ(load(g1), u"<b/>");
  EXPECT_EQ(load(g2), u"<c/>");
  EXPECT_EQ(Count(u"select count(*) from VLT_Profile"), 2);
  ASSERT_EQ(p->ClearProfile(g1, name), S_OK);
  EXPECT_EQ(load(g1), u"<none>");
  EXPECT_EQ(Count(u"select count(*) from VLT_Profile"), 1);
  EXPECT_EQ(p->SaveProfile(CComBSTR(u"not a guid"), name, CComBSTR(u"<x/>")), E_INVALIDARG);
  events->OnPluginStop();
}

TEST_F(Stores, FlagsHaveTheirIconsTitlesAndOneQuickClickFlag) {
  CComPtr<IFlagManager> flags;
  ASSERT_EQ(flags.CoCreateInstance(CLSID_FlagManager), S_OK);
  ASSERT_EQ(flags->OnStartPage(context), S_OK);
  struct {
    LONG id;
    const char16_t* icon;
  } icons[] = {{999, u"vlt://images/flag/999.ico"},
               {1000, u"vlt://images/flag/1000.gif"},
               {1999, u"vlt://images/flag/1999.gif"},
               {2000, u"vlt://images/unknownentity.ico"},
               {-1, u"vlt://images/flag/-1.ico"}};
  for (auto& c : icons) {
    CComBSTR icon;
    ASSERT_EQ(flags->GetRealFlagIcon(c.id, &icon), S_OK);
    EXPECT_EQ(std::u16string(vlt::view(icon)), c.icon) << c.id;
  }
  LONG quick = 0;
  ASSERT_EQ(flags->GetQuickClickFlag(&quick), S_OK);
  EXPECT_EQ(quick, 1);
  ASSERT_EQ(flags->SetQuickClickFlag(3), S_OK);
  ASSERT_EQ(flags->GetQuickClickFlag(&quick), S_OK);
  EXPECT_EQ(quick, 3);
  ASSERT_EQ(flags->SetQuickClickFlag(77), S_OK);  // no such flag: none marked, 1 by default
  ASSERT_EQ(flags->GetQuickClickFlag(&quick), S_OK);
  EXPECT_EQ(quick, 1);
  Sql(u"update VLT_Flag set FlagTitle='mine' where FlagId=3");
  CComBSTR title;
  ASSERT_EQ(flags->GetFlagTitle(3, CComVariant(u"DATA"), &title), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(title)), u"mine");
  title.Empty();
  ASSERT_EQ(flags->GetFlagTitle(3, vltbase::MissingVariant(), &title), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(title)), u"Green");
}


// The flag list is replaced whole, in the order given, with its one quick-click flag; the system's
// own list comes from the language texts, numbered from 1 in their order, built once.
TEST_F(Stores, AllFlagsAreReplacedInOrderAndTheSystemListComesFromTheTexts) {
  CComPtr<IFlagManager> flags;
  ASSERT_EQ(flags.CoCreateInstance(CLSID_FlagManager), S_OK);
  ASSERT_EQ(flags->OnStartPage(context), S_OK);
  auto call = [](IDispatch* es, int kind, const char16_t* name, std::initializer_list<VARIANT> args = {}) {
    CComVariant v;
    EXPECT_EQ(vltbase::InvokeDispatchByName(kind, false, &v, es, name, args), S_OK) << vlt::to_utf8(name);
    return v;
  };
  auto ids = [&](IDispatch* es) {
    std::vector<LONG> out;
    call(es, vltbase::kInvokeMethod, u"MoveFirst");
    while (!vltbase::VariantToBool(call(es, vltbase::kInvokeGet, u"End"), true)) {
      out.push_back(vltbase::VariantToLong(call(es, vltbase::kInvokeGet, u"Item", {CComVariant(u"FlagId")}), 0));
      EXPECT_FALSE(vltbase::VariantToString(call(es, vltbase::kInvokeGet, u"Item", {CComVariant(u"FlagTitle")})).empty());
      call(es, vltbase::kInvokeMethod, u"MoveNext");
    }
    return out;
  };
  // A list of two, the highest id before the lowest, the last one marked quick.
  const LONG low = Count(u"select min(FlagId) from VLT_Flag"), high = Count(u"select max(FlagId) from VLT_Flag");
  ASSERT_LT(low, high);
  const std::u16string lo = vlt::from_utf8(std::to_string(low)), hi = vlt::from_utf8(std::to_string(high));
  Sql(u"delete from VLT_Flag where FlagId<>" + lo + u" and FlagId<>" + hi);
  Sql(u"update VLT_Flag set FlagOrder=1, FlagTitle='first', FlagQuickClick=false where FlagId=" + hi);
  Sql(u"update VLT_Flag set FlagOrder=2, FlagQuickClick=false where FlagId=" + lo);
  CComPtr<IDispatch> two;
  ASSERT_EQ(flags->GetAllFlags(&two), S_OK);
  EXPECT_EQ(ids(two), (std::vector<LONG>{high, low}));
  call(two, vltbase::kInvokeMethod, u"MoveLast");
  CComVariant unused = call(two, vltbase::kInvokePut, u"Item", {CComVariant(u"FlagQuickClick"), CComVariant(true)});
  Sql(u"delete from VLT_Flag");
  ASSERT_EQ(flags->SetAllFlags(two), S_OK);
  EXPECT_EQ(Count(u"select count(*) from VLT_Flag"), 2);
  EXPECT_EQ(Count(u"select FlagId from VLT_Flag where FlagOrder=1"), high);
  EXPECT_EQ(Count(u"select FlagId from VLT_Flag where FlagOrder=2"), low);
  EXPECT_EQ(Count(u"select count(*) from VLT_Flag where FlagTitle='first'"), 1);
  LONG quick = 0;
  ASSERT_EQ(flags->GetQuickClickFlag(&quick), S_OK);
  EXPECT_EQ(quick, low);

  CComPtr<IDispatch> system;
  ASSERT_EQ(flags->GetAllFlagsSystem(&system), S_OK);
  std::vector<LONG> sys = ids(system);
  ASSERT_FALSE(sys.empty());
  EXPECT_EQ(sys.front(), 1);
  for (size_t i = 1; i < sys.size(); ++i) EXPECT_LT(sys[i - 1], sys[i]);
  CComPtr<IDispatch> again;
  ASSERT_EQ(flags->GetAllFlagsSystem(&again), S_OK);
  EXPECT_EQ(again.p, system.p);
}

}  // namespace
}  // namespace general_test
