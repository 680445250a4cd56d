// Static recordsets: a snapshot of a selection, paged and navigated in memory; edits of a
// single-table snapshot are written back by row id. The snapshot keeps its rows as compact cells
// and makes a row's Values when the row is read, so that paging costs what is read.
#include <algorithm>
#include <memory>
#include <vector>

#include "com/strings.h"
#include "engine.h"

namespace vlt::ado {

namespace {
// A snapshot's rows and cells, in large blocks: a deque's small blocks were an allocation (and a
// free) for every few rows of a large snapshot.
template <class T, std::size_t kBlock>
class Blocks {
 public:
  T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Blocks() = default;
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;
  ~Blocks() { clear(); }
  void push_back(T v) {
    // The first block grows from small (most selections are a row or two); every later one is
    // full-size from the start.
    if (blocks_.empty()) {
      blocks_.emplace_back();
      blocks_.back().reserve(kFirst);
    } else if (blocks_.back().size() == kBlock) {
      blocks_.push_back(take_block<std::vector<T>>(kBlock));
    } else if (blocks_.back().size() == blocks_.back().capacity()) {
      blocks_.back().reserve(std::min(kBlock, 2 * blocks_.back().capacity()));
    }
    blocks_.back().push_back(std::move(v));
    ++size_;
  }
  void pop_back() {
    blocks_.back().pop_back();
    if (blocks_.back().empty()) blocks_.pop_back();
    --size_;
  }
  void truncate(std::size_t n) {
    while (size_ > n) pop_back();
  }
  void clear() {
    for (auto& b : blocks_) give_block(b, kBlock);
    blocks_.clear();
    size_ = 0;
  }

 private:
  static constexpr std::size_t kFirst = 16;
  std::vector<std::vector<T>> blocks_;
  std::size_t size_ = 0;
};
std::string qid(std::u16string_view n) { return vlt::to_utf8(quote_identifier(n)); }
}  // namespace

struct Recordset::Impl {
  // The shape of a closed record set or of a command's result, shared by all of them.
  static const std::shared_ptr<const Session::Columns>& no_columns() {
    static const auto none = std::make_shared<const Session::Columns>();
    return none;
  }
  struct Row {
    std::int64_t rowid = 0;
    std::size_t first = 0;  // of its cells
    std::vector<Value> v;   // once read (ready)
    bool ready = false;
    bool written = false;  // saved since: v is read back from the table before it is next used
    bool deleted = false;
  };
  enum class Edit { None, Editing, Adding };

  std::shared_ptr<Session> s;
  bool open = false;
  bool updatable = false;
  std::shared_ptr<const Session::Columns> shape = no_columns();
  const std::vector<FieldInfo>& fields() const { return shape->fields; }
  Blocks<Row, 1024> rows;
  Blocks<Cell, 4096> cells;  // fields.size() per row, as selected
  CellStore store;
  ~Impl() { store.give_back(); }
  long cur = 0;  // -1 BOF, rows.size() EOF
  long page_size = 10;
  long deleted = 0;  // rows marked deleted, not yet dropped
  // The values of the snapshot row last read, made again in place when another row is read: a
  // row read once costs no allocation of its own.
  std::vector<Value> current;
  long current_row = -1;

  Edit edit = Edit::None;
  long before_add = 0;
  std::vector<Value> pending;
  std::vector<bool> dirty;
  std::vector<size_t> dirty_cols;  // kept for its room
  HRESULT poisoned = S_OK;
  std::u16string poison_text;

  void need_open() const {
    if (!open) fail(ADO_E_OBJECTCLOSED, u"Operation is not allowed when the object is closed.");
  }
  bool on_row() const { return cur >= 0 && cur < static_cast<long>(rows.size()); }
  void need_row() const {
    need_open();
    if (!on_row() || rows[static_cast<size_t>(cur)].deleted)
      fail(ADO_E_NOCURRENTRECORD,
           u"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record.");
  }
  void need_updatable() const {
    need_open();
    if (!updatable)
      fail(ADO_E_FEATURENOTAVAILABLE, u"The recordset cannot be updated: it is read-only or reads more than one table.");
    if (!s->owner_open) fail(ADO_E_OBJECTCLOSED, u"The connection of this recordset is closed.");
  }
  // Saves a pending edit and drops deleted rows before the cursor moves.
  void settle() {
    if (edit != Edit::None) update();
    if (deleted == 0) return;
    deleted = 0;
    current_row = -1;  // the rows after a dropped one move up
    // One pass: the kept rows move up over the dropped ones, and the cursor with them (onto the
    // successor of a dropped current row).
    const long n = static_cast<long>(rows.size()), at = cur;
    long kept = 0;
    for (long i = 0; i < n; ++i) {
      Row& row = rows[static_cast<size_t>(i)];
      if (row.deleted) {
        if (at > i) --cur;
        continue;
      }
      if (kept != i) rows[static_cast<size_t>(kept)] = std::move(row);
      ++kept;
    }
    rows.truncate(static_cast<size_t>(kept));
  }
  long visible() const { return static_cast<long>(rows.size()) - deleted; }
  // The values of a row: its own once it was edited or added, else the snapshot's, made into
  // `current` (valid until another row is read).
  std::vector<Value>& values(long index) {
    Row& row = rows[static_cast<size_t>(index)];
    if (row.written) {
      row.written = false;
      reread(row);
    }
    if (row.ready) return row.v;
    if (current_row != index) {
      current.resize(fields().size());
      for (size_t i = 0; i < fields().size(); ++i) assign_value_of(cells[row.first + i], store, current[i]);
      current_row = index;
    }
    return current;
  }

  void reread(Row& row) {
    std::string cols;
    for (auto& q : shape->quoted) {
      if (!cols.empty()) cols += ",";
      cols += q;
    }
    sqlite3_stmt* st = s->row_statement("SELECT " + cols + " FROM " + shape->quoted_table + " WHERE _rowid_=?");
    struct Reset {
      sqlite3_stmt* st;
      ~Reset() { sqlite3_reset(st); }
    } reset{st};
    sqlite3_bind_int64(st, 1, row.rowid);
    if (sqlite3_step(st) != SQLITE_ROW) return;
    for (size_t i = 0; i < fields().size(); ++i)
      if (!fields()[i].origin.empty()) row.v[i] = read_value(st, static_cast<int>(i), fields()[i].type);
  }

  // Rolls back to where it began unless released.
  struct Savepoint {
    sqlite3* db;
    explicit Savepoint(sqlite3* d) : db(d) {
      if (db && sqlite3_exec(db, "SAVEPOINT vlt_row_streams", nullptr, nullptr, nullptr) != SQLITE_OK) fail_sqlite(db, sqlite3_errcode(db));
    }
    void release() {
      if (db && sqlite3_exec(db, "RELEASE vlt_row_streams", nullptr, nullptr, nullptr) != SQLITE_OK) fail_sqlite(db, sqlite3_errcode(db));
      db = nullptr;
    }
    ~Savepoint() {
      if (!db) return;
      sqlite3_exec(db, "ROLLBACK TO vlt_row_streams", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "RELEASE vlt_row_streams", nullptr, nullptr, nullptr);
    }
  };

  // The stream's bytes into the room the row has for them, a piece at a time. A source that
  // ends early fails the write: the rest of the room would be taken for its bytes.
  void write_stream(std::int64_t rowid, const std::u16string& column, ByteSource& source) {
    std::uint64_t size = source.size(), at = 0;
    sqlite3_blob* blob = nullptr;
    int rc = sqlite3_blob_open(s->db, "main", shape->table.c_str(), vlt::to_utf8(column).c_str(), rowid, 1, &blob);
    if (rc != SQLITE_OK) fail_sqlite(s->db, rc);
    struct Close {
      sqlite3_blob* b;
      ~Close() { sqlite3_blob_close(b); }
    } close{blob};
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, size)));
    while (at < size) {
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
      std::size_t got = source.read(piece.data(), want);
      if (got == 0) fail(STG_E_READFAULT, u"The bytes ended before their stated size: the file changed while it was read.");
      rc = sqlite3_blob_write(blob, piece.data(), static_cast<int>(got), static_cast<int>(at));
      if (rc != SQLITE_OK) fail_sqlite(s->db, rc);
      at += got;
    }
  }

  void update() {
    if (edit == Edit::None) return;
    need_updatable();
    if (FAILED(poisoned)) fail(poisoned, poison_text);
    Row& row = rows[static_cast<size_t>(cur)];
    std::vector<size_t>& cols = dirty_cols;
    cols.clear();
    for (size_t i = 0; i < fields().size(); ++i)
      if (dirty[i] && !fields()[i].origin.empty()) cols.push_back(i);
    std::string& sql = s->row_sql;
    sql.clear();
    if (edit == Edit::Adding) {
      sql.append("INSERT INTO ").append(shape->quoted_table);
      if (cols.empty()) {
        sql += " DEFAULT VALUES";
      } else {
        sql += " (";
        for (size_t k = 0; k < cols.size(); ++k) sql.append(k ? "," : "").append(shape->quoted[cols[k]]);
        sql += ") VALUES (";
        for (size_t k = 0; k < cols.size(); ++k) sql += k ? ",?" : "?";
        sql += ")";
      }
    } else {
      if (cols.empty()) { edit = Edit::None; return; }
      sql.append("UPDATE ").append(shape->quoted_table).append(" SET ");
      for (size_t k = 0; k < cols.size(); ++k) sql.append(k ? "," : "").append(shape->quoted[cols[k]]).append("=?");
      sql += " WHERE _rowid_=?";
    }
    sqlite3_stmt* st = s->row_statement(sql);
    bool streams = false;
    for (size_t c : cols) streams = streams || pending[c].kind == Value::Kind::Stream;
    // The row and the streams written into it stand or fall together.
    Savepoint whole(streams ? s->db : nullptr);
    int rc;
    {
      struct Reset {
        sqlite3_stmt* st;
        ~Reset() { sqlite3_reset(st); }
      } reset{st};
      if (edit != Edit::Adding) sqlite3_bind_int64(st, static_cast<int>(cols.size()) + 1, row.rowid);
      for (size_t k = 0; k < cols.size(); ++k) {
        const Value& v = pending[cols[k]];
        if (v.kind != Value::Kind::Stream) {
          bind_value(st, static_cast<int>(k) + 1, v);
          continue;
        }
        // Room for the bytes first, refused before any is read when the value would be too large.
        rc = sqlite3_bind_zeroblob64(st, static_cast<int>(k) + 1, v.source->size());
        if (rc != SQLITE_OK)
          fail(DB_E_DATAOVERFLOW, u"The bytes are more than one value of the data file holds (at most " +
                                      vlt::from_utf8(std::to_string(sqlite3_limit(s->db, SQLITE_LIMIT_LENGTH, -1))) + u").");
      }
      rc = sqlite3_step(st);
      if (rc != SQLITE_DONE) fail_sqlite(s->db, rc);
    }
    if (edit == Edit::Adding) {
      row.rowid = sqlite3_last_insert_rowid(s->db);
    } else if (sqlite3_changes(s->db) == 0) {
      fail(static_cast<HRESULT>(0x80040E38u), u"Row cannot be located for updating: it was changed or deleted meanwhile.");
    }
    if (streams) {
      for (size_t c : cols)
        if (pending[c].kind == Value::Kind::Stream) write_stream(row.rowid, fields()[c].origin, *pending[c].source);
      whole.release();
    }
    // The next edit starts its pending values afresh (from the row or empty).
    row.v = std::move(pending);
    row.ready = true;
    // What the table made of the values (defaults, counters, conversions) is read when it is
    // asked for: a record set closed after its update reads nothing back.
    row.written = true;
    edit = Edit::None;
  }
};

Recordset::Recordset(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Recordset::~Recordset() = default;

std::unique_ptr<Recordset> make_recordset(std::shared_ptr<Session> s, const Rewritten& rw,
                                          const std::vector<Value>& params, int cursor, int lock) {
  auto impl = std::make_unique<Recordset::Impl>();
  impl->s = s;
  if (rw.sql.empty()) return std::make_unique<Recordset>(std::move(impl));  // a command: closed result
  // A selection with parameters has a fixed text (the engine's callers' own look-ups, the
  // journal's): prepared once. Texts with their values written in are prepared each time.
  Stmt owned;
  sqlite3_stmt* st = nullptr;
  if (params.empty()) {
    prepare_one(s->db, rw.sql, &owned.p);
    st = owned.p;
  } else {
    st = s->row_statement(rw.sql);
  }
  struct Reset {
    sqlite3_stmt* st;
    ~Reset() { sqlite3_reset(st); }
  } reset{st};
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(st))
    fail(DB_E_PARAMNOTOPTIONAL, u"No value given for one or more required parameters.");
  for (size_t i = 0; i < params.size(); ++i) bind_value(st, static_cast<int>(i) + 1, params[i]);
  // Stepped once before the columns are read: a statement prepared against a schema that another
  // connection has changed since is prepared again by its first step, and only then names the
  // columns it returns (a column added elsewhere was missing from `select *`).
  int rc = sqlite3_step(st);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail_sqlite(s->db, rc);
  int first = rw.updatable ? 1 : 0;
  int n = sqlite3_column_count(st);
  // A selection of only computed values (count(*)...) has no origin: it is no row to change.
  auto kept = params.empty() ? s->row_columns.end() : s->row_columns.find(st);
  if (kept != s->row_columns.end()) {
    impl->shape = kept->second;
  } else {
    auto shape = std::make_shared<Session::Columns>();
    shape->one_table = rw.updatable;
    for (int c = first; c < n; ++c) {
      FieldInfo f;
      const void* name = sqlite3_column_name16(st, c);
      f.name = name ? std::u16string(static_cast<const char16_t*>(name)) : std::u16string();
      const char* dt = sqlite3_column_decltype(st, c);
      f.type = jet_type_of_decltype(dt ? dt : "");
      f.limit = text_limit_of_decltype(dt ? dt : "");
      const char* origin = sqlite3_column_origin_name(st, c);
      const char* table = sqlite3_column_table_name(st, c);
      if (origin && table) {
        if (!vlt::iequals(vlt::from_utf8(table), vlt::from_utf8(rw.table))) shape->one_table = false;
        f.origin = vlt::from_utf8(origin);
        shape->any_origin = true;
      }
      shape->quoted.push_back(f.origin.empty() ? std::string("NULL") : qid(f.origin));
      shape->fields.push_back(std::move(f));
    }
    shape->quoted_table = qid(vlt::from_utf8(rw.table));
    shape->table = rw.table;
    // A kept statement's columns stay what they are until the schema changes (which drops it).
    if (!params.empty()) s->row_columns[st] = shape;
    impl->shape = std::move(shape);
  }
  const bool one_table = impl->shape->one_table, any_origin = impl->shape->any_origin;
  for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
    Recordset::Impl::Row row;
    if (first) row.rowid = sqlite3_column_int64(st, 0);
    row.first = impl->cells.size();
    for (int c = first; c < n; ++c)
      impl->cells.push_back(read_cell(st, c, impl->fields()[static_cast<size_t>(c - first)].type, impl->store));
    impl->rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) fail_sqlite(s->db, rc);
  impl->open = true;
  impl->updatable = one_table && any_origin && lock != kLockReadOnly;
  (void)cursor;  // every cursor is a static snapshot here
  return std::make_unique<Recordset>(std::move(impl));
}

long Recordset::field_count() const { impl_->need_open(); return static_cast<long>(impl_->fields().size()); }
const FieldInfo& Recordset::field(long i) const {
  impl_->need_open();
  if (i < 0 || i >= static_cast<long>(impl_->fields().size()))
    fail(ADO_E_ITEMNOTFOUND, u"Item cannot be found in the collection corresponding to the requested name or ordinal.");
  return impl_->fields()[static_cast<size_t>(i)];
}
long Recordset::find_field(std::u16string_view name) const {
  impl_->need_open();
  for (size_t i = 0; i < impl_->fields().size(); ++i) {
    const std::u16string& f = impl_->fields()[i].name;
    if (f.size() == name.size() && (f == name || vlt::iequals(f, name))) return static_cast<long>(i);
  }
  // "a.ItemId" names the column ItemId of alias a.
  auto dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos) return find_field(name.substr(dot + 1));
  return -1;
}

long Recordset::record_count() const { impl_->need_open(); return impl_->visible(); }
bool Recordset::eof() const { impl_->need_open(); return impl_->cur >= static_cast<long>(impl_->rows.size()); }
bool Recordset::bof() const { impl_->need_open(); return impl_->cur < 0 || impl_->rows.empty(); }
void Recordset::move_first() { impl_->need_open(); impl_->settle(); impl_->cur = 0; }
void Recordset::move_last() {
  impl_->need_open();
  impl_->settle();
  impl_->cur = impl_->rows.empty() ? 0 : static_cast<long>(impl_->rows.size()) - 1;
}
void Recordset::move_next() {
  impl_->need_open();
  if (eof()) fail(ADO_E_NOCURRENTRECORD, u"Either BOF or EOF is True, or the current record has been deleted.");
  bool was_deleted = impl_->on_row() && impl_->rows[static_cast<size_t>(impl_->cur)].deleted;
  impl_->settle();
  if (!was_deleted) ++impl_->cur;  // the deleted row went; its successor now sits at cur
}
void Recordset::move_previous() {
  impl_->need_open();
  if (impl_->cur < 0) fail(ADO_E_NOCURRENTRECORD, u"Either BOF or EOF is True, or the current record has been deleted.");
  impl_->settle();
  --impl_->cur;
}

long Recordset::page_size() const { return impl_->page_size; }
void Recordset::set_page_size(long n) {
  if (n < 1) fail(ADO_E_INVALIDARGUMENT, u"The page size must be at least 1.");
  impl_->page_size = n;
}
long Recordset::page_count() const {
  impl_->need_open();
  long n = impl_->visible();
  return n / impl_->page_size + (n % impl_->page_size ? 1 : 0);
}
long Recordset::absolute_page() const {
  impl_->need_open();
  if (bof()) return impl_->rows.empty() ? -3 : -2;
  if (eof()) return -3;
  return impl_->cur / impl_->page_size + 1;
}
void Recordset::set_absolute_page(long p) {
  impl_->need_open();
  impl_->settle();
  long n = static_cast<long>(impl_->rows.size());
  if (p < 1 || static_cast<long long>(p - 1) * impl_->page_size >= n)
    fail(ADO_E_INVALIDARGUMENT, u"The page is beyond the end of the recordset.");
  impl_->cur = static_cast<long>((p - 1) * static_cast<long long>(impl_->page_size));
}
long Recordset::absolute_position() const {
  impl_->need_open();
  if (bof()) return impl_->rows.empty() ? -3 : -2;
  if (eof()) return -3;
  return impl_->cur + 1;
}

const Value& Recordset::value(long f) const {
  impl_->need_row();
  field(f);
  if (impl_->edit != Impl::Edit::None) return impl_->pending[static_cast<size_t>(f)];
  return impl_->values(impl_->cur)[static_cast<size_t>(f)];
}

void Recordset::set_value(long f, Value v) {
  impl_->need_row();
  impl_->need_updatable();
  const FieldInfo& fd = field(f);
  if (fd.origin.empty()) fail(ADO_E_FEATURENOTAVAILABLE, u"Field '" + fd.name + u"' is computed and cannot be changed.");
  if (impl_->edit == Impl::Edit::None) {
    impl_->edit = Impl::Edit::Editing;
    impl_->pending = impl_->values(impl_->cur);
    impl_->dirty.assign(impl_->fields().size(), false);
    impl_->poisoned = S_OK;
  }
  try {
    impl_->pending[static_cast<size_t>(f)] = coerce_for_column(std::move(v), fd.type, fd.limit, fd.name);
    impl_->dirty[static_cast<size_t>(f)] = true;
  } catch (const atl::com_error& e) {
    impl_->poisoned = e.Error();
    impl_->poison_text = e.Description();
    throw;
  }
}

bool Recordset::updatable() const { return impl_->open && impl_->updatable; }
bool Recordset::editing() const { return impl_->edit != Impl::Edit::None; }

void Recordset::add_new() {
  impl_->need_updatable();
  if (impl_->edit != Impl::Edit::None) impl_->update();
  impl_->settle();
  impl_->before_add = impl_->cur;
  Impl::Row row;
  row.v.assign(impl_->fields().size(), Value::null());
  row.ready = true;
  impl_->pending = row.v;
  impl_->rows.push_back(std::move(row));
  impl_->cur = static_cast<long>(impl_->rows.size()) - 1;
  impl_->edit = Impl::Edit::Adding;
  impl_->dirty.assign(impl_->fields().size(), false);
  impl_->poisoned = S_OK;
}

void Recordset::update() { impl_->need_open(); impl_->update(); }

void Recordset::cancel_update() {
  impl_->need_open();
  if (impl_->edit == Impl::Edit::Adding) {
    impl_->rows.pop_back();
    impl_->cur = impl_->before_add;
  }
  impl_->edit = Impl::Edit::None;
  impl_->poisoned = S_OK;
}

void Recordset::delete_current() {
  impl_->need_updatable();
  if (impl_->edit == Impl::Edit::Adding) { cancel_update(); return; }
  impl_->edit = Impl::Edit::None;
  impl_->need_row();
  auto& row = impl_->rows[static_cast<size_t>(impl_->cur)];
  sqlite3_stmt* st = impl_->s->row_statement("DELETE FROM " + impl_->shape->quoted_table + " WHERE _rowid_=?");
  struct Reset {
    sqlite3_stmt* st;
    ~Reset() { sqlite3_reset(st); }
  } reset{st};
  sqlite3_bind_int64(st, 1, row.rowid);
  int rc = sqlite3_step(st);
  if (rc != SQLITE_DONE) fail_sqlite(impl_->s->db, rc);
  row.deleted = true;
  ++impl_->deleted;
}

void Recordset::close() {
  impl_->need_open();
  impl_->edit = Impl::Edit::None;
  impl_->open = false;
  impl_->current_row = -1;
  impl_->current.clear();
  impl_->rows.clear();
  impl_->cells.clear();
  impl_->store.give_back();
  impl_->shape = Impl::no_columns();
  impl_->deleted = 0;
  impl_->s.reset();
}
bool Recordset::is_open() const { return impl_->open; }

}  // namespace vlt::ado
