// Internals shared by the engine's sources, one job a file:
//   session.cpp      a keyed handle's kept statements, SQLite's errors as HRESULTs
//   datafile.cpp     what a file must be before it opens, and the handle's setup
//   file_hold.cpp    the hold of a data file by one process at a time
//   pool.cpp         idle handles per file and key, open connections per file
//   connection.cpp   connections, Execute and OpenRecordset
//   transactions.cpp nested transactions
//   schema_text.cpp  stored CREATE TABLE text, ALTER COLUMN
//   functions.cpp    Jet's SQL functions;  collation.cpp  NOCASE as Jet compares
//   values.cpp       binding, reading and coercing values; the snapshots' spare blocks
//   compaction.cpp   new files, compaction, replacing a data file
//   recordset.cpp    static recordsets;  jetsql.cpp  Jet SQL to SQLite;  com.cpp  the COM objects
#pragma once

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ado/database.h"
#include "ado/sql_guard.h"
#include "atl/object.h"

namespace vlt::ado {

// The side files SQLite keeps beside a data file that an open made: removed again when the open
// fails, so that a refused file is left as it was found.
struct SideFiles {
  bool wal = false, shm = false;  // made by this open
  static SideFiles absent(const std::string& path);   // those not there now
  void made_by_open(const std::string& path);         // of those, the ones there now
  void remove(const std::string& path) const;
};

// The hold of a data file by this process (file_hold.cpp).
struct FileHold;
// Takes this process's hold of the file (shared with its other handles of it); VLT_E_DATA_FILE_IN_USE
// when another process holds it. On a file system without locks the hold is not held.
std::shared_ptr<FileHold> hold_file(const std::string& path);
bool file_held(const FileHold& hold);

struct Session {
  std::shared_ptr<FileHold> hold;  // released after the handle closes (members go after ~Session's body)
  sqlite3* db = nullptr;
  std::string path;     // canonical
  SideFiles made;       // the side files this handle's open made
  std::string pool_key;  // path and SHA-256 of the key: where the pool keeps it
  unsigned generation = 0;
  bool owner_open = true;  // false once the connection that owns it has closed
  SqlGuard guard;  // the allow-list, value limit and deadline every handle lives under
  int schema_version = -1;
  std::map<std::u16string, std::map<std::u16string, JetType>> columns;  // lower-case names
  // Statements by their Jet text, rewritten and prepared once; dropped when the schema changes.
  struct Cached {
    Rewritten rw;
    sqlite3_stmt* st = nullptr;
  };
  std::map<std::u16string, Cached, std::less<>> statements;
  // Statements of a fixed text that recordsets run again and again (a row's insert, update,
  // delete and re-read; selections with parameters), by their SQLite text; dropped with the others.
  std::map<std::string, sqlite3_stmt*, std::less<>> row_statements;
  // Selections with bound values have a fixed text: rewritten once, by the text, without and with
  // the row id; dropped with the others. Shared, so that a hit copies no text.
  std::map<std::u16string, std::shared_ptr<const Rewritten>, std::less<>> query_rewrites[2];
  // What a selection's columns are, read from the statement once and shared by the record sets
  // of a kept one (dropped with it), with the names its row statements are written with.
  struct Columns {
    std::vector<FieldInfo> fields;
    bool one_table = false, any_origin = false;
    std::vector<std::string> quoted;  // each field's column quoted for SQL, "NULL" for an expression
    std::string quoted_table;
    std::string table;  // as named, for writing a value in place
  };
  std::map<sqlite3_stmt*, std::shared_ptr<const Columns>> row_columns;
  // Where a record set writes the text of its row statement: its room is kept from row to row.
  std::string row_sql;
  int statements_schema = -1;
  // statements_schema was read inside the transaction still open: no other connection can change
  // the schema before it ends, and this one drops its statements when it does (which clears it).
  bool schema_held = false;
  // A row statement prepared once, reset and unbound. The caller resets it after its step and
  // before it asks for another (asking may drop the cache).
  sqlite3_stmt* row_statement(const std::string& sql);
  sqlite3_stmt* schema_probe = nullptr;
  // The transaction statements every call runs, prepared once per handle: their text never
  // changes and no schema change touches them.
  enum Fixed { kBegin, kBeginImmediate, kCommit, kRollback, kFixedCount };
  sqlite3_stmt* fixed[kFixedCount] = {};
  void exec_fixed(Fixed which);
  void drop_statements();
  int current_schema_version();
  ~Session();
};

// A prepared statement, finalized when it goes out of scope.
struct Stmt {
  sqlite3_stmt* p = nullptr;
  ~Stmt() { if (p) sqlite3_finalize(p); }
};

// ASCII letters compared without regard to case: key words and names as SQLite reads them.
inline bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

[[noreturn]] void fail_sqlite(sqlite3* db, int rc, std::u16string_view what = {});
// Whether a failure of this handle came from a full disk (or a quota), whatever code SQLite gave.
bool disk_full(sqlite3* db, int rc);
// The reason of a data file that cannot be made or written for want of room, naming it.
[[noreturn]] void fail_no_space(const std::string& path);
// Runs f, a step of opening, making or copying the data file `path`: a full disk met on the way
// becomes that file's own reason.
template <class F>
decltype(auto) on_data_file(const std::string& path, F&& f) {
  try {
    return f();
  } catch (const atl::com_error& e) {
    if (e.Error() == STG_E_MEDIUMFULL) fail_no_space(path);
    throw;
  }
}
[[noreturn]] inline void fail(HRESULT hr, std::u16string text) { throw atl::com_error(hr, std::move(text)); }

// Binds one value to a statement parameter (1-based).
void bind_value(sqlite3_stmt* st, int index, const Value& v);
// Reads a column into a Value, typed by its Jet column type.
Value read_value(sqlite3_stmt* st, int col, JetType type);
// Large blocks of closed snapshots, kept for the next one up to a bound for the whole process: a
// large selection's storage, fresh from the system each time, paid a page fault for every page.
inline constexpr std::size_t kSpareLimit = std::size_t{24} << 20;
std::mutex& spare_lock();
std::size_t& spare_bytes();  // under spare_lock
template <class B>
std::vector<B>& spare_list() {
  static auto* l = new std::vector<B>;
  return *l;
}
// A block with room for at least `capacity` elements: a kept one when there is one.
template <class B>
B take_block(std::size_t capacity) {
  {
    std::lock_guard<std::mutex> g(spare_lock());
    auto& l = spare_list<B>();
    if (!l.empty()) {
      B b = std::move(l.back());
      l.pop_back();
      spare_bytes() -= b.capacity() * sizeof(typename B::value_type);
      return b;
    }
  }
  B b;
  b.reserve(capacity);
  return b;
}
// Keeps a block of at least `capacity` elements, emptied, while the bound allows; others go.
template <class B>
void give_block(B& b, std::size_t capacity) {
  if (b.capacity() < capacity) return;
  b.clear();
  const std::size_t n = b.capacity() * sizeof(typename B::value_type);
  std::lock_guard<std::mutex> g(spare_lock());
  if (spare_bytes() + n > kSpareLimit) return;
  spare_bytes() += n;
  spare_list<B>().push_back(std::move(b));
}

// The same in two steps, for snapshots that build Values only for the rows they read: a compact
// cell (scalars as read, text and bytes kept in a store shared by many cells), then its Value.
struct CellStore {
  // Blocks that stay where they are once written, so that growing the store copies nothing. A
  // cell's offset is its block (high half) and its place in it (low half).
  std::vector<std::u16string> text;
  std::vector<std::string> bytes;
  // The last block with room for `n` more (a new one when it lacks it), and the offset there.
  std::u16string& text_room(std::size_t n, std::uint64_t& off);
  std::string& bytes_room(std::size_t n, std::uint64_t& off);
  // Hands the full-size blocks to the kept ones and empties the store.
  void give_back();
  std::u16string_view text_at(std::uint64_t off, std::uint32_t len) const {
    if (len == 0) return {};  // an empty value has no block
    return std::u16string_view(text[off >> 32]).substr(off & 0xFFFFFFFFu, len);
  }
  std::string_view bytes_at(std::uint64_t off, std::uint32_t len) const {
    if (len == 0) return {};
    return std::string_view(bytes[off >> 32]).substr(off & 0xFFFFFFFFu, len);
  }
};
struct Cell {
  enum class Form : std::uint8_t { Scalar, Text, Guid, Bytes };
  Form form = Form::Scalar;
  Value::Kind kind = Value::Kind::Null;  // of a scalar
  std::uint32_t len = 0;                 // of text or bytes
  union {
    std::int64_t i = 0;
    double d;
    std::uint64_t off;  // of text or bytes in the store
  };
};
Cell read_cell(sqlite3_stmt* st, int col, JetType type, CellStore& store);
Value value_of(const Cell& c, const CellStore& store);
// The same into a Value that is reused, keeping the room its strings already have.
void assign_value_of(const Cell& c, const CellStore& store, Value& out);
// Coerces a value for a column of the given type; throws DB_E_ERRORSOCCURRED when it cannot hold it.
Value coerce_for_column(Value v, JetType type, int limit, std::u16string_view column);

JetType session_column_type(Session& s, std::u16string_view table, std::u16string_view column);
void prepare_one(sqlite3* db, const std::string& sql, sqlite3_stmt** out);
// A table or column name as SQLite reads it: in double quotes, inner ones doubled.
std::u16string quote_identifier(std::u16string_view name);
// Runs exactly one statement: text with a second one is refused, never run.
void exec_plain(sqlite3* db, const std::string& sql);
// Switches the read-only rule, dropping the statements authorised under the old one.
void apply_read_only(Session& s, bool on);

// The page size of new encrypted data files; older ones have SQLCipher's 1 KiB pages. An open
// tries each size in turn: the size is not in the encrypted file, only in how its pages decrypt.
inline constexpr int kNewCipherPageSize = 4096;
inline constexpr int kCipherPageSizes[] = {1024, kNewCipherPageSize};
// The page size of an open handle's file (SQLCipher's default of 1 KiB on a handle without a key).
int cipher_page_size(sqlite3* db, const char* schema = "main");

// The path with every link resolved; the file's own errors when it cannot be reached.
std::string canonical_path(const std::string& path);
// A fresh keyed handle, verified to read the file and to be a data file. It takes this process's
// hold of the file unless `hold` is false (a handle that only reads a copy out of it: SQLite's own
// locks give such a reader one committed state, whoever holds the file).
std::unique_ptr<Session> open_session(const std::string& path, std::u16string_view password, bool hold = true);
// Jet's functions and NOCASE on a new handle.
void register_functions(sqlite3* db);
void register_nocase(sqlite3* db);

// SHA-256 of the path and key: what the pool files a handle under.
std::string key_hash(const std::string& path, std::u16string_view password);
// A handle of the target's file and key, counted open for its file until pool_release; its last
// holder gives it back to the pool.
std::shared_ptr<Session> pool_lend(const Connection::Target& target);
void pool_release(const std::string& canon);
int open_connection_count(const std::string& canon);

// ALTER COLUMN between text types: the table rebuilt under the new definition.
void alter_column(Session& s, const Rewritten& rw);

struct Connection::Impl {
  std::shared_ptr<Session> s;
  long level = 0;
  std::chrono::milliseconds timeout = kDefaultTimeout;
  std::string path;
  std::string pool_key;
};
inline Session& live(Connection::Impl& impl) {
  if (!impl.s) fail(ADO_E_OBJECTCLOSED, u"Operation is not allowed when the object is closed.");
  return *impl.s;
}

std::unique_ptr<Recordset> make_recordset(std::shared_ptr<Session> s, const Rewritten& rw,
                                          const std::vector<Value>& params, int cursor, int lock);

}  // namespace vlt::ado
