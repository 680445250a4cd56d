#include "host_test.h"
#include "trace.h"
#include "win32/ini.h"

using namespace vlt::core::host;
using namespace hosttest;

namespace {

std::u16string ReadBack(const char16_t* section, const char16_t* key, LONG handle) {
  char16_t buf[64] = {};
  DWORD n = TraceRead(section, key, u"dflt", buf, 64, handle);
  return std::u16string(buf, n);
}

// The temporary trace files go to this test's home, removed with it.
struct Enabled : ::testing::Test {
  void SetUp() override { TraceEnable(true); }
  void TearDown() override { TraceEnable(false); }
  vlt::test::ScopedTempFolder tmp{vlt::test::home() + "/tmp"};
};

}  // namespace

TEST(Trace, DoesNothingWhileDisabled) {
  ASSERT_FALSE(TraceEnabled());
  EXPECT_EQ(TraceOpen(nullptr, true), 0);
  EXPECT_EQ(TraceWrite(u"s", u"k", u"v", 1), 1);
  EXPECT_TRUE(TraceFileOf(1).empty());  // nothing registered, no file made
  char16_t buf[8] = {u'x'};
  EXPECT_EQ(TraceRead(u"s", u"k", u"d", buf, 8, 1), 0u);
  EXPECT_EQ(TraceCopyFile(u"/etc/hostname", 1), 0);
}

TEST_F(Enabled, HandlesCountFromElevenWithTheChosenSign) {
  std::u16string kept = Folder("trace") + u"/kept.ini";
  EXPECT_EQ(TraceOpen(nullptr, true), 11);
  EXPECT_EQ(TraceOpen(kept.c_str(), false), -12);
  EXPECT_EQ(TraceOpen(nullptr, false), -13);
  EXPECT_EQ(TraceFileOf(-1), kept);  // -1 is the first negative entry
  std::u16string temp = TraceFileOf(11);
  EXPECT_EQ(TraceFileOf(1), temp);
  EXPECT_NE(std::u16string(PathFindFileNameW(temp.c_str())).find(u"vel"), std::u16string::npos);
}

TEST_F(Enabled, WritesReadsAndClosesByHandleSign) {
  // No positive entry yet: the first write registers a temporary file, the next one reuses it.
  EXPECT_TRUE(TraceWrite(u"CPage:", u"Parse:1", u"one", 1));
  std::u16string file = TraceFileOf(1);
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(TraceWrite(u"CPage:", u"Parse:2", u"two", 1));
  EXPECT_EQ(TraceFileOf(1), file);
  EXPECT_EQ(ReadBack(u"CPage:", u"Parse:1", 1), u"one");
  EXPECT_EQ(ReadBack(u"CPage:", u"Parse:2", 1), u"two");
  EXPECT_EQ(ReadBack(u"CPage:", u"missing", 1), u"dflt");
  EXPECT_EQ(ReadBack(u"CPage:", u"Parse:1", 999), u"dflt");  // unknown handle: the default
  EXPECT_EQ(ReadBack(u"CPage:", u"Parse:1", 0), u"");

  std::u16string keptPath = Folder("trace") + u"/kept.ini";
  LONG kept = TraceOpen(keptPath.c_str(), false);
  EXPECT_TRUE(TraceWrite(u"s", u"k", u"v", kept));

  TraceClose(1);  // positive: its file goes
  EXPECT_FALSE(PathFileExistsW(file.c_str()));
  TraceClose(kept);  // negative: its file stays
  EXPECT_TRUE(PathFileExistsW(keptPath.c_str()));
  EXPECT_TRUE(TraceFileOf(kept).empty());
}

TEST_F(Enabled, ReadCutsTheDefaultToTheBuffer) {
  char16_t buf[4] = {};
  EXPECT_EQ(TraceRead(u"s", u"k", u"a long default", buf, 4, 12345), 3u);
  EXPECT_EQ(std::u16string(buf), u"a l");
}

TEST_F(Enabled, CopiesAFileOverTheTrace) {
  std::u16string source = Folder("trace") + u"/source.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(u"s", u"k", u"copied", source.c_str()));
  EXPECT_TRUE(TraceCopyFile(source.c_str(), 1));
  EXPECT_EQ(ReadBack(u"s", u"k", 1), u"copied");
}
