// The hold of a data file: one process (one agent) at a time works on a data file.
//
// Owns: an open-file-description lock (F_OFD_SETLK) of one byte far past any page of the file,
// taken by the first handle this process opens on the file (by device and inode) and shared by
// the others; the kernel drops it when the last of them closes or the process ends, however it
// ends. SQLite's own locks lie on other bytes (and in the -shm file), so neither disturbs the
// other, and a lock of a description is not lost when some other descriptor of the file closes.
// Invariants: a file another process holds is refused before SQLite touches it; a compaction or
// password change holds the old file until the new one has its name.
// File systems that keep no locks (ENOLCK, EOPNOTSUPP, EINVAL): no hold can be taken, the file
// opens without one, and the hold reports that it is not held (what SQLite's own locks give is all
// that stands between two agents there).
// Files named by share_between_processes (the user's options store) take no hold.
// Threading: the table of holds is under its mutex; a hold is shared by its holders.
#include "engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>

#include "com/strings.h"

namespace vlt::ado {

namespace {

// Far past any page (SQLite's lock bytes sit at 1 GiB), so that no page and no lock of SQLite's meet it.
constexpr off_t kHoldByte = std::numeric_limits<off_t>::max() - 1;

// One entry per file this process holds, with the number of handles that share it. Its
// descriptor closes under the mutex, so that a next hold never meets the lock of one going away.
struct Entry {
  int fd = -1;
  bool held = false;
  int users = 0;
};
using Key = std::pair<dev_t, ino_t>;
struct Holds {
  std::mutex mu;
  std::map<Key, Entry> by_file;
  std::set<std::string> shared;  // paths several processes keep open, as named
};
Holds& holds() {
  static auto* h = new Holds;
  return *h;
}

// The path with its folder's links resolved: the same for a file named before it exists and after.
std::string name_in_real_folder(const std::string& path) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* r = ::realpath(dir.c_str(), nullptr);
  if (!r) return path;
  std::string out = std::string(r) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::free(r);
  return out;
}

}  // namespace

struct FileHold {
  Key key;
  bool held = false;
  bool counted = false;  // one of the users of its entry (not so for a shared file)
  ~FileHold() {
    if (!counted) return;
    std::lock_guard lk(holds().mu);
    auto it = holds().by_file.find(key);
    if (it == holds().by_file.end() || --it->second.users > 0) return;
    ::close(it->second.fd);  // the kernel drops the lock with its description
    holds().by_file.erase(it);
  }
};

void share_between_processes(const std::string& path) {
  std::string name = name_in_real_folder(path);
  std::lock_guard lk(holds().mu);
  holds().shared.insert(name);
}

std::shared_ptr<FileHold> hold_file(const std::string& path) {
  {
    std::string shared = name_in_real_folder(path);
    std::lock_guard lk(holds().mu);
    if (holds().shared.count(shared)) return std::make_shared<FileHold>();
  }
  std::u16string name = u"'" + vlt::from_utf8(path) + u"'";
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM || errno == EROFS)
      fail(VLT_E_DATA_ACCESS_DENIED, u"You have no permission to read and write the data file " + name + u".");
    fail(VLT_E_DATA_FILE_MISSING, u"Could not find the data file " + name + u".");
  }
  struct stat st{};
  ::fstat(fd, &st);
  Key key{st.st_dev, st.st_ino};
  std::lock_guard lk(holds().mu);
  auto it = holds().by_file.find(key);
  if (it == holds().by_file.end()) {
    struct flock l{};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = kHoldByte;
    l.l_len = 1;
    Entry e;
    e.fd = fd;
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0) {
      e.held = true;
    } else if (errno == EAGAIN || errno == EACCES) {
      ::close(fd);
      fail(VLT_E_DATA_FILE_IN_USE, u"The data file " + name +
                                       u" is in use by another organiser (of another home, user or computer); close "
                                       u"it there first.");
    }
    // Any other answer: the file system keeps no locks, and the file opens without a hold.
    it = holds().by_file.emplace(key, e).first;
  } else {
    ::close(fd);  // this process holds it already
  }
  ++it->second.users;
  auto hold = std::make_shared<FileHold>();
  hold->key = key;
  hold->held = it->second.held;
  hold->counted = true;
  return hold;
}

bool file_held(const FileHold& hold) { return hold.held; }

}  // namespace vlt::ado
