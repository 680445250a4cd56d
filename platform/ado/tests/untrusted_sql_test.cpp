// SQL built to escape: names and values that try to end the stored schema text, statements that
// never end, page SQL that reaches for functions it has no business with.
#include <sys/stat.h>

#include <dirent.h>

#include "ado/sql_guard.h"
#include "fixture.h"

namespace vlt::ado::test {
namespace {

class UntrustedSql : public DataFile {
 protected:
  // Everything in the file that is not a table or an index, and the file the payloads attach.
  Value extras() {
    bool attached = hr_of([&] { scalar(u"select count(*) from leak.sqlite_master"); }) == S_OK;
    Value n = scalar(u"select count(*) from sqlite_master where type not in ('table','index')");
    return attached ? Value::i4(n.i + 1) : n;
  }
  std::vector<std::string> home_files() {
    std::vector<std::string> out;
    std::string dir = path.substr(0, path.rfind('/'));
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) out.emplace_back(e->d_name);
      ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  Value schema_of(std::u16string_view table) {
    return scalar(u"select sql from sqlite_master where type='table' and name=?", {Value::text(std::u16string(table))});
  }
};

// Names and defaults that quote, close and restart the stored definition around the altered column.
TEST_F(UntrustedSql, AlterColumnChangesTheNamedColumnAndNothingElse) {
  const char16_t* payload = u"x'); ";
  struct Case {
    const char16_t* create;
    const char16_t* column;  // the column altered, as Jet names it
  } cases[] = {
      {u"create table X ([a'b] varchar(10), Name varchar(10))", u"Name"},
      {u"create table X ([a'b] varchar(10), Name varchar(10))", u"[a'b]"},
      {u"create table X (Name varchar(10), [it's\"] varchar(10) default 'q', Tail long)", u"[it's\"]"},
      {u"create table X ([(,] varchar(10), [\", \"Name\" ] varchar(5), Name varchar(10))", u"Name"},
      {u"create table X ([`'] varchar(10), Name varchar(10) default '\", \"Name\" TEXT); DROP TABLE X; --')", u"Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.create));
    db->execute(u"drop table if exists X");
    db->execute(c.create);
    // A row whose values carry the payload too.
    auto rs = db->open_recordset(u"select * from X");
    rs->add_new();
    for (long f = 0; f < rs->field_count(); ++f)
      if (rs->field(f).type == JetType::Text) rs->set_value(f, Value::text(std::u16string(payload)));
    rs->update();
    rs.reset();
    auto before = home_files();
    std::u16string sql = u"alter table X alter column " + std::u16string(c.column) +
                         u" varchar(200) default 'x''); ATTACH DATABASE ''leak.vlt'' AS leak; CREATE VIEW v AS SELECT 1; --'";
    db->execute(sql);
    std::u16string name = c.column[0] == '[' ? std::u16string(c.column + 1, std::u16string_view(c.column).size() - 2)
                                             : std::u16string(c.column);
    // The altered column takes 200 characters now; the others keep their limits.
    auto all = db->open_recordset(u"select * from X");
    ASSERT_EQ(1, all->record_count());
    for (long f = 0; f < all->field_count(); ++f) {
      SCOPED_TRACE(vlt::to_utf8(all->field(f).name));
      if (all->field(f).type != JetType::Text) continue;
      if (vlt::iequals(all->field(f).name, name)) EXPECT_EQ(200, all->field(f).limit);
      else EXPECT_LE(all->field(f).limit, 10);
      EXPECT_EQ(Value::text(std::u16string(payload)), all->value(f));
    }
    EXPECT_EQ(Value::i4(0), extras());
    EXPECT_EQ(before, home_files());
  }
}

TEST_F(UntrustedSql, AlterColumnRefusesADefinitionThatIsMoreThanOneColumn) {
  db->execute(u"create table X (Name varchar(10), Other long)");
  db->execute(u"insert into X (Name, Other) values ('kept', 1)");
  Value schema = schema_of(u"X");
  const char16_t* bad[] = {
      u"alter table X alter column Name varchar(20) check (1)), \"Evil\" TEXT, CHECK ((1)",
      u"alter table X alter column Name varchar(20) default (1)) WITHOUT ROWID, (",
      u"alter table X alter column Name varchar(20), Other2 long",
      u"alter table X alter column Name varchar(20) check (1)) AS SELECT * FROM sqlite_master WHERE (1",
  };
  for (const char16_t* sql : bad) {
    SCOPED_TRACE(vlt::to_utf8(sql));
    EXPECT_EQ(DB_E_ERRORSINCOMMAND, hr_of([&] { db->execute(sql); }));
    EXPECT_FALSE(last_error().empty());
    EXPECT_EQ(schema, schema_of(u"X"));
  }
  EXPECT_EQ(Value::text(u"kept"), scalar(u"select Name from X where Other=1"));
  EXPECT_EQ(Value::i4(0), extras());
}

// Jet has no WITH: wherever it hides it is refused, and nothing runs.
TEST_F(UntrustedSql, WithIsRefusedWhereverItStands) {
  db->execute(u"create table T (Id long, Flag long)");
  db->execute(u"insert into T (Id, Flag) values (1, 0)");
  const char16_t* cte = u"with recursive r(n) as (select 1 union all select n+1 from r) select n from r";
  std::u16string cases[] = {
      cte,
      u"select * from (" + std::u16string(cte) + u")",
      u"select (" + std::u16string(cte) + u" limit 1) from T",
      u"select * from T where Id in (" + std::u16string(cte) + u")",
      u"insert into T (Id, Flag) " + std::u16string(cte),
      u"insert into T (Id, Flag) select * from (" + std::u16string(cte) + u")",
      u"update T set Flag = (" + std::u16string(cte) + u" limit 1)",
      u"delete from T where Id in (" + std::u16string(cte) + u")",
      u"create view V as " + std::u16string(cte),
      u"WITH a AS (select 1) select * from a",
  };
  for (const auto& sql : cases) {
    SCOPED_TRACE(vlt::to_utf8(sql));
    EXPECT_EQ(DB_E_ERRORSINCOMMAND, hr_of([&] { db->execute(sql); }));
    EXPECT_NE(std::string::npos, last_error().find("WITH"));
    EXPECT_EQ(DB_E_ERRORSINCOMMAND, hr_of([&] { db->open_recordset(sql); }));
  }
  EXPECT_EQ(Value::i4(1), scalar(u"select count(*) from T"));
  EXPECT_EQ(Value::i4(0), scalar(u"select Flag from T"));
  EXPECT_EQ(Value::i4(0), extras());
  // The word as a name, and CREATE INDEX's own WITH, still work.
  db->execute(u"create table W ([with] long)");
  db->execute(u"insert into W ([with]) values (2)");
  EXPECT_EQ(Value::i4(2), scalar(u"select [with] from W"));
  db->execute(u"create index ixw on W ([with]) with disallow null");
}

TEST_F(UntrustedSql, TimedStatementsStopAndChangeNothing) {
  db->execute(u"create table T (Id long, Flag long)");
  db->begin_trans();
  for (int i = 0; i < 300; ++i) db->execute(u"insert into T (Id, Flag) values (?, 0)", {Value::i4(i)});
  db->commit_trans();
  const char16_t* endless[] = {
      u"select count(*) from T a, T b, T c, T d",
      u"update T set Flag = (select count(*) from T a, T b, T c)",
      u"delete from T where Id < (select count(*) from T a, T b, T c)",
  };
  for (bool read_only : {false, true}) {
    db->set_read_only(read_only);
    db->set_timeout(std::chrono::milliseconds(30));
    for (const char16_t* sql : endless) {
      SCOPED_TRACE(vlt::to_utf8(sql));
      HRESULT hr = hr_of([&] { db->execute(sql); });
      EXPECT_EQ(read_only && sql[0] != 's' ? E_ACCESSDENIED : DB_E_ABORTLIMITREACHED, hr) << last_error();
      EXPECT_EQ(DB_E_ABORTLIMITREACHED, hr_of([&] { db->open_recordset(u"select count(*) from T a, T b, T c, T d"); }));
    }
    db->set_timeout(Connection::kDefaultTimeout);
    EXPECT_EQ(Value::i4(300), scalar(u"select count(*) from T where Flag=0"));
  }
}

// A limit of zero or less is no licence to run for ever: the connection's default limit holds.
TEST_F(UntrustedSql, NoConnectionRunsUntimed) {
  db->execute(u"create table T (Id long)");
  db->begin_trans();
  for (int i = 0; i < 300; ++i) db->execute(u"insert into T (Id) values (?)", {Value::i4(i)});
  db->commit_trans();
  SqlGuard::set_default_limit(std::chrono::milliseconds(30));
  for (bool read_only : {false, true}) {
    for (long limit : {0L, -1L}) {
      SCOPED_TRACE((read_only ? "read-only, limit " : "writable, limit ") + std::to_string(limit));
      db->set_read_only(read_only);
      db->set_timeout(std::chrono::milliseconds(limit));
      EXPECT_EQ(DB_E_ABORTLIMITREACHED, hr_of([&] { db->execute(u"select count(*) from T a, T b, T c, T d"); }));
    }
  }
  SqlGuard::set_default_limit(Connection::kDefaultTimeout);
  db->set_timeout(Connection::kDefaultTimeout);
  EXPECT_EQ(Value::i4(300), scalar(u"select count(*) from T"));
}

// Every connection, writable or read-only: only plain functions, and no value past the bound.
TEST_F(UntrustedSql, ConnectionsCallOnlyPlainFunctions) {
  db->execute(u"create table T (Id long, Name TEXT)");
  db->execute(u"insert into T (Id, Name) values (1, 'alpha')");
  db->execute(u"insert into T (Id, Name) values (2, ?)", {Value::text(std::u16string(1 << 20, u'm'))});
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "writable");
    db->set_read_only(read_only);
    struct Case {
      std::u16string sql;
      HRESULT hr;
    } cases[] = {
        {u"select fts3_tokenizer('simple')", E_ACCESSDENIED},
        {u"select hex(fts3_tokenizer('porter'))", E_ACCESSDENIED},
        {u"select zeroblob(1000000000)", E_ACCESSDENIED},
        {u"select length(randomblob(2000000000))", E_ACCESSDENIED},
        {u"select load_extension('/tmp/x.so')", E_ACCESSDENIED},
        {u"select length(printf('%.*c', 200000000, 'x'))", E_ACCESSDENIED},
        {u"select length(replace(Name, 'm', 'mm')) from T", E_ACCESSDENIED},
        // 128 MiB from allowed parts: past the bound on the values page SQL makes.
        {u"select length(hex(hex(hex(hex(hex(hex(hex(Name)))))))) from T where Id=2", DB_E_DATAOVERFLOW},
        {u"select length(group_concat(a.Name)) from T a, T b, T c, T d, T e, T f, T g, T h where a.Id=2",
         DB_E_DATAOVERFLOW},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(vlt::to_utf8(c.sql.substr(0, 80)));
      EXPECT_EQ(c.hr, hr_of([&] { db->open_recordset(c.sql, {}, kOpenStatic, kLockReadOnly); })) << last_error();
      EXPECT_FALSE(last_error().empty());
    }
    EXPECT_EQ(Value::text(u"ALPHA 1 5"),
              scalar(u"select upper(Name) || ' ' || count(*) || ' ' || length(substr(Name, 1, 9)) from T where Id=1"));
    EXPECT_EQ(Value::i4(1), scalar(u"select iif(Name like 'al%', 1, 0) from T where Id=1"));
    EXPECT_EQ(Value::i4(1 << 21), scalar(u"select length(Name || Name) from T where Id=2"));
  }
  // Writes through a writable connection keep the same rules; the engine's own GUID default still runs.
  db->set_read_only(false);
  EXPECT_EQ(E_ACCESSDENIED, hr_of([&] { db->execute(u"update T set Name = hex(randomblob(1000000000))"); }));
  EXPECT_EQ(E_ACCESSDENIED, hr_of([&] { db->execute(u"insert into T (Id, Name) values (3, fts3_tokenizer('simple'))"); }));
  db->execute(u"create table G (Id long, Tag GUID default GenGUID())");
  db->execute(u"insert into G (Id) values (1)");
  EXPECT_EQ(Value::i4(38), scalar(u"select length(Tag) from G"));
  // A default runs unauthorised, so the function itself refuses.
  db->execute(u"create table D (Id long, Leak TEXT default (hex(fts3_tokenizer('simple'))))");
  EXPECT_EQ(E_ACCESSDENIED, hr_of([&] { db->execute(u"insert into D (Id) values (1)"); }));
  EXPECT_EQ(Value::i4(0), scalar(u"select count(*) from D"));
  // Given back, the handle is a writable one again, under the same rules.
  db->set_read_only(true);
  db->close();
  db = Connection::open(path, password);
  db->execute(u"insert into T (Id, Name) values (4, 'delta')");
  EXPECT_EQ(E_ACCESSDENIED, hr_of([&] { db->open_recordset(u"select length(zeroblob(16))"); }));
}

}  // namespace
}  // namespace vlt::ado::test
