#include "vltbase/folders.h"

#include "win32/files.h"
#include "win32/sync.h"

namespace vltbase {

CComPtr<IEntityset> ListFolderToEntityset(std::u16string_view folder) {
  CComPtr<IEntityset> set = sql::NewEntityset(false);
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
    sql::SetField(set, u"name", CComVariant(name.c_str()));
    sql::SetField(set, u"file", CComVariant(!dir));
  } while (FindNextFileW(find, &data));
  return set;
}

}  // namespace vltbase
