#include "host_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "com/strings.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace vlt::core::host {

void Fail(HRESULT hr, std::u16string_view description) { throw atl::com_error(hr, std::u16string(description)); }

namespace {

HRESULT FromErrno(int e) {
  switch (e) {
    case ENOENT: return HRESULT_FROM_WIN32(2);   // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return HRESULT_FROM_WIN32(3);  // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM: return HRESULT_FROM_WIN32(5);    // ERROR_ACCESS_DENIED
    case ENOSPC: return HRESULT_FROM_WIN32(112);  // ERROR_DISK_FULL
    default: return E_FAIL;
  }
}

}  // namespace

std::u16string GetTempSubfolder(std::u16string_view sub) {
  char16_t buf[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, buf);
  std::u16string path(buf);
  while (!path.empty() && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
  path += u'/';
  if (!sub.empty()) {
    path += sub;
  }
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

std::u16string PrivateScratchFolder() {
  std::u16string folder = GetTempSubfolder({}) + u"Veltrane-" + vlt::from_utf8(std::to_string(::getuid()));
  std::string native;
  if (!vlt::win32::native_path(folder, native)) return {};
  ::mkdir(native.c_str(), 0700);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return {};
  return folder;
}

std::u16string NewTempFile(std::u16string_view folder, std::u16string_view prefix) {
  std::u16string dir(folder);
  if (!dir.empty() && dir.back() != u'/' && dir.back() != u'\\') dir += u'/';
  std::u16string pre(prefix.substr(0, 3));
  std::random_device rd;
  for (int attempt = 0; attempt < 64; ++attempt) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(rd() & 0xFFFFFu) | 1u);
    std::u16string name = dir + pre + vlt::from_utf8(hex) + u".tmp";
    std::string native;
    if (!vlt::win32::native_path(name, native)) return {};
    int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

HRESULT ReadWholeFile(std::u16string_view path, std::string& bytes) {
  std::string native;
  if (!vlt::win32::native_path(path, native)) return HRESULT_FROM_WIN32(161);  // ERROR_BAD_PATHNAME
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return HRESULT_FROM_WIN32(5);
  }
  if (static_cast<std::uint64_t>(st.st_size) > UINT32_MAX) {
    ::close(fd);
    return kFileTooLarge;
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return FromErrno(e);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  bytes = std::move(data);
  return S_OK;
}

HRESULT ReplaceFileContent(std::u16string_view path, std::string_view bytes) {
  std::string native;
  if (!vlt::win32::native_path(path, native)) return HRESULT_FROM_WIN32(161);
  struct stat old {};
  bool existed = ::stat(native.c_str(), &old) == 0;
  if (existed && S_ISDIR(old.st_mode)) return HRESULT_FROM_WIN32(5);
  std::string tmp = native + ".vlt-new-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return FromErrno(errno);
  ::fchmod(fd, existed ? (old.st_mode & 07777) : 0644);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return FromErrno(e);
    }
    done += static_cast<size_t>(n);
  }
  bool synced = ::fsync(fd) == 0;
  int e = errno;
  if (::close(fd) != 0 && synced) {
    synced = false;
    e = errno;
  }
  if (!synced) {
    ::unlink(tmp.c_str());
    return FromErrno(e);
  }
  if (::rename(tmp.c_str(), native.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return FromErrno(e);
  }
  return S_OK;
}

}  // namespace vlt::core::host
