#include "datafile.h"

#include <sys/stat.h>

#include "ado/automation.h"
#include "ado/database.h"
#include "atl/object.h"
#include "com/strings.h"
#include "keyring/keyring.h"
#include "vltbase/agent.h"
#include "vltbase/invoke.h"
#include "vltbase/trace.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "win32/codepage.h"
#include "win32/registry.h"

namespace server {
namespace {

constexpr char16_t kKey[] = u"software\\Veltrane";

// A value for the connection string: quoted, with quotes doubled, so that no password or file
// name can end its property early or add others.
std::u16string quoted(std::u16string_view v) {
  std::u16string out = u"\"";
  for (char16_t c : v) {
    if (c == u'"') out += c;
    out += c;
  }
  return out + u"\"";
}

std::u16string fixed_read(std::u16string s) {
  if (s.size() > 259) s.resize(259);  // the registry reads hold 260 characters with the zero
  return s;
}

}  // namespace

LCID GetDataLocaleId() {
  CComPtr<IDispatch> lang;
  if (SUCCEEDED(lang.CoCreateInstance(u"VeltraneSystem.Language"))) {
    CComVariant v;
    if (SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, lang, u"LocaleFrom1766"))) {
      LONG id = 0;
      if (v.vt == VT_I4) return static_cast<LCID>(v.lVal);
      if (SUCCEEDED(vltbase::VariantToLongStrict(v, id, 0)) && id) return static_cast<LCID>(id);
    }
  }
  return GetSystemDefaultLCID();
}

bool DataFilePath(std::u16string_view name, std::string& out) {
  return !name.empty() && vlt::win32::native_path(name, out) && !out.empty();
}

void DataFileSettings::LoadFromRegistry() {
  if (!vlt::reg::key_exists(HKEY_CURRENT_USER, kKey)) return;
  FileName = fixed_read(vlt::reg::get_string(HKEY_CURRENT_USER, kKey, vltbase::kCurrentDataFileValue).value_or(u""));
  DWORD remember = vlt::reg::get_dword(HKEY_CURRENT_USER, kKey, u"RememberPassword").value_or(0);
  RememberPassword = static_cast<VARIANT_BOOL>(remember & 0xFFFF) ? VARIANT_TRUE : VARIANT_FALSE;
  if (!RememberPassword) {
    Password.clear();
    return;
  }
  // The password itself lives in the keyring; the registry's "Password" value is never read, so
  // that no password sits in the registry files. Not found or no keyring: it stays as it was.
  if (auto secret = vlt::keyring::lookup(kKeyringKind, FileName)) Password = *secret;
}

void DataFileSettings::SaveToRegistry() {
  RememberRefused.clear();
  if (RememberPassword && !Password.empty()) {
    auto r = vlt::keyring::store(kKeyringKind, FileName, Password, true);
    if (!r.ok) {
      // Not remembered: the person is asked for the password again next time.
      RememberRefused = r.error;
      RememberPassword = VARIANT_FALSE;
    }
  }
  if (!RememberPassword || Password.empty()) vlt::keyring::clear(kKeyringKind);
  if (vlt::reg::create_key(HKEY_CURRENT_USER, kKey) != ERROR_SUCCESS) return;
  vlt::reg::set_string(HKEY_CURRENT_USER, kKey, vltbase::kCurrentDataFileValue, FileName);
  vlt::reg::set_dword(HKEY_CURRENT_USER, kKey, u"RememberPassword", RememberPassword ? 0xFFFFFFFFu : 0u);
  vlt::reg::set_string(HKEY_CURRENT_USER, kKey, u"Password", u"");
}

std::u16string DataFileSettings::ConnectionString() const {
  return u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + quoted(FileName) +
         u";\t\t\t\t\t  Mode=ReadWrite|Share Deny None;Persist Security Info=False;\t\t\t\t\t  Jet OLEDB:Database Password=" +
         quoted(Password) + u";Locale Identifier=" + vlt::from_utf8(std::to_string(GetDataLocaleId())) +
         u";OLE DB Services=-2;";
}

namespace {

// The connection string's file as the engine names it, and its password.
void ParseTarget(const std::u16string& cs, const std::u16string& file, std::string& path, std::u16string& password) {
  vlt::ado::ConnectionTarget t = vlt::ado::parse_connection_string(cs);
  if (!DataFilePath(vlt::from_utf8(t.path), path))
    throw atl::com_error(E_INVALIDARG, u"'" + file + u"' is not a data file name this system can open.");
  password = std::move(t.password);
}

template <class Open>
std::shared_ptr<vlt::ado::Connection> OpenEngine(const std::u16string& file, Open open) {
  try {
    return open();
  } catch (const atl::com_error& e) {
    if (e.Error() == vlt::ado::DB_SEC_E_AUTH_FAILED)
      throw atl::com_error(VLT_E_WRONG_PASSWORD, u"The password is not right for the data file '" + file + u"'.");
    throw;
  }
}

}  // namespace

HRESULT DataFileSettings::MakeTarget(Target& out) const {
  return atl::guard([&] {
    std::u16string cs = ConnectionString(), password;
    std::string path;
    ParseTarget(cs, FileName, path, password);
    out = Target{FileName, std::move(cs), vlt::ado::Connection::resolve(path, password)};
  });
}

HRESULT DataFileSettings::OpenConnection(const Target& t, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return atl::guard([&] {
    auto engine = OpenEngine(t.fileName, [&] { return vlt::ado::Connection::open(t.engine); });
    CComPtr<_Connection> c;
    atl::check(vlt::ado::CreateConnectionObject(std::move(engine), t.connectionString, &c));
    *out = c.Detach();
  });
}

HRESULT DataFileSettings::OpenConnection(IDispatch** out) const {
  if (out) {
    Target t;
    HRESULT hr = MakeTarget(t);
    return SUCCEEDED(hr) ? OpenConnection(t, out) : hr;
  }
  return atl::guard([&] {
    std::u16string cs = ConnectionString(), password;
    std::string path;
    ParseTarget(cs, FileName, path, password);
    // What a compaction killed half-way left beside the file goes before the file is used.
    vlt::ado::sweep_stale_copies(path);
    auto engine = OpenEngine(FileName, [&] { return vlt::ado::Connection::open(path, password); });
    std::string report;
    try {
      engine->check_pages(std::chrono::milliseconds(kPageCheckBudgetMs), &report);
    } catch (const atl::com_error&) {
      // The person reads one sentence; what the check found goes to the trace.
      std::u16string found = vlt::from_utf8(report);
      while (!found.empty() && found.back() == u'\n') found.pop_back();
      for (auto at = found.find(u'\n'); at != std::u16string::npos; at = found.find(u'\n', at)) found.replace(at, 1, u"; ");
      if (!found.empty()) vltbase::TraceWrite(u"DataFile", FileName.c_str(), found.c_str(), 1);
      throw;
    }
    engine->close();
  });
}

HRESULT DataFileSettings::TryFile(std::u16string_view file, std::u16string_view password) const {
  DataFileSettings trial = *this;
  trial.FileName = file;
  trial.Password = password;
  return trial.OpenConnection(nullptr);
}

HRESULT DataFileSettings::Apply(std::u16string_view file, std::u16string_view password, VARIANT_BOOL remember) {
  // The new values count only once the file opens with them: a failed open leaves the settings
  // as they were, so that no half-changed record reaches the registry later.
  HRESULT hr = TryFile(file, password);
  if (FAILED(hr)) return hr;
  FileName = file;
  Password = password;
  RememberPassword = remember ? VARIANT_TRUE : VARIANT_FALSE;
  SaveToRegistry();
  return S_OK;
}

HRESULT DataFileSettings::ForgetPassword(VARIANT_BOOL flag) {
  if (flag) return S_OK;
  RememberPassword = VARIANT_FALSE;
  SaveToRegistry();
  return S_OK;
}

HRESULT DataFileSettings::Compact(std::u16string_view source, std::u16string_view oldPassword, std::u16string_view target,
                                  std::u16string_view newPassword) {
  return atl::guard([&] {
    std::string from, to;
    if (!DataFilePath(source, from) || !DataFilePath(target, to))
      throw atl::com_error(E_INVALIDARG, u"The data file name cannot be used.");
    // The engine's checked copy takes the file's name in one step: a failure at any point
    // leaves the original as it was.
    struct stat a{}, b{};
    bool same = from == to || (::stat(from.c_str(), &a) == 0 && ::stat(to.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
                               a.st_dev == b.st_dev);
    if (same) vlt::ado::compact_in_place(from, oldPassword, newPassword);
    else vlt::ado::compact_to(from, oldPassword, to, newPassword);
  });
}

HRESULT DataFileSettings::CreateEmpty(std::u16string_view file) {
  return atl::guard([&] {
    std::string path;
    if (!DataFilePath(file, path)) throw atl::com_error(E_INVALIDARG, u"The data file name cannot be used.");
    // Never over an existing file: it may be someone's data.
    vlt::ado::create_file(path, u"", false);
  });
}

}  // namespace server
