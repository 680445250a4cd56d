#include <gtest/gtest.h>

#include "ado/automation.h"
#include "entityset.h"
#include "test_util.h"
#include "testsupport/home.h"

using namespace coretest;
using vlt::core::CEntityset;

namespace {

// A recordset over 25 rows (id 1..25, name "n<id>").
CComPtr<_Recordset> Rows() {
  std::string path = vlt::test::home() + "/rows.vlt";
  vlt::ado::create_file(path, u"");
  auto conn = vlt::ado::Connection::open(path, u"");
  conn->execute(u"CREATE TABLE t (id long, name text(20))");
  for (int i = 1; i <= 25; ++i)
    conn->execute(vlt::from_utf8("INSERT INTO t (id, name) VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')"));
  CComPtr<_Recordset> rs;
  EXPECT_EQ(vlt::ado::CreateRecordsetObject(conn, conn->open_recordset(u"SELECT id, name FROM t ORDER BY id"), &rs), S_OK);
  return rs;
}

LONG Count(CEntityset* s) {
  LONG n = 0;
  s->get_RecordCount(&n);
  return n;
}

CComVariant Get(CEntityset* s, const char16_t* name) {
  CComVariant r;
  s->get_Item(Str(name), Missing(), &r);
  return r;
}

}  // namespace

TEST(EntitysetRecordset, LoadsOnePageFromTheCurrentRow) {
  auto rs = Rows();
  ASSERT_TRUE(rs);
  rs->put_PageSize(10);
  auto s = atl::make<CEntityset>();
  ASSERT_EQ(s->Open(CComVariant(static_cast<IDispatch*>(rs.p))), S_OK);
  EXPECT_EQ(Count(s), 10);
  EXPECT_EQ(Get(s, u"id").lVal, 1);  // on the first record
  // The next page continues where the recordset stands.
  auto t = atl::make<CEntityset>();
  ASSERT_EQ(t->Open(CComVariant(static_cast<IDispatch*>(rs.p))), S_OK);
  EXPECT_EQ(Count(t), 10);
  EXPECT_EQ(Get(t, u"id").lVal, 11);
  EXPECT_EQ(Text(Get(t, u"name")), u"n11");
  // The recordset's paging values are not copied.
  LONG ps = -1;
  t->get_PageSize(&ps);
  EXPECT_EQ(ps, 0);
}

TEST(EntitysetRecordset, WholeRecordsetWithTheLargestPage) {
  auto rs = Rows();
  ASSERT_TRUE(rs);
  rs->put_PageSize(0x7FFFFFFF);
  auto s = atl::make<CEntityset>();
  ASSERT_EQ(s->Open(CComVariant(static_cast<IDispatch*>(rs.p))), S_OK);
  EXPECT_EQ(Count(s), 25);
  s->MoveLast();
  EXPECT_EQ(Text(Get(s, u"name")), u"n25");
}
