// The data file: keys, bad files, new files, the pool, sharing, compaction (also under kill).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <atomic>
#include <thread>

#include "engine.h"
#include "fixture.h"

namespace vlt::ado::test {
namespace {

const char16_t* const kMarker = u"VISIBLE-MARKER-TEXT";

// A keyed file with a table of n rows and a marker text.
std::string make_file(std::u16string_view password, int rows = 50) {
  std::string p = fresh_path();
  create_file(p, password);
  auto c = Connection::open(p, password);
  c->execute(u"create table K (Id COUNTER (1,1) PRIMARY KEY, N long, S TEXT)");
  c->execute(u"create index ix on K (N)");
  c->begin_trans();
  for (int i = 1; i <= rows; ++i) c->execute(u"insert into K (N, S) values (?, ?)", {Value::i4(i), Value::text(kMarker)});
  c->commit_trans();
  c->close();
  pool_flush();
  return p;
}

// Sum of N and row count, read with the password: what the data file must keep.
std::pair<long long, long long> content(const std::string& p, std::u16string_view password) {
  auto c = Connection::open(p, password);
  auto rs = c->open_recordset(u"select count(*), sum(N) from K where S=?", {Value::text(kMarker)});
  return {rs->value(0).i, rs->value(1).i};
}

TEST(DataFileKeys, WrongPasswordFailsAndLeavesTheFileAsItWas) {
  std::string p = make_file(u"secret");
  std::string before = file_bytes(p);
  ASSERT_FALSE(before.empty());
  for (std::u16string_view wrong : {std::u16string_view(u"Secret"), std::u16string_view(u""), std::u16string_view(u"x'; --")}) {
    EXPECT_EQ(DB_SEC_E_AUTH_FAILED, hr_of([&] { Connection::open(p, wrong); }));
  }
  EXPECT_EQ(before, file_bytes(p));
  // Unreadable without the key: no plain text, no SQLite header, and SQLite cannot read it.
  EXPECT_EQ(std::string::npos, before.find("VISIBLE-MARKER"));
  EXPECT_EQ(std::string::npos, before.find("SQLite format 3"));
  sqlite3* raw = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(p.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr));
  EXPECT_NE(SQLITE_OK, sqlite3_exec(raw, "select count(*) from sqlite_master", nullptr, nullptr, nullptr));
  sqlite3_close(raw);
  EXPECT_EQ((std::pair<long long, long long>{50, 1275}), content(p, u"secret"));
}

TEST(DataFileKeys, BadFilesFailClearlyAndStayUnchanged) {
  struct BadFile {
    const char* name;
    std::string bytes;
    HRESULT hr;
  };
  const BadFile files[] = {
      {"text.vlt", "this is not a data file\n", VLT_E_NOT_DATA_FILE},
      {"empty.vlt", "", VLT_E_NOT_DATA_FILE},
      {"pages.vlt", std::string(4096, '\x5a'), DB_SEC_E_AUTH_FAILED},  // whole pages: an encrypted file to us
      {"header.vlt", std::string("SQLite format 3\0", 16) + std::string(100, 'x'), VLT_E_DATA_FILE_DAMAGED},
  };
  for (const BadFile& f : files) {
    SCOPED_TRACE(f.name);
    std::string p = vlt::test::home() + "/" + f.name;
    std::ofstream(p, std::ios::binary) << f.bytes;
    for (std::u16string_view pw : {std::u16string_view(u""), std::u16string_view(u"pw")})
      EXPECT_EQ(f.hr, hr_of([&] { Connection::open(p, pw); })) << last_error();
    EXPECT_EQ(f.bytes, file_bytes(p));
  }
  EXPECT_EQ(VLT_E_DATA_FILE_MISSING, hr_of([&] { Connection::open(vlt::test::home() + "/missing.vlt", u""); }));
  EXPECT_EQ(VLT_E_NOT_DATA_FILE, hr_of([&] { Connection::open(vlt::test::home(), u""); }));
}

TEST(DataFileKeys, CorruptPageFailsWithAnErrorNotACrash) {
  std::string p = make_file(u"secret", 2000);
  std::string bytes = file_bytes(p);
  ASSERT_GT(bytes.size(), 8192u);
  for (size_t i = 4096; i < 4096 + 64; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  HRESULT hr = hr_of([&] {
    auto c = Connection::open(p, u"secret");
    c->open_recordset(u"select sum(N), count(S) from K");
  });
  EXPECT_EQ(E_FAIL, hr);
  EXPECT_EQ(bytes, file_bytes(p));
}

// A keyed data file as older builds made it: SQLCipher's 1 KiB pages, the rows of make_file.
std::string make_older_file(std::u16string_view password) {
  std::string p = fresh_path("older");
  sqlite3* raw = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_open(p.c_str(), &raw));
  std::string key = vlt::to_utf8(password);
  sqlite3_key(raw, key.data(), static_cast<int>(key.size()));
  std::string sql = "PRAGMA journal_mode=WAL; PRAGMA user_version=1; PRAGMA application_id=" +
                    std::to_string(kDataFileApplicationId) + "; create table K (Id integer primary key, N int, S text);"
                    "create index \"K$ix\" on K (N); with recursive r(i) as (select 1 union all select i+1 from r where i<50) "
                    "insert into K (N, S) select i, '" + vlt::to_utf8(kMarker) + "' from r";
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr));
  sqlite3_close(raw);
  return p;
}

// The page size a raw reader finds the file at; 0 when the key does not open it.
int page_size_of(const std::string& p, std::u16string_view password) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(p.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  int size = key_raw_handle(raw, vlt::to_utf8(password)) ? cipher_page_size(raw) : 0;
  sqlite3_close(raw);
  return size;
}

TEST(DataFileKeys, NewFilesGetLargerPagesAndOlderFilesKeepTheirs) {
  struct Case {
    const char* name;
    std::string path;
    int page;
  };
  const Case cases[] = {{"older", make_older_file(u"pw"), 1024}, {"new", make_file(u"pw"), kNewCipherPageSize}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.page, page_size_of(c.path, u"pw"));
    EXPECT_EQ(0, page_size_of(c.path, u"wrong"));
    EXPECT_EQ(DB_SEC_E_AUTH_FAILED, hr_of([&] { Connection::open(c.path, u"wrong"); }));
    EXPECT_EQ((std::pair<long long, long long>{50, 1275}), content(c.path, u"pw"));
    pool_flush();
    // A copy and a compaction keep the file's format.
    std::string copy = fresh_path("copy");
    compact_to(c.path, u"pw", copy, u"other");
    EXPECT_EQ(c.page, page_size_of(copy, u"other"));
    compact_in_place(c.path, u"pw", u"next");
    EXPECT_EQ(c.page, page_size_of(c.path, u"next"));
    EXPECT_EQ((std::pair<long long, long long>{50, 1275}), content(c.path, u"next"));
    pool_flush();
    // Cut inside its last page (at a whole 1 KiB for the larger pages), the file is damaged.
    std::string bytes = file_bytes(c.path);
    ASSERT_EQ(0u, bytes.size() % c.page);
    std::size_t cut = c.page == 1024 ? 100 : 3 * 1024;
    std::ofstream(c.path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - cut);
    EXPECT_EQ(VLT_E_DATA_FILE_DAMAGED, hr_of([&] { Connection::open(c.path, u"next"); })) << last_error();
  }
}

TEST(NewFiles, CreateNeverOverwritesUnlessAsked) {
  std::string p = make_file(u"pw");
  std::string before = file_bytes(p);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), hr_of([&] { create_file(p, u"other"); }));
  EXPECT_EQ(before, file_bytes(p));
  EXPECT_EQ((std::pair<long long, long long>{50, 1275}), content(p, u"pw"));
  create_file(p, u"fresh", true);
  auto c = Connection::open(p, u"fresh");
  EXPECT_EQ(Value::i4(0), c->open_recordset(u"select count(*) from sqlite_master")->value(0));
  c->close();
  // Without a password the file is a plain, empty data file; with one it is not readable as such.
  std::string plain = fresh_path();
  create_file(plain, u"");
  EXPECT_EQ(0, file_bytes(plain).rfind("SQLite format 3", 0));
  EXPECT_EQ(S_OK, hr_of([&] { Connection::open(plain, u""); }));
  EXPECT_EQ(E_ACCESSDENIED, hr_of([&] { create_file(vlt::test::home() + "/no/such/dir/x.vlt", u"pw"); }));
}

TEST(Pool, ClosedConnectionsAreReusedPerFileAndKey) {
  std::string p = make_file(u"pw");
  EXPECT_EQ(0u, pool_idle_count(p));
  auto a = Connection::open(p, u"pw");
  a->close();
  EXPECT_EQ(1u, pool_idle_count(p));
  auto b = Connection::open(p, u"pw");  // takes the idle handle
  EXPECT_EQ(0u, pool_idle_count(p));
  auto c = Connection::open(p, u"pw");  // a second, fresh one beside it
  EXPECT_EQ(DB_SEC_E_AUTH_FAILED, hr_of([&] { Connection::open(p, u"PW"); }));
  b->close();
  c->close();
  EXPECT_EQ(2u, pool_idle_count(p));
  // A recordset that outlives its connection reads on, writes nothing, and gives the handle back.
  auto d = Connection::open(p, u"pw");
  auto rs = d->open_recordset(u"select * from K");
  d->close();
  EXPECT_EQ(1u, pool_idle_count(p));
  EXPECT_EQ(50, rs->record_count());
  EXPECT_EQ(ADO_E_OBJECTCLOSED, hr_of([&] { rs->add_new(); }));
  rs.reset();
  EXPECT_EQ(2u, pool_idle_count(p));
  // A flush retires handles lent out before it: they close when given back.
  auto e = Connection::open(p, u"pw");
  auto held = e->open_recordset(u"select * from K");
  e->close();
  pool_flush(p);
  held.reset();
  EXPECT_EQ(0u, pool_idle_count(p));
}

TEST(Sharing, ReadersSeeCommittedWorkWhileAWriterHoldsItsTransaction) {
  std::string p = make_file(u"pw", 3);
  auto writer = Connection::open(p, u"pw");
  auto reader = Connection::open(p, u"pw");
  writer->begin_trans();
  writer->execute(u"delete from K");
  EXPECT_EQ(Value::i4(3), reader->open_recordset(u"select count(*) from K")->value(0));
  writer->commit_trans();
  EXPECT_EQ(Value::i4(0), reader->open_recordset(u"select count(*) from K")->value(0));
  // Another process shares the file too.
  pid_t pid = fork();
  if (pid == 0) {
    int code = 1;
    try {
      auto c = Connection::open(p, u"pw");
      c->execute(u"insert into K (N, S) values (42, 'child')");
      code = 0;
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(Value::i4(42), reader->open_recordset(u"select N from K")->value(0));
}

TEST(Sharing, ThreadsOpenWriteAndCloseThroughThePoolAtOnce) {
  std::string p = make_file(u"", 0);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        try {
          auto c = Connection::open(p, u"");
          c->begin_trans();
          c->execute(u"insert into K (N, S) values (?, ?)", {Value::i4(t * 100 + i), Value::text(kMarker)});
          auto rs = c->open_recordset(u"select count(*) from K");
          if (rs->value(0).i < 1) ++failures;
          c->commit_trans();
        } catch (const atl::com_error&) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ((std::pair<long long, long long>{100, 16200}), content(p, u""));
  EXPECT_LE(pool_idle_count(p), 8u);
}

TEST(Compaction, ChangesThePasswordAndKeepsEveryRow) {
  struct Step {
    const char16_t* from;
    const char16_t* to;
  };
  const Step steps[] = {{u"", u"first"}, {u"first", u"second"}, {u"second", u"second"}, {u"second", u""}};
  std::string p = make_file(u"");
  for (const Step& s : steps) {
    SCOPED_TRACE(vlt::to_utf8(s.to));
    compact_in_place(p, s.from, s.to);
    // A file without password opens with any (as Jet's do); a keyed one only with its key.
    if (std::u16string_view(s.from) != s.to && *s.from && *s.to) {
      EXPECT_EQ(DB_SEC_E_AUTH_FAILED, hr_of([&] { Connection::open(p, s.from); }));
    }
    EXPECT_EQ((std::pair<long long, long long>{50, 1275}), content(p, s.to));
    pool_flush();
  }
  // Indexes and counters came along.
  auto c = Connection::open(p, u"");
  EXPECT_EQ(Value::i4(1), c->open_recordset(u"select count(*) from sqlite_master where name='K$ix'")->value(0));
  c->execute(u"insert into K (N) values (0)");
  EXPECT_EQ(Value::i4(51), c->open_recordset(u"select max(Id) from K")->value(0));
}

TEST(Compaction, FailuresLeaveTheOldFileAsItWas) {
  std::string p = make_file(u"pw");
  std::string before = file_bytes(p);
  EXPECT_EQ(DB_SEC_E_AUTH_FAILED, hr_of([&] { compact_in_place(p, u"wrong", u"new"); }));
  {
    auto held = Connection::open(p, u"pw");
    EXPECT_EQ(E_FAIL, hr_of([&] { compact_in_place(p, u"pw", u"new"); }));
  }
  pool_flush();
  // DAO's form: a target that exists is refused and kept.
  std::string other = make_file(u"x");
  std::string other_before = file_bytes(other);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), hr_of([&] { compact_to(p, u"pw", other, u"new"); }));
  EXPECT_EQ(other_before, file_bytes(other));
  EXPECT_EQ(before, file_bytes(p));
  std::string target = fresh_path("copy");
  compact_to(p, u"pw", target, u"new");
  EXPECT_EQ((std::pair<long long, long long>{50, 1275}), content(target, u"new"));
  EXPECT_EQ((std::pair<long long, long long>{50, 1275}), content(p, u"pw"));
  // No temporary file is left beside them.
  int leftovers = 0;
  for (auto& e : std::filesystem::directory_iterator(vlt::test::home()))
    if (e.path().filename().string().rfind(".vlt-", 0) == 0) ++leftovers;
  EXPECT_EQ(0, leftovers);
}

TEST(Compaction, KilledAtRandomPointsNeverLosesTheFile) {
  // The child swaps between no password and a key, so that each round also crosses encryption.
  std::string p = make_file(u"", 200);
  const std::pair<long long, long long> want{200, 20100};
  // Kill points spread over one and a half compactions: how long one takes here is measured
  // first (it only places the kills; nothing is asserted about time).
  auto t0 = std::chrono::steady_clock::now();
  compact_in_place(p, u"", u"key");
  compact_in_place(p, u"key", u"");
  auto one = (std::chrono::steady_clock::now() - t0) / 2;
  const double at[] = {0.05, 0.35, 0.65, 0.95, 1.25, 1.6};
  std::mt19937 rng(20261226);
  int keyed_rounds = 0;
  for (double f : at) {
    bool keyed = file_bytes(p).rfind("SQLite format 3", 0) != 0;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) {
        try {
          compact_in_place(p, keyed ? u"key" : u"", keyed ? u"" : u"key");
        } catch (...) {
          _exit(3);
        }
        keyed = !keyed;
      }
    }
    std::this_thread::sleep_for(one * (f * std::uniform_real_distribution<double>(0.9, 1.1)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);
    // The file is whole: plain and readable, or keyed, refusing no key and holding every row.
    keyed = file_bytes(p).rfind("SQLite format 3", 0) != 0;
    if (keyed) {
      ++keyed_rounds;
      EXPECT_EQ(DB_SEC_E_AUTH_FAILED, hr_of([&] { Connection::open(p, u""); }));
    }
    EXPECT_EQ(S_OK, hr_of([&] { EXPECT_EQ(want, content(p, keyed ? u"key" : u"")); })) << last_error();
    pool_flush();
  }
  RecordProperty("keyed_rounds", keyed_rounds);
  // The next compaction sweeps the copies the killed children left.
  bool keyed = file_bytes(p).rfind("SQLite format 3", 0) != 0;
  compact_in_place(p, keyed ? u"key" : u"", u"");
  EXPECT_EQ(want, content(p, u""));
  for (auto& e : std::filesystem::directory_iterator(vlt::test::home()))
    EXPECT_NE(0u, e.path().filename().string().rfind(".vlt-", 0)) << e.path();
}

TEST(Compaction, ReplacingAFileIsOneStepAndRefusedWhileItIsInUse) {
  std::string p = make_file(u"pw", 10);
  std::string copy = fresh_path("copy");
  compact_to(p, u"pw", copy, u"new");
  // While a connection has unfolded writes in the log, the file is not replaced.
  {
    auto c = Connection::open(p, u"pw");
    c->execute(u"insert into K (N) values (1000)");
    std::string before = file_bytes(p);
    EXPECT_EQ(E_FAIL, hr_of([&] { replace_data_file(copy, p); }));
    EXPECT_EQ(before, file_bytes(p));
  }
  pool_flush();
  replace_data_file(copy, p);
  EXPECT_EQ((std::pair<long long, long long>{10, 55}), content(p, u"new"));
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_EQ(E_FAIL, hr_of([&] { replace_data_file(copy, p); }));
}

}  // namespace
}  // namespace vlt::ado::test
