#include "load_sampler.h"

#include <fstream>
#include <sstream>

#include "com/strings.h"

namespace vlt::feed {

ProcessorLoad::ProcessorLoad(std::string statFile) : statFile_(std::move(statFile)) {
  Raw probe;
  open_ = ReadStat(probe);
}

// The first line of the file sums every processor: user nice system idle iowait irq softirq steal.
bool ProcessorLoad::ReadStat(Raw& out) const {
  std::ifstream in(statFile_);
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  std::istringstream fields(line);
  std::string label;
  fields >> label;
  if (label != "cpu") return false;
  std::uint64_t v[8] = {};
  int n = 0;
  while (n < 8 && fields >> v[n]) ++n;
  if (n < 4) return false;
  out.total = 0;
  for (int i = 0; i < n; ++i) out.total += v[i];
  out.busy = out.total - v[3] - (n > 4 ? v[4] : 0);
  return true;
}

bool ProcessorLoad::Rate(const Raw& older, const Raw& newer, LONG& percent) {
  if (newer.total <= older.total || newer.busy < older.busy) return false;
  std::uint64_t dt = newer.total - older.total, db = newer.busy - older.busy;
  if (db > dt) return false;
  percent = static_cast<LONG>((db * 100 + dt / 2) / dt);
  return true;
}

ProcessorLoad::Counter* ProcessorLoad::Find(LONG id) {
  for (auto& c : counters_)
    if (c.id == id) return &c;
  return nullptr;
}

LONG ProcessorLoad::AddCounter(std::u16string_view path) {
  if (!open_ || !vlt::iequals(path, kTotalProcessorTime)) return -1;
  Counter c;
  c.id = nextId_++;
  counters_.push_back(c);
  return c.id;
}

bool ProcessorLoad::RemoveCounter(LONG id) {
  Counter* c = Find(id);
  if (!c || !c->open) return false;
  c->open = false;  // the record stays, as removed counters do
  return true;
}

bool ProcessorLoad::Collect() {
  Raw now;
  if (!open_ || !ReadStat(now)) return false;
  previous_ = current_;
  current_ = now;
  if (collected_ < 2) ++collected_;
  return true;
}

LONG ProcessorLoad::GetValue(LONG id) {
  Counter* c = Find(id);
  if (!c || !c->open) return kFailure;
  LONG percent = 0;
  // A rate needs two collections; until then (or when the counters went back) the value's
  // status is not valid and no raw sample is kept.
  if (collected_ < 2 || !Rate(previous_, current_, percent)) return kFailure;
  c->value = percent;
  c->ring[c->index] = current_;
  if (c->count < kRing) ++c->count;
  c->index = (c->index + 1) % kRing;
  if (c->count == kRing) c->start = c->index;
  return c->value;
}

bool ProcessorLoad::GetStatistics(LONG id, LONG& minimum, LONG& maximum, LONG& mean) {
  Counter* c = Find(id);
  if (!c || !c->open || c->count < 2) return false;
  LONG lo = 0, hi = 0;
  std::int64_t sum = 0;
  int rates = 0;
  for (int i = 1; i < c->count; ++i) {
    const Raw& older = c->ring[(c->start + i - 1) % kRing];
    const Raw& newer = c->ring[(c->start + i) % kRing];
    LONG p = 0;
    if (!Rate(older, newer, p)) continue;
    if (rates == 0 || p < lo) lo = p;
    if (rates == 0 || p > hi) hi = p;
    sum += p;
    ++rates;
  }
  if (rates == 0) return false;
  minimum = lo, maximum = hi, mean = static_cast<LONG>(sum / rates);
  return true;
}

}  // namespace vlt::feed
