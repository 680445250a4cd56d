// The data file's life through the data manager: new files, passwords, re-keying, settings.
#include "ado/disk_faults.h"
#include "ado/jetsql.h"
#include "data_fixture.h"
#include "dataagent.h"
#include "datafile.h"
#include "vltbase/agent.h"
#include "vltbase/trace.h"

#include <sqlcipher/sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace data_test {
namespace {

class DataFile : public DataTest {};

// A value written through a lent connection, the way a plug-in call writes.
void PutValue(IDataManager* m, const char16_t* name, const VARIANT& v) {
  CComQIPtr<IDataManager_helper> h(m);
  CComPtr<IDispatch> c;
  CComBSTR session;
  ASSERT_EQ(h->AcquireConnection(VARIANT_TRUE, &c, &session), S_OK);
  CComPtr<server::CVeskDataAgent> a;
  ASSERT_EQ(atl::CreateInstance(a), S_OK);
  a->SetConnection(c, false);
  EXPECT_EQ(a->put_Item(CComBSTR(name), vltbase::MissingVariant(), vltbase::MissingVariant(), v), S_OK);
  a->SetConnection(nullptr, true);
  h->ReleaseConnection();
}
CComVariant GetValue(IDataManager* m, const char16_t* name) {
  CComQIPtr<IDataManager_helper> h(m);
  CComPtr<IDispatch> c;
  CComBSTR session;
  EXPECT_EQ(h->AcquireConnection(VARIANT_TRUE, &c, &session), S_OK);
  CComPtr<server::CVeskDataAgent> a;
  EXPECT_EQ(atl::CreateInstance(a), S_OK);
  a->SetConnection(c, false);
  CComVariant v;
  a->get_Item(CComBSTR(name), vltbase::MissingVariant(), vltbase::MissingVariant(), &v);
  a->SetConnection(nullptr, true);
  h->ReleaseConnection();
  return v;
}

TEST_F(DataFile, NewFileOpensWithItsPasswordAndRekeyingMovesToTheNewOne) {
  auto m = Manager();
  CComQIPtr<IDataManager_helper>(m)->Init(nullptr);  // opens default.vlt, made from the template
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(m->get_Opened(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // Each open counts for the clients that only poll.
  const DWORD first = vltbase::DataFileOpening();
  EXPECT_NE(first, 0u);
  EXPECT_TRUE(Close(m));

  std::u16string a = File("a.vlt");
  ASSERT_EQ(m->NewFile(CComBSTR(a), vltbase::MissingVariant(), vltbase::MissingVariant(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(m->ChangePassword(CComBSTR(a), CComBSTR(u""), CComBSTR(u"s;e\"cret"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);

  std::string before = Bytes(Path("a.vlt"));
  EXPECT_FALSE(Open(m, a, u"wrong"));
  EXPECT_NE(ErrorText().find(u"password"), std::u16string::npos) << vlt::to_utf8(ErrorText());
  EXPECT_EQ(Bytes(Path("a.vlt")), before) << "a wrong password changed the file";
  CComBSTR name;
  m->get_FileName(&name);
  EXPECT_NE(std::u16string(name), a) << "a failed open changed the settings";

  ASSERT_TRUE(Open(m, a, u"s;e\"cret"));
  EXPECT_GT(vltbase::DataFileOpening(), first);
  EXPECT_EQ(CFakeGeneralTools::checks, 2);  // default.vlt, then a.vlt
  PutValue(m, u"kept", CComVariant(u"across re-keying"));
  // Compaction needs the file closed.
  ASSERT_EQ(m->ChangePassword(CComBSTR(a), CComBSTR(u"s;e\"cret"), CComBSTR(u"new"), &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  ASSERT_TRUE(Close(m));
  EXPECT_EQ(CFakeGeneralTools::clears, 2);

  ASSERT_EQ(m->ChangePassword(CComBSTR(a), CComBSTR(u"wrong"), CComBSTR(u"new"), &ok), vlt::ado::DB_SEC_E_AUTH_FAILED);
  ASSERT_EQ(m->ChangePassword(CComBSTR(a), CComBSTR(u"s;e\"cret"), CComBSTR(u"new"), &ok), S_OK);
  EXPECT_FALSE(Open(m, a, u"s;e\"cret"));
  const DWORD counted = vltbase::DataFileOpening();
  ASSERT_TRUE(Open(m, a, u"new"));
  EXPECT_EQ(vltbase::DataFileOpening(), counted + 1);
  EXPECT_EQ(vltbase::VariantToString(GetValue(m, u"kept")), u"across re-keying");
  EXPECT_TRUE(Close(m));
}

TEST_F(DataFile, NewFileNeverReplacesAFileAndFallsBackToTheEnglishTemplateThenToAnEmptyFile) {
  auto m = Manager();
  VARIANT_BOOL ok = VARIANT_TRUE;
  std::u16string a = File("a.vlt");
  server::DataFileSettings::CreateEmpty(a);
  MakeCoreFile(Path("b.vlt"), u"pw");
  std::string before = Bytes(Path("b.vlt"));
  EXPECT_EQ(m->NewFile(CComBSTR(File("b.vlt")), vltbase::MissingVariant(), vltbase::MissingVariant(), &ok),
            HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(Bytes(Path("b.vlt")), before);

  // A language without a template (or not a language at all) gets the English one.
  for (const char16_t* lang : {u"xx-yy", u"../../etc/passwd"}) {
    std::u16string f = File("c.vlt");
    ASSERT_EQ(m->NewFile(CComBSTR(f), vltbase::MissingVariant(), CComVariant(lang), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_TRUE(Open(m, f, u""));
    EXPECT_TRUE(Close(m));
    ::unlink(Path("c.vlt").c_str());
  }
  // No template anywhere: an empty data file.
  SetRoot(home + "/nowhere");
  ASSERT_EQ(m->NewFile(CComBSTR(File("d.vlt")), vltbase::MissingVariant(), vltbase::MissingVariant(), &ok), S_OK);
  EXPECT_TRUE(Open(m, File("d.vlt"), u""));
  EXPECT_TRUE(Close(m));
}

// An open brings the planner's statistics up to date: a table that grew since the file was made
// is analysed, and the next open, with nothing grown, leaves them as they are.
TEST_F(DataFile, AnOpenAnalysesTheTablesThatGrew) {
  MakeCoreFile(Path("a.vlt"), u"pw");
  auto stats = [&] {
    auto c = vlt::ado::Connection::open(Path("a.vlt"), u"pw");
    std::vector<std::u16string> out;
    try {
      auto rs = c->open_recordset(u"select idx,stat from sqlite_stat1 where tbl='VLT_Item' order by idx");
      for (; !rs->eof(); rs->move_next()) out.push_back(rs->value(0).s + u" " + rs->value(1).s);
    } catch (const atl::com_error&) {  // no statistics table yet
    }
    c->close();
    return out;
  };
  {
    auto c = vlt::ado::Connection::open(Path("a.vlt"), u"pw");
    c->begin_trans();
    for (int i = 0; i < 600; ++i)
      c->execute(u"insert into VLT_Item (ItemTitle,Flag,IsHidden) values (?,0,false)", {vlt::ado::Value::text(u"t")});
    c->commit_trans();
    c->close();
  }
  EXPECT_TRUE(stats().empty());
  auto m = Manager();
  ASSERT_TRUE(Open(m, File("a.vlt"), u"pw"));
  EXPECT_TRUE(Close(m));
  auto taken = stats();
  ASSERT_FALSE(taken.empty());
  EXPECT_NE(std::find(taken.begin(), taken.end(), u"VLT_Item$index_PI_ItemTitle 600 600"), taken.end());
  ASSERT_TRUE(Open(m, File("a.vlt"), u"pw"));
  EXPECT_TRUE(Close(m));
  EXPECT_EQ(stats(), taken);
}

TEST_F(DataFile, AFailedOpenLeavesTheSettingsAndTheRegistryAsTheyWere) {
  MakeCoreFile(Path("a.vlt"), u"pw");
  server::DataFileSettings s;
  ASSERT_EQ(s.Apply(File("a.vlt"), u"pw", VARIANT_FALSE), S_OK);
  EXPECT_EQ(s.Apply(File("missing.vlt"), u"other", VARIANT_FALSE), VLT_E_DATA_FILE_MISSING);
  EXPECT_EQ(s.FileName, File("a.vlt"));
  EXPECT_EQ(s.Password, u"pw");
  s.ForgetPassword(VARIANT_FALSE);  // a later save writes what was last opened, nothing half-changed
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"software\\Veltrane", u"CurrentDataFile"), File("a.vlt"));
  server::DataFileSettings again;
  EXPECT_EQ(again.FileName, File("a.vlt"));
  EXPECT_EQ(again.Password, u"");
}

TEST_F(DataFile, RememberingWithoutAKeyringIsRefusedAndNothingIsStored) {
  MakeCoreFile(Path("a.vlt"), u"topsecret");
  auto m = Manager();
  ASSERT_TRUE(Open(m, File("a.vlt"), u"topsecret", true));
  EXPECT_NE(ErrorText().find(u"keyring"), std::u16string::npos);
  VARIANT_BOOL remember = VARIANT_TRUE;
  m->get_RememberPassword(&remember);
  EXPECT_EQ(remember, VARIANT_FALSE);
  EXPECT_EQ(vlt::reg::get_dword(HKEY_CURRENT_USER, u"software\\Veltrane", u"RememberPassword"), 0u);
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"software\\Veltrane", u"Password"), u"");
  EXPECT_EQ(m->put_RememberPassword(VARIANT_TRUE), E_INVALIDARG);
  EXPECT_TRUE(Close(m));
}

TEST_F(DataFile, AFailingSchemaCheckFailsTheOpen) {
  MakeCoreFile(Path("a.vlt"), u"");
  CFakeGeneralTools::checkResult = VLT_E_PLUGIN_TOO_OLD;
  auto m = Manager();
  EXPECT_FALSE(Open(m, File("a.vlt"), u""));
  CComQIPtr<IDataManager_helper> h(m);
  CComPtr<IDispatch> c;
  CComBSTR s;
  EXPECT_EQ(h->AcquireConnection(VARIANT_TRUE, &c, &s), VLT_E_NO_DATA_FILE);
}

// ---- bad files: each refused with its own code and a text, and left byte for byte as it was

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}
// A file's bytes; nothing for what is not a file.
std::string Contents(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
// Another program's database: a plain SQLite file with a table and a row.
void MakePlainSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "create table notes (t text); insert into notes values ('mine')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}
// A data file with several pages (the core schema), checkpointed into the file itself.
void MakePagedFile(const std::string& path, std::u16string_view password) {
  MakeCoreFile(path, password);
  auto c = vlt::ado::Connection::open(path, password);
  for (int i = 0; i < 200; ++i)
    c->execute(u"insert into VLT_PluginData (ItemName, ItemValue) values (?, ?)",
               {vlt::ado::Value::text(u"n" + vlt::from_utf8(std::to_string(i))),
                vlt::ado::Value::blob(std::vector<std::uint8_t>(300, static_cast<std::uint8_t>(i)))});
  c->close();
  vlt::ado::pool_flush(path);
}

TEST_F(DataFile, BadFilesAreRefusedWithTheirOwnCodeAndTextAndLeftAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char16_t* password;
    HRESULT code;
    const char16_t* text;  // a word the reason must hold
  } cases[] = {
      {"wrong password", [](const std::string& p) { MakeCoreFile(p, u"right"); }, u"wrong", VLT_E_WRONG_PASSWORD,
       u"password"},
      {"no password for an encrypted file", [](const std::string& p) { MakeCoreFile(p, u"right"); }, u"",
       VLT_E_WRONG_PASSWORD, u"password"},
      {"plain SQLite database", MakePlainSqlite, u"", VLT_E_NOT_DATA_FILE, u"another program"},
      {"plain SQLite database, any password", MakePlainSqlite, u"anything", VLT_E_NOT_DATA_FILE, u"another program"},
      {"random bytes", [](const std::string& p) { Write(p, RandomBytes(3000, 1)); }, u"pw", VLT_E_NOT_DATA_FILE,
       u"not a data file"},
      {"text", [](const std::string& p) { Write(p, "just some notes\n"); }, u"", VLT_E_NOT_DATA_FILE, u"not a data file"},
      {"0 bytes", [](const std::string& p) { Write(p, ""); }, u"", VLT_E_NOT_DATA_FILE, u"empty"},
      {"truncated at a page",
       [](const std::string& p) {
         MakePagedFile(p, u"");
         struct stat st{};
         ::stat(p.c_str(), &st);
         ASSERT_EQ(::truncate(p.c_str(), st.st_size - 4096), 0);
       },
       u"", VLT_E_DATA_FILE_DAMAGED, u"damaged"},
      {"truncated inside a page",
       [](const std::string& p) {
         MakePagedFile(p, u"");
         struct stat st{};
         ::stat(p.c_str(), &st);
         ASSERT_EQ(::truncate(p.c_str(), st.st_size - 1000), 0);
       },
       u"", VLT_E_DATA_FILE_DAMAGED, u"damaged"},
      {"encrypted, truncated inside a page",
       [](const std::string& p) {
         MakePagedFile(p, u"pw");
         struct stat st{};
         ::stat(p.c_str(), &st);
         ASSERT_EQ(::truncate(p.c_str(), st.st_size - 1000), 0);
       },
       u"pw", VLT_E_DATA_FILE_DAMAGED, u"damaged"},
      {"encrypted, a flipped page inside",
       [](const std::string& p) {
         MakePagedFile(p, u"pw");
         std::string b = Bytes(p);
         ASSERT_GT(b.size(), 4096u * 4);
         for (size_t i = 4096 * 3 + 200; i < 4096 * 3 + 264; ++i) b[i] = static_cast<char>(~b[i]);
         Write(p, b);
       },
       u"pw", VLT_E_DATA_FILE_DAMAGED, u"damaged"},
      {"a damaged last page",
       [](const std::string& p) {
         MakePagedFile(p, u"");
         std::string b = Bytes(p);
         ASSERT_GT(b.size(), 4096u * 4);
         // The cells of the last page scrambled: the file opens, its check finds the damage.
         for (size_t i = b.size() - 4096 + 16; i < b.size() - 16; ++i) b[i] = static_cast<char>(b[i] * 7 + 3);
         Write(p, b);
       },
       u"", VLT_E_DATA_FILE_DAMAGED, u"damaged"},
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, u"", VLT_E_NOT_DATA_FILE,
       u"not a data file"},
      {"missing", [](const std::string&) {}, u"", VLT_E_DATA_FILE_MISSING, u"find"},
  };
  // The trace goes to a file of the temporary folder: this test's home, removed at the end.
  vlt::test::ScopedTempFolder tmp(home);
  struct TraceOff {
    ~TraceOff() {
      vltbase::TraceClose(1);
      vltbase::TraceEnable(false);
    }
  } traceOff;
  vltbase::TraceEnable(true);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Path(("bad" + std::to_string(++n) + ".vlt").c_str());
    c.make(path);
    vlt::ado::pool_flush();  // what the making left in a log is in the file now
    std::string before = Contents(path);
    auto m = Manager();
    VARIANT_BOOL ok = VARIANT_TRUE;
    SetErrorInfo(0, nullptr);
    HRESULT hr = m->Open(CComBSTR(vlt::from_utf8(path)), CComBSTR(c.password), VARIANT_FALSE, &ok);
    EXPECT_EQ(hr, c.code) << std::hex << hr;
    EXPECT_EQ(ok, VARIANT_FALSE);
    std::u16string why = ErrorText();
    EXPECT_NE(vlt::to_lower(why).find(vlt::to_lower(c.text)), std::u16string::npos) << vlt::to_utf8(why);
    EXPECT_NE(why.find(vlt::from_utf8(path)), std::u16string::npos) << "the reason names the file: " << vlt::to_utf8(why);
    // One sentence a person reads (what a check found goes to the trace).
    EXPECT_EQ(why.find(u'\n'), std::u16string::npos) << vlt::to_utf8(why);
    EXPECT_EQ(why.find(u". "), std::u16string::npos) << vlt::to_utf8(why);
    if (std::string_view(c.name) == "a damaged last page") {
      char16_t found[256] = {};
      vltbase::TraceRead(u"DataFile", vlt::from_utf8(path).c_str(), u"", found, 256, 1);
      EXPECT_NE(std::u16string(found), u"") << "what the check found is not in the trace";
    }
    vlt::ado::pool_flush();
    EXPECT_TRUE(Contents(path) == before) << "the file was written";
    struct stat st{};
    EXPECT_NE(::stat((path + "-wal").c_str(), &st), 0) << "a log was made beside it";
    EXPECT_NE(::stat((path + "-shm").c_str(), &st), 0) << "an index was made beside it";
    EXPECT_EQ(CFakeGeneralTools::checks, 0) << "the schema check ran on it";
  }
}

// What a full file system leaves of Open and New: the reason for it, and nothing beside the file.
TEST_F(DataFile, OnAFullDiskOpenAndNewSayNoSpaceAndLeaveNothingBesideTheFile) {
  std::string folder = Path("full");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::string existing = folder + "/kept.vlt";
  MakeCoreFile(existing, u"pw");
  vlt::ado::pool_flush();
  std::string before = Contents(existing);
  struct Undo {
    ~Undo() { vlt::ado::simulate_full_disk(""); }
  } undo;
  vlt::ado::simulate_full_disk(folder + "/");
  auto nothingBeside = [&](const std::string& file) {
    for (const char* side : {"-wal", "-shm", "-journal"}) {
      struct stat st{};
      EXPECT_NE(::stat((file + side).c_str(), &st), 0) << file << side << " was left";
    }
  };
  auto m = Manager();
  VARIANT_BOOL ok = VARIANT_TRUE;
  std::u16string why;
  // A new file copied from the template, and an empty one.
  for (bool withTemplate : {true, false}) {
    SCOPED_TRACE(withTemplate ? "from the template" : "empty");
    std::string made = folder + (withTemplate ? "/new.vlt" : "/empty.vlt");
    ok = VARIANT_TRUE;
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(m->NewFile(CComBSTR(vlt::from_utf8(made).c_str()), CComVariant(withTemplate), vltbase::MissingVariant(), &ok),
              VLT_E_DATA_DISK_FULL);
    EXPECT_EQ(ok, VARIANT_FALSE);
    why = ErrorText();
    EXPECT_NE(why.find(u"space"), std::u16string::npos) << vlt::to_utf8(why);
    EXPECT_NE(why.find(vlt::from_utf8(made)), std::u16string::npos) << vlt::to_utf8(why);
    struct stat st{};
    EXPECT_NE(::stat(made.c_str(), &st), 0) << "a half-made file was left";
    nothingBeside(made);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "a copy was left in the folder";

  ok = VARIANT_TRUE;
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(m->Open(CComBSTR(vlt::from_utf8(existing).c_str()), CComBSTR(u"pw"), VARIANT_FALSE, &ok), VLT_E_DATA_DISK_FULL);
  EXPECT_EQ(ok, VARIANT_FALSE);
  why = ErrorText();
  EXPECT_NE(why.find(u"space"), std::u16string::npos) << vlt::to_utf8(why);
  EXPECT_NE(why.find(vlt::from_utf8(existing)), std::u16string::npos) << vlt::to_utf8(why);
  nothingBeside(existing);
  vlt::ado::simulate_full_disk("");
  vlt::ado::pool_flush();
  EXPECT_TRUE(Contents(existing) == before) << "the file was written";
  // With room again the same file opens.
  EXPECT_TRUE(Open(m, vlt::from_utf8(existing), u"pw"));
  EXPECT_TRUE(Close(m));
}

TEST_F(DataFile, CompactingADamagedFileIntoANewOneKeepsTheOriginal) {
  // A page's header broken past the pages the engine needs to list the tables.
  MakePagedFile(Path("a.vlt"), u"");
  std::string b = Bytes(Path("a.vlt"));
  size_t page = (b.size() / 4096 / 2) * 4096;
  for (size_t i = page; i < page + 12; ++i) b[i] = 0x55;
  Write(Path("a.vlt"), b);
  auto m = Manager();
  EXPECT_FALSE(Open(m, File("a.vlt"), u""));
  EXPECT_TRUE(Bytes(Path("a.vlt")) == b);
  HRESULT hr = server::DataFileSettings::Compact(File("a.vlt"), u"", File("saved.vlt"), u"");
  // Either the copy is made and checked, or it is refused; the original stays as it was.
  EXPECT_TRUE(Bytes(Path("a.vlt")) == b);
  struct stat st{};
  if (SUCCEEDED(hr)) EXPECT_TRUE(Open(m, File("saved.vlt"), u""));
  else EXPECT_NE(::stat(Path("saved.vlt").c_str(), &st), 0) << "a failed copy was left";
}

TEST_F(DataFile, AKilledCompactionsCopyIsGoneAfterTheNextOpen) {
  MakeCoreFile(Path("a.vlt"), u"");
  // What a compaction killed half-way leaves: its reserved copy with its log, named by its
  // process, beside the file; a live process's copy is kept.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  std::string stale = Path((".vlt-" + std::to_string(dead) + "-AbC123").c_str());
  std::string live = Path((".vlt-" + std::to_string(getppid()) + "-XyZ789").c_str());
  for (const std::string& f : {stale, stale + "-wal", live}) Write(f, "half a copy");
  auto m = Manager();
  ASSERT_TRUE(Open(m, File("a.vlt"), u""));
  struct stat st{};
  EXPECT_NE(::stat(stale.c_str(), &st), 0);
  EXPECT_NE(::stat((stale + "-wal").c_str(), &st), 0);
  EXPECT_EQ(::stat(live.c_str(), &st), 0) << "a running process's copy was swept";
  EXPECT_TRUE(Close(m));
}

TEST_F(DataFile, ClientsOpeningTheOpenFileShareItAndAnotherFileGetsAReason) {
  MakeCoreFile(Path("a.vlt"), u"pw");
  MakeCoreFile(Path("b.vlt"), u"");
  auto m = Manager();
  ASSERT_TRUE(Open(m, File("a.vlt"), u"pw"));
  VARIANT_BOOL ok = VARIANT_FALSE;
  // The same file (also by another name of it) is shared; a wrong password is still refused.
  EXPECT_EQ(m->Open(CComBSTR(File("a.vlt")), CComBSTR(u"pw"), VARIANT_FALSE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(::symlink(Path("a.vlt").c_str(), Path("link.vlt").c_str()), 0);
  EXPECT_EQ(m->Open(CComBSTR(File("link.vlt")), CComBSTR(u"pw"), VARIANT_FALSE, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(m->Open(CComBSTR(File("a.vlt")), CComBSTR(u"nope"), VARIANT_FALSE, &ok), VLT_E_WRONG_PASSWORD);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // Another file is checked before its caller closes the open one for it: a file that would
  // not open says why, one that would waits for a close; the open file stays open throughout.
  MakeCoreFile(Path("c.vlt"), u"right");
  Write(Path("notes.vlt"), "just some notes\n");
  struct Case {
    const char* file;
    const char16_t* password;
    HRESULT code;
    const char16_t* text;  // a word the reason must hold
  } cases[] = {
      {"c.vlt", u"wrong", VLT_E_WRONG_PASSWORD, u"password"},
      {"c.vlt", u"", VLT_E_WRONG_PASSWORD, u"password"},
      {"notes.vlt", u"", VLT_E_NOT_DATA_FILE, u"not a data file"},
      {"c.vlt", u"right", S_FALSE, u"close it"},
      {"b.vlt", u"", S_FALSE, u"close it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " with '" + vlt::to_utf8(c.password) + "'");
    SetErrorInfo(0, nullptr);
    ok = VARIANT_TRUE;
    EXPECT_EQ(m->Open(CComBSTR(File(c.file)), CComBSTR(c.password), VARIANT_FALSE, &ok), c.code);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_NE(ErrorText().find(c.text), std::u16string::npos) << vlt::to_utf8(ErrorText());
    VARIANT_BOOL opened = VARIANT_FALSE;
    EXPECT_EQ(m->get_Opened(&opened), S_OK);
    EXPECT_EQ(opened, VARIANT_TRUE);
    CComBSTR name;
    EXPECT_EQ(m->get_FileName(&name), S_OK);
    EXPECT_EQ(vlt::bstr_text(name), File("a.vlt"));
  }
  // Plug-in calls still reach the open file.
  CComQIPtr<IDataManager_helper> h(m);
  CComPtr<IDispatch> c;
  CComBSTR session;
  EXPECT_EQ(h->AcquireConnection(VARIANT_TRUE, &c, &session), S_OK);
  if (c) h->ReleaseConnection();
  EXPECT_TRUE(Close(m));
}

}  // namespace
}  // namespace data_test
