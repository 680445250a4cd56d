#include "win32/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "com/strings.h"
#include "files_internal.h"

namespace vlt::win32 {

bool native_path(std::u16string_view w, std::string& out) {
  if (w.size() >= 2 && w[1] == u':') return false;  // drive letter
  if (w.size() >= 2 && (w[0] == u'\\' || w[0] == u'/') && (w[1] == u'\\' || w[1] == u'/')) return false;  // UNC
  std::u16string s(w);
  for (auto& c : s)
    if (c == u'\\') c = u'/';
  out = vlt::to_utf8(s);
  return out.find('\0') == std::string::npos;
}

}  // namespace vlt::win32

namespace vlt::win32::detail {

int write_file_atomically(const std::string& path, std::string_view bytes) {
  std::string tmpl = path + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return errno;
  struct stat st{};
  mode_t mode;
  if (stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  int err = 0;
  for (std::size_t done = 0; done < bytes.size() && !err;) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (!err && fchmod(fd, mode) != 0) err = errno;
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(tmpl.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    unlink(tmpl.c_str());
    return err;
  }
  // The rename itself must reach the disk too.
  std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}

bool read_file(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

DWORD error_from_errno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_BAD_PATHNAME;
    case ENOSPC: return 112;  // ERROR_DISK_FULL
    default: return ERROR_ACCESS_DENIED;
  }
}

namespace {
// 0x80..0x9F of Windows-1252; 0 marks the five unassigned bytes.
constexpr char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
}  // namespace

std::u16string from_cp1252(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    // Unassigned bytes map to the C1 control of the same value, as Windows' table does.
    out += b >= 0x80 && b < 0xA0 && kHigh[b - 0x80] ? kHigh[b - 0x80] : static_cast<char16_t>(b);
  }
  return out;
}

bool to_cp1252(std::u16string_view s, std::string& out) {
  bool exact = true;
  out.clear();
  out.reserve(s.size());
  for (char16_t c : s) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    int found = -1;
    for (int i = 0; i < 32; ++i)
      if (kHigh[i] ? kHigh[i] == c : c == 0x80 + i) found = 0x80 + i;
    if (found < 0) {
      out += '?';
      exact = false;
    } else {
      out += static_cast<char>(found);
    }
  }
  return exact;
}

}  // namespace vlt::win32::detail
