// Positions (non-zero counters, never -1) to their records' places, in one flat table: open
// addressing with linear probing, so a look-up costs one cache miss and a sort that rekeys every
// record allocates nothing per record. Deletion shifts the following entries back, so the table
// needs no tombstones and never slows down with churn.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vlt::core {

template <class T>
class PositionIndex {
 public:
  using Position = std::int64_t;

  std::size_t size() const { return size_; }

  T* find(Position pos) {
    if (size_ == 0 || pos == kEmpty) return nullptr;
    for (std::size_t i = Home(pos);; i = (i + 1) & mask_) {
      if (slots_[i].first == pos) return &slots_[i].second;
      if (slots_[i].first == kEmpty) return nullptr;
    }
  }
  const T* find(Position pos) const { return const_cast<PositionIndex*>(this)->find(pos); }

  // Asks the processor to fetch the slot where a look-up of pos starts.
  void prefetch(Position pos) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Home(pos)]);
  }

  // Adds or replaces.
  void set(Position pos, T value) {
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    std::size_t i = Home(pos);
    for (; slots_[i].first != kEmpty; i = (i + 1) & mask_) {
      if (slots_[i].first == pos) {
        slots_[i].second = std::move(value);
        return;
      }
    }
    slots_[i] = {pos, std::move(value)};
    ++size_;
  }

  bool erase(Position pos) {
    if (size_ == 0 || pos == kEmpty) return false;
    std::size_t i = Home(pos);
    for (; slots_[i].first != pos; i = (i + 1) & mask_)
      if (slots_[i].first == kEmpty) return false;
    // Each later entry of the run moves into the hole unless its home lies cyclically after the
    // hole (then it is already reachable from its home).
    for (std::size_t j = (i + 1) & mask_; slots_[j].first != kEmpty; j = (j + 1) & mask_) {
      std::size_t home = Home(slots_[j].first);
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = std::move(slots_[j]);
        i = j;
      }
    }
    slots_[i] = {kEmpty, T{}};
    --size_;
    return true;
  }

  void clear() {
    slots_ = {};
    mask_ = 0;
    size_ = 0;
  }

  void reserve(std::size_t n) {
    while (n * 2 > slots_.size()) Grow();
  }

 private:
  static constexpr Position kEmpty = 0;

  // Fibonacci hashing: consecutive counters spread over the table, so runs stay short.
  std::size_t Home(Position pos) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(pos) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
  }

  void Grow() {
    std::vector<std::pair<Position, T>> old(slots_.empty() ? 16 : slots_.size() * 2, {kEmpty, T{}});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    shift_ = 64;
    for (std::size_t s = slots_.size(); s > 1; s >>= 1) --shift_;
    size_ = 0;
    for (auto& e : old)
      if (e.first != kEmpty) set(e.first, std::move(e.second));
  }

  std::vector<std::pair<Position, T>> slots_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::size_t size_ = 0;
};

}  // namespace vlt::core
