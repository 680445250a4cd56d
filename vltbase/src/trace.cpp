#include "vltbase/trace.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "win32/files.h"
#include "win32/ini.h"

namespace vltbase {
namespace {

struct TraceTable {
  std::mutex lock;
  // Kept in registration order: 1 and -1 find the earliest entry of their sign.
  std::vector<std::pair<LONG, std::u16string>> entries;
  LONG counter = 11;
};

TraceTable& Table() {
  static TraceTable* table = new TraceTable;  // lives as long as the library
  return *table;
}

std::atomic<bool> g_enabled{false};

// The caller holds the lock.
std::pair<LONG, std::u16string>* Find(TraceTable& t, LONG handle) {
  for (auto& e : t.entries) {
    if ((handle == 1 && e.first > 0) || (handle == -1 && e.first < 0) || (handle != 1 && handle != -1 && e.first == handle))
      return &e;
  }
  return nullptr;
}

LONG Register(TraceTable& t, std::u16string path, bool positive) {
  LONG n = t.counter++;
  LONG handle = positive ? n : -n;
  t.entries.emplace_back(handle, std::move(path));
  return handle;
}

// The name of a new trace file; the empty file itself is kept so that nobody else takes the name.
std::u16string NewTraceFile() {
  char16_t dir[MAX_PATH + 1] = {};
  char16_t file[MAX_PATH + 1] = {};
  if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, u"veltranetrace_", 0, file)) return {};
  return file;
}

std::u16string FindOrRegister(TraceTable& t, LONG handle) {
  if (auto* e = Find(t, handle)) return e->second;
  std::u16string path = NewTraceFile();
  Register(t, path, true);
  return path;
}

}  // namespace

void TraceEnable(bool on) { g_enabled = on; }
bool TraceEnabled() { return g_enabled; }

LONG TraceOpen(const char16_t* path, bool positive) {
  if (!g_enabled) return 0;
  TraceTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  return Register(t, path ? std::u16string(path) : NewTraceFile(), positive);
}

void TraceClose(LONG handle) {
  if (!g_enabled) return;
  TraceTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto* e = Find(t, handle);
  if (!e) return;
  if (e->first > 0 && !e->second.empty()) DeleteFileW(e->second.c_str());
  t.entries.erase(t.entries.begin() + (e - t.entries.data()));
}

BOOL TraceWrite(const char16_t* section, const char16_t* key, const char16_t* value, LONG handle) {
  if (!g_enabled || handle == 0) return 1;
  TraceTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  std::u16string file = FindOrRegister(t, handle);
  if (file.empty()) return 0;
  return WritePrivateProfileStringW(section, key, value, file.c_str());
}

DWORD TraceRead(const char16_t* section, const char16_t* key, const char16_t* def, char16_t* buffer, DWORD size,
                LONG handle) {
  if (!g_enabled || handle == 0 || !buffer || size == 0) return 0;
  TraceTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  if (auto* e = Find(t, handle)) return GetPrivateProfileStringW(section, key, def, buffer, size, e->second.c_str());
  std::u16string d = def ? def : u"";
  if (d.size() >= size) d.resize(size - 1);  // cut to the buffer instead of overrunning it
  std::copy(d.begin(), d.end(), buffer);
  buffer[d.size()] = 0;
  return static_cast<DWORD>(d.size());
}

BOOL TraceCopyFile(const char16_t* existing, LONG handle) {
  if (!g_enabled || !existing) return 0;
  TraceTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  std::u16string file = FindOrRegister(t, handle);
  if (file.empty()) return 0;
  return CopyFileW(existing, file.c_str(), FALSE);
}

std::u16string TraceFileOf(LONG handle) {
  TraceTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto* e = Find(t, handle);
  return e ? e->second : std::u16string();
}

}  // namespace vltbase
