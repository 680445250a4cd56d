// The data engine under ADO: keyed connections to an encrypted SQLite file, Jet SQL, nested
// transactions, static recordsets, new files and compaction. Errors are atl::com_error with the
// HRESULT and text a caller of ADO expects.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ado/jetsql.h"

struct sqlite3;

namespace vlt::ado {

// Bytes read piece by piece (a file's): written into a binary column without being held whole.
struct ByteSource {
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() = 0;
  // Up to `n` bytes into `out`; how many were read (0 at the end). Throws atl::com_error.
  virtual std::size_t read(void* out, std::size_t n) = 0;
};

// One column value, as the engine hands it to ADO. A Stream is only ever written (by a record
// set's Update); reading the column back gives its Bytes.
struct Value {
  enum class Kind { Empty, Null, I4, I8, I2, UI1, R8, R4, Bool, Date, Text, Bytes, Stream };
  Kind kind = Kind::Empty;
  std::int64_t i = 0;              // I4, I8, I2, UI1, Bool (0 or -1)
  double d = 0;                    // R8, R4, Date
  std::u16string s;                // Text (GUIDs braced, upper case)
  std::vector<std::uint8_t> bytes;  // Bytes
  std::shared_ptr<ByteSource> source;  // Stream

  static Value null() { Value v; v.kind = Kind::Null; return v; }
  static Value i4(std::int32_t x) { Value v; v.kind = Kind::I4; v.i = x; return v; }
  static Value i8(std::int64_t x) { Value v; v.kind = Kind::I8; v.i = x; return v; }
  static Value r8(double x) { Value v; v.kind = Kind::R8; v.d = x; return v; }
  static Value boolean(bool x) { Value v; v.kind = Kind::Bool; v.i = x ? -1 : 0; return v; }
  static Value date(double x) { Value v; v.kind = Kind::Date; v.d = x; return v; }
  static Value text(std::u16string x) { Value v; v.kind = Kind::Text; v.s = std::move(x); return v; }
  static Value blob(std::vector<std::uint8_t> x) { Value v; v.kind = Kind::Bytes; v.bytes = std::move(x); return v; }
  static Value stream(std::shared_ptr<ByteSource> x) { Value v; v.kind = Kind::Stream; v.source = std::move(x); return v; }
  bool is_null_or_empty() const { return kind == Kind::Null || kind == Kind::Empty; }
  friend bool operator==(const Value&, const Value&) = default;
};

// The SQLite application id of this system's data files ("VLTD").
inline constexpr std::uint32_t kDataFileApplicationId = 0x564C5444u;

class Recordset;
struct Session;  // one open SQLite handle with its key and functions (pooled)

// Cursor and lock types as ADO numbers them.
inline constexpr int kOpenForwardOnly = 0, kOpenStatic = 3;
inline constexpr int kLockReadOnly = 1, kLockOptimistic = 3;

class Connection {
 public:
  // Opens a data file with its password (the SQLCipher key; empty for a file without one). A
  // wrong password fails with DB_SEC_E_AUTH_FAILED; a missing file, a file that is no data file
  // (another program's database too), a damaged one, one in use, a full disk and a file without
  // permission fail with the system's own codes (VLT_E_DATA_FILE_MISSING ... ); none of them is
  // written. Handles come from a per-file, per-key pool.
  static std::shared_ptr<Connection> open(const std::string& path, std::u16string_view password);
  // The same in two steps, for a caller that opens one file again and again: the file's place in
  // the pool (its path resolved, the key digested) worked out once, then opens from it.
  struct Target {
    std::string path;  // canonical
    std::string pool_key;
    std::u16string password;
  };
  static Target resolve(const std::string& path, std::u16string_view password);
  static std::shared_ptr<Connection> open(const Target& target);
  ~Connection();

  // Runs exactly one statement; `?` parameters are bound from `params`. Returns the records
  // affected (-1 for a selection or a definition).
  long execute(std::u16string_view sql, const std::vector<Value>& params = {});
  // A static snapshot of a selection; updatable when it reads one table and lock is not read-only.
  std::unique_ptr<Recordset> open_recordset(std::u16string_view sql, const std::vector<Value>& params = {},
                                            int cursor = kOpenStatic, int lock = kLockOptimistic);
  // One page of a read-only selection: at most `count` rows after the first `skip`, and in
  // `total` the number of rows of the whole selection, counted without making them. A selection
  // that limits itself (TOP) or combines selections is read whole, its cursor on the page's first row.
  // A `kept_total` of 0 or more is the selection's size as the caller keeps it: it goes to `total`
  // and nothing is counted (a kept count costs nothing where a count walks every row).
  std::unique_ptr<Recordset> open_page(std::u16string_view sql, long skip, long count, long* total, long kept_total = -1);

  // A read-only connection runs selections only (E_ACCESSDENIED for anything else), however the
  // text is made: for SQL that comes from pages. It calls only plain functions and makes no value
  // over 64 MiB, and its statements are always timed.
  void set_read_only(bool on);
  bool read_only() const;

  // How long one call's statements may run before they stop with DB_E_ABORTLIMITREACHED; zero
  // or less is no limit (read-only connections then keep the default).
  static constexpr std::chrono::milliseconds kDefaultTimeout{30000};
  void set_timeout(std::chrono::milliseconds limit);

  long begin_trans();  // the new level, from 1
  void commit_trans();
  void rollback_trans();  // XACT_E_NOTRANSACTION when none is open
  long level() const;

  // The quick check of every page of the file, stopped when the budget runs out (false then: the
  // pages read by then were sound). A damaged file fails with VLT_E_DATA_FILE_DAMAGED and a
  // sentence naming it; the check's own report goes to `report` when given. The connection is
  // closed then, and what its open made beside the file is removed.
  bool check_pages(std::chrono::milliseconds budget, std::string* report = nullptr);
  // Keeps the planner's statistics in step with the file: analyses each table that has grown to
  // twice its size at its last analysis, or has an index never analysed. False when the work
  // did not finish (the statistics are then as they were).
  bool refresh_statistics();

  // Rolls back what is open and gives the handle back to the pool.
  void close();
  bool is_open() const;
  const std::string& path() const;

  JetType column_type(std::u16string_view table, std::u16string_view column);

  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct FieldInfo {
  std::u16string name;
  JetType type = JetType::Unknown;
  int limit = 0;                // text length limit, 0 when none
  std::u16string origin;        // the table column it reads, empty for an expression
};

class Recordset {
 public:
  ~Recordset();
  long field_count() const;
  const FieldInfo& field(long index) const;  // ADO_E_ITEMNOTFOUND when out of range
  long find_field(std::u16string_view name) const;  // -1 when none (case-insensitive)

  long record_count() const;
  bool eof() const;
  bool bof() const;
  void move_first();
  void move_next();
  void move_previous();
  void move_last();

  long page_size() const;
  void set_page_size(long n);      // ADO_E_INVALIDARGUMENT below 1
  long page_count() const;
  long absolute_page() const;      // -1 unknown, -2 BOF, -3 EOF
  void set_absolute_page(long p);  // ADO_E_INVALIDARGUMENT past the end
  long absolute_position() const;  // from 1; -2 BOF, -3 EOF

  // ADO_E_NOCURRENTRECORD at BOF/EOF. The reference holds until another row is read.
  const Value& value(long field) const;
  // Checks the value against the column and keeps it for Update; a value that the column cannot
  // hold fails here with DB_E_ERRORSOCCURRED and leaves the row so that Update fails too.
  void set_value(long field, Value v);

  bool updatable() const;
  void add_new();   // saves a pending row first
  void update();
  void cancel_update();
  void delete_current();
  bool editing() const;
  void close();
  bool is_open() const;

  struct Impl;
  explicit Recordset(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// A new, empty data file, encrypted when the password is not empty. An existing file is kept
// (HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) unless `replace` is asked for.
void create_file(const std::string& path, std::u16string_view password, bool replace = false);

// Copies `source` (opened with `old_password`) into the new file `target` (which must not exist),
// keyed with `new_password`; the copy is checked and flushed to disk before it gets its name.
void compact_to(const std::string& source, std::u16string_view old_password, const std::string& target,
                std::u16string_view new_password);
// Compacts a file in place (also the password change): a checked copy atomically replaces it.
// Any failure leaves the file as it was. Fails while this process holds connections to it.
void compact_in_place(const std::string& path, std::u16string_view old_password, std::u16string_view new_password);

// Moves a compacted copy over a data file in one step (copying first when they lie on different
// file systems); the target keeps its old content on any failure. Refused while the target has
// an unfolded write-ahead log (someone has it open).
void replace_data_file(const std::string& from, const std::string& to);

// Removes the copies that compactions or password changes killed half-way left beside a data
// file (named by their process, which no longer runs), with their logs.
void sweep_stale_copies(const std::string& data_file);

// A data file is held by one process at a time (its other handles share the hold; another
// process's open, compaction or password change answers VLT_E_DATA_FILE_IN_USE). A file named
// here (the user's options store, which the agents of every home keep open) takes no hold.
void share_between_processes(const std::string& path);

// Keys a raw SQLCipher handle of an encrypted data file as the engine's open does, the file's
// page size found from how its pages decrypt (readers beside the engine: tests, benchmarks'
// peers); false when the key does not open it.
bool key_raw_handle(sqlite3* db, std::string_view key);

// Pool control: closes the idle handles of one file (all files when empty).
void pool_flush(const std::string& path = {});
std::size_t pool_idle_count(const std::string& path);

// The local time as an OLE date (what NOW() gives).
double now_oadate();

}  // namespace vlt::ado
