// The Jet dialect through Execute: the core schema unchanged, and what each construct gives.
#include <cmath>

#include "com/strings.h"
#include "core_schema.h"
#include "fixture.h"

namespace vlt::ado::test {
namespace {


TEST_F(DataFile, CoreSchemaAndOptionsStoreRunUnchanged) {
  // A root name with a quote stays a value when the caller quotes it.
  for (const std::u16string& sql : CoreSchema(quote(u"Root's; drop table VLT_Item"))) {
    SCOPED_TRACE(vlt::to_utf8(sql));
    EXPECT_EQ(S_OK, hr_of([&] { db->execute(sql); })) << last_error();
  }
  // The first statement of step 2 fails harmlessly: the column exists already.
  const auto step2 = SchemaStep2();
  EXPECT_EQ(DB_E_ERRORSINCOMMAND, hr_of([&] { db->execute(step2[0]); }));
  for (size_t i = 1; i < step2.size(); ++i) EXPECT_EQ(S_OK, hr_of([&] { db->execute(step2[i]); }));
  for (const char16_t* sql : kOptionsSchema) EXPECT_EQ(S_OK, hr_of([&] { db->execute(sql); }));

  EXPECT_EQ(Value::i4(16), scalar(u"select count(*) from sqlite_master where type='table' and name like 'VLT!_%' escape '!' or name='options'"));
  EXPECT_EQ(Value::i4(1), scalar(u"select count(*) from sqlite_master where type='view'"));
  EXPECT_EQ(Value::text(u"Root's; drop table VLT_Item"),
            scalar(u"select CatalogName from VLT_Catalog where CatalogId='{00000000-0000-0000-0000-000000000000}'"));
  auto root = db->open_recordset(u"select * from VLT_Catalog");
  ASSERT_EQ(1, root->record_count());
  EXPECT_EQ(Value::text(u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"), root->value(root->find_field(u"PluginGuid")));
  EXPECT_EQ(Value::boolean(true), root->value(root->find_field(u"IsSystem")));
  EXPECT_EQ(Value::boolean(false), root->value(root->find_field(u"HasChildren")));
  EXPECT_EQ(Value::i4(-1), root->value(root->find_field(u"EntityIndex")));
  EXPECT_EQ(Value::i4(1), scalar(u"select count(*) from VLT_CatalogRef"));
  // The same Jet index name on two tables: both exist.
  EXPECT_EQ(Value::i4(2), scalar(u"select count(*) from sqlite_master where type='index' and name like '%$index_PPD_PluginGuid'"));
}

class Dialect : public DataFile {
 protected:
  void SetUp() override {
    DataFile::SetUp();
    db->execute(u"create table T (Id COUNTER (1,1) PRIMARY KEY, G guid, Name varchar(10), Flag long, IsOn bit, "
                u"Stamp datetime, Memo TEXT, Data IMAGE)");
    db->execute(u"create table U (Id long, G guid default GenGUID())");
    db->execute(u"insert into T (G, Name, Flag, IsOn, Stamp) values ('{60234fb1-cfbe-4c79-8a6d-0123456789ab}', 'alpha', 3, true, #1/2/2024 10:00#)");
    db->execute(u"insert into T (G, Name, Flag, IsOn, Stamp) values ('{70234FB1-CFBE-4C79-8A6D-0123456789AB}', 'Beta', 0, false, #2024-03-04#)");
    db->execute(u"insert into T (G, Name, Flag, IsOn, Memo) values ('{80234FB1-CFBE-4C79-8A6D-0123456789AB}', 'gamma', -2, false, '\u00e9t\u00e9 \u03b1\u0436')");
  }
};

struct Case {
  const char16_t* sql;
  Value expected;
};

TEST_F(Dialect, ConstructsGiveJetResults) {
  const Case cases[] = {
      {u"select count(*) from (select top 2 Id from T order by Id)", Value::i4(2)},
      {u"select Name from (select top 1 Name from T order by Flag)", Value::text(u"gamma")},
      {u"select iif(Flag>0,'yes','no') from T where Id=1", Value::text(u"yes")},
      {u"select iif(Flag>0,'yes','no') from T where Id=2", Value::text(u"no")},
      {u"select datediff('n', #1/1/2024 10:00#, #1/1/2024 11:30#)", Value::i4(90)},
      {u"select datediff('d', #1/1/2024 23:59#, #1/2/2024 00:01#)", Value::i4(1)},
      {u"select datediff('yyyy', #12/31/2023#, #1/1/2024#)", Value::i4(1)},
      {u"select datediff('n', Stamp, now) > 0 from T where Id=1", Value::i4(1)},
      {u"select '*'+Name from T where Id=1", Value::text(u"*alpha")},
      {u"select Name+'*' from T where Id=1", Value::text(u"alpha*")},
      {u"select Name & '!' from T where Id=2", Value::text(u"Beta!")},
      {u"select count(*) from T where IsOn=true", Value::i4(1)},
      {u"select count(*) from T where IsOn=False", Value::i4(2)},
      {u"select IsOn*1 from T where Id=1", Value::i4(-1)},  // stored as Jet stores True
      {u"select count(*) from T where Stamp < #2024-02-01#", Value::i4(1)},
      {u"select #12/30/1899 12:00#", Value::r8(0.5)},
      {u"select Stamp from T where Id=2", Value::date(45355)},
      {u"select count(*) from T where G='{60234FB1-cfbe-4C79-8A6D-0123456789AB}'", Value::i4(1)},
      {u"select count(*) from T where G in ({60234FB1-CFBE-4C79-8A6D-0123456789AB},{70234fb1-cfbe-4c79-8a6d-0123456789ab})",
       Value::i4(2)},
      {u"select G from T where Id=1", Value::text(u"{60234FB1-CFBE-4C79-8A6D-0123456789AB}")},
      {u"select count(*) from T where Name='ALPHA'", Value::i4(1)},
      {u"select count(*) from T where Memo='\u00c9T\u00c9 \u0391\u0416'", Value::i4(1)},
      {u"select count(*) from T where Memo>'\u00e9t\u00e9'", Value::i4(1)},
      // Equal bytes up to inside one character, or up to a letter that differs only in case.
      {u"select count(*) from T where Memo='\u00e9T\u00c9 \u03b1\u0416'", Value::i4(1)},
      {u"select count(*) from T where Memo<'\u00e9t\u00e9 \u03b1\u0436z'", Value::i4(1)},
      {u"select count(*) from T where Memo<'\u00e9t\u00e9 \u03b1\u0435'", Value::i4(0)},
      {u"select count(*) from T where Name='BETA'", Value::i4(1)},
      {u"select count(*) from T where Name>'BET'", Value::i4(2)},
      {u"select count(*) from T where Name like 'b%'", Value::i4(1)},
      {u"select count(*) from T a where not exists (select * from T b where b.Flag > a.Flag)", Value::i4(1)},
      {u"select distinct(a.Name) from T a, T b where a.Id=b.Id and a.Id=3", Value::text(u"gamma")},
      {u"select count(*) from T where 1>0", Value::i4(3)},
      {u"select 7 mod 3", Value::i4(1)},
      {u"select [Name] from T where [Id]=3", Value::text(u"gamma")},
      {u"select Name from T where Name=\"Beta\"", Value::text(u"Beta")},
      {u"select ucase(Name) from T where Id=1", Value::text(u"ALPHA")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.sql));
    Value v;
    EXPECT_EQ(S_OK, hr_of([&] { v = scalar(c.sql); })) << last_error();
    EXPECT_EQ(c.expected, v);
  }
}

TEST_F(Dialect, StatementsChangeWhatJetWould) {
  EXPECT_EQ(1, db->execute(u"update T as a set a.Flag = 9, a.IsOn =false WHERE a.Id=1 and not exists (select * from T b where b.Flag > 5)"));
  EXPECT_EQ(Value::i4(9), scalar(u"select Flag from T where Id=1"));
  EXPECT_EQ(1, db->execute(u"update T set T.Name='delta' where T.Id=2"));
  EXPECT_EQ(Value::text(u"delta"), scalar(u"select Name from T where Id=2"));
  EXPECT_EQ(1, db->execute(u"delete * from T where Id=3"));
  EXPECT_EQ(Value::i4(2), scalar(u"select count(*) from T"));
  // GenGUID() defaults give braced upper-case GUIDs.
  db->execute(u"insert into U (Id) values (1)");
  Value g = scalar(u"select G from U");
  ASSERT_EQ(Value::Kind::Text, g.kind);
  EXPECT_TRUE(canonical_guid(g.s).has_value());
  EXPECT_EQ(*canonical_guid(g.s), g.s);
  // ADD COLUMN, its error when the column exists, ALTER COLUMN widening a text column.
  db->execute(u"alter table T add column Extra guid");
  EXPECT_EQ(DB_E_ERRORSINCOMMAND, hr_of([&] { db->execute(u"alter table T add column Extra long"); }));
  EXPECT_EQ(DB_E_CANTCONVERTVALUE, hr_of([&] { db->execute(u"update T set Name='more than ten' where Id=1"); }));
  db->execute(u"create index ixn on T (Name)");
  db->execute(u"alter table T alter column Name varchar(255)");
  EXPECT_EQ(Value::i4(1), scalar(u"select count(*) from sqlite_master where name='T$ixn'"));
  EXPECT_EQ(Value::i4(2), scalar(u"select count(*) from T"));
  EXPECT_EQ(1, db->execute(u"update T set Name='more than ten' where Id=1"));
  db->execute(u"alter table T alter column Name TEXT");
  EXPECT_EQ(DB_E_ERRORSINCOMMAND, hr_of([&] { db->execute(u"alter table T alter column Name long"); }));
  EXPECT_EQ(Value::text(u"more than ten"), scalar(u"select Name from T where Id=1"));
  // A whole number widens to 64 bits with its rows and index; it does not narrow back.
  EXPECT_EQ(DB_E_CANTCONVERTVALUE, hr_of([&] { db->execute(u"update T set Flag=5000000000 where Id=1"); }));
  db->execute(u"create index ixf on T (Flag)");
  db->execute(u"alter table T alter column Flag bigint");
  EXPECT_EQ(Value::i4(1), scalar(u"select count(*) from sqlite_master where name='T$ixf'"));
  EXPECT_EQ(Value::i4(9), scalar(u"select Flag from T where Id=1"));
  EXPECT_EQ(1, db->execute(u"update T set Flag=5000000000 where Id=1"));
  EXPECT_EQ(Value::i8(5000000000), scalar(u"select Flag from T where Id=1"));
  EXPECT_EQ(DB_E_ERRORSINCOMMAND, hr_of([&] { db->execute(u"alter table T alter column Flag long"); }));
  // Views, and index names scoped per table.
  db->execute(u"create view V as select T.*, U.G as UG from T, U");
  EXPECT_EQ(Value::i4(2), scalar(u"select count(*) from V"));
  db->execute(u"create index ix on T (Flag)");
  db->execute(u"create index ix on U (Id)");
  db->execute(u"drop index ix on T");
  EXPECT_EQ(DB_E_ERRORSINCOMMAND, hr_of([&] { db->execute(u"create index ix on U (G)"); }));
}

struct Bad {
  const char16_t* sql;
  HRESULT hr;
};

TEST_F(Dialect, RejectsWhatJetRejectsAndChangesNothing) {
  const Bad bad[] = {
      {u"select 1; delete from T", DB_E_ERRORSINCOMMAND},
      {u"delete from T where Id=1; delete from T", DB_E_ERRORSINCOMMAND},
      {u"select * from T -- where Id=1", DB_E_ERRORSINCOMMAND},
      {u"select * from T /* x */", DB_E_ERRORSINCOMMAND},
      {u"select * from T where G='not a guid'", DB_E_CANTCONVERTVALUE},
      {u"select * from T a where a.G<>'x'", DB_E_CANTCONVERTVALUE},
      {u"delete from T where G in ('{60234FB1-CFBE-4C79-8A6D-0123456789AB}', 'x')", DB_E_CANTCONVERTVALUE},
      {u"insert into T (G) values ('nope')", DB_E_CANTCONVERTVALUE},
      {u"insert into T (Flag) values ('abc')", DB_E_CANTCONVERTVALUE},
      {u"insert into T (Flag) values (4294967296)", DB_E_CANTCONVERTVALUE},
      {u"insert into T (Name) values ('eleven char')", DB_E_CANTCONVERTVALUE},
      {u"insert into T (Stamp) values ('yesterday')", DB_E_CANTCONVERTVALUE},
      {u"insert into T (Data) values ('text')", DB_E_CANTCONVERTVALUE},
      {u"update T set IsOn=5", DB_E_CANTCONVERTVALUE},
      {u"insert into T (Id) values (1)", DB_E_INTEGRITYVIOLATION},
      {u"select * from Missing", DB_E_NOTABLE},
      {u"pragma key='x'", DB_E_ERRORSINCOMMAND},
      {u"attach database 'x.vlt' as y", DB_E_ERRORSINCOMMAND},
      {u"vacuum", DB_E_ERRORSINCOMMAND},
      {u"create table T (a long)", DB_E_ERRORSINCOMMAND},
      {u"create table W (a widget)", DB_E_ERRORSINCOMMAND},
      {u"create table W (a counter)", DB_E_ERRORSINCOMMAND},
      {u"select top 5 percent * from T", DB_E_ERRORSINCOMMAND},
      {u"select * from T where Name='open", DB_E_ERRORSINCOMMAND},
      {u"select #13/45/2024#", DB_E_ERRORSINCOMMAND},
      {u"select @p", DB_E_ERRORSINCOMMAND},
      {u"", DB_E_ERRORSINCOMMAND},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(vlt::to_utf8(b.sql));
    EXPECT_EQ(b.hr, hr_of([&] { db->execute(b.sql); })) << last_error();
  }
  EXPECT_EQ(Value::i4(3), scalar(u"select count(*) from T"));
  EXPECT_EQ(Value::i4(3), scalar(u"select sum(Flag)+2 from T"));
}

TEST_F(Dialect, ValuesWithQuotesSemicolonsAndKeywordsAreStoredAsValues) {
  const char16_t* values[] = {u"x'); drop table T; --", u"a;b", u"select", u"''", u"'", u"\"q\"", u"[x]", u"#1/1/2000#",
                              u"{60234FB1-CFBE-4C79-8A6D-0123456789AB}", u"?"};
  db->execute(u"alter table T alter column Name TEXT");
  for (const char16_t* v : values) {
    SCOPED_TRACE(vlt::to_utf8(v));
    // Bound, and pasted through the quoting helper: both store the text itself.
    db->execute(u"insert into T (Name) values (?)", {Value::text(v)});
    db->execute(u"insert into T (Name) values (" + quote(v) + u")");
    EXPECT_EQ(Value::i4(2), scalar(u"select count(*) from T where Name=?", {Value::text(v)}));
    EXPECT_EQ(Value::i4(2), scalar(u"select count(*) from T where Name=" + quote(v)));
  }
  EXPECT_EQ(Value::i4(3 + 2 * static_cast<int>(std::size(values))), scalar(u"select count(*) from T"));
  EXPECT_FALSE(quote_guid(u"{x'); delete from T; --}").has_value());
  // A parameter without its value is refused, not taken as null.
  EXPECT_EQ(DB_E_PARAMNOTOPTIONAL, hr_of([&] { db->execute(u"delete from T where Name=?"); }));
  EXPECT_EQ(DB_E_PARAMNOTOPTIONAL, hr_of([&] { db->open_recordset(u"select * from T where Name=?"); }));
  EXPECT_EQ(u"'{60234FB1-CFBE-4C79-8A6D-0123456789AB}'", *quote_guid(u"60234fb1-cfbe-4c79-8a6d-0123456789ab"));
}

TEST(OleDates, CivilDatesRoundTrip) {
  struct D { int y, m, d, hh, mm, ss; double oa; };
  const D table[] = {{1899, 12, 30, 0, 0, 0, 0}, {1899, 12, 30, 6, 0, 0, 0.25}, {1900, 1, 1, 0, 0, 0, 2},
                     {2024, 3, 4, 0, 0, 0, 45355}, {1899, 12, 29, 12, 0, 0, -1.5}, {2000, 2, 29, 23, 59, 59, 0}};
  for (const D& t : table) {
    double oa = oadate_from_civil(t.y, t.m, t.d, t.hh, t.mm, t.ss);
    if (t.oa != 0 || (t.y == 1899 && t.d == 30)) {
      EXPECT_DOUBLE_EQ(t.oa, oa);
    }
    int y, m, d, hh, mm, ss;
    civil_from_oadate(oa, y, m, d, hh, mm, ss);
    EXPECT_EQ(t.y, y);
    EXPECT_EQ(t.m, m);
    EXPECT_EQ(t.d, d);
    EXPECT_EQ(t.hh, hh);
    EXPECT_EQ(t.mm, mm);
    EXPECT_EQ(t.ss, ss);
  }
}

}  // namespace
}  // namespace vlt::ado::test

namespace vlt::ado::test {
namespace {

TEST_F(Dialect, RepeatedStatementsFollowSchemaChangesMadeElsewhere) {
  const char16_t* sql = u"delete from U where G='plain text'";
  EXPECT_EQ(DB_E_CANTCONVERTVALUE, hr_of([&] { db->execute(sql); }));
  EXPECT_EQ(0, db->execute(u"delete from T where Name=?", {Value::text(u"none")}));
  // Another connection redefines the tables: the same texts now meet the new columns.
  auto other = Connection::open(path, password);
  other->execute(u"drop table U");
  other->execute(u"create table U (Id long, G TEXT)");
  other->execute(u"drop table T");
  other->execute(u"create table T (Name guid)");
  EXPECT_EQ(0, db->execute(sql));
  EXPECT_EQ(DB_E_ERRORSOCCURRED, hr_of([&] {
    // a GUID column takes no plain text, bound or not
    auto rs = db->open_recordset(u"select * from T");
    rs->add_new();
    rs->set_value(0, Value::text(u"none"));
  }));
  EXPECT_EQ(DB_E_CANTCONVERTVALUE, hr_of([&] { db->execute(u"insert into T (Name) values (?)", {Value::text(u"none")}); }));
}

}  // namespace
}  // namespace vlt::ado::test

namespace vlt::ado::test {
namespace {

TEST_F(Dialect, ReadOnlyConnectionsRunSelectionsOnly) {
  db->set_read_only(true);
  EXPECT_EQ(Value::i4(3), scalar(u"select count(*) from T where Name<>'x'"));
  const char16_t* writes[] = {u"delete from T", u"update T set Flag=1", u"insert into T (Flag) values (1)",
                              u"drop table U", u"create table W (a long)", u"create index ix on T (Flag)",
                              u"alter table T add column X long", u"create view V as select * from T"};
  for (const char16_t* sql : writes) {
    SCOPED_TRACE(vlt::to_utf8(sql));
    EXPECT_EQ(E_ACCESSDENIED, hr_of([&] { db->execute(sql); }));
  }
  auto rs = db->open_recordset(u"select * from T");
  EXPECT_EQ(3, rs->record_count());
  rs->move_first();
  EXPECT_EQ(E_ACCESSDENIED, hr_of([&] {
    rs->set_value(rs->find_field(u"Flag"), Value::i4(5));
    rs->update();
  }));
  rs.reset();
  EXPECT_EQ(1, db->begin_trans());
  db->rollback_trans();
  // Given back to the pool, the handle writes again for its next user.
  db->close();
  db = Connection::open(path, password);
  EXPECT_EQ(3, db->execute(u"update T set Flag=1"));
  // A statement kept from before is not a way around it.
  db->set_read_only(true);
  EXPECT_EQ(E_ACCESSDENIED, hr_of([&] { db->execute(u"update T set Flag=1"); }));
  EXPECT_EQ(Value::i4(3), scalar(u"select sum(Flag) from T"));
}

}  // namespace
}  // namespace vlt::ado::test
