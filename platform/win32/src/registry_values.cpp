// Registry values: reading, listing, merging and writing them.
//
// Owns: a value's lookup by case-folded name, the lists a key's subkeys and values enumerate in,
// the merge of the user's and the machine's classes, the data as a reader gets it, and writes.
// Invariants: values list in creation order (an overwritten value keeps its place) and keys in id
// order; in a merged list the user's entry hides the machine's of the same name. String data is
// handed out whole UTF-16 units with its terminators, and a buffer just big enough for the data
// as stored gets it as stored (RegQueryValueExW's rule). Every write is one transaction that also
// moves the key's change serial. A merge is kept only while both keys' serials and the opened
// files stand still.
// Threading: under registry_mutex().
#include "registry_internal.h"

#include "com/strings.h"

#pragma GCC visibility push(hidden)  // see registry_internal.h
namespace vlt::reg::detail {

namespace {

bool find_value(Hive h, std::int64_t key, std::u16string_view name, Value& out) {
  if (!key) return false;
  Stmt s(db(h), "SELECT name, type, data FROM vals WHERE key = ?1 AND lname = ?2");
  s.bind(1, key).bind(2, fold(name));
  if (!s.step()) return false;
  out.name = s.name(0);
  out.type = static_cast<DWORD>(s.i64(1));
  out.data = s.bytes(2);
  return true;
}

}  // namespace

bool read_value(const View& v, std::u16string_view name, Value& out) {
  switch (v.kind) {
    case View::kPlain:
      return find_value(v.hive, v.id, name, out);
    case View::kClasses:
      return find_value(kUser, v.uid, name, out) || find_value(kMachine, v.mid, name, out);
    case View::kUsers:
      return false;
  }
  return false;
}

namespace {

std::vector<Value> list_values(Hive h, std::int64_t key) {
  std::vector<Value> out;
  if (!key) return out;
  Stmt s(db(h), "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid");
  s.bind(1, key);
  while (s.step()) out.push_back({s.name(0), static_cast<DWORD>(s.i64(1)), s.bytes(2)});
  return out;
}

std::vector<KeyEntry> list_keys(Hive h, std::int64_t key) {
  std::vector<KeyEntry> out;
  if (!key) return out;
  Stmt s(db(h), "SELECT name, stamp FROM keys WHERE parent = ?1 ORDER BY id");
  s.bind(1, key);
  while (s.step()) out.push_back({s.name(0), s.i64(1)});
  return out;
}

// The user's entries first, then the machine's that the user's do not hide.
template <class T>
void merge(std::vector<T>& user, std::vector<T> machine) {
  std::unordered_set<std::u16string> seen;
  for (auto& e : user) seen.insert(fold(e.name));
  for (auto& e : machine)
    if (!seen.count(fold(e.name))) user.push_back(std::move(e));
}

}  // namespace

std::vector<Value> all_values(const View& v) {
  switch (v.kind) {
    case View::kPlain:
      return list_values(v.hive, v.id);
    case View::kClasses: {
      auto u = list_values(kUser, v.uid);
      merge(u, list_values(kMachine, v.mid));
      return u;
    }
    case View::kUsers:
      break;
  }
  return {};
}

std::vector<KeyEntry> all_keys(const View& v) {
  switch (v.kind) {
    case View::kPlain:
      return list_keys(v.hive, v.id);
    case View::kClasses: {
      auto u = list_keys(kUser, v.uid);
      merge(u, list_keys(kMachine, v.mid));
      return u;
    }
    case View::kUsers: {
      std::int64_t now = filetime_now();
      return {{u".DEFAULT", now}, {vlt::from_utf8(login_name()), now}};
    }
  }
  return {};
}

namespace {

// Enumerating a merged key one index at a time would merge both lists on every call: the last
// merge is kept while the keys' change serials say it still holds.
struct MergeCache {
  std::uint64_t generation = 0;
  std::int64_t uid = -1, mid = -1, su = 0, sm = 0;
  std::vector<KeyEntry> keys;
  std::vector<Value> values;
};
MergeCache& g_key_cache = *new MergeCache;
MergeCache& g_value_cache = *new MergeCache;

std::int64_t serial_of(Hive h, std::int64_t id, bool names) {
  if (!id) return 0;
  Stmt s(db(h), names ? "SELECT names FROM keys WHERE id = ?1" : "SELECT vals FROM keys WHERE id = ?1");
  s.bind(1, id);
  return s.step() ? s.i64(0) : 0;
}

template <class Fill>
void refresh(MergeCache& c, const View& v, bool names, Fill fill) {
  std::int64_t su = serial_of(kUser, v.uid, names), sm = serial_of(kMachine, v.mid, names);
  if (c.generation == file_generation() && c.uid == v.uid && c.mid == v.mid && c.su == su && c.sm == sm) return;
  c.uid = -1;  // invalid until filled
  fill();
  c.generation = file_generation();
  c.uid = v.uid;
  c.mid = v.mid;
  c.su = su;
  c.sm = sm;
}

}  // namespace

const std::vector<KeyEntry>& merged_keys(const View& v) {
  refresh(g_key_cache, v, true, [&] { g_key_cache.keys = all_keys(v); });
  return g_key_cache.keys;
}

const std::vector<Value>& merged_values(const View& v) {
  refresh(g_value_cache, v, false, [&] { g_value_cache.values = all_values(v); });
  return g_value_cache.values;
}

bool is_string_type(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

// String data as a reader gets it: whole UTF-16 units and a terminator (two for REG_MULTI_SZ).
std::string presented(DWORD type, std::string data) {
  if (!is_string_type(type)) return data;
  if (data.size() % 2) data.push_back('\0');
  auto zero_at = [&](std::size_t from_end) {
    return data.size() >= from_end && data[data.size() - from_end] == 0 && data[data.size() - from_end + 1] == 0;
  };
  if (!zero_at(2)) data.append(2, '\0');
  if (type == REG_MULTI_SZ && data.size() >= 4 && !zero_at(4)) data.append(2, '\0');
  return data;
}

// Copies a value's data the way RegQueryValueExW does (see the header).
LONG copy_data(const Value& v, BYTE* data, DWORD* size) {
  std::string full = presented(v.type, v.data);
  if (!size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (!data) {
    *size = static_cast<DWORD>(full.size());
    return ERROR_SUCCESS;
  }
  const std::string* out = &full;
  if (*size < full.size()) {
    if (*size < v.data.size()) {
      *size = static_cast<DWORD>(full.size());
      return ERROR_MORE_DATA;
    }
    out = &v.data;
  }
  if (!out->empty()) std::memcpy(data, out->data(), out->size());
  *size = static_cast<DWORD>(out->size());
  return ERROR_SUCCESS;
}

// Where a write to this view lands.
std::pair<Hive, std::int64_t> write_target(const View& v) {
  switch (v.kind) {
    case View::kPlain:
      return {v.hive, v.id};
    case View::kClasses: {
      if (v.uid) return {kUser, v.uid};
      if (v.mid) return {kMachine, v.mid};
      bool created = false;
      return {kMachine, create_path(kMachine, kRootId, classes_path(), 0, created)};
    }
    case View::kUsers:
      break;
  }
  fail(ERROR_ACCESS_DENIED);
}

void set_value(Hive h, std::int64_t key, const std::u16string& name, DWORD type, const BYTE* data, DWORD size) {
  Db& d = db(h);
  Tx tx(d);
  if (!key_exists(h, key)) fail(ERROR_KEY_DELETED);
  std::u16string lname = fold(name);
  {
    Stmt s(d, "UPDATE vals SET type = ?3, data = ?4 WHERE key = ?1 AND lname = ?2");
    s.bind(1, key).bind(2, lname).bind(3, type).blob(4, data, size);
    s.step();
  }
  if (sqlite3_changes(d.db) == 0) {
    Stmt s(d, "INSERT INTO vals(key, name, lname, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
    s.bind(1, key).bind(2, name).bind(3, lname).bind(4, type).blob(5, data, size);
    s.step();
  }
  touch(d, key, kValues);
  tx.commit();
}

bool delete_value(Hive h, std::int64_t key, const std::u16string& name) {
  if (!key) return false;
  Db& d = db(h);
  Tx tx(d);
  Stmt s(d, "DELETE FROM vals WHERE key = ?1 AND lname = ?2");
  s.bind(1, key).bind(2, fold(name));
  s.step();
  bool gone = sqlite3_changes(d.db) > 0;
  if (gone) touch(d, key, kValues);
  tx.commit();
  return gone;
}

}  // namespace vlt::reg::detail
#pragma GCC visibility pop
