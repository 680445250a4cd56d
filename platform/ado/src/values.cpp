// Values between ADO and SQLite: binding, reading, and coercion for a column.
//
// Owns: a Value bound to a statement parameter; a column read as the compact Cell a snapshot
// keeps (scalars as read, text and bytes in a CellStore shared by many cells) and made a Value
// when its row is read; the conversions a Jet column applies to a value stored in it; and the
// process-wide store of spare blocks that large snapshots reuse.
// Invariants: a column reads as its Jet type says (Yes/No as 0 or -1, GUIDs braced and upper
// case, dates as OLE dates); a value a column cannot hold fails with DB_E_ERRORSOCCURRED, never
// stored cut or changed; a Yes/No column holds no NULL. A block in the store never moves once
// written to, so a cell's offset stays valid while its store lives. The spare blocks never exceed
// kSpareLimit bytes.
// Threading: the spare blocks are under spare_lock(); everything else works on its caller's data.
#include "engine.h"

#include <cmath>
#include <cstdlib>

#include "com/strings.h"

namespace vlt::ado {

void bind_value(sqlite3_stmt* st, int i, const Value& v) {
  using K = Value::Kind;
  switch (v.kind) {
    case K::Empty:
    case K::Null: sqlite3_bind_null(st, i); break;
    case K::I4:
    case K::I8:
    case K::I2:
    case K::UI1:
    case K::Bool: sqlite3_bind_int64(st, i, v.i); break;
    case K::R8:
    case K::R4:
    case K::Date: sqlite3_bind_double(st, i, v.d); break;
    case K::Text: {
      std::string u = vlt::to_utf8(v.s);
      sqlite3_bind_text(st, i, u.data(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
      break;
    }
    case K::Bytes:
      sqlite3_bind_blob(st, i, v.bytes.empty() ? "" : reinterpret_cast<const char*>(v.bytes.data()),
                        static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
      break;
    case K::Stream: fail(DB_E_ERRORSOCCURRED, u"A stream is written into a column of a record only.");
  }
}

namespace {
// Blocks double from small (most selections are a row or two) up to a size that keeps their
// number low for large ones.
constexpr std::size_t kFirstBlock = 256, kLargestBlock = 32768;
template <class S>
S& room_in(std::vector<S>& blocks, std::size_t n, std::uint64_t& off) {
  if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < n) {
    std::size_t size = blocks.empty() ? kFirstBlock : std::min(kLargestBlock, blocks.back().capacity() * 2);
    if (size == kLargestBlock && n <= size) {
      blocks.push_back(take_block<S>(size));
    } else {
      blocks.emplace_back();
      blocks.back().reserve(std::max(size, n));
    }
  }
  off = (static_cast<std::uint64_t>(blocks.size() - 1) << 32) | blocks.back().size();
  return blocks.back();
}
}  // namespace

std::mutex& spare_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::size_t& spare_bytes() {
  static std::size_t n = 0;
  return n;
}

void CellStore::give_back() {
  for (auto& b : text) give_block(b, kLargestBlock);
  for (auto& b : bytes) give_block(b, kLargestBlock);
  text.clear();
  bytes.clear();
}

std::u16string& CellStore::text_room(std::size_t n, std::uint64_t& off) { return room_in(text, n, off); }
std::string& CellStore::bytes_room(std::size_t n, std::uint64_t& off) { return room_in(bytes, n, off); }

Cell read_cell(sqlite3_stmt* st, int col, JetType type, CellStore& store) {
  Cell c;
  int t = sqlite3_column_type(st, col);
  if (t == SQLITE_NULL) return c;
  auto scalar_i = [&](Value::Kind k, std::int64_t x) { c.kind = k; c.i = x; return c; };
  auto scalar_d = [&](Value::Kind k, double x) { c.kind = k; c.d = x; return c; };
  switch (type) {
    case JetType::Bit: return scalar_i(Value::Kind::Bool, sqlite3_column_int64(st, col) != 0 ? -1 : 0);
    case JetType::DateTime:
      if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return scalar_d(Value::Kind::Date, sqlite3_column_double(st, col));
      break;
    case JetType::Guid:
      if (t == SQLITE_TEXT) {
        std::string_view g(reinterpret_cast<const char*>(sqlite3_column_text(st, col)));
        c.form = Cell::Form::Guid;
        c.len = static_cast<std::uint32_t>(g.size());
        store.bytes_room(g.size(), c.off).append(g);
        return c;
      }
      break;
    case JetType::Short:
      if (t == SQLITE_INTEGER) return scalar_i(Value::Kind::I2, sqlite3_column_int(st, col));
      break;
    case JetType::Byte:
      if (t == SQLITE_INTEGER) return scalar_i(Value::Kind::UI1, sqlite3_column_int(st, col));
      break;
    case JetType::Single:
      if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return scalar_d(Value::Kind::R4, sqlite3_column_double(st, col));
      break;
    case JetType::Double:
      if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) return scalar_d(Value::Kind::R8, sqlite3_column_double(st, col));
      break;
    default: break;
  }
  switch (t) {
    case SQLITE_INTEGER: {
      std::int64_t x = sqlite3_column_int64(st, col);
      return scalar_i(x >= INT32_MIN && x <= INT32_MAX ? Value::Kind::I4 : Value::Kind::I8, x);
    }
    case SQLITE_FLOAT: return scalar_d(Value::Kind::R8, sqlite3_column_double(st, col));
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
      int n = sqlite3_column_bytes(st, col);
      c.form = Cell::Form::Bytes;
      c.len = static_cast<std::uint32_t>(n);
      if (n > 0) store.bytes_room(static_cast<std::size_t>(n), c.off).append(p, static_cast<std::size_t>(n));
      return c;
    }
    default: {
      // Read as stored (UTF-8) and widened straight into the store: SQLite's own UTF-16 form
      // would be a conversion into a buffer of its own for every value.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      int n = sqlite3_column_bytes(st, col);
      c.form = Cell::Form::Text;
      if (n > 0) {
        // Never more units than bytes: the room asked for is enough.
        std::u16string& block = store.text_room(static_cast<std::size_t>(n), c.off);
        const std::size_t at = block.size();
        vlt::append_utf8(block, std::string_view(p, static_cast<std::size_t>(n)));
        c.len = static_cast<std::uint32_t>(block.size() - at);
      }
      return c;
    }
  }
}

namespace {
// Stored GUIDs are nearly always in the canonical form already: taken as they stand, they give
// the text canonical_guid would.
bool canonical_ascii_guid(std::string_view g) {
  if (g.size() != 38 || g.front() != '{' || g.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    char c = g[i];
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}
}  // namespace

void assign_value_of(const Cell& c, const CellStore& store, Value& v) {
  // Cleared, not replaced: the strings keep their room for the next row.
  v.i = 0;
  v.d = 0;
  v.s.clear();
  v.bytes.clear();
  switch (c.form) {
    case Cell::Form::Text:
      v.kind = Value::Kind::Text;
      v.s.assign(store.text_at(c.off, c.len));
      return;
    case Cell::Form::Guid: {
      v.kind = Value::Kind::Text;
      std::string_view raw = store.bytes_at(c.off, c.len);
      if (canonical_ascii_guid(raw)) {
        v.s.assign(raw.begin(), raw.end());
        return;
      }
      std::u16string g = vlt::from_utf8(raw);
      auto canon = canonical_guid(g);
      v.s = canon ? *canon : g;
      return;
    }
    case Cell::Form::Bytes: {
      v.kind = Value::Kind::Bytes;
      std::string_view raw = store.bytes_at(c.off, c.len);
      v.bytes.assign(raw.begin(), raw.end());
      return;
    }
    case Cell::Form::Scalar: break;
  }
  v.kind = c.kind;
  switch (c.kind) {
    case Value::Kind::R8: case Value::Kind::R4: case Value::Kind::Date: v.d = c.d; break;
    case Value::Kind::Null: break;
    default: v.i = c.i; break;
  }
}

Value value_of(const Cell& c, const CellStore& store) {
  Value v;
  assign_value_of(c, store, v);
  return v;
}

Value read_value(sqlite3_stmt* st, int col, JetType type) {
  CellStore store;
  return value_of(read_cell(st, col, type, store), store);
}

namespace {
bool parse_number(std::u16string_view s, double& out) {
  std::string a = vlt::to_utf8(s);
  while (!a.empty() && a.back() == ' ') a.pop_back();
  size_t b = a.find_first_not_of(' ');
  if (b == std::string::npos) return false;
  char* end = nullptr;
  out = std::strtod(a.c_str() + b, &end);
  return end && *end == 0 && std::isfinite(out);
}
std::u16string number_text(double d) {
  char buf[40];
  if (d == std::trunc(d) && std::fabs(d) < 1e15) std::snprintf(buf, sizeof buf, "%.0f", d);
  else std::snprintf(buf, sizeof buf, "%.15g", d);
  return vlt::from_utf8(buf);
}
}  // namespace

Value coerce_for_column(Value v, JetType type, int limit, std::u16string_view column) {
  using K = Value::Kind;
  auto bad = [&](std::u16string_view why) -> Value {
    fail(DB_E_ERRORSOCCURRED, u"The value cannot be stored in column '" + std::u16string(column) + u"': " +
                                  std::u16string(why) + u".");
  };
  bool numeric = v.kind == K::I4 || v.kind == K::I8 || v.kind == K::I2 || v.kind == K::UI1 || v.kind == K::R8 ||
                 v.kind == K::R4 || v.kind == K::Bool || v.kind == K::Date;
  double num = v.kind == K::R8 || v.kind == K::R4 || v.kind == K::Date ? v.d : static_cast<double>(v.i);
  if (v.kind == K::Stream && type != JetType::Image) return bad(u"a stream of bytes where no binary data belongs");
  if (v.kind == K::Empty || v.kind == K::Null) {
    if (type == JetType::Bit) return Value::boolean(false);  // Jet keeps no null in a Yes/No column
    return Value::null();
  }
  switch (type) {
    case JetType::Counter:
    case JetType::Long:
    case JetType::Short:
    case JetType::Byte: {
      if (v.kind == K::Text && !parse_number(v.s, num)) return bad(u"not a number");
      else if (v.kind == K::Bytes) return bad(u"binary data where a number belongs");
      double r = std::nearbyint(num);  // banker's rounding, as OLE converts
      double lo = type == JetType::Byte ? 0 : type == JetType::Short ? -32768 : -2147483648.0;
      double hi = type == JetType::Byte ? 255 : type == JetType::Short ? 32767 : 2147483647.0;
      if (r < lo || r > hi) return bad(u"the number is out of range");
      return Value::i4(static_cast<std::int32_t>(r));
    }
    case JetType::BigInt: {
      if (v.kind == K::Text && !parse_number(v.s, num)) return bad(u"not a number");
      else if (v.kind == K::Bytes) return bad(u"binary data where a number belongs");
      if (v.kind == K::I8 || v.kind == K::I4 || v.kind == K::I2 || v.kind == K::UI1 || v.kind == K::Bool) return Value::i8(v.i);
      double r = std::nearbyint(num);
      // 2^63 itself is out of range; every double below it converts exactly.
      if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return bad(u"the number is out of range");
      return Value::i8(static_cast<std::int64_t>(r));
    }
    case JetType::Bit:
      if (numeric) return Value::boolean(num != 0);
      if (v.kind == K::Text) {
        if (vlt::iequals(v.s, u"true") || v.s == u"-1" || v.s == u"1") return Value::boolean(true);
        if (vlt::iequals(v.s, u"false") || v.s == u"0") return Value::boolean(false);
      }
      return bad(u"not a Yes/No value");
    case JetType::DateTime:
      if (v.kind == K::Date || v.kind == K::R8 || v.kind == K::R4 || v.kind == K::I4 || v.kind == K::I8 ||
          v.kind == K::I2)
        return Value::date(num);
      if (v.kind == K::Text) {
        try {
          Rewritten rw = rewrite(u"select #" + v.s + u"#");
          return Value::date(std::strtod(rw.sql.c_str() + 7, nullptr));
        } catch (const atl::com_error&) {
        }
      }
      return bad(u"not a date");
    case JetType::Guid:
      if (v.kind == K::Text) {
        if (auto g = canonical_guid(v.s)) return Value::text(*g);
      }
      return bad(u"not a GUID");
    case JetType::Text:
    case JetType::Memo: {
      if (v.kind == K::Bytes) return bad(u"binary data where text belongs");
      std::u16string t = v.kind == K::Text ? std::move(v.s) : v.kind == K::Bool ? (v.i ? u"True" : u"False") : number_text(num);
      if (limit > 0 && t.size() > static_cast<size_t>(limit)) return bad(u"the text is longer than the column allows");
      return Value::text(std::move(t));
    }
    case JetType::Image:
      if (v.kind == K::Bytes || v.kind == K::Stream) return v;
      return bad(u"not binary data");
    case JetType::Double:
    case JetType::Single:
      if (v.kind == K::Text && !parse_number(v.s, num)) return bad(u"not a number");
      if (v.kind == K::Bytes) return bad(u"binary data where a number belongs");
      return Value::r8(num);
    default: return v;
  }
}

}  // namespace vlt::ado
