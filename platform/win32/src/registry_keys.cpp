// Registry keys: names and paths, handles and the views they name, making and deleting keys.
//
// Owns: splitting a path into names (none longer than 255 units), finding and creating the keys
// of a path, the views of the predefined keys (HKEY_CLASSES_ROOT as the user's classes over the
// machine's, HKEY_USERS as .DEFAULT and the login), handle checks, and deleting subtrees.
// Invariants: names compare case-folded; a path is made in one transaction, or not at all, below
// a key that still exists. A handle is only used once it is known to be ours (open_handles() and
// its magic), to have the access the call needs, and to name a key that was not deleted. New keys
// under HKEY_CLASSES_ROOT go to the user's tree where their parent is there, else the machine's.
// A root key is never deleted.
// Threading: under registry_mutex().
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "com/strings.h"
#include "registry_internal.h"

#pragma GCC visibility push(hidden)  // see registry_internal.h
namespace vlt::reg::detail {

std::u16string fold(std::u16string_view s) { return vlt::to_lower(s); }

std::vector<std::u16string> split(LPCWSTR path) {
  std::vector<std::u16string> parts;
  if (!path) return parts;
  std::u16string_view p(path);
  std::size_t i = 0;
  while (i <= p.size()) {
    std::size_t j = p.find(u'\\', i);
    if (j == std::u16string_view::npos) j = p.size();
    if (j > i) {
      if (j - i > kMaxKeyName) fail(ERROR_INVALID_PARAMETER);
      parts.emplace_back(p.substr(i, j - i));
    }
    i = j + 1;
  }
  return parts;
}

std::u16string value_name(LPCWSTR name) {
  std::u16string n = name ? std::u16string(name) : std::u16string();
  if (n.size() > kMaxValueName) fail(ERROR_INVALID_PARAMETER);
  return n;
}

std::string login_name() {
  if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  const char* u = getenv("USER");
  return u ? u : "user";
}

std::int64_t child_of(Hive h, std::int64_t parent, std::u16string_view name) {
  Stmt s(db(h), "SELECT id FROM keys WHERE parent = ?1 AND lname = ?2");
  s.bind(1, parent).bind(2, fold(name));
  return s.step() ? s.i64(0) : 0;
}

bool key_exists(Hive h, std::int64_t id) {
  if (id <= 0) return false;
  Stmt s(db(h), "SELECT 1 FROM keys WHERE id = ?1");
  s.bind(1, id);
  return s.step();
}

std::int64_t find_path(Hive h, std::int64_t id, const std::vector<std::u16string>& parts, std::size_t from = 0) {
  for (std::size_t i = from; i < parts.size() && id; ++i) id = child_of(h, id, parts[i]);
  return id;
}

// Records a change of a key's subkeys and/or values: its last-write time and the change serial.
void touch(Db& d, std::int64_t id, int what) {
  Stmt(d, "UPDATE serial SET n = n + 1").step();
  Stmt s(d,
         "UPDATE keys SET stamp = ?2, names = CASE WHEN ?3 & 1 THEN (SELECT n FROM serial) ELSE names END,"
         " vals = CASE WHEN ?3 & 2 THEN (SELECT n FROM serial) ELSE vals END WHERE id = ?1");
  s.bind(1, id).bind(2, filetime_now()).bind(3, what);
  s.step();
}

// Opens or creates parts[from..] below base in one transaction; returns the last key's id.
std::int64_t create_path(Hive h, std::int64_t base, const std::vector<std::u16string>& parts, std::size_t from,
                         bool& created) {
  // Most creates open keys that exist: find them without taking the write lock.
  if (key_exists(h, base))
    if (std::int64_t id = find_path(h, base, parts, from)) return id;
  Db& d = db(h);
  Tx tx(d);
  if (!key_exists(h, base)) fail(ERROR_KEY_DELETED);
  std::int64_t id = base;
  for (std::size_t i = from; i < parts.size(); ++i) {
    std::int64_t next = child_of(h, id, parts[i]);
    if (!next) {
      Stmt s(d, "INSERT INTO keys(parent, name, lname, stamp) VALUES(?1, ?2, ?3, ?4)");
      s.bind(1, id).bind(2, parts[i]).bind(3, fold(parts[i])).bind(4, filetime_now());
      s.step();
      next = sqlite3_last_insert_rowid(d.db);
      touch(d, id, kNames);
      created = true;
    }
    id = next;
  }
  tx.commit();
  return id;
}

const std::vector<std::u16string>& classes_path() {
  static const std::vector<std::u16string> p{u"Software", u"Classes"};
  return p;
}

View classes_root_view() {
  View v;
  v.kind = View::kClasses;
  v.classes_root = true;
  v.uid = find_path(kUser, kRootId, classes_path());
  v.mid = find_path(kMachine, kRootId, classes_path());
  return v;
}

bool is_predefined(HKEY k) {
  auto v = reinterpret_cast<ULONG_PTR>(k);
  return v >= 0x80000000u && v <= 0x80000006u;
}

REGSAM expand_access(REGSAM sam) {
  if (sam & (KEY_GENERIC_ALL | KEY_MAXIMUM_ALLOWED)) sam |= KEY_ALL_ACCESS;
  if (sam & KEY_GENERIC_READ) sam |= KEY_READ;
  if (sam & KEY_GENERIC_WRITE) sam |= KEY_WRITE;
  return sam;
}

// The view a handle names, checked for life and for the access the call needs.
View view_of(HKEY k, REGSAM need) {
  if (!k) fail(ERROR_INVALID_HANDLE);
  if (is_predefined(k)) {
    View v;
    if (k == HKEY_LOCAL_MACHINE) {
      v.hive = kMachine;
      v.id = kRootId;
    } else if (k == HKEY_CURRENT_USER) {
      v.hive = kUser;
      v.id = kRootId;
    } else if (k == HKEY_CURRENT_CONFIG) {
      v.hive = kMachine;
      v.id = kConfigId;
    } else if (k == HKEY_CLASSES_ROOT) {
      v = classes_root_view();
    } else if (k == HKEY_USERS) {
      v.kind = View::kUsers;
    } else {
      fail(ERROR_INVALID_HANDLE);
    }
    if (v.kind == View::kPlain) db(v.hive);  // surfaces a damaged file on every call
    return v;
  }
  auto* h = static_cast<Handle*>(k);
  if (!open_handles().count(k) || h->magic != kHandleMagic) fail(ERROR_INVALID_HANDLE);
  if ((h->access & need) != need) fail(ERROR_ACCESS_DENIED);
  View v = h->view;
  switch (v.kind) {
    case View::kPlain:
      if (!key_exists(v.hive, v.id)) fail(ERROR_KEY_DELETED);
      break;
    case View::kClasses:
      if (v.classes_root) return classes_root_view();
      if (!key_exists(kUser, v.uid)) v.uid = 0;
      if (!key_exists(kMachine, v.mid)) v.mid = 0;
      if (!v.uid && !v.mid) fail(ERROR_KEY_DELETED);
      break;
    case View::kUsers:
      break;
  }
  return v;
}

// Walks parts below base. With create, missing keys are made (created reports whether any was).
View walk(View base, const std::vector<std::u16string>& parts, bool create, bool& created) {
  created = false;
  if (base.kind == View::kUsers) {
    if (parts.empty()) return base;
    std::string first = vlt::to_utf8(parts[0]);
    if (!vlt::iequals(parts[0], u".DEFAULT") && first != login_name()) fail(create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    View v;
    v.hive = kUser;
    v.id = kRootId;
    std::vector<std::u16string> rest(parts.begin() + 1, parts.end());
    return walk(v, rest, create, created);
  }
  if (base.kind == View::kPlain) {
    if (!create) {
      base.id = find_path(base.hive, base.id, parts);
      if (!base.id) fail(ERROR_FILE_NOT_FOUND);
      return base;
    }
    base.id = create_path(base.hive, base.id, parts, 0, created);
    return base;
  }
  // Classes: both trees side by side until the path runs out in both.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::int64_t nu = base.uid ? child_of(kUser, base.uid, parts[i]) : 0;
    std::int64_t nm = base.mid ? child_of(kMachine, base.mid, parts[i]) : 0;
    if (nu || nm) {
      base.uid = nu;
      base.mid = nm;
      base.classes_root = false;
      continue;
    }
    if (!create) fail(ERROR_FILE_NOT_FOUND);
    // New keys go where their parent exists in the user's tree, else (and at the top) the machine's.
    bool to_user = base.uid && !base.classes_root;
    std::int64_t id;
    if (to_user) {
      id = create_path(kUser, base.uid, parts, i, created);
    } else {
      std::int64_t m = base.mid;
      if (!m) m = create_path(kMachine, kRootId, classes_path(), 0, created);
      id = create_path(kMachine, m, parts, i, created);
    }
    base.classes_root = false;
    base.uid = to_user ? id : 0;
    base.mid = to_user ? 0 : id;
    return base;
  }
  return base;
}

HKEY new_handle(const View& v, REGSAM access) {
  auto* h = new Handle;
  h->magic = kHandleMagic;
  h->view = v;
  h->access = access;
  open_handles().insert(h);
  return h;
}

bool has_subkeys(Hive h, std::int64_t key) {
  if (!key) return false;
  Stmt s(db(h), "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  s.bind(1, key);
  return s.step();
}

// Deletes a key's subtree; with keep_key only what is below it and its values.
void delete_subtree(Hive h, std::int64_t key, bool keep_key) {
  if (!key) return;
  Db& d = db(h);
  Tx tx(d);
  std::int64_t parent = 0;
  {
    Stmt s(d, "SELECT parent FROM keys WHERE id = ?1");
    s.bind(1, key);
    if (!s.step()) fail(ERROR_KEY_DELETED);
    parent = s.i64(0);
  }
  {
    Stmt s(d,
           "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
           " DELETE FROM vals WHERE key IN t");
    s.bind(1, key);
    s.step();
  }
  {
    Stmt s(d,
           "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
           " DELETE FROM keys WHERE id IN t AND (?2 = 0 OR id <> ?1)");
    s.bind(1, key).bind(2, keep_key ? 1 : 0);
    s.step();
  }
  if (keep_key) touch(d, key, kNames | kValues);
  else touch(d, parent, kNames);
  tx.commit();
}

bool is_root(const View& v) {
  return v.kind == View::kUsers || (v.kind == View::kClasses && v.classes_root) ||
         (v.kind == View::kPlain && (v.id == kRootId || v.id == kConfigId));
}

}  // namespace vlt::reg::detail
#pragma GCC visibility pop
