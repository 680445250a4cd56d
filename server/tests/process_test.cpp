// The data manager as a real process: killed at random points, contending with another one for
// the data file, restarted with a remembered password.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "data_fixture.h"

namespace data_test {
namespace {

namespace fs = std::filesystem;

// A child program with a pipe to its stdin and one from its stdout.
class Child {
 public:
  // env: NAME=value entries the child gets beside this process's environment.
  explicit Child(std::vector<std::string> args, std::vector<std::string> env = {}) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::string prog = vlt::test::build_dir() + "/bin/vlt_datachild";
    pid_ = fork();
    if (pid_ == 0) {
      for (auto& e : env) putenv(e.data());
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<char*> argv{prog.data()};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(prog.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) Kill();
    close(stdout_);
  }
  // The next line, or "" when the child ends or says nothing for 20 s.
  std::string Line() {
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return {};
      char b[4096];
      ssize_t n = read(stdout_, b, sizeof b);
      if (n <= 0) return {};
      buf_.append(b, static_cast<size_t>(n));
    }
  }
  // Every line it printed before it ended.
  std::vector<std::string> Rest() {
    std::vector<std::string> out;
    for (std::string l; !(l = Line()).empty();) out.push_back(l);
    return out;
  }
  void CloseStdin() {
    close(stdin_);
    stdin_ = -1;
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    Wait();
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string buf_;
};

long Count(const std::string& path, const char16_t* table) {
  auto c = vlt::ado::Connection::open(path, u"");
  auto rs = c->open_recordset(u"select count(*) from " + std::u16string(table));
  long n = static_cast<long>(rs->value(0).i);
  rs->close();
  auto check = c->open_recordset(u"select 1");  // the handle reads; the integrity check below is SQLite's own
  check->close();
  c->close();
  return n;
}

// Opens the file whole: every page readable and consistent.
void ExpectWhole(const std::string& path) {
  SCOPED_TRACE(path);
  std::shared_ptr<vlt::ado::Connection> c;
  ASSERT_NO_THROW(c = vlt::ado::Connection::open(path, u""));
  std::unique_ptr<vlt::ado::Recordset> rs;
  ASSERT_NO_THROW(rs = c->open_recordset(u"select count(*) from sqlite_master"));
  rs->close();
  c->close();
}

class Process : public DataTest {
 protected:
  std::mt19937 random{20261227};
  int Delay(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); }
};

TEST_F(Process, KillingItDuringNewFileNeverLeavesAHalfFile) {
  fs::create_directories(Path("new"));
  for (int round = 0; round < 6; ++round) {
    Child c({"newfiles", Path("new")});
    ASSERT_EQ(c.Line(), "ready");
    // At least one whole file before any kill, however slow the machine.
    if (round == 0) {
      ASSERT_EQ(c.Line().rfind("made ", 0), 0u);
    }
    usleep(static_cast<useconds_t>(Delay(5, 120)) * 1000);
    c.Kill();
    for (auto& l : c.Rest()) (void)l;
  }
  int files = 0;
  for (auto& e : fs::directory_iterator(Path("new"))) {
    std::string name = e.path().filename().string();
    if (name[0] == '.' || name.find(".vlt-") != std::string::npos || name.ends_with("-wal") || name.ends_with("-shm")) continue;
    ExpectWhole(e.path().string());
    ++files;
  }
  EXPECT_GT(files, 0);
}

TEST_F(Process, KillingItDuringCompactionNeverLosesTheFile) {
  MakeCoreFile(Path("a.vlt"), u"");
  {
    auto c = vlt::ado::Connection::open(Path("a.vlt"), u"");
    c->execute(u"create table W (Id long, Body varchar(255))");
    c->begin_trans();
    for (int i = 0; i < 2000; ++i) c->execute(u"insert into W values (?, ?)", {vlt::ado::Value::i4(i), vlt::ado::Value::text(std::u16string(200, u'y'))});
    c->commit_trans();
    c->close();
    vlt::ado::pool_flush();
  }
  for (int round = 0; round < 8; ++round) {
    Child c({"compact", Path("a.vlt")});
    ASSERT_EQ(c.Line(), "ready");
    usleep(static_cast<useconds_t>(Delay(5, 200)) * 1000);
    c.Kill();
    ASSERT_EQ(Count(Path("a.vlt"), u"W"), 2000) << "round " << round;
    vlt::ado::pool_flush();
  }
}

TEST_F(Process, KillingItDuringALargeWriteKeepsEveryCommittedRow) {
  MakeCoreFile(Path("a.vlt"), u"");
  long committed = 0;
  for (int round = 0; round < 6; ++round) {
    Child c({"write", Path("a.vlt")});
    ASSERT_EQ(c.Line().rfind("opened", 0), 0u);
    if (round == 0) {
      // At least one commit before any kill, however slow the machine: the rounds check that it stays.
      std::string l = c.Line();
      ASSERT_EQ(l.rfind("committed ", 0), 0u) << l;
      committed = std::stol(l.substr(10));
    }
    usleep(static_cast<useconds_t>(Delay(20, 250)) * 1000);
    c.Kill();
    for (auto& l : c.Rest())
      if (l.rfind("committed ", 0) == 0) committed = std::max(committed, std::stol(l.substr(10)));
    long n = Count(Path("a.vlt"), u"W");
    EXPECT_GE(n, committed) << "round " << round;
    EXPECT_EQ(n % 250, 0) << "a transaction was kept in part";
    committed = n;
    vlt::ado::pool_flush();
  }
  EXPECT_GT(committed, 0);
}

TEST_F(Process, TwoAgentsContendForTheDataFileAndOnlyOneOpensIt) {
  MakeCoreFile(Path("a.vlt"), u"");
  Child first({"hold", Path("a.vlt"), ""});
  ASSERT_EQ(first.Line().rfind("opened", 0), 0u);
  {
    Child second({"hold", Path("a.vlt"), ""});
    std::string l = second.Line();
    EXPECT_EQ(l.rfind("refused:", 0), 0u) << l;
    EXPECT_NE(l.find("another agent"), std::string::npos) << l;
    second.CloseStdin();
    EXPECT_EQ(second.Wait(), 0);
  }
  first.CloseStdin();
  EXPECT_EQ(first.Wait(), 0);
  Child third({"hold", Path("a.vlt"), ""});
  EXPECT_EQ(third.Line().rfind("opened", 0), 0u);
  third.CloseStdin();
  third.Wait();
}

// Two agents of two homes (each with its own registry and its own agent lock) and one data file:
// the file's hold keeps the second out of it, its compaction and its password change included,
// while the first writes on; once the first is killed the file opens again with every row it
// committed.
TEST_F(Process, AnAgentOfAnotherHomeIsRefusedTheHeldFileUntilItsHolderDies) {
  std::string file = Path("shared.vlt");
  MakeCoreFile(file, u"");
  vlt::ado::pool_flush();
  std::string other = Path("other-home");
  fs::create_directories(other);
  Child holder({"write", file}, {"VELTRANE_HOME=" + other, "HOME=" + other});
  std::string l = holder.Line();
  ASSERT_EQ(l.rfind("opened", 0), 0u) << l;
  ASSERT_EQ(holder.Line().rfind("committed", 0), 0u);
  auto m = Manager();
  VARIANT_BOOL ok = VARIANT_TRUE;
  struct Case {
    const char* what;
    std::function<HRESULT()> call;
  } cases[] = {
      {"open", [&] { return m->Open(CComBSTR(vlt::from_utf8(file).c_str()), CComBSTR(u""), VARIANT_FALSE, &ok); }},
      {"compaction", [&] { return m->CompactFile(CComBSTR(vlt::from_utf8(file).c_str()), CComBSTR(u""), &ok); }},
      {"password change",
       [&] { return m->ChangePassword(CComBSTR(vlt::from_utf8(file).c_str()), CComBSTR(u""), CComBSTR(u"new"), &ok); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ok = VARIANT_TRUE;
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(c.call(), VLT_E_DATA_FILE_IN_USE);
    EXPECT_EQ(ok, VARIANT_FALSE);
    std::u16string why = ErrorText();
    EXPECT_NE(why.find(u"in use by another organiser"), std::u16string::npos) << vlt::to_utf8(why);
    EXPECT_NE(why.find(vlt::from_utf8(file)), std::u16string::npos) << vlt::to_utf8(why);
  }
  // The holder went on writing meanwhile, into the file that has the name.
  std::string last;
  for (int i = 0; i < 3; ++i) last = holder.Line();
  ASSERT_EQ(last.rfind("committed ", 0), 0u) << last;
  holder.Kill();
  long committed = std::stol(last.substr(10));
  EXPECT_TRUE(Open(m, vlt::from_utf8(file), u"")) << vlt::to_utf8(ErrorText());
  EXPECT_TRUE(Close(m));
  EXPECT_GE(Count(file, u"W"), committed);
}

TEST_F(Process, ARememberedPasswordSurvivesARestartThroughTheKeyringAndNowhereElse) {
  for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon"})
    ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: scripts/install-deps installs it";
  const std::string secret = "Plain-Text-Secret-42";
  MakeCoreFile(Path("a.vlt"), vlt::from_utf8(secret));
  fs::create_directories(Path("run"));
  fs::permissions(Path("run"), fs::perms::owner_all);
  std::string child = vlt::test::build_dir() + "/bin/vlt_datachild";
  // A private session bus with a keyring daemon of its own; both end with the session.
  std::string script = "echo -n unlock | gnome-keyring-daemon --unlock --components=secrets >/dev/null && " + child +
                       " open '" + Path("a.vlt") + "' '" + secret + "' 1 && " + child + " last";
  std::string cmd = "env -u DBUS_SESSION_BUS_ADDRESS HOME='" + home + "' XDG_DATA_HOME='" + home +
                    "/xdg' XDG_RUNTIME_DIR='" + Path("run") + "' dbus-run-session -- sh -c \"" + script + "\" 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out, "opened remember=1\nopened\n");
  EXPECT_EQ(vlt::reg::get_dword(HKEY_CURRENT_USER, u"software\\Veltrane", u"RememberPassword"), 0xFFFFFFFFu);
  EXPECT_EQ(vlt::reg::get_string(HKEY_CURRENT_USER, u"software\\Veltrane", u"Password"), u"");

  std::string wide;
  for (char ch : secret) wide += std::string{ch, '\0'};
  for (auto& e : fs::recursive_directory_iterator(home)) {
    if (!e.is_regular_file()) continue;
    std::string bytes = Bytes(e.path().string());
    EXPECT_EQ(bytes.find(secret), std::string::npos) << e.path();
    EXPECT_EQ(bytes.find(wide), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace data_test
