// The catalog event class: the selection each filter makes over a cookie's journal rows, and the
// class as the event service meets it.
#include <gtest/gtest.h>

#include <string>

#include "VeltraneCore.h"
#include "VeltraneGeneral2.h"
#include "VltBase.h"
#include "atl/object.h"
#include "com/strings.h"
#include "eventclass_catalog.h"
#include "testsupport/home.h"
#include "vltbase/variant_util.h"

namespace {

constexpr char16_t kCookie[] = u"{C0C0C0C0-0000-0000-0000-000000000001}";
constexpr char16_t kCat[] = u"'{CA7A0000-0000-0000-0000-000000000001}'";

class CatalogEventClass : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneCore.so"), S_OK);
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneGeneral2.so"), S_OK);
  }
  void TearDown() override { CoUninitialize(); }
  static CComPtr<IEntityset> Filter(std::initializer_list<std::pair<const char16_t*, CComVariant>> fields) {
    CComPtr<IEntityset> es;
    EXPECT_EQ(es.CoCreateInstance(CLSID_Entityset), S_OK);
    es->AddNew();
    for (auto& [k, v] : fields) es->put_Item(CComVariant(k), vltbase::MissingVariant(), v);
    return es;
  }
};

TEST_F(CatalogEventClass, EachFilterBecomesItsSelectionOverTheCookiesRows) {
  const std::u16string ck = u" and a.CookieId='" + std::u16string(kCookie) + u"'";
  const std::u16string cat = kCat;
  struct Case {
    CComPtr<IEntityset> filter;
    std::u16string sql;
  } cases[] = {
      {Filter({{u"name", CComVariant(u"catalog")}, {u"source", CComVariant(kCat)}}),
       u"select a.id from VLT_CatalogEvent a  where a.Name='catalog' " + ck + u"  and a.Source in (" + cat + u") "},
      {Filter({{u"name", CComVariant(u"Catalog")}, {u"source", CComVariant(kCat)}, {u"all", CComVariant(true)}}),
       u"select a.id from VLT_CatalogEvent a ,VLT_CatalogRef b where a.Name='catalog' " + ck +
           u"  and a.Source=b.CatalogId and (b.CatalogIdParent in (" + cat + u")) "},
      // Without a source the catalog filter means the root; a bare GUID is quoted (a feed's id).
      {Filter({{u"name", CComVariant(u"catalog")}}),
       u"select a.id from VLT_CatalogEvent a  where a.Name='catalog' " + ck +
           u"  and a.Source in ('{00000000-0000-0000-0000-000000000000}') "},
      {Filter({{u"name", CComVariant(u"feed")}, {u"source", CComVariant(u"{fEED0000-0000-0000-0000-000000000001}")}}),
       u"select a.id from VLT_CatalogEvent a   where a.Name='feed' " + ck +
           u"  and a.Source in ('{fEED0000-0000-0000-0000-000000000001}')  "},
      {Filter({{u"name", CComVariant(u"item")}}), u""},
      {Filter({{u"name", CComVariant(u"ITEM")}, {u"source", CComVariant(u"'{1}'")}}),
       u"select a.id from VLT_CatalogEvent a   where a.Name='item' " + ck + u"  and a.Source in ('{1}')  "},
      {Filter({{u"name", CComVariant(u"flag")}}), u"select a.id from VLT_CatalogEvent a   where a.Name='flag' " + ck + u"   "},
      {Filter({{u"name", CComVariant(u"log")}, {u"source", CComVariant(kCat)}}),
       u"select a.id from VLT_CatalogEvent a ,VLT_Catalog_Item b  where a.Name='log' " + ck +
           u"  and a.Source=b.ItemId and (b.CatalogId in (" + cat + u"))  "},
      {Filter({{u"name", CComVariant(u"Custom")}, {u"source", CComVariant(u"'{2}'")}, {u"pluginGuid", CComVariant(u"{P}")},
               {u"entityIndex", CComVariant(LONG(3))}}),
       u"select a.id from VLT_CatalogEvent a   where a.Name='Custom' " + ck +
           u"  and a.Source in ('{2}')   and a.PluginGuid='{P}' and a.EntityIndex=3"},
      // A subscriber's texts cannot change the selection: quotes in names and plug-ins stay
      // text, a source that is no list of quoted ids selects nothing.
      {Filter({{u"name", CComVariant(u"x' or 1=1 --")}, {u"source", CComVariant(u"'{2}'")}, {u"pluginGuid", CComVariant(u"{P}' or 'a'='a")},
               {u"entityIndex", CComVariant(LONG(3))}}),
       u"select a.id from VLT_CatalogEvent a   where a.Name='x'' or 1=1 --' " + ck +
           u"  and a.Source in ('{2}')   and a.PluginGuid='{P}'' or ''a''=''a' and a.EntityIndex=3"},
      {Filter({{u"name", CComVariant(u"item")}, {u"source", CComVariant(u"'{1}') or (1=1")}}), u""},
      {Filter({{u"name", CComVariant(u"catalog")}, {u"source", CComVariant(u"1) union select id from VLT_Item --")}}), u""},
      {Filter({{u"name", CComVariant(u"item")}, {u"source", CComVariant(u"'{1}', '{2}'")}}),
       u"select a.id from VLT_CatalogEvent a   where a.Name='item' " + ck + u"  and a.Source in ('{1}', '{2}')  "},
      // A plug-in without an entity index does not restrict.
      {Filter({{u"name", CComVariant(u"flag")}, {u"pluginGuid", CComVariant(u"{P}")}}),
       u"select a.id from VLT_CatalogEvent a   where a.Name='flag' " + ck + u"   "},
  };
  for (auto& c : cases) EXPECT_EQ(services::CatalogFilterQuery(c.filter, kCookie), c.sql);
}

TEST_F(CatalogEventClass, AnActionWithoutItsBeginFailsAndAsksNoDiscard) {
  CComPtr<IEventClass> cls;
  ASSERT_EQ(CoCreateInstance(CLSID_EventClassCatalog, nullptr, CLSCTX_INPROC_SERVER, IEventClass::iid,
                             reinterpret_cast<void**>(&cls)),
            S_OK);
  VARIANT_BOOL discard = VARIANT_TRUE;
  EXPECT_EQ(cls->Action(nullptr, nullptr, vltbase::MissingVariant(), 1, &discard), E_POINTER);
  EXPECT_EQ(discard, VARIANT_FALSE);
  EXPECT_EQ(cls->ActionEnd(nullptr, vltbase::MissingVariant()), E_POINTER);
  CComQIPtr<IProvideClassInfo> info(cls);
  EXPECT_TRUE(info);
}

// Anyone may publish to the class: a cookie that is no GUID reaches no selection.
TEST_F(CatalogEventClass, ACookieThatIsNoGuidEndsTheBeginBeforeAnyQuery) {
  CComPtr<IEventClass> cls;
  ASSERT_EQ(CoCreateInstance(CLSID_EventClassCatalog, nullptr, CLSCTX_INPROC_SERVER, IEventClass::iid,
                             reinterpret_cast<void**>(&cls)),
            S_OK);
  for (const char16_t* cookie : {u"x' or CookieId<>'", u"", u"{C0C0C0C0-0000-0000-0000-00000000000}"}) {
    CComPtr<IDispatch> list;
    ASSERT_EQ(list.CoCreateInstance(u"VeltraneCore.AjaxList"), S_OK);
    CComQIPtr<IAjaxList> l(list);
    LONGLONG pos = 0;
    l->AddTail(CComVariant(cookie), &pos);
    EXPECT_EQ(cls->ActionBegin(list, vltbase::MissingVariant()), E_INVALIDARG) << vlt::to_utf8(cookie);
    // Nothing to delete for it: the end asks no event service (there is none in this process).
    EXPECT_EQ(cls->ActionEnd(nullptr, vltbase::MissingVariant()), S_OK) << vlt::to_utf8(cookie);
  }
}

}  // namespace
