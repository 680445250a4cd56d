// The SQLite reader: runs queries on another program's SQLite database and answers each query's
// rows as an entity set. Text columns (integers and reals as SQLite renders them) become strings,
// blobs become memory streams.
//
// The file is opened read-only, the connection set to query-only and put under the data engine's
// guard (selections only, the function allow-list, the value limit, a time limit), and a missing
// file is not created: reading another program's data never changes it, and a page's query there
// tells no address, allocates no more than the limit and stops in time. An error met while stepping fails the
// call with SQLite's message instead of answering the rows read so far as if they were all.
//
// A query answers at most a budget of rows and of bytes held (VELTRANE_SQLITE_MAX_ROWS and
// VELTRANE_SQLITE_MAX_BYTES in the environment; a million rows and 256 MiB by default): a view
// of another program's file can multiply its rows without end. Nothing is written beside the file:
// it is opened immutable, or, when another program's write-ahead log lies beside it, read from a
// private copy of both that Close removes.
#include <sqlcipher/sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "VeltraneCore.h"
#include "ado/sql_guard.h"
#include "VeltraneGeneral2.h"
#include "atl/module.h"
#include "eventclasses.h"
#include "com/strings.h"
#include "vltbase/variant_util.h"
#include "win32/codepage.h"

namespace services {
namespace {

std::u16string Utf8(const char* s) { return vlt::from_utf8(s ? s : ""); }

// Strict UTF-8 first; bytes that are not UTF-8 are read in the ANSI code page.
std::u16string FromDatabaseText(const char* s, int bytes) {
  if (!s || bytes <= 0) return {};
  std::u16string out;
  if (vlt::from_utf8_strict(std::string_view(s, static_cast<size_t>(bytes)), out)) return out;
  int n = MultiByteToWideChar(CP_ACP, 0, s, bytes, nullptr, 0);
  if (n <= 0) return {};
  out.assign(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, s, bytes, reinterpret_cast<LPWSTR>(out.data()), n);
  return out;
}

// A memory stream holding the bytes, at its start; empty when it cannot be made.
CComVariant BlobValue(const void* data, int bytes) {
  CComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return CComVariant();
  if (bytes > 0) {
    ULONG written = 0;
    if (FAILED(stream->Write(data, static_cast<ULONG>(bytes), &written)) || written != static_cast<ULONG>(bytes))
      return CComVariant();
  }
  LARGE_INTEGER zero{};
  if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return CComVariant();
  CComVariant v;
  v.vt = VT_UNKNOWN;
  v.punkVal = stream.Detach();
  return v;
}

CComVariant ColumnValue(sqlite3_stmt* st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_BLOB) {
    const void* data = sqlite3_column_blob(st, i);
    return BlobValue(data, sqlite3_column_bytes(st, i));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  int bytes = sqlite3_column_bytes(st, i);
  if (!text && sqlite3_column_type(st, i) != SQLITE_NULL) atl::check(E_OUTOFMEMORY);
  return CComVariant(FromDatabaseText(text, bytes).c_str());
}

struct Finalize {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};

long long Setting(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  return end && !*end && n > 0 ? n : fallback;
}

// What a cell costs while the entity set holds it: its UTF-16 text or its bytes, and the cell.
constexpr long long kCellCost = 48;

// The file as an immutable URI: SQLite then neither locks it nor makes a journal, log or shared
// memory file beside it.
std::string ImmutableUri(const std::filesystem::path& file) {
  std::string path = std::filesystem::absolute(file).lexically_normal().string(), out = "file:";
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else out += {'%', hex[c >> 4], hex[c & 15]};
  }
  return out + "?immutable=1";
}

class CSQLite final : public atl::Object<CSQLite, atl::IDispatchImpl<ISQLite>, ISupportErrorInfo> {
 public:
  void FinalRelease() { Close(); }

  HRESULT Open(BSTR fileName) override {
    return atl::guard([&]() -> HRESULT {
      if (db_) return atl::SetErrorInfoText(E_FAIL, u"A database is already open; close it first.");
      std::u16string name(vlt::bstr_view(fileName));
      namespace fs = std::filesystem;
      fs::path file(vlt::to_utf8(name));
      std::error_code ec;
      std::string target;
      int flags = SQLITE_OPEN_READONLY;
      if (!fs::is_regular_file(file, ec)) {
        target = file.string();  // fails to open: read-only creates nothing
      } else if (fs::exists(file.string() + "-wal", ec)) {
        // Another program's log holds part of the data: both are read from a private copy.
        atl::check(PrivateCopy(file));
        target = (copy_ / file.filename()).string();
        flags = SQLITE_OPEN_READWRITE;  // the copy's log is merged there, never beside the original
      } else {
        target = ImmutableUri(file);
        flags |= SQLITE_OPEN_URI;
      }
      maxRows_ = Setting("VELTRANE_SQLITE_MAX_ROWS", 1000000);
      maxBytes_ = Setting("VELTRANE_SQLITE_MAX_BYTES", 256ll << 20);
      // A handle comes back even when the open fails; it is kept until Close, as a failed Open
      // leaves the object until then.
      int rc = sqlite3_open_v2(target.c_str(), &db_, flags, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) {
        guard_.install(db_);
        guard_.set_read_only(true);
      }
      if (rc != SQLITE_OK)
        return atl::SetErrorInfoText(E_FAIL, u"The database '" + name + u"' could not be opened: " + Message(rc));
      return S_OK;
    });
  }

  HRESULT Close() override {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    if (!copy_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(copy_, ec);
      copy_.clear();
    }
    return S_OK;
  }

  HRESULT Exec(BSTR sqlText, VARIANT* out) override {
    return atl::guard([&]() -> HRESULT { return Run(sqlText, nullptr, 0, out); });
  }

  // Values taken from another program's data are bound, never formatted into the query.
  HRESULT ExecBound(BSTR sqlText, VARIANT values, VARIANT* out) override {
    return atl::guard([&]() -> HRESULT {
      const VARIANT* v = &values;
      while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
      if (v->vt == (VT_ARRAY | VT_VARIANT) && v->parray) {
        SAFEARRAY* a = v->parray;
        VARIANT* data = nullptr;
        atl::check(SafeArrayAccessData(a, reinterpret_cast<void**>(&data)));
        ULONG n = a->cDims == 1 ? a->rgsabound[0].cElements : 0;
        HRESULT hr = E_FAIL;
        try {
          hr = Run(sqlText, data, n, out);
        } catch (...) {
          SafeArrayUnaccessData(a);
          throw;
        }
        SafeArrayUnaccessData(a);
        return hr;
      }
      return Run(sqlText, v, 1, out);
    });
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == ISQLite::iid ? S_OK : S_FALSE; }

 private:
  // Binds each value as text, an integer, a real or null; any other type is refused.
  HRESULT Bind(sqlite3_stmt* st, const VARIANT* params, ULONG count) {
    int wanted = sqlite3_bind_parameter_count(st);
    if (static_cast<ULONG>(wanted) != count)
      return atl::SetErrorInfoText(E_INVALIDARG, u"The query takes " + vlt::from_utf8(std::to_string(wanted)) +
                                                     u" values; " + vlt::from_utf8(std::to_string(count)) + u" were given.");
    for (ULONG i = 0; i < count; ++i) {
      const VARIANT* v = &params[i];
      while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
      int at = static_cast<int>(i) + 1, rc = SQLITE_OK;
      switch (v->vt) {
        case VT_EMPTY:
        case VT_NULL: rc = sqlite3_bind_null(st, at); break;
        case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_I8: {
          CComVariant n;
          atl::check(VariantChangeType(&n, v, 0, VT_I8));
          rc = sqlite3_bind_int64(st, at, n.llVal);
          break;
        }
        case VT_R4: case VT_R8: case VT_DATE: {
          CComVariant d;
          atl::check(VariantChangeType(&d, v, 0, VT_R8));
          rc = sqlite3_bind_double(st, at, d.dblVal);
          break;
        }
        case VT_BSTR: {
          std::string text = vlt::to_utf8(vlt::bstr_view(v->bstrVal));
          rc = sqlite3_bind_text(st, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
          break;
        }
        default:
          return atl::SetErrorInfoText(DISP_E_TYPEMISMATCH, u"A value of the query is neither text nor a number.");
      }
      if (rc != SQLITE_OK) return atl::SetErrorInfoText(E_FAIL, u"A value could not be bound: " + Message(rc));
    }
    return S_OK;
  }

  HRESULT Run(BSTR sqlText, const VARIANT* params, ULONG count, VARIANT* out) {
    if (!out) return E_POINTER;
    VariantInit(out);
    if (!db_) return atl::SetErrorInfoText(E_FAIL, u"No database is open.");
    CComPtr<IEntityset> es;
    atl::check(CoCreateInstance(CLSID_Entityset, nullptr, CLSCTX_ALL, IEntityset::iid, reinterpret_cast<void**>(&es)));
    vlt::ado::SqlGuard::Timed timed(guard_, std::chrono::milliseconds(0));
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, vlt::to_utf8(vlt::bstr_view(sqlText)).c_str(), -1, &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, Finalize> st(raw);
    if (rc != SQLITE_OK) return atl::SetErrorInfoText(E_FAIL, u"The query could not be prepared: " + Message(rc));
    if (!st) return atl::SetErrorInfoText(E_INVALIDARG, u"The query holds no statement.");
    if (HRESULT hr = Bind(st.get(), params, count); FAILED(hr)) return hr;
    const CComVariant missing = vltbase::MissingVariant();
    long long rows = 0, held = 0;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      if (++rows > maxRows_)
        return atl::SetErrorInfoText(E_FAIL, u"The query answers more than " + Number(maxRows_) +
                                                 u" rows, the most a query of another program's database may answer.");
      // Measured before the values are made: what passes the budget is all that is ever held.
      for (int i = 0; i < sqlite3_column_count(st.get()); ++i) {
        int type = sqlite3_column_type(st.get(), i);
        held += kCellCost + (type == SQLITE_BLOB ? 1 : 2) * static_cast<long long>(sqlite3_column_bytes(st.get(), i));
      }
      if (held > maxBytes_)
        return atl::SetErrorInfoText(E_FAIL, u"The query answers more than " + Number(maxBytes_ >> 20) +
                                                 u" MiB, the most a query of another program's database may answer.");
      atl::check(es->AddNew());
      for (int i = 0; i < sqlite3_column_count(st.get()); ++i) {
        const char* name = sqlite3_column_name(st.get(), i);
        if (!name) atl::check(E_OUTOFMEMORY);
        CComVariant key(FromDatabaseText(name, static_cast<int>(std::char_traits<char>::length(name))).c_str());
        atl::check(es->put_Item(key, missing, ColumnValue(st.get(), i)));
      }
    }
    if (rc != SQLITE_DONE) return atl::SetErrorInfoText(E_FAIL, u"The query failed: " + Message(rc));
    st.reset();
    atl::check(es->MoveFirst());
    out->vt = VT_DISPATCH;
    out->pdispVal = es.Detach();
    return S_OK;
  }

  std::u16string Message(int rc) const { return db_ ? Utf8(sqlite3_errmsg(db_)) : Utf8(sqlite3_errstr(rc)); }
  static std::u16string Number(long long n) { return vlt::from_utf8(std::to_string(n)); }

  // The file and its log copied into a folder of this object's own under the temporary folder.
  HRESULT PrivateCopy(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return atl::SetErrorInfoText(E_FAIL, u"There is no temporary folder to read the database in.");
    std::string pattern = (base / "vlt-sqlite-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return atl::SetErrorInfoText(E_FAIL, u"A temporary folder could not be made.");
    copy_ = pattern;
    for (const char* suffix : {"", "-wal"}) {
      fs::copy_file(file.string() + suffix, copy_ / (file.filename().string() + suffix), ec);
      if (ec) {
        Close();
        return atl::SetErrorInfoText(E_FAIL, u"The database could not be copied to read it: " + vlt::from_utf8(ec.message()));
      }
    }
    return S_OK;
  }

  sqlite3* db_ = nullptr;
  std::filesystem::path copy_;
  long long maxRows_ = 1000000, maxBytes_ = 256ll << 20;
  vlt::ado::SqlGuard guard_;
};

}  // namespace
}  // namespace services

VLT_OBJECT_ENTRY_AUTO_SCRIPT(SQLite, services::CSQLite,
                             VLT_EVENT_CLASS_SCRIPT(u"{78A78AFA-15A6-45B6-946E-320B092D7924}", u"CSQLite"))
