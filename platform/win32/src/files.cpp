#include "win32/files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <sys/stat.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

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

std::string numbered_path(const std::string& first, int n) {
  if (n <= 1) return first;
  std::filesystem::path p(first);
  return (p.parent_path() / (p.stem().string() + " (" + std::to_string(n) + ")" + p.extension().string())).string();
}

unsigned new_file_mode(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  // The umask as the kernel reports it: setting it to read it back would race other threads.
  unsigned mask = 022;
  if (FILE* f = fopen("/proc/self/status", "re")) {
    char line[256];
    while (fgets(line, sizeof line, f))
      if (strncmp(line, "Umask:", 6) == 0) {
        mask = static_cast<unsigned>(strtoul(line + 6, nullptr, 8));
        break;
      }
    fclose(f);
  }
  return 0666 & ~mask;
}

}  // namespace vlt::win32

namespace vlt::win32::detail {

int write_file_atomically(const std::string& path, std::string_view bytes) {
  std::string tmpl = path + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return errno;
  mode_t mode = new_file_mode(path);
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
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// ---- the file-system calls ---------------------------------------------------------------------

namespace {

using vlt::win32::detail::error_from_errno;

BOOL fail_errno() {
  SetLastError(error_from_errno(errno));
  return FALSE;
}

BOOL fail_with(DWORD e) {
  SetLastError(e);
  return FALSE;
}

// The Linux path for an argument, or the error that refuses it.
bool path_arg(LPCWSTR p, std::string& out) {
  if (!p || !*p) {
    SetLastError(p ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!vlt::win32::native_path(p, out)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return true;
}

void to_filetime(const timespec& ts, FILETIME& ft) {
  std::uint64_t v = static_cast<std::uint64_t>(static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 +
                                               116444736000000000LL);
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
}

DWORD attributes_of(const struct stat& st, std::string_view name) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

std::string base_name(const std::string& p) {
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

void fill(WIN32_FILE_ATTRIBUTE_DATA& d, const struct stat& st, std::string_view name) {
  d.dwFileAttributes = attributes_of(st, name);
  // Linux keeps no creation time in struct stat: the status-change time stands in for it.
  to_filetime(st.st_ctim, d.ftCreationTime);
  to_filetime(st.st_atim, d.ftLastAccessTime);
  to_filetime(st.st_mtim, d.ftLastWriteTime);
  std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d.nFileSizeLow = static_cast<DWORD>(size);
}

int copy_contents(const std::string& from, const std::string& to, bool keep_existing) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st{};
  if (fstat(in, &st) != 0) {
    int e = errno;
    close(in);
    return e;
  }
  if (keep_existing && access(to.c_str(), F_OK) == 0) {
    close(in);
    return EEXIST;
  }
  // The temporary file takes the source's mode, then replaces the target whole.
  std::string tmpl = to + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    int e = errno;
    close(in);
    return e;
  }
  int err = 0;
  std::vector<char> buf(1 << 20);
  while (!err) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && !err;) {
      ssize_t w = write(fd, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) err = errno;
      if (w > 0) done += w;
    }
  }
  close(in);
  if (!err && fchmod(fd, st.st_mode & 07777) != 0) err = errno;
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err) {
    if (keep_existing) {
      // link() fails when the target exists, so a file made meanwhile is not overwritten.
      if (link(tmpl.c_str(), to.c_str()) != 0) err = errno;
      unlink(tmpl.c_str());
      return err;
    }
    if (rename(tmpl.c_str(), to.c_str()) != 0) err = errno;
  }
  if (err) unlink(tmpl.c_str());
  return err;
}

struct Finder {
  std::uint32_t magic = 0x46494E44;  // "FIND"
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
};

std::mutex g_find_mu;
std::unordered_set<void*> g_finders;

bool put_name(const std::u16string& name, WCHAR* out, std::size_t cap) {
  if (name.size() >= cap) return false;
  std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  return true;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR out, DWORD size) {
  std::string path;
  Dl_info info{};
  if (module) {
    if (!dladdr(reinterpret_cast<void*>(module), &info) || info.dli_fbase != reinterpret_cast<void*>(module)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    void* main_base = reinterpret_cast<void*>(GetModuleHandleW(nullptr));
    if (info.dli_fbase != main_base && info.dli_fname && *info.dli_fname) {
      char* real = realpath(info.dli_fname, nullptr);
      path = real ? real : info.dli_fname;
      free(real);
    }
  }
  if (path.empty()) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    path.assign(buf, static_cast<std::size_t>(n));
  }
  std::u16string w = vlt::from_utf8(path);
  if (!out || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (w.size() + 1 > size) {
    std::memcpy(out, w.data(), (size - 1) * sizeof(WCHAR));
    out[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(w.size());
}

namespace {
struct ModuleSearch {
  std::vector<std::string> names;  // file names to accept, or one full path
  bool by_name;
  void* found = nullptr;
};

// A Windows module name "Name.dll" or "Name" also names libName.so and Name.so.
std::vector<std::string> module_names(const std::string& want) {
  std::vector<std::string> out{want};
  std::string stem = want;
  if (stem.size() > 4 && strcasecmp(stem.c_str() + stem.size() - 4, ".dll") == 0) stem.resize(stem.size() - 4);
  else if (stem.find('.') != std::string::npos) return out;
  out.push_back("lib" + stem + ".so");
  out.push_back(stem + ".so");
  return out;
}
}  // namespace

HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) {
    // The program: the object that holds main's symbols is the first one the loader lists.
    void* base = nullptr;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
          for (int i = 0; i < info->dlpi_phnum; ++i)
            if (info->dlpi_phdr[i].p_type == PT_LOAD) {
              *static_cast<void**>(data) = reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
              return 1;
            }
          return 1;
        },
        &base);
    return reinterpret_cast<HMODULE>(base);
  }
  std::string want;
  if (!vlt::win32::native_path(name, want)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return nullptr;
  }
  bool by_name = want.find('/') == std::string::npos;
  ModuleSearch s{by_name ? module_names(want) : std::vector<std::string>{want}, by_name};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<ModuleSearch*>(data);
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        std::string n = info->dlpi_name;
        bool hit = false;
        for (auto& w : s->names) hit = hit || (s->by_name ? strcasecmp(base_name(n).c_str(), w.c_str()) == 0 : n == w);
        if (!hit) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            s->found = reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            return 1;
          }
        return 0;
      },
      &s);
  if (!s.found) SetLastError(ERROR_FILE_NOT_FOUND);
  return reinterpret_cast<HMODULE>(s.found);
}

DWORD GetTempPathW(DWORD size, LPWSTR out) {
  const char* t = getenv("TMPDIR");
  std::string dir = t && *t == '/' ? t : "/tmp";
  if (dir.back() != '/') dir += '/';
  std::u16string w = vlt::from_utf8(dir);
  if (!out || size < w.size() + 1) return static_cast<DWORD>(w.size() + 1);
  std::memcpy(out, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(w.size());
}

UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR out) {
  std::string dir;
  if (!out || !path_arg(path, dir)) return 0;
  std::u16string pre(vlt::view(prefix).substr(0, 3));
  if (pre.find_first_of(u"/\\") != std::u16string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string base = vlt::from_utf8(dir);
  if (base.back() != u'/') base += u'/';
  auto name_for = [&](UINT n) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", n & 0xFFFF);
    return base + pre + vlt::from_utf8(hex) + u".tmp";
  };
  if (unique) {
    std::u16string n = name_for(unique);
    if (n.size() >= MAX_PATH) return fail_with(ERROR_BUFFER_OVERFLOW), 0;
    std::memcpy(out, n.c_str(), (n.size() + 1) * sizeof(WCHAR));
    return unique & 0xFFFF;
  }
  // Start from a varying number so that callers do not all probe the same names.
  UINT start = static_cast<UINT>((getpid() * 2654435761u) ^ static_cast<UINT>(time(nullptr))) & 0xFFFF;
  for (UINT i = 0; i < 0xFFFF; ++i) {
    UINT n = ((start + i) % 0xFFFF) + 1;
    std::u16string name = name_for(n);
    if (name.size() >= MAX_PATH) return fail_with(ERROR_BUFFER_OVERFLOW), 0;
    std::string native = vlt::to_utf8(name);
    int fd = open(native.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
      return n;
    }
    if (errno != EEXIST) return fail_errno(), 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

BOOL PathFileExistsW(LPCWSTR path) {
  std::string p;
  if (!path_arg(path, p)) return FALSE;
  struct stat st{};
  return stat(p.c_str(), &st) == 0 ? TRUE : fail_errno();
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  std::string p;
  if (!path_arg(path, p)) return FALSE;
  if (mkdir(p.c_str(), 0777) == 0) return TRUE;
  return errno == ENOENT ? fail_with(ERROR_PATH_NOT_FOUND) : fail_errno();
}

namespace {

std::string home_folder() {
  const char* h = getenv("HOME");
  return h && *h ? h : "/";
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a quoted value, "$HOME/..." or an absolute path.
std::string documents_folder() {
  const char* cfg = getenv("XDG_CONFIG_HOME");
  std::string file = (cfg && *cfg ? std::string(cfg) : home_folder() + "/.config") + "/user-dirs.dirs";
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(file.c_str(), "re"), fclose);
  if (f) {
    char line[4096];
    while (fgets(line, sizeof line, f.get())) {
      std::string l(line);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      const std::string key = "XDG_DOCUMENTS_DIR=";
      size_t at = l.find_first_not_of(" \t");
      if (at == std::string::npos || l.compare(at, key.size(), key) != 0) continue;
      std::string v = l.substr(at + key.size());
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (v.rfind("$HOME", 0) == 0) v = home_folder() + v.substr(5);
      if (!v.empty() && v[0] == '/') return v;
    }
  }
  return home_folder() + "/Documents";
}

std::string data_folder() {
  const char* d = getenv("XDG_DATA_HOME");
  return d && *d && d[0] == '/' ? d : home_folder() + "/.local/share";
}

bool make_folders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

HRESULT SHGetFolderPathW(void*, int csidl, HANDLE, DWORD, LPWSTR out) {
  if (!out) return E_INVALIDARG;
  out[0] = 0;
  std::string path;
  switch (csidl & ~(CSIDL_FLAG_CREATE | CSIDL_FLAG_DONT_VERIFY)) {
    case CSIDL_PERSONAL: path = documents_folder(); break;
    case CSIDL_FAVORITES: path = documents_folder() + "/Favorites"; break;
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA: path = data_folder(); break;
    default: return E_INVALIDARG;
  }
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    if (csidl & CSIDL_FLAG_CREATE) {
      if (!make_folders(path)) return E_FAIL;
    } else if (!(csidl & CSIDL_FLAG_DONT_VERIFY)) {
      return E_FAIL;
    }
  } else if (!S_ISDIR(st.st_mode)) {
    return E_FAIL;
  }
  std::u16string w = vlt::from_utf8(path);
  if (w.size() >= MAX_PATH) return E_FAIL;
  std::copy(w.begin(), w.end(), out);
  out[w.size()] = 0;
  return S_OK;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  std::string p;
  if (!path_arg(path, p)) return FALSE;
  if (rmdir(p.c_str()) == 0) return TRUE;
  return errno == ENOTEMPTY || errno == EEXIST ? fail_with(ERROR_DIR_NOT_EMPTY) : fail_errno();
}

BOOL DeleteFileW(LPCWSTR path) {
  std::string p;
  if (!path_arg(path, p)) return FALSE;
  struct stat st{};
  if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail_with(ERROR_ACCESS_DENIED);
  return unlink(p.c_str()) == 0 ? TRUE : fail_errno();
}

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  std::string f, t;
  if (!path_arg(from, f) || !path_arg(to, t)) return FALSE;
  struct stat a{}, b{};
  if (stat(f.c_str(), &a) != 0) return fail_errno();
  if (S_ISDIR(a.st_mode)) return fail_with(ERROR_ACCESS_DENIED);
  if (stat(t.c_str(), &b) == 0) {
    if (failIfExists) return fail_with(ERROR_FILE_EXISTS);
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return fail_with(ERROR_SHARING_VIOLATION);
    if (S_ISDIR(b.st_mode)) return fail_with(ERROR_ACCESS_DENIED);
  }
  int e = copy_contents(f, t, failIfExists != FALSE);
  if (e == EEXIST) return fail_with(ERROR_FILE_EXISTS);
  if (e) return fail_with(error_from_errno(e));
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  std::string f, t;
  if (!path_arg(from, f) || !path_arg(to, t)) return FALSE;
  struct stat a{}, b{};
  if (lstat(f.c_str(), &a) != 0) return fail_errno();
  bool exists = lstat(t.c_str(), &b) == 0;
  if (exists && !(flags & MOVEFILE_REPLACE_EXISTING)) return fail_with(ERROR_ALREADY_EXISTS);
  if (exists && S_ISDIR(b.st_mode)) return fail_with(ERROR_ACCESS_DENIED);
  int rc = (flags & MOVEFILE_REPLACE_EXISTING) ? rename(f.c_str(), t.c_str())
                                              : renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE);
  if (rc == 0) return TRUE;
  if (errno == EEXIST) return fail_with(ERROR_ALREADY_EXISTS);
  if (errno != EXDEV) return fail_errno();
  // Another file system: only files move, by copy then delete, and only when allowed.
  if (!(flags & MOVEFILE_COPY_ALLOWED)) return fail_with(ERROR_NOT_SAME_DEVICE);
  if (S_ISDIR(a.st_mode)) return fail_with(ERROR_ACCESS_DENIED);
  int e = copy_contents(f, t, !(flags & MOVEFILE_REPLACE_EXISTING));
  if (e) return fail_with(e == EEXIST ? ERROR_ALREADY_EXISTS : error_from_errno(e));
  if (unlink(f.c_str()) != 0) return fail_errno();
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  std::string p;
  if (!path_arg(path, p)) return INVALID_FILE_ATTRIBUTES;
  struct stat st{};
  if (stat(p.c_str(), &st) != 0) {
    fail_errno();
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributes_of(st, base_name(p));
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, void* info) {
  if (level != GetFileExInfoStandard || !info) return fail_with(ERROR_INVALID_PARAMETER);
  std::string p;
  if (!path_arg(path, p)) return FALSE;
  struct stat st{};
  if (stat(p.c_str(), &st) != 0) return fail_errno();
  fill(*static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info), st, base_name(p));
  return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  if (!data) return fail_with(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  std::string full;
  if (!pattern || !vlt::win32::native_path(pattern, full)) {
    SetLastError(pattern ? ERROR_BAD_PATHNAME : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto slash = full.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
  std::u16string pat = vlt::from_utf8(slash == std::string::npos ? full : full.substr(slash + 1));
  if (pat.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : error_from_errno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto f = std::make_unique<Finder>();
  std::vector<std::pair<std::u16string, std::string>> names;
  while (dirent* e = readdir(d)) {
    std::u16string name = vlt::from_utf8(e->d_name);
    if (vlt::win32::match_wildcard(pat, name)) names.emplace_back(name, e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    int c = vlt::icompare(a.first, b.first);
    return c ? c < 0 : a.first < b.first;
  });
  for (auto& [name, native] : names) {
    WIN32_FIND_DATAW fd{};
    struct stat st{};
    if (stat((dir + "/" + native).c_str(), &st) != 0 && lstat((dir + "/" + native).c_str(), &st) != 0) continue;
    WIN32_FILE_ATTRIBUTE_DATA a{};
    fill(a, st, native);
    fd.dwFileAttributes = a.dwFileAttributes;
    fd.ftCreationTime = a.ftCreationTime;
    fd.ftLastAccessTime = a.ftLastAccessTime;
    fd.ftLastWriteTime = a.ftLastWriteTime;
    fd.nFileSizeHigh = a.nFileSizeHigh;
    fd.nFileSizeLow = a.nFileSizeLow;
    if (!put_name(name, fd.cFileName, MAX_PATH)) continue;
    f->entries.push_back(fd);
  }
  if (f->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = f->entries[0];
  f->next = 1;
  std::lock_guard<std::mutex> lock(g_find_mu);
  g_finders.insert(f.get());
  return f.release();
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  std::lock_guard<std::mutex> lock(g_find_mu);
  if (!g_finders.count(find)) return fail_with(ERROR_INVALID_HANDLE);
  if (!data) return fail_with(ERROR_INVALID_PARAMETER);
  auto* f = static_cast<Finder*>(find);
  if (f->next >= f->entries.size()) return fail_with(ERROR_NO_MORE_FILES);
  *data = f->entries[f->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  std::lock_guard<std::mutex> lock(g_find_mu);
  if (!g_finders.erase(find)) return fail_with(ERROR_INVALID_HANDLE);
  delete static_cast<Finder*>(find);
  return TRUE;
}

namespace vlt::win32 {
HMODULE module_of(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info)) return nullptr;
  return reinterpret_cast<HMODULE>(info.dli_fbase);
}
}  // namespace vlt::win32
