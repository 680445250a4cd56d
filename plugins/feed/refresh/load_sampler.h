// The processor-load sampler of the refresh service: counters of the processor's time, read from
// the kernel's counters (/proc/stat) once a second, with a ring of the last 20 raw samples.
//
// Every failure answers with the failure value (-999 for reads, -1 for AddCounter, false for the
// Boolean calls); nothing is thrown. Used on one thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "com/types.h"

namespace vlt::feed {

class ProcessorLoad {
 public:
  static constexpr LONG kFailure = -999;
  static constexpr int kRing = 20;
  // The counter the refresh service reads: the load of all processors, in percent.
  static constexpr const char16_t* kTotalProcessorTime = u"\\Processor(_Total)\\% Processor Time";

  // The query opens when the counter file can be read.
  explicit ProcessorLoad(std::string statFile = "/proc/stat");

  LONG AddCounter(std::u16string_view path);
  bool RemoveCounter(LONG id);
  bool Collect();
  LONG GetValue(LONG id);
  bool GetStatistics(LONG id, LONG& minimum, LONG& maximum, LONG& mean);

 private:
  struct Raw {
    std::uint64_t busy = 0, total = 0;
  };
  struct Counter {
    LONG id = 0;
    LONG value = 0;
    bool open = true;
    int index = 0, start = 0, count = 0;
    std::array<Raw, kRing> ring{};
  };
  static bool Rate(const Raw& older, const Raw& newer, LONG& percent);
  bool ReadStat(Raw& out) const;
  Counter* Find(LONG id);

  std::string statFile_;
  bool open_ = false;
  std::vector<Counter> counters_;
  LONG nextId_ = 0;
  // The two latest collections: a rate needs both.
  Raw previous_, current_;
  int collected_ = 0;
};

}  // namespace vlt::feed
