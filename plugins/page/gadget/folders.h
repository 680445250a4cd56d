// The one safe way into the folder of installed gadgets (win32/gadgets.h), which holds one folder
// "Veltrane.<web part GUID>.Gadget" per gadget. Names are checked single steps and every
// step is opened without following links, so nothing outside the folder is written or removed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vlt::page::gadget {

// VELTRANE_HOME/gadgets, as the gadget window finds it.
std::filesystem::path GadgetsFolder();
// "Veltrane.<guid>.Gadget" for a GUID in braces; empty for anything else.
std::u16string GadgetFolderName(std::u16string_view guid);

// An open folder (a descriptor), never reached through a link.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Folder& operator=(Folder&& o) noexcept;
  ~Folder();
  explicit operator bool() const { return fd_ >= 0; }

  // The gadgets folder, made when asked and missing. Raises when it is a link or cannot be opened
  // (none when it is missing and not to be made).
  static Folder Root(bool create);
  // A folder of one step inside this one, made when asked and missing. Raises for a name that is
  // not one step, for a link, or when it cannot be opened; none when missing and not to be made.
  Folder Sub(std::u16string_view name, bool create) const;
  // Writes the file of one step through a new file renamed over it (a link there is replaced,
  // never followed).
  void Write(std::u16string_view name, std::string_view bytes) const;
  // Removes a file of one step (not a folder); false when there was none.
  bool RemoveFile(std::u16string_view name) const;
  // Removes an empty folder of one step; false when it is missing or not empty.
  bool RemoveEmptyFolder(std::u16string_view name) const;

 private:
  explicit Folder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The bytes of a file that `relative` names inside `base`, read only when the file, its links
// resolved, stays inside base and is a regular file; false otherwise.
bool ReadInside(const std::filesystem::path& base, std::u16string_view relative, std::string& out);

}  // namespace vlt::page::gadget
