#include "gadget/folders.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "atl/object.h"
#include "com/strings.h"
#include "win32/gadgets.h"

namespace vlt::page::gadget {
namespace {

bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// One path step inside its folder.
std::string Step(std::u16string_view name) {
  std::string step = vlt::to_utf8(name);
  if (!vlt::desktop::is_plain_step(step))
    throw atl::com_error(E_INVALIDARG, u"'" + std::u16string(name) + u"' is not a name inside the gadgets folder.");
  return step;
}

[[noreturn]] void Fail(int err, std::u16string_view name, const char16_t* what) {
  std::u16string text = std::u16string(what) + u" '" + std::u16string(name) + u"': " + vlt::from_utf8(strerror(err));
  throw atl::com_error(err == ELOOP || err == ENOTDIR ? E_ACCESSDENIED : E_FAIL, text);
}

}  // namespace

std::filesystem::path GadgetsFolder() { return vlt::desktop::gadgets_folder(); }

std::u16string GadgetFolderName(std::u16string_view guid) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  if (guid.size() != 38 || guid.front() != u'{' || guid.back() != u'}') return {};
  for (size_t i = 1; i < 37; ++i) {
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? guid[i] != u'-' : !IsHex(guid[i])) return {};
  }
  return u"Veltrane." + std::u16string(guid) + u".Gadget";
}

Folder& Folder::operator=(Folder&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) close(fd_);
}

Folder Folder::Root(bool create) {
  std::string root = GadgetsFolder().string();
  if (create && mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) Fail(errno, vlt::from_utf8(root), u"Cannot make the gadgets folder");
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && !create) return Folder();
    Fail(errno, vlt::from_utf8(root), u"Cannot open the gadgets folder");
  }
  return Folder(fd);
}

Folder Folder::Sub(std::u16string_view name, bool create) const {
  std::string step = Step(name);
  if (create && mkdirat(fd_, step.c_str(), 0755) != 0 && errno != EEXIST) Fail(errno, name, u"Cannot make the gadget folder");
  int fd = openat(fd_, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && !create) return Folder();
    Fail(errno, name, u"Cannot open the gadget folder");
  }
  return Folder(fd);
}

void Folder::Write(std::u16string_view name, std::string_view bytes) const {
  std::string step = Step(name);
  std::string temp = "." + step + "." + std::to_string(getpid()) + ".tmp";
  int fd = openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) Fail(errno, name, u"Cannot write the gadget file");
  int err = 0;
  for (size_t done = 0; done < bytes.size() && !err;) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && !err) err = errno;
  if (!err && renameat(fd_, temp.c_str(), fd_, step.c_str()) != 0) err = errno;
  if (err) {
    unlinkat(fd_, temp.c_str(), 0);
    Fail(err, name, u"Cannot write the gadget file");
  }
}

bool Folder::RemoveFile(std::u16string_view name) const {
  std::string step = Step(name);
  struct stat st{};
  if (fstatat(fd_, step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  return unlinkat(fd_, step.c_str(), 0) == 0;
}

bool Folder::RemoveEmptyFolder(std::u16string_view name) const {
  std::string step = Step(name);
  return unlinkat(fd_, step.c_str(), AT_REMOVEDIR) == 0;
}

bool ReadInside(const std::filesystem::path& base, std::u16string_view relative, std::string& out) {
  if (relative.empty()) return false;
  std::u16string rel(relative);
  for (auto& c : rel)
    if (c == u'\\') c = u'/';
  std::filesystem::path r(vlt::to_utf8(rel));
  if (r.is_absolute() || r.has_root_name()) return false;
  std::error_code ec;
  std::filesystem::path root = std::filesystem::canonical(base, ec);
  if (ec) return false;
  std::filesystem::path file = std::filesystem::canonical(root / r, ec);
  if (ec) return false;
  auto [end, at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (end != root.end() || at == file.end()) return false;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

}  // namespace vlt::page::gadget
