// The data file under the data manager: the record of the current file with its registry values,
// the connection string, connections, new files and compaction (also the password change).
#pragma once

#include <string>

#include "VeltraneServer.h"
#include "ado/database.h"

namespace server {

// How long the page check at a data file's open may take; a larger file is checked as far as
// that time reaches.
inline constexpr unsigned kPageCheckBudgetMs = 2000;

// The LCID of the user-interface language, else the default locale's.
LCID GetDataLocaleId();

// The engine's path for a data-file name as the system writes it; false for names it cannot map.
bool DataFilePath(std::u16string_view name, std::string& out);

// One record per data manager: FileName, Password, RememberPassword (16-bit, -1 or 0).
class DataFileSettings {
 public:
  std::u16string FileName;
  std::u16string Password;
  VARIANT_BOOL RememberPassword = VARIANT_FALSE;
  // Why the last save could not remember the password (empty when it could).
  std::u16string RememberRefused;

  DataFileSettings() { LoadFromRegistry(); }
  void LoadFromRegistry();
  void SaveToRegistry();
  std::u16string ConnectionString() const;
  // What connections to the current file open from: made once when the file opens, so that
  // lending a connection per call repeats neither the connection string nor its parse.
  struct Target {
    std::u16string fileName;
    std::u16string connectionString;
    vlt::ado::Connection::Target engine;
  };
  HRESULT MakeTarget(Target& out) const;
  static HRESULT OpenConnection(const Target& t, IDispatch** out);
  // A connection to FileName with Password; null out: a test open, released at once, which also
  // checks the file's pages (within kPageCheckBudgetMs). Failures carry the reason's own code
  // (VLT_E_WRONG_PASSWORD, VLT_E_NOT_DATA_FILE, ...) and a text naming the file.
  HRESULT OpenConnection(IDispatch** out) const;
  // The test open of another file with its password, these settings left as they are.
  HRESULT TryFile(std::u16string_view file, std::u16string_view password) const;
  HRESULT Apply(std::u16string_view file, std::u16string_view password, VARIANT_BOOL remember);
  HRESULT ForgetPassword(VARIANT_BOOL flag);

  static HRESULT Compact(std::u16string_view source, std::u16string_view oldPassword, std::u16string_view target,
                         std::u16string_view newPassword);
  static HRESULT CreateEmpty(std::u16string_view file);
};

// The keyring's name for a remembered data-file password.
inline constexpr char16_t kKeyringKind[] = u"datafile";

}  // namespace server
