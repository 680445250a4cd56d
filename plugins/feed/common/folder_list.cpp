#include "folder_list.h"

#include "win32/files.h"
#include "win32/sync.h"

namespace vlt::feed {

CComPtr<IEntityset> ListFolderToEntityset(std::u16string_view folder) {
  CComPtr<IEntityset> set = NewEntityset();
  std::u16string pattern = std::u16string(folder) + u"*.*";
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (!find || find == INVALID_HANDLE_VALUE) return set;
  struct Closer {
    HANDLE h;
    ~Closer() { FindClose(h); }
  } closer{find};
  do {
    std::u16string name = data.cFileName;
    bool dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (dir && (name == u"." || name == u"..")) continue;
    atl::check(set->AddNew());
    Put(set, u"name", name);
    Put(set, u"file", CComVariant(!dir));
  } while (FindNextFileW(find, &data));
  return set;
}

}  // namespace vlt::feed
