// The processor-load sampler over counter files written by the test (and the kernel's own), and
// the folder lister over a real folder.
#include <filesystem>
#include <fstream>

#include "feed_support.h"
#include "folder_list.h"
#include "load_sampler.h"

using namespace feed_test;
using vlt::feed::ProcessorLoad;

namespace {

// Writes the summed processor line: busy and idle jiffies so far.
class StatFile {
 public:
  StatFile() : path_(vlt::test::home() + "/stat") { Write(0, 0); }
  void Write(std::uint64_t busy, std::uint64_t idle) {
    std::ofstream out(path_, std::ios::trunc);
    // user nice system idle iowait irq softirq steal, then one processor's line.
    out << "cpu  " << busy / 2 << " 0 " << busy - busy / 2 << " " << idle << " 0 0 0 0 0 0\ncpu0 1 2 3 4\n";
  }
  // Advances by `total` jiffies of which `percent` are busy.
  void Advance(std::uint64_t total, std::uint64_t percent) {
    busy_ += total * percent / 100;
    idle_ += total - total * percent / 100;
    Write(busy_, idle_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::uint64_t busy_ = 0, idle_ = 0;
};

TEST(ProcessorLoad, ReadsTheLoadBetweenTwoCollections) {
  StatFile stat;
  ProcessorLoad load(stat.path());
  LONG id = load.AddCounter(ProcessorLoad::kTotalProcessorTime);
  ASSERT_EQ(id, 0);
  ASSERT_TRUE(load.Collect());
  EXPECT_EQ(load.GetValue(id), ProcessorLoad::kFailure) << "one collection has no rate yet";
  for (LONG percent : {15, 60, 0, 100, 49}) {
    stat.Advance(400, percent);
    ASSERT_TRUE(load.Collect());
    EXPECT_EQ(load.GetValue(id), percent);
  }
  // Counters that did not move (or went back) give no valid value.
  ASSERT_TRUE(load.Collect());
  EXPECT_EQ(load.GetValue(id), ProcessorLoad::kFailure);
}

TEST(ProcessorLoad, FailuresAnswerTheFailureValues) {
  StatFile stat;
  ProcessorLoad load(stat.path());
  EXPECT_EQ(load.AddCounter(u"\\Memory\\Available Bytes"), -1);
  EXPECT_EQ(load.GetValue(-1), ProcessorLoad::kFailure);
  LONG id = load.AddCounter(u"\\processor(_total)\\% processor time");
  ASSERT_GE(id, 0);
  EXPECT_TRUE(load.RemoveCounter(id));
  EXPECT_FALSE(load.RemoveCounter(id));
  load.Collect();
  stat.Advance(100, 10);
  load.Collect();
  EXPECT_EQ(load.GetValue(id), ProcessorLoad::kFailure) << "a removed counter";
  LONG a = 0, b = 0, c = 0;
  EXPECT_FALSE(load.GetStatistics(id, a, b, c));

  ProcessorLoad missing(vlt::test::home() + "/no-such-file");
  EXPECT_EQ(missing.AddCounter(ProcessorLoad::kTotalProcessorTime), -1);
  EXPECT_FALSE(missing.Collect());
  // The kernel's own counters open.
  ProcessorLoad real;
  EXPECT_GE(real.AddCounter(ProcessorLoad::kTotalProcessorTime), 0);
  EXPECT_TRUE(real.Collect());
}

TEST(ProcessorLoad, RingKeepsTheLastTwentySamplesForTheStatistics) {
  StatFile stat;
  ProcessorLoad load(stat.path());
  LONG id = load.AddCounter(ProcessorLoad::kTotalProcessorTime);
  load.Collect();
  // 25 reads: the first five (at 90 %) fall out of the ring; the kept twenty run 10..29 %.
  for (int i = 0; i < 25; ++i) {
    stat.Advance(1000, i < 5 ? 90 : 5 + i);
    load.Collect();
    ASSERT_NE(load.GetValue(id), ProcessorLoad::kFailure);
  }
  LONG lo = 0, hi = 0, mean = 0;
  ASSERT_TRUE(load.GetStatistics(id, lo, hi, mean));
  // Rates between the twenty kept samples: 11..29 %.
  EXPECT_EQ(lo, 11);
  EXPECT_EQ(hi, 29);
  EXPECT_EQ(mean, 20);
}

TEST(FolderList, ListsFilesAndSubFoldersWithoutDotEntries) {
  RegisterLibraries();
  namespace fs = std::filesystem;
  fs::path dir = fs::path(vlt::test::home()) / "listed";
  fs::create_directories(dir / "sub" / "deeper");
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / ".hidden") << "h";
  std::ofstream(dir / "sub" / "not-listed.txt") << "x";
  CComPtr<IEntityset> set = vlt::feed::ListFolderToEntityset(vlt::from_utf8(dir.string() + "/"));
  LONG count = 0;
  set->get_RecordCount(&count);
  EXPECT_EQ(count, 3);
  std::map<std::u16string, bool> got;
  for (set->MoveFirst();; set->MoveNext()) {
    VARIANT_BOOL end = VARIANT_TRUE;
    set->get_End(&end);
    if (end) break;
    got[Text(set, u"name")] = Bool(set, u"file");
  }
  EXPECT_EQ(got, (std::map<std::u16string, bool>{{u"a.txt", true}, {u".hidden", true}, {u"sub", false}}));

  CComPtr<IEntityset> none = vlt::feed::ListFolderToEntityset(vlt::from_utf8(dir.string() + "/missing/"));
  none->get_RecordCount(&count);
  EXPECT_EQ(count, 0);
}

}  // namespace
