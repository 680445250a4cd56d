// The data manager: the life of the data file in the agent, the connections lent to plug-in
// calls, and the recently used data files.
#pragma once

#include <string>
#include <vector>

#include "VeltraneServer.h"

namespace server {

// Recently opened data files, most recent first, kept in "software\Veltrane\MRU".
class CVeskRecentFileList {
 public:
  static constexpr size_t kLimit = 6;
  virtual void Remove(long index);
  virtual void Add(std::u16string_view file);
  virtual void ReadList();
  virtual void WriteList();
  virtual ~CVeskRecentFileList() = default;
  const std::vector<std::u16string>& Files() const { return files_; }

 private:
  std::vector<std::u16string> files_;
};

// A new data manager (not yet given its agent context).
HRESULT CreateDataManager(IDataManager** out);

// Where the data file lives when none was opened before: "Veltrane/default.vlt" in the documents
// folder (both folders made when missing); empty when the folder cannot be found.
std::u16string GetDefaultDataFilePath();

}  // namespace server
