// Recordsets: typed round trips, paging, edits, navigation; nested transactions.
#include "fixture.h"

namespace vlt::ado::test {
namespace {

class Records : public DataFile {
 protected:
  void SetUp() override {
    DataFile::SetUp();
    db->execute(u"create table R (Id COUNTER (1,1) PRIMARY KEY, Key guid default GenGUID(), N long, "
                u"S short, B bit, D datetime, G guid, V varchar(5), M TEXT, I IMAGE, F double, L bigint)");
  }
  void fill(int n) {
    db->begin_trans();
    for (int i = 1; i <= n; ++i) db->execute(u"insert into R (N) values (?)", {Value::i4(i)});
    db->commit_trans();
  }
};

TEST_F(Records, EveryColumnTypeRoundTripsThroughAddNewAndUpdate) {
  auto rs = db->open_recordset(u"select * from R");
  ASSERT_TRUE(rs->updatable());
  rs->add_new();
  const std::vector<std::uint8_t> bytes{0, 1, 0xff, 0x7f};
  struct Put {
    const char16_t* field;
    Value in, out;
  };
  const Put puts[] = {
      {u"N", Value::i4(-2147483647 - 1), Value::i4(-2147483647 - 1)},
      {u"S", Value::text(u"12"), [] { Value v = Value::i4(12); v.kind = Value::Kind::I2; return v; }()},
      {u"B", Value::i4(1), Value::boolean(true)},
      {u"D", Value::date(45355.75), Value::date(45355.75)},
      {u"G", Value::text(u"60234fb1-cfbe-4c79-8a6d-0123456789ab"), Value::text(u"{60234FB1-CFBE-4C79-8A6D-0123456789AB}")},
      {u"V", Value::text(u"abcde"), Value::text(u"abcde")},
      {u"M", Value::text(std::u16string(5000, u'\u00e9')), Value::text(std::u16string(5000, u'\u00e9'))},
      {u"I", Value::blob(bytes), Value::blob(bytes)},
      {u"F", Value::i4(3), Value::r8(3)},
      {u"L", Value::text(u"5000000000"), Value::i8(5000000000)},
  };
  for (const Put& p : puts) rs->set_value(rs->find_field(p.field), p.in);
  rs->update();
  // The counter and the GUID default are in the row after Update.
  EXPECT_EQ(Value::i4(1), rs->value(rs->find_field(u"Id")));
  Value key = rs->value(rs->find_field(u"Key"));
  ASSERT_EQ(Value::Kind::Text, key.kind);
  EXPECT_EQ(canonical_guid(key.s).value_or(u""), key.s);
  rs->close();

  auto back = db->open_recordset(u"select * from R");
  ASSERT_EQ(1, back->record_count());
  for (const Put& p : puts) {
    SCOPED_TRACE(vlt::to_utf8(p.field));
    EXPECT_EQ(p.out, back->value(back->find_field(p.field)));
  }
  EXPECT_EQ(key, back->value(back->find_field(u"key")));
  // A new row with nothing set: bit is False (Jet keeps no null there), the rest null.
  back->add_new();
  back->update();
  EXPECT_EQ(Value::boolean(false), back->value(back->find_field(u"B")));
  EXPECT_EQ(Value::null(), back->value(back->find_field(u"N")));
  EXPECT_EQ(Value::i4(2), back->value(0));
}

// Bytes of a stated size made on demand, counting what was read of them.
struct Pattern final : ByteSource {
  std::uint64_t stated, real;
  std::uint64_t at = 0;
  Pattern(std::uint64_t s, std::uint64_t r) : stated(s), real(r) {}
  std::uint64_t size() override { return stated; }
  std::size_t read(void* out, std::size_t n) override {
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, real - at));
    for (std::size_t i = 0; i < k; ++i) static_cast<std::uint8_t*>(out)[i] = static_cast<std::uint8_t>((at + i) * 7);
    at += k;
    return k;
  }
};

// A stream goes into a binary column a piece at a time; one that ends early or is larger than a
// value may be leaves no row, and the too large one is refused before any of it is read.
TEST_F(Records, AStreamIsWrittenIntoABinaryColumnWholeOrNotAtAll) {
  const std::uint64_t n = (3u << 20) + 5;  // more than one piece
  auto rs = db->open_recordset(u"select * from R");
  rs->add_new();
  rs->set_value(rs->find_field(u"N"), Value::i4(1));
  rs->set_value(rs->find_field(u"I"), Value::stream(std::make_shared<Pattern>(n, n)));
  rs->update();
  rs->close();
  Value back = scalar(u"select I from R where N=1");
  ASSERT_EQ(Value::Kind::Bytes, back.kind);
  ASSERT_EQ(n, back.bytes.size());
  bool same = true;
  for (std::size_t i = 0; i < back.bytes.size() && same; ++i) same = back.bytes[i] == static_cast<std::uint8_t>(i * 7);
  EXPECT_TRUE(same);

  auto tooLarge = std::make_shared<Pattern>(std::uint64_t{5} << 30, std::uint64_t{5} << 30);
  struct Case {
    std::shared_ptr<Pattern> source;
    HRESULT hr;
  } cases[] = {{std::make_shared<Pattern>(n, n - 1), STG_E_READFAULT}, {tooLarge, DB_E_DATAOVERFLOW}};
  for (auto& c : cases) {
    auto w = db->open_recordset(u"select * from R");
    w->add_new();
    w->set_value(w->find_field(u"N"), Value::i4(2));
    w->set_value(w->find_field(u"I"), Value::stream(c.source));
    EXPECT_EQ(c.hr, hr_of([&] { w->update(); })) << last_error();
    w->close();
    EXPECT_EQ(Value::i4(0), scalar(u"select count(*) from R where N=2"));
  }
  EXPECT_EQ(0u, tooLarge->at);
  // Nowhere but into a binary column.
  auto w = db->open_recordset(u"select * from R");
  w->add_new();
  EXPECT_EQ(DB_E_ERRORSOCCURRED, hr_of([&] { w->set_value(w->find_field(u"M"), Value::stream(std::make_shared<Pattern>(1, 1))); }));
  EXPECT_EQ(DB_E_ERRORSOCCURRED, hr_of([&] { db->execute(u"insert into R (I) values (?)", {Value::stream(std::make_shared<Pattern>(1, 1))}); }));
}

TEST_F(Records, GuidsStoredInAnyCaseReadInTheCanonicalForm) {
  fill(1);
  std::u16string key = scalar(u"select Key from R").s;
  ASSERT_EQ(canonical_guid(key).value_or(u""), key);
  struct Case {
    const char16_t* set;  // how the stored text is made (SQL functions bypass the value checks)
    std::u16string read;
  } cases[] = {
      {u"update R set G = Key", key},
      {u"update R set G = lower(Key)", key},
      {u"update R set G = ('{' || lower(substr(Key, 2, 36)) || '}')", key},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(c.set));
    ASSERT_EQ(S_OK, hr_of([&] { db->execute(c.set); }));
    auto rs = db->open_recordset(u"select G from R", {}, kOpenStatic, kLockReadOnly);
    EXPECT_EQ(Value::text(c.read), rs->value(0));
  }
}

TEST_F(Records, WrongKindOfValueFailsTheWriteAndStoresNothing) {
  struct Bad {
    const char16_t* field;
    Value v;
  };
  const Bad bad[] = {{u"G", Value::text(u"not a guid")}, {u"N", Value::text(u"abc")}, {u"N", Value::r8(3e10)},
                     {u"V", Value::text(u"too long")},  {u"D", Value::text(u"someday")}, {u"I", Value::text(u"x")},
                     {u"B", Value::text(u"maybe")},     {u"S", Value::i4(40000)}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(vlt::to_utf8(b.field));
    auto rs = db->open_recordset(u"select * from R");
    rs->add_new();
    rs->set_value(rs->find_field(u"M"), Value::text(u"kept apart"));
    EXPECT_EQ(DB_E_ERRORSOCCURRED, hr_of([&] { rs->set_value(rs->find_field(b.field), b.v); }));
    EXPECT_EQ(DB_E_ERRORSOCCURRED, hr_of([&] { rs->update(); }));
    rs->cancel_update();
  }
  EXPECT_EQ(Value::i4(0), scalar(u"select count(*) from R"));
}

TEST_F(Records, PagingReturnsRowsElevenToTwentyOfTwentyFive) {
  fill(25);
  auto rs = db->open_recordset(u"select N from R order by N", {}, kOpenStatic, kLockReadOnly);
  EXPECT_EQ(25, rs->record_count());
  rs->set_page_size(10);
  EXPECT_EQ(3, rs->page_count());
  rs->set_absolute_page(2);
  EXPECT_EQ(2, rs->absolute_page());
  std::vector<int> got;
  for (long i = 0; i < rs->page_size() && !rs->eof(); ++i, rs->move_next()) got.push_back(static_cast<int>(rs->value(0).i));
  std::vector<int> want;
  for (int i = 11; i <= 20; ++i) want.push_back(i);
  EXPECT_EQ(want, got);
  rs->set_absolute_page(3);
  EXPECT_EQ(Value::i4(21), rs->value(0));
  EXPECT_EQ(ADO_E_INVALIDARGUMENT, hr_of([&] { rs->set_absolute_page(4); }));
  EXPECT_EQ(ADO_E_INVALIDARGUMENT, hr_of([&] { rs->set_absolute_page(0); }));
  // The largest page holds everything.
  rs->set_page_size(2147483647);
  rs->set_absolute_page(1);
  EXPECT_EQ(1, rs->page_count());
  EXPECT_EQ(ADO_E_INVALIDARGUMENT, hr_of([&] { rs->set_absolute_page(2); }));
  EXPECT_EQ(ADO_E_INVALIDARGUMENT, hr_of([&] { rs->set_page_size(0); }));
}

// A page read alone: the rows after `skip`, and the whole selection's count; a selection that
// limits or combines itself is read whole with its cursor on the page's first row.
TEST_F(Records, APageHoldsItsRowsAndTheSelectionsCount) {
  fill(25);
  const struct {
    const char16_t* sql;
    long skip, count, total;
    std::vector<int> rows;  // read from the cursor, at most `count`
  } cases[] = {
      {u"select N from R order by N", 10, 10, 25, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {u"select N from R order by N", 20, 10, 25, {21, 22, 23, 24, 25}},
      {u"select N from R order by N", 30, 10, 25, {}},
      {u"select N from R where N>5 order by N desc", 0, 3, 20, {25, 24, 23}},
      {u"select N from R where N in (select N from R where N<10 order by N desc) order by N", 6, 5, 9, {7, 8, 9}},
      {u"select N from R where V<>'limit' or V is null order by N", 23, 5, 25, {24, 25}},
      {u"select N from R where N<4", 1, 1, 3, {2}},
      {u"select N from R where N>0 order by N", 0, 0, 25, {}},
      {u"select top 7 N from R order by N", 5, 5, 7, {6, 7}},
      {u"select N from R where N<3 union select N from R where N>23 order by N", 2, 2, 4, {24, 25}},
  };
  for (const auto& c : cases) {
    long total = -1;
    auto rs = db->open_page(c.sql, c.skip, c.count, &total);
    EXPECT_EQ(c.total, total) << vlt::to_utf8(c.sql);
    std::vector<int> got;
    for (long i = 0; i < c.count && !rs->eof(); ++i, rs->move_next()) got.push_back(static_cast<int>(rs->value(0).i));
    EXPECT_EQ(c.rows, got) << vlt::to_utf8(c.sql) << " from " << c.skip;
  }
  // Only selections are paged; a read-only connection pages as well.
  EXPECT_EQ(DB_E_ERRORSINCOMMAND, hr_of([&] { long t; db->open_page(u"select N from R; delete from R", 0, 5, &t); }));
  db->set_read_only(true);
  long total = -1;
  EXPECT_EQ(Value::i4(6), db->open_page(u"select N from R order by N", 5, 5, &total)->value(0));
  EXPECT_EQ(E_ACCESSDENIED, hr_of([&] { long t; db->open_page(u"delete from R", 0, 5, &t); }));
  db->set_read_only(false);
  EXPECT_EQ(Value::i4(25), scalar(u"select count(*) from R"));
}

// The planner's statistics follow the file: a table is analysed once it is large enough, again
// when it has doubled, and when it gets an index; a small or unchanged one is left as it is.
TEST_F(Records, StatisticsAreTakenAsTablesGrowAndGetIndexes) {
  db->execute(u"create index ixn on R (N)");
  // The rows the table had when the index was last analysed; -1 when it never was.
  auto stat = [&](const char16_t* index) -> long {
    long rows = -1;
    hr_of([&] {  // no statistics table before the first analysis
      auto rs = db->open_recordset(std::u16string(u"select stat from sqlite_stat1 where idx='") + index + u"'");
      if (!rs->eof()) rows = std::stol(vlt::to_utf8(rs->value(0).s));
    });
    return rows;
  };
  fill(100);
  EXPECT_TRUE(db->refresh_statistics());
  EXPECT_EQ(-1, stat(u"R$ixn")) << "a small table";
  fill(500);
  EXPECT_TRUE(db->refresh_statistics());
  EXPECT_EQ(600, stat(u"R$ixn"));
  fill(400);
  EXPECT_TRUE(db->refresh_statistics());
  EXPECT_EQ(600, stat(u"R$ixn")) << "grown by less than its size";
  db->execute(u"create index ixb on R (B)");
  EXPECT_TRUE(db->refresh_statistics());
  EXPECT_EQ(1000, stat(u"R$ixb")) << "a new index";
  EXPECT_EQ(1000, stat(u"R$ixn"));
  fill(1100);
  EXPECT_TRUE(db->refresh_statistics());
  EXPECT_EQ(2100, stat(u"R$ixn"));
  // A read-only connection takes none.
  fill(3000);
  db->set_read_only(true);
  EXPECT_FALSE(db->refresh_statistics());
  db->set_read_only(false);
  EXPECT_EQ(2100, stat(u"R$ixn"));
}

// Rows of every kind of value, read forwards and backwards: each row reads as stored, also text
// larger than the snapshot's blocks, empty values and text beyond the basic plane.
TEST_F(Records, EveryRowReadsAsStoredWhateverItsSize) {
  const std::u16string big(40000, u'x'), wide = u"\u00e9t\u00e9 \U0001F600 \u4e2d";
  struct Row {
    Value m, i, g;
  } rows[] = {
      {Value::text(u""), Value::blob({}), Value::null()},
      {Value::text(big), Value::blob(std::vector<std::uint8_t>(70000, 7)), Value::text(u"{60234FB1-CFBE-4C79-8A6D-0123456789AB}")},
      {Value::null(), Value::null(), Value::text(u"{00000000-0000-0000-0000-000000000001}")},
      {Value::text(wide), Value::blob({0, 0xff}), Value::null()},
      {Value::text(big + u"y"), Value::blob({1}), Value::null()},
  };
  for (int i = 0; i < 5; ++i)
    db->execute(u"insert into R (N, M, I, G) values (?, ?, ?, ?)", {Value::i4(i), rows[i].m, rows[i].i, rows[i].g});
  db->execute(u"update R set G = lower(G) where N = 2");  // stored in another case: read canonical
  auto rs = db->open_recordset(u"select N, M, I, G from R order by N", {}, kOpenStatic, kLockReadOnly);
  auto check = [&](int i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Value::i4(i), rs->value(0));
    EXPECT_EQ(rows[i].m, rs->value(1));
    EXPECT_EQ(rows[i].i, rs->value(2));
    EXPECT_EQ(rows[i].g, rs->value(3));
  };
  for (int i = 0; i < 5; ++i, rs->move_next()) check(i);
  for (int i = 4; i >= 0; --i) rs->move_previous(), check(i);
}

// Large snapshots keep their storage in blocks that later snapshots take over: every row of the
// next one reads as its own, and rows deleted across a block's end move the rest up in order.
TEST_F(Records, LargeSnapshotsReadTheirOwnRowsAfterOthersClosed) {
  constexpr int kRows = 5000;
  auto text_of = [](const char16_t* prefix, int i) { return Value::text(prefix + vlt::from_utf8(std::to_string(i))); };
  auto guid_of = [](int i, int round) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-0000-4000-8000-%012X}", i, round);
    return Value::text(vlt::from_utf8(buf));
  };
  auto write = [&](const char16_t* prefix, int round) {
    db->begin_trans();
    for (int i = 0; i < kRows; ++i)
      db->execute(round == 0 ? u"insert into R (M, G, N) values (?, ?, ?)" : u"update R set M = ?, G = ? where N = ?",
                  {text_of(prefix, i), guid_of(i, round), Value::i4(i)});
    db->commit_trans();
  };
  write(u"first ", 0);
  {
    auto rs = db->open_recordset(u"select N, M, G from R order by N", {}, kOpenStatic, kLockReadOnly);
    for (int i = 0; i < kRows; ++i, rs->move_next()) ASSERT_EQ(text_of(u"first ", i), rs->value(1)) << i;
    rs->close();
  }
  write(u"second ", 1);
  auto rs = db->open_recordset(u"select N, M, G from R order by N");
  for (int i = 0; i < kRows; ++i, rs->move_next()) {
    ASSERT_EQ(Value::i4(i), rs->value(0)) << i;
    ASSERT_EQ(text_of(u"second ", i), rs->value(1)) << i;
    ASSERT_EQ(guid_of(i, 1), rs->value(2)) << i;
  }
  // Rows 1020 to 1029 straddle the end of the first block of rows.
  rs->move_first();
  for (int i = 0; i < 1020; ++i) rs->move_next();
  for (int i = 0; i < 10; ++i) {
    rs->delete_current();
    rs->move_next();
  }
  EXPECT_EQ(kRows - 10, rs->record_count());
  rs->move_first();
  for (int i = 0; i < kRows; ++i) {
    if (i >= 1020 && i < 1030) continue;
    ASSERT_EQ(Value::i4(i), rs->value(0)) << i;
    ASSERT_EQ(guid_of(i, 1), rs->value(2)) << i;
    rs->move_next();
  }
  EXPECT_TRUE(rs->eof());
}

// A deleted row goes when the cursor moves, and the rows after it move up: the row then under
// the cursor reads as itself, not as the row that was read there before.
TEST_F(Records, RowsAfterADeletedOneReadAsThemselves) {
  fill(4);
  auto rs = db->open_recordset(u"select * from R order by N");
  const long n = rs->find_field(u"N");
  EXPECT_EQ(Value::i4(1), rs->value(n));
  rs->delete_current();
  rs->move_next();
  EXPECT_EQ(Value::i4(2), rs->value(n));
  rs->move_next();
  EXPECT_EQ(Value::i4(3), rs->value(n));
  rs->delete_current();
  rs->move_previous();
  EXPECT_EQ(Value::i4(2), rs->value(n));
  rs->move_next();
  EXPECT_EQ(Value::i4(4), rs->value(n));
  EXPECT_EQ(2, rs->record_count());
}

TEST_F(Records, NavigationEditsAndDeletes) {
  fill(3);
  auto rs = db->open_recordset(u"select * from R order by N");
  EXPECT_FALSE(rs->bof());
  EXPECT_EQ(0, rs->find_field(u"id"));
  EXPECT_EQ(-1, rs->find_field(u"nothing"));
  EXPECT_EQ(ADO_E_ITEMNOTFOUND, hr_of([&] { rs->field(99); }));
  // Edit the first row and move on: the move saves it.
  rs->set_value(rs->find_field(u"N"), Value::i4(10));
  rs->move_next();
  EXPECT_EQ(Value::i4(10), scalar(u"select N from R where Id=1"));
  // Delete the second while walking: the walk goes on to the third.
  rs->delete_current();
  EXPECT_EQ(ADO_E_NOCURRENTRECORD, hr_of([&] { rs->value(0); }));
  rs->move_next();
  EXPECT_EQ(Value::i4(3), rs->value(rs->find_field(u"N")));
  EXPECT_EQ(2, rs->record_count());
  rs->move_next();
  EXPECT_TRUE(rs->eof());
  EXPECT_EQ(ADO_E_NOCURRENTRECORD, hr_of([&] { rs->move_next(); }));
  EXPECT_EQ(Value::i4(2), scalar(u"select count(*) from R"));
  // AddNew twice saves the first new row.
  rs->add_new();
  rs->set_value(rs->find_field(u"N"), Value::i4(7));
  rs->add_new();
  rs->set_value(rs->find_field(u"N"), Value::i4(8));
  rs->update();
  EXPECT_EQ(Value::i4(15), scalar(u"select sum(N) from R where N in (7, 8)"));
  // An empty selection is at BOF and EOF.
  auto none = db->open_recordset(u"select * from R where N>100");
  EXPECT_TRUE(none->bof());
  EXPECT_TRUE(none->eof());
  EXPECT_EQ(0, none->record_count());
  EXPECT_EQ(ADO_E_INVALIDARGUMENT, hr_of([&] { none->set_absolute_page(1); }));
  none->close();
  EXPECT_EQ(ADO_E_OBJECTCLOSED, hr_of([&] { none->eof(); }));
}

TEST_F(Records, JoinsAndReadOnlyLocksRefuseUpdates) {
  fill(2);
  struct Q {
    const char16_t* sql;
    int lock;
  };
  const Q qs[] = {{u"select a.N, b.N from R a, R b where a.Id=b.Id", kLockOptimistic},
                  {u"select * from R", kLockReadOnly},
                  {u"select count(*) from R group by N", kLockOptimistic},
                  {u"select count(*) from R", kLockOptimistic},
                  {u"select max(N) + 1 from R", kLockOptimistic}};
  for (const Q& q : qs) {
    SCOPED_TRACE(vlt::to_utf8(q.sql));
    auto rs = db->open_recordset(q.sql, {}, kOpenStatic, q.lock);
    EXPECT_FALSE(rs->updatable());
    EXPECT_EQ(ADO_E_FEATURENOTAVAILABLE, hr_of([&] { rs->add_new(); }));
    EXPECT_EQ(ADO_E_FEATURENOTAVAILABLE, hr_of([&] { rs->delete_current(); }));
  }
  EXPECT_EQ(Value::i4(2), scalar(u"select count(*) from R"));
  // A view reads, read-only.
  db->execute(u"create view RV as select * from R");
  auto v = db->open_recordset(u"select * from RV");
  EXPECT_EQ(2, v->record_count());
  EXPECT_FALSE(v->updatable());
}

// A recordset's own statements (insert, update, delete, re-read) are prepared once per text and
// reused; a cached one never outlives the rule it was authorised under, nor a change of columns.
TEST_F(Records, RowStatementsAreReusedButNeverOutliveTheReadOnlySwitchOrTheSchema) {
  auto rs = db->open_recordset(u"select * from R");
  for (int i = 1; i <= 3; ++i) {
    rs->add_new();
    rs->set_value(rs->find_field(u"N"), Value::i4(i));
    rs->update();
    EXPECT_EQ(Value::i4(i), rs->value(rs->find_field(u"Id")));  // each row re-read as itself
  }
  rs->move_first();
  rs->set_value(rs->find_field(u"N"), Value::i4(10));
  rs->update();
  rs->move_next();
  rs->delete_current();
  EXPECT_EQ(Value::i4(13), scalar(u"select sum(N) from R"));
  // Read-only now: the same insert text is refused, and nothing is written.
  db->set_read_only(true);
  rs->add_new();
  rs->set_value(rs->find_field(u"N"), Value::i4(100));
  EXPECT_EQ(E_ACCESSDENIED, hr_of([&] { rs->update(); }));
  rs->cancel_update();
  rs->move_first();
  rs->set_value(rs->find_field(u"N"), Value::i4(50));
  EXPECT_EQ(E_ACCESSDENIED, hr_of([&] { rs->update(); }));
  rs->cancel_update();
  db->set_read_only(false);
  EXPECT_EQ(Value::i4(13), scalar(u"select sum(N) from R"));
  rs->close();
  // A column added: the next row's statements are the new table's.
  db->execute(u"alter table R add column X long");
  auto again = db->open_recordset(u"select * from R");
  again->add_new();
  again->set_value(again->find_field(u"N"), Value::i4(7));
  again->set_value(again->find_field(u"X"), Value::i4(8));
  again->update();
  EXPECT_EQ(Value::i4(8), again->value(again->find_field(u"X")));
  again->close();
  EXPECT_EQ(Value::i4(8), scalar(u"select sum(X) from R"));
}

// Inside a transaction the schema is read once; a column added on the way, or by another
// connection between two transactions, still shows in the next selection's fields.
TEST_F(Records, SelectionsSeeColumnsAddedInsideAndBetweenTransactions) {
  fill(2);
  const char16_t* select = u"select * from R where N=?";
  auto fields_of = [&] { return db->open_recordset(select, {Value::i4(1)})->field_count(); };
  const long before = fields_of();
  db->begin_trans();
  EXPECT_EQ(before, fields_of());
  db->execute(u"alter table R add column X long");
  EXPECT_EQ(before + 1, fields_of());
  db->commit_trans();
  db->begin_trans();
  EXPECT_EQ(before + 1, fields_of());
  db->commit_trans();
  {
    auto other = Connection::open(path, password);
    other->execute(u"alter table R add column Y long");
  }
  db->begin_trans();
  auto rs = db->open_recordset(select, {Value::i4(1)});
  EXPECT_EQ(before + 2, rs->field_count());
  EXPECT_GE(rs->find_field(u"Y"), 0);
  rs->close();
  db->commit_trans();
}

TEST_F(Records, InnerRollbackKeepsOuterWork) {
  EXPECT_EQ(1, db->begin_trans());
  db->execute(u"insert into R (N) values (1)");
  EXPECT_EQ(2, db->begin_trans());
  db->execute(u"insert into R (N) values (2)");
  EXPECT_EQ(3, db->begin_trans());
  db->execute(u"insert into R (N) values (3)");
  db->commit_trans();  // level 3 into level 2
  db->rollback_trans();  // level 2 and what 3 gave it
  EXPECT_EQ(1, db->level());
  db->execute(u"insert into R (N) values (4)");
  db->commit_trans();
  EXPECT_EQ(Value::i4(5), scalar(u"select sum(N) from R"));
  EXPECT_EQ(XACT_E_NOTRANSACTION, hr_of([&] { db->rollback_trans(); }));
  EXPECT_EQ(XACT_E_NOTRANSACTION, hr_of([&] { db->commit_trans(); }));
  // A roll-back-all loop ends.
  db->begin_trans();
  db->begin_trans();
  int n = 0;
  while (hr_of([&] { db->rollback_trans(); }) == S_OK) ++n;
  EXPECT_EQ(2, n);
  // A failed statement inside a transaction keeps the transaction and its work.
  db->begin_trans();
  db->execute(u"insert into R (N) values (100)");
  EXPECT_NE(S_OK, hr_of([&] { db->execute(u"insert into R (N) values ('x')"); }));
  db->commit_trans();
  EXPECT_EQ(Value::i4(105), scalar(u"select sum(N) from R"));
  // Closing with a transaction open rolls it back.
  db->begin_trans();
  db->execute(u"delete from R");
  db->close();
  db = Connection::open(path, password);
  EXPECT_EQ(Value::i4(105), scalar(u"select sum(N) from R"));
}

}  // namespace
}  // namespace vlt::ado::test
