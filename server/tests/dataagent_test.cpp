// The data access object: the value store, table names, queries, pages, shared connections.
#include <thread>

#include "VeltraneCore.h"
#include "ado/automation.h"
#include "data_fixture.h"
#include "dataagent.h"
#include "datafile.h"

namespace data_test {
namespace {

using server::CVeskDataAgent;

CComPtr<IDispatch> Connect(const std::string& path) {
  CComPtr<_Connection> c;
  EXPECT_EQ(vlt::ado::CreateConnectionObject(vlt::ado::Connection::open(path, u""), u"", &c), S_OK);
  return CComPtr<IDispatch>(c);
}

class DataAgent : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    MakeCoreFile(Path("a.vlt"), u"");
    agent = Agent(u"{AAAAAAAA-0000-0000-0000-000000000001}");
  }
  void TearDown() override {
    agent->SetConnection(nullptr, true);
    agent.Release();
    DataTest::TearDown();
  }
  CComPtr<CVeskDataAgent> Agent(const char16_t* plugin) {
    CComPtr<CVeskDataAgent> a;
    EXPECT_EQ(atl::CreateInstance(a), S_OK);
    a->SetConnection(Connect(Path("a.vlt")), false);
    if (plugin) a->InitPluginGuid(CComBSTR(plugin));
    return a;
  }
  CComVariant Get(CVeskDataAgent* a, const char16_t* name, const VARIANT& guid = vltbase::MissingVariant(),
                  const VARIANT& def = vltbase::MissingVariant()) {
    CComVariant v;
    EXPECT_EQ(a->get_Item(CComBSTR(name), guid, def, &v), S_OK);
    return v;
  }
  HRESULT Put(CVeskDataAgent* a, const char16_t* name, const VARIANT& v, const VARIANT& guid = vltbase::MissingVariant()) {
    return a->put_Item(CComBSTR(name), guid, vltbase::MissingVariant(), v);
  }
  LONG Exec(const char16_t* sql, const VARIANT& objects = vltbase::MissingVariant()) {
    LONG n = -1;
    EXPECT_EQ(agent->ExecuteNonQuery(CComBSTR(sql), objects, &n), S_OK) << vlt::to_utf8(sql);
    return n;
  }
  CComPtr<CVeskDataAgent> agent;
};

CComVariant Typed(VARTYPE vt, LONGLONG bits) {
  CComVariant v;
  v.vt = vt;
  v.llVal = bits;
  return v;
}

TEST_F(DataAgent, ItemValuesOfEveryKindComeBackWithTheirType) {
  CComVariant dec;
  VariantChangeType(&dec, &CComVariant(u"12345.678"), 0, VT_DECIMAL);
  CComVariant date;
  date.vt = VT_DATE;
  date.date = 45000.25;
  CComVariant r8(3.25), r4(1.5f), cy;
  cy.vt = VT_CY;
  cy.cyVal.int64 = 123456;
  struct Case { const char* what; CComVariant v; } cases[] = {
      {"empty", CComVariant()},           {"i1", Typed(VT_I1, -5 & 0xFF)},     {"ui1", Typed(VT_UI1, 200)},
      {"i2", Typed(VT_I2, 0x8001)},       {"ui2", Typed(VT_UI2, 0xFFFE)},      {"i4", CComVariant(-7)},
      {"ui4", Typed(VT_UI4, 0xFFFFFFF0)}, {"int", Typed(VT_INT, 42)},          {"uint", Typed(VT_UINT, 43)},
      {"i8", Typed(VT_I8, -1234567890123LL)}, {"ui8", Typed(VT_UI8, 1234567890123LL)},
      {"r4", r4}, {"r8", r8}, {"cy", cy}, {"date", date}, {"bool true", CComVariant(true)},
      {"bool false", CComVariant(false)}, {"error", Typed(VT_ERROR, static_cast<LONG>(E_FAIL))},
      {"text", CComVariant(u"d\u00e9j\u00e0 vu")}, {"empty text", CComVariant(u"")}, {"decimal", dec},
  };
  for (auto& c : cases) {
    ASSERT_EQ(Put(agent, u"v", c.v), S_OK) << c.what;
    CComVariant back = Get(agent, u"v");
    EXPECT_EQ(back.vt, c.v.vt) << c.what;
    if (c.v.vt == VT_ERROR) EXPECT_EQ(back.scode, c.v.scode);
    else EXPECT_EQ(VarCmp(&back, &c.v, LOCALE_USER_DEFAULT, 0), VARCMP_EQ) << c.what;
  }
  // Objects travel in their persisted form: an entity set comes back with its rows.
  CComPtr<IEntityset> es;
  ASSERT_EQ(CoCreateInstance(CLSID_Entityset, nullptr, CLSCTX_INPROC_SERVER, IEntityset::iid, reinterpret_cast<void**>(&es)), S_OK);
  es->AddNew();
  es->put_Item(CComVariant(u"Title"), vltbase::MissingVariant(), CComVariant(u"kept"));
  ASSERT_EQ(Put(agent, u"set", CComVariant(static_cast<IDispatch*>(es))), S_OK);
  CComVariant back = Get(agent, u"set");
  ASSERT_EQ(back.vt, VT_DISPATCH);
  CComQIPtr<IEntityset> copy(back.pdispVal);
  ASSERT_TRUE(copy);
  CComVariant title;
  copy->get_Item(CComVariant(u"Title"), vltbase::MissingVariant(), &title);
  EXPECT_EQ(vltbase::VariantToString(title), u"kept");
}

TEST_F(DataAgent, AStoredValueNeverChoosesAClassOutsideThePersistableOnes) {
  // The bytes of an object value naming another class (here the general plug-in's stand-in).
  std::vector<std::uint8_t> bytes = {VT_DISPATCH, 0};
  const CLSID& c = CLSID_FakeGeneralTools;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(c.Data1 >> (8 * i)));
  for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<std::uint8_t>(c.Data2 >> (8 * i)));
  for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<std::uint8_t>(c.Data3 >> (8 * i)));
  bytes.insert(bytes.end(), c.Data4, c.Data4 + 8);
  auto conn = vlt::ado::Connection::open(Path("a.vlt"), u"");
  conn->execute(u"insert into VLT_PluginData (PluginGuid, ItemName, ItemValue) values (?, 'obj', ?)",
                {vlt::ado::Value::text(u"{AAAAAAAA-0000-0000-0000-000000000001}"), vlt::ado::Value::blob(bytes)});
  conn->close();
  CFakeGeneralTools::checks = 0;
  CComVariant v = Get(agent, u"obj");
  EXPECT_EQ(v.vt, VT_DISPATCH);
  EXPECT_EQ(v.pdispVal, nullptr);
  // A text value that claims a length of one byte is refused, so the default answers.
  conn = vlt::ado::Connection::open(Path("a.vlt"), u"");
  conn->execute(u"insert into VLT_PluginData (PluginGuid, ItemName, ItemValue) values (?, 'bad', ?)",
                {vlt::ado::Value::text(u"{AAAAAAAA-0000-0000-0000-000000000001}"),
                 vlt::ado::Value::blob({VT_BSTR, 0, 1, 0, 0, 0, 'x'})});
  conn->close();
  EXPECT_EQ(vltbase::VariantToLong(Get(agent, u"bad", vltbase::MissingVariant(), CComVariant(5))), 5);
}

TEST_F(DataAgent, ValuesWithoutAPluginGuidBelongToTheCallingPlugin) {
  auto other = Agent(u"{BBBBBBBB-0000-0000-0000-000000000002}");
  ASSERT_EQ(Put(agent, u"PageSize", CComVariant(7)), S_OK);
  EXPECT_EQ(Get(other, u"PageSize").vt, VT_EMPTY);
  EXPECT_EQ(vltbase::VariantToLong(Get(other, u"PageSize", CComVariant(u"{aaaaaaaa-0000-0000-0000-000000000001}"))), 7);
  EXPECT_EQ(vltbase::VariantToLong(Get(other, u"PageSize", CComVariant(), CComVariant(3))), 3);
  // An agent that serves no plug-in keeps the general plug-in's values.
  auto general = Agent(nullptr);
  ASSERT_EQ(Put(general, u"General.PageSize", CComVariant(20)), S_OK);
  EXPECT_EQ(vltbase::VariantToLong(Get(other, u"General.PageSize", CComVariant(server::kGeneralPluginGuid))), 20);
  EXPECT_EQ(Put(other, u"x", CComVariant(1), CComVariant(u"not a guid")), E_INVALIDARG);
  // Without a connection a get answers the default, a put fails.
  CComPtr<CVeskDataAgent> none;
  atl::CreateInstance(none);
  EXPECT_EQ(vltbase::VariantToLong(Get(none, u"PageSize", vltbase::MissingVariant(), CComVariant(5))), 5);
  EXPECT_EQ(Put(none, u"PageSize", CComVariant(1)), E_FAIL);
  general->SetConnection(nullptr, true);
  other->SetConnection(nullptr, true);
}

TEST_F(DataAgent, ObjectNamesResolveInTheOrderOfTheList) {
  for (int i = 0; i < 7; ++i) {
    std::u16string g = u"{AAAAAAAA-0000-0000-0000-00000000000" + vlt::from_utf8(std::to_string(i)) + u"}";
    Exec((u"insert into VLT_PluginVersion (PluginGuid, FileVersion) values ('" + g + u"', 1)").c_str());
  }
  auto seventh = Agent(u"{AAAAAAAA-0000-0000-0000-000000000006}");
  ASSERT_EQ(seventh->AddObject(CComBSTR(u"Feed")), S_OK);
  ASSERT_EQ(seventh->AddObject(CComBSTR(u"Feed")), S_OK);
  ASSERT_EQ(seventh->AddObject(CComBSTR(u"Post")), S_OK);
  EXPECT_EQ(seventh->AddObject(CComBSTR(u"x; drop table VLT_Item")), E_INVALIDARG);
  CComVariant rows;
  agent->ExecuteScalar(CComBSTR(u"select count(*) from VLT_PluginObject where ObjectNameOuter='Feed'"), CComVariant(0),
                       vltbase::MissingVariant(), &rows);
  EXPECT_EQ(vltbase::VariantToLong(rows), 1);
  // The general plug-in's own version row is the file's first: the seventh plug-in has id 8.
  EXPECT_EQ(seventh->ResolveObjectList(u"{0} {1} {2} {0}", CComVariant(u"Feed,,Post")), u"Feed_8 Post_8 {2} Feed_8");
  // Mapping stops at the first unknown name.
  EXPECT_EQ(seventh->ResolveObjectList(u"{0} {1}", CComVariant(u"Nope,Feed")), u"{0} {1}");
  LONG n = 0;
  ASSERT_EQ(seventh->ExecuteNonQuery(CComBSTR(u"create table {0} (Id long, Title varchar(50))"), CComVariant(u"Feed"), &n), S_OK);
  ASSERT_EQ(seventh->ExecuteNonQuery(CComBSTR(u"insert into {1} values (1, 'x')"), CComVariant(u"Post,Feed"), &n), S_OK);
  EXPECT_EQ(n, 1);
  seventh->SetConnection(nullptr, true);
}

TEST_F(DataAgent, PagedEntitySetsHoldTheRowsOfTheirPage) {
  Exec(u"create table T (Id long, Title varchar(50))");
  for (int i = 1; i <= 25; ++i)
    Exec((u"insert into T values (" + vlt::from_utf8(std::to_string(i)) + u", 'r')").c_str());
  struct Case { VARIANT page, size; long first, count, real, pageSize; } cases[] = {
      {CComVariant(2), CComVariant(10), 11, 10, 25, 10},
      {CComVariant(3), CComVariant(10), 21, 5, 25, 10},
      {CComVariant(4), CComVariant(10), 0, 0, 25, 10},
      {vltbase::MissingVariant(), vltbase::MissingVariant(), 1, 25, 0, 0},
      {CComVariant(1), vltbase::MissingVariant(), 0, 0, 25, 0},  // no General.PageSize yet
  };
  for (auto& c : cases) {
    CComPtr<IDispatch> d;
    ASSERT_EQ(agent->OpenEntityset(CComBSTR(u"select Id from T order by Id"), vltbase::MissingVariant(), c.page, c.size, &d), S_OK);
    CComQIPtr<IEntityset> es(d);
    LONG count = -1, real = -1, ps = -1;
    es->get_RecordCount(&count);
    es->get_RealRecordCount(&real);
    es->get_PageSize(&ps);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(real, c.real);
    EXPECT_EQ(ps, c.pageSize);
    if (c.count) {
      es->MoveFirst();
      CComVariant id;
      es->get_Item(CComVariant(u"Id"), vltbase::MissingVariant(), &id);
      EXPECT_EQ(vltbase::VariantToLong(id), c.first);
    }
  }
  // The general plug-in's page size answers when no size is given.
  auto general = Agent(nullptr);
  Put(general, u"General.PageSize", CComVariant(20));
  general->SetConnection(nullptr, true);
  CComPtr<IDispatch> d;
  ASSERT_EQ(agent->OpenEntityset(CComBSTR(u"select Id from T"), vltbase::MissingVariant(), CComVariant(1),
                                 CComVariant(-1), &d), S_OK);
  LONG count = 0;
  CComQIPtr<IEntityset>(d)->get_RecordCount(&count);
  EXPECT_EQ(count, 20);
  CComVariant v;
  EXPECT_EQ(agent->ExecuteScalar(CComBSTR(u"select Title from T where Id=99"), CComVariant(0), vltbase::MissingVariant(), &v), S_FALSE);
  EXPECT_EQ(vltbase::VariantToLong(v, -1), 0);
  EXPECT_EQ(agent->ExecuteScalar(CComBSTR(u"select '42'"), CComVariant(0), vltbase::MissingVariant(), &v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 42);
}

TEST_F(DataAgent, ANestedCallOnTheSameThreadSharesTheOuterCallsConnection) {
  auto m = Manager();
  ASSERT_TRUE(Open(m, File("a.vlt"), u""));
  CComQIPtr<IDataManager_helper> h(m);
  CComPtr<IDispatch> outer, inner;
  CComBSTR s1, s2;
  ASSERT_EQ(h->AcquireConnection(VARIANT_TRUE, &outer, &s1), S_OK);
  auto a = Agent(u"{AAAAAAAA-0000-0000-0000-000000000001}");
  a->SetConnection(outer, false);
  LONG level = 0;
  ASSERT_EQ(a->BeginTrans(&level), S_OK);
  ASSERT_EQ(Put(a, u"outer", CComVariant(1)), S_OK);  // holds the write lock until the commit

  ASSERT_EQ(h->AcquireConnection(VARIANT_TRUE, &inner, &s2), S_OK);
  EXPECT_EQ(outer.p, inner.p);
  EXPECT_EQ(std::u16string(s1), std::u16string(s2));
  auto b = Agent(u"{AAAAAAAA-0000-0000-0000-000000000001}");
  b->SetConnection(inner, false);
  EXPECT_EQ(Put(b, u"inner", CComVariant(2)), S_OK);           // no wait on the outer call's lock
  EXPECT_EQ(vltbase::VariantToLong(Get(b, u"outer")), 1);      // and it sees the outer call's work
  // The nested call fails: it ends its own level, not the outer call's.
  ASSERT_EQ(b->BeginTrans(&level), S_OK);
  EXPECT_EQ(level, 2);
  ASSERT_EQ(Put(b, u"lost", CComVariant(3)), S_OK);
  b->RollbackAll();
  EXPECT_EQ(Get(b, u"lost").vt, VT_EMPTY);
  EXPECT_EQ(vltbase::VariantToLong(Get(b, u"outer")), 1);
  b->SetConnection(nullptr, false);
  h->ReleaseConnection();
  // Another thread's call gets a connection of its own.
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CComPtr<IDispatch> other;
    CComBSTR s3;
    EXPECT_EQ(h->AcquireConnection(VARIANT_TRUE, &other, &s3), S_OK);
    EXPECT_NE(other.p, outer.p);
    other.Release();
    h->ReleaseConnection();
    CoUninitialize();
  }).join();
  ASSERT_EQ(a->CommitTrans(), S_OK);
  a->SetConnection(nullptr, true);
  h->ReleaseConnection();
  EXPECT_TRUE(Close(m));
}

}  // namespace
}  // namespace data_test
