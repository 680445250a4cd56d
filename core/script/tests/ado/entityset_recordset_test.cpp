#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ado/automation.h"
#include "entityset.h"
#include "test_util.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

using namespace coretest;
using vlt::core::CEntityset;

namespace {

// A recordset over a table (id long, name text) of a new file, of the rows' values ("1, 'n1'").
CComPtr<_Recordset> Table(const std::string& file, const std::vector<std::string>& values,
                          const char16_t* select = u"SELECT id, name FROM t ORDER BY id") {
  std::string path = vlt::test::home() + "/" + file;
  vlt::ado::create_file(path, u"");
  auto conn = vlt::ado::Connection::open(path, u"");
  conn->execute(u"CREATE TABLE t (id long, name text(20))");
  for (const std::string& v : values) conn->execute(vlt::from_utf8("INSERT INTO t (id, name) VALUES (" + v + ")"));
  CComPtr<_Recordset> rs;
  EXPECT_EQ(vlt::ado::CreateRecordsetObject(conn, conn->open_recordset(select), &rs), S_OK);
  return rs;
}

// A recordset over 25 rows (id 1..25, name "n<id>").
CComPtr<_Recordset> Rows() {
  std::vector<std::string> values;
  for (int i = 1; i <= 25; ++i) values.push_back(std::to_string(i) + ", 'n" + std::to_string(i) + "'");
  return Table("rows.vlt", values);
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

// Each row's values as the recordset reads them: a number stays a number, an empty field is null.
TEST(EntitysetRecordset, ValuesKeepTheirTypesAndNulls) {
  auto rs = Table("nulls.vlt", {"7, NULL", "8, 'eight'"});
  ASSERT_TRUE(rs);
  rs->put_PageSize(0x7FFFFFFF);
  auto s = atl::make<CEntityset>();
  ASSERT_EQ(s->Open(CComVariant(static_cast<IDispatch*>(rs.p))), S_OK);
  ASSERT_EQ(Count(s), 2);
  CComVariant id = Get(s, u"id"), name = Get(s, u"name");
  EXPECT_EQ(id.vt, VT_I4);
  EXPECT_EQ(id.lVal, 7);
  EXPECT_EQ(name.vt, VT_NULL);
  s->MoveNext();
  EXPECT_EQ(Text(Get(s, u"name")), u"eight");
}

// Columns whose names differ only in case are one field, the last column's value in it; a row of
// many columns (past the records' linear search) is read by each name in any case.
TEST(EntitysetRecordset, ColumnNamesAreFieldsAsTheyFold) {
  auto rs = Table("fold.vlt", {"7, 'seven'", "8, 'eight'"}, u"SELECT id, name, id + 10 AS NAME FROM t ORDER BY id");
  ASSERT_TRUE(rs);
  rs->put_PageSize(0x7FFFFFFF);
  auto s = atl::make<CEntityset>();
  ASSERT_EQ(s->Open(CComVariant(static_cast<IDispatch*>(rs.p))), S_OK);
  ASSERT_EQ(Count(s), 2);
  EXPECT_EQ(Get(s, u"Name").lVal, 17);
  CComPtr<IDispatch> fields;
  ASSERT_EQ(s->get_Fields(&fields), S_OK);
  CComVariant n;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &n, fields, u"Count"), S_OK);
  EXPECT_EQ(vltbase::VariantToLong(n, -1), 2);
  s->MoveNext();
  EXPECT_EQ(Get(s, u"name").lVal, 18);

  std::u16string wide = u"SELECT id";
  for (int i = 1; i <= 20; ++i) wide += u", id + " + vlt::from_utf8(std::to_string(i)) + u" AS c" + vlt::from_utf8(std::to_string(i));
  wide += u", name FROM t ORDER BY id";
  auto many = Table("wide.vlt", {"1, 'one'", "2, 'two'"}, wide.c_str());
  ASSERT_TRUE(many);
  many->put_PageSize(0x7FFFFFFF);
  auto t = atl::make<CEntityset>();
  ASSERT_EQ(t->Open(CComVariant(static_cast<IDispatch*>(many.p))), S_OK);
  ASSERT_EQ(Count(t), 2);
  t->MoveNext();
  EXPECT_EQ(Get(t, u"C20").lVal, 22);
  EXPECT_EQ(Get(t, u"c1").lVal, 3);
  EXPECT_EQ(Text(Get(t, u"NAME")), u"two");
}
