#include "position_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

using vlt::core::PositionIndex;

// Random adds, replacements and removals against an ordered map, in a table small enough that
// runs wrap around its end and removals must shift entries of other homes back.
TEST(PositionIndex, AgreesWithAMapUnderChurn) {
  struct Case {
    int operations;
    std::int64_t spread;  // positions drawn from 1..spread
  } cases[] = {{2000, 8}, {20000, 300}, {20000, 1 << 20}, {5000, INT64_MAX - 1}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.spread);
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::int64_t> pick(1, c.spread);
    PositionIndex<int> index;
    std::map<std::int64_t, int> reference;
    for (int op = 0; op < c.operations; ++op) {
      std::int64_t pos = pick(rng);
      if (rng() % 3 == 0) {
        EXPECT_EQ(index.erase(pos), reference.erase(pos) == 1);
      } else {
        index.set(pos, op);
        reference[pos] = op;
      }
      ASSERT_EQ(index.size(), reference.size());
      if (op % 97 == 0) {
        for (auto& [p, v] : reference) {
          const int* found = index.find(p);
          ASSERT_NE(found, nullptr) << p;
          EXPECT_EQ(*found, v);
        }
      }
    }
    for (auto& [p, v] : reference) ASSERT_TRUE(index.find(p) && *index.find(p) == v) << p;
    EXPECT_EQ(index.find(c.spread + 1 > 0 ? c.spread + 1 : 1), nullptr);
    EXPECT_EQ(index.find(0), nullptr);
  }
}

// Counters renumbered in blocks, as sorts do: every old position goes, every new one is found.
TEST(PositionIndex, BlocksOfCountersReplaced) {
  PositionIndex<std::int64_t> index;
  std::int64_t next = 0;
  std::vector<std::int64_t> live;
  for (int i = 0; i < 5000; ++i) live.push_back(++next), index.set(live.back(), live.back());
  for (int round = 0; round < 4; ++round) {
    for (auto& p : live) {
      ASSERT_TRUE(index.erase(p));
      p = ++next;
      index.set(p, p);
    }
    ASSERT_EQ(index.size(), live.size());
    for (std::int64_t old = 1; old <= next - 5000; old += 37) EXPECT_EQ(index.find(old), nullptr);
    for (auto p : live) ASSERT_TRUE(index.find(p) && *index.find(p) == p);
  }
  index.clear();
  EXPECT_EQ(index.find(live.front()), nullptr);
  index.set(3, 4);
  EXPECT_EQ(*index.find(3), 4);
}

}  // namespace
