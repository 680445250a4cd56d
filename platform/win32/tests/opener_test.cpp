// Programs of the desktop: found on PATH, the opener's command with its target as one argument,
// and a start that hands every argument over as it is, with no shell to read it.
#include "win32/opener.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "com/strings.h"
#include "win32/desktop.h"

namespace {

namespace fs = std::filesystem;

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* p = std::getenv("PATH");
    saved_ = p ? p : "";
    dir_ = fs::path(std::getenv("HOME")) / "opener-test";
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
  }
  void TearDown() override {
    setenv("PATH", saved_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // An executable script that writes its argument count and arguments to `record`.
  std::string Program(const std::string& folder, const std::string& name) {
    fs::path file = dir_ / folder / name;
    std::ofstream(file) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << (dir_ / "record").string() << "'\n";
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  }
  void Path(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  std::string Record() {
    std::stringstream s;
    s << std::ifstream(dir_ / "record").rdbuf();
    return s.str();
  }
  fs::path dir_;
  std::string saved_;
};

TEST_F(OpenerTest, ProgramsAreFoundInPathOrderAndTheOpenerIsXdgOpenElseGio) {
  std::string gio = Program("a", "gio"), xdg = Program("b", "xdg-open");
  std::string a = (dir_ / "a").string(), b = (dir_ / "b").string();
  Path("::" + a + ":" + b);
  EXPECT_EQ(vlt::desktop::find_program("gio"), gio);
  EXPECT_EQ(vlt::desktop::find_program("xdg-open"), xdg);
  EXPECT_EQ(vlt::desktop::find_program("none-such-program"), "");
  EXPECT_EQ(vlt::desktop::find_program("a/gio"), "") << "a name, not a path";
  EXPECT_EQ(vlt::desktop::opener_command("x y.wav"), (std::vector<std::string>{xdg, "x y.wav"}));
  Path(a);
  EXPECT_EQ(vlt::desktop::opener_command("x y.wav"), (std::vector<std::string>{gio, "open", "x y.wav"}));
  Path((dir_ / "none").string());
  EXPECT_TRUE(vlt::desktop::opener_command("x").empty());
  EXPECT_FALSE(vlt::desktop::open_with_desktop("x"));
}

TEST_F(OpenerTest, EveryArgumentReachesTheProgramAsItIs) {
  std::string program = Program("a", "recorder");
  Path((dir_ / "a").string());
  pid_t pid = vlt::desktop::spawn({"recorder", "a b; rm -rf ~", "$(id)", "`x`"});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Record(), "3\na b; rm -rf ~\n$(id)\n`x`\n");
  EXPECT_EQ(vlt::desktop::spawn({}), -1);
  EXPECT_EQ(vlt::desktop::spawn({"none-such-program"}), -1);
}

}  // namespace

// ---- mail through the desktop's mail program

class MailTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    vlt::desktop::clear();
    vlt::desktop::mail_with_desktop();
    Path((dir_ / "a").string());
  }
  void TearDown() override {
    vlt::desktop::clear();
    OpenerTest::TearDown();
  }
  // A fake xdg-email that records its arguments, sleeps `wait` seconds first, and exits with `code`.
  void Mailer(int code, int wait = 0) {
    fs::path file = dir_ / "a" / "xdg-email";
    std::ofstream(file) << "#!/bin/sh\n"
                        << (wait ? "/bin/sleep " + std::to_string(wait) + "\n" : "")  // PATH holds this folder alone
                        << "printf '%s\\n' \"$#\" \"$@\" > '" << (dir_ / "record").string() << "'\nexit " << code << "\n";
    fs::permissions(file, fs::perms::owner_all);
  }
  struct Recip { ULONG kind; std::u16string address; };
  ULONG Send(std::u16string subject, std::u16string body, std::vector<Recip> recips, std::vector<std::u16string> files) {
    std::vector<MapiRecipDescW> r(recips.size());
    for (size_t i = 0; i < recips.size(); ++i) {
      r[i].ulRecipClass = recips[i].kind;
      r[i].lpszName = const_cast<LPWSTR>(u"A <Name>");
      r[i].lpszAddress = recips[i].address.data();
    }
    std::vector<std::u16string> names;
    for (auto& f : files) names.push_back(f.substr(f.rfind(u'/') + 1));
    std::vector<MapiFileDescW> d(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      d[i].lpszPathName = files[i].data();
      d[i].lpszFileName = names[i].data();
    }
    MapiMessageW m{};
    m.lpszSubject = subject.data();
    m.lpszNoteText = body.data();
    m.nRecipCount = static_cast<ULONG>(r.size());
    m.lpRecips = r.empty() ? nullptr : r.data();
    m.nFileCount = static_cast<ULONG>(d.size());
    m.lpFiles = d.empty() ? nullptr : d.data();
    return MAPISendMailW(0, 0, &m, MAPI_LOGON_UI | MAPI_DIALOG, 0);
  }
};

TEST_F(MailTest, TheMessageIsHandedToXdgEmailWithEveryPartAsOneArgument) {
  Mailer(0);
  EXPECT_EQ(Send(u"Recipes; $(id)", u"Two\nlines", {{1, u"a@x.org"}, {2, u"c@y.org"}, {3, u"d@y.org"}, {1, u"b@y.org"}},
                 {u"/tmp/vlt1/Recipes.vltx", u"/tmp/a|b/c|d.txt"}),
            SUCCESS_SUCCESS);
  EXPECT_EQ(Record(),
            "14\n--subject\nRecipes; $(id)\n--body\nTwo\nlines\n--cc\nc@y.org\n--bcc\nd@y.org\n--attach\n/tmp/vlt1/Recipes.vltx\n"
            "--attach\n/tmp/a|b/c|d.txt\na@x.org\nb@y.org\n");
  EXPECT_EQ(Send(u"", u"", {}, {}), SUCCESS_SUCCESS);
  EXPECT_EQ(Record(), "0\n") << "an empty compose window";
}

TEST_F(MailTest, AFailedOrMissingOrLateMailProgramIsAFailure) {
  Mailer(1);
  EXPECT_EQ(Send(u"s", u"b", {{1, u"a@x.org"}}, {}), MAPI_E_FAILURE);
  EXPECT_EQ(Record(), "5\n--subject\ns\n--body\nb\na@x.org\n");
  fs::remove(dir_ / "record");
  Mailer(0);
  // An address is never read as an option, nor as fields of the mailto: address xdg-email makes.
  for (const char16_t* bad : {u"--utf8", u"a@x.org?attach=/etc/passwd", u"a@x.org&cc=b@y.org", u"a@x.org b@y.org"}) {
    EXPECT_EQ(Send(u"s", u"b", {{1, u"ok@x.org"}, {2, bad}}, {}), MAPI_E_FAILURE) << vlt::to_utf8(bad);
    EXPECT_FALSE(fs::exists(dir_ / "record"));
  }
  fs::remove(dir_ / "a" / "xdg-email");
  EXPECT_EQ(Send(u"s", u"b", {}, {}), MAPI_E_FAILURE) << "no xdg-email on PATH";
  EXPECT_FALSE(fs::exists(dir_ / "record"));

  Mailer(0, 1);
  vlt::desktop::Request r{"SendMail", {u"s", u"b", u"9"}};
  EXPECT_EQ(vlt::desktop::send_mail_with_desktop(r, std::chrono::milliseconds(100)), MAPI_E_FAILURE);
  for (int i = 0; i < 100 && !fs::exists(dir_ / "record"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(dir_ / "record")) << "the late one is left to end";
}
