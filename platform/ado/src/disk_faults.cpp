// The full-disk seam: SQLite's unix file system calls, replaced through its system-call table.
#include "ado/disk_faults.h"

#include <sqlcipher/sqlite3.h>
#include <sys/types.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace vlt::ado {
namespace {

using OpenFn = int (*)(const char*, int, int);
using CloseFn = int (*)(int);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using Pwrite64Fn = ssize_t (*)(int, const void*, size_t, off64_t);
using FallocateFn = int (*)(int, off_t, off_t);

struct Faults {
  std::mutex mu;
  std::string folder;
  std::set<int> fds;  // files opened under the folder while the fault is on
  bool installed = false;
  OpenFn open = nullptr;
  CloseFn close = nullptr;
  WriteFn write = nullptr;
  PwriteFn pwrite = nullptr;
  Pwrite64Fn pwrite64 = nullptr;
  FallocateFn fallocate = nullptr;
};
Faults& faults() {
  static auto* f = new Faults;
  return *f;
}

bool full(int fd) {
  Faults& f = faults();
  std::lock_guard lk(f.mu);
  return f.fds.count(fd) != 0;
}
ssize_t no_space() {
  errno = ENOSPC;
  return -1;
}

int fault_open(const char* path, int flags, int mode) {
  Faults& f = faults();
  int fd = f.open(path, flags, mode);
  std::lock_guard lk(f.mu);
  if (fd >= 0 && !f.folder.empty() && std::string_view(path).substr(0, f.folder.size()) == f.folder) f.fds.insert(fd);
  return fd;
}
int fault_close(int fd) {
  Faults& f = faults();
  {
    std::lock_guard lk(f.mu);
    f.fds.erase(fd);
  }
  return f.close(fd);
}
ssize_t fault_write(int fd, const void* b, size_t n) { return full(fd) ? no_space() : faults().write(fd, b, n); }
ssize_t fault_pwrite(int fd, const void* b, size_t n, off_t at) {
  return full(fd) ? no_space() : faults().pwrite(fd, b, n, at);
}
ssize_t fault_pwrite64(int fd, const void* b, size_t n, off64_t at) {
  return full(fd) ? no_space() : faults().pwrite64(fd, b, n, at);
}
int fault_fallocate(int fd, off_t at, off_t n) { return full(fd) ? ENOSPC : faults().fallocate(fd, at, n); }

template <class Fn>
void replace(sqlite3_vfs* vfs, const char* name, Fn& saved, Fn with) {
  auto current = reinterpret_cast<Fn>(vfs->xGetSystemCall(vfs, name));
  if (!current) return;  // not used by this build of the engine
  saved = current;
  vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(with));
}

}  // namespace

void simulate_full_disk(const std::string& folder) {
  Faults& f = faults();
  sqlite3_initialize();
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  if (!vfs || vfs->iVersion < 3) return;
  {
    std::lock_guard lk(f.mu);
    f.folder = folder;
    if (folder.empty()) f.fds.clear();
    if (f.installed || folder.empty()) return;
    f.installed = true;
  }
  // Installed once and left in place: with no folder every call goes straight through.
  replace(vfs, "open", f.open, &fault_open);
  replace(vfs, "close", f.close, &fault_close);
  replace(vfs, "write", f.write, &fault_write);
  replace(vfs, "pwrite", f.pwrite, &fault_pwrite);
  replace(vfs, "pwrite64", f.pwrite64, &fault_pwrite64);
  replace(vfs, "fallocate", f.fallocate, &fault_fallocate);
}

}  // namespace vlt::ado
