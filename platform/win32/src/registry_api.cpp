// The registry's API: the Reg* calls and ExpandEnvironmentStringsW.
//
// Owns: each call's argument checks, its mapping onto keys and values, and its result code.
// Invariants: every call runs whole under registry_mutex() (run()), and no exception leaves one:
// an error thrown inside becomes the call's result (ERROR_OUTOFMEMORY for memory, ERROR_CANTREAD
// for anything unforeseen). Watches are checked after every call, so a write here signals them before
// the call returns. A synchronous RegNotifyChangeKeyValue waits outside the lock.
// Threading: any thread.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "com/strings.h"
#include "registry_internal.h"

extern char** environ;

using namespace vlt::reg::detail;

namespace {

void to_filetime(std::int64_t v, FILETIME* ft) {
  if (!ft) return;
  ft->dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(v));
  ft->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(v) >> 32);
}

// Runs one API call: the lock, and errors thrown inside turned into the call's result.
template <class F>
LONG run(F&& f) {
  try {
    std::lock_guard<std::mutex> lock(registry_mutex());
    LONG rc = f();
    if (!watches().empty()) check_watches();
    return rc;
  } catch (const RegError& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_CANTREAD;
  }
}

LONG copy_name(std::u16string_view name, LPWSTR out, DWORD* len) {
  if (!out || !len) return ERROR_INVALID_PARAMETER;
  if (*len <= name.size()) return ERROR_MORE_DATA;
  std::memcpy(out, name.data(), name.size() * sizeof(char16_t));
  out[name.size()] = 0;
  *len = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

const char16_t* env_lookup(std::u16string_view name, std::string& storage) {
  std::string n = vlt::to_utf8(name);
  if (const char* v = getenv(n.c_str())) {
    storage = v;
    return u"";
  }
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    if (vlt::iequals(vlt::from_utf8(std::string_view(*e, static_cast<std::size_t>(eq - *e))), name)) {
      storage = eq + 1;
      return u"";
    }
  }
  return nullptr;
}

std::u16string expand(std::u16string_view s) {
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t a = s.find(u'%', i);
    if (a == std::u16string_view::npos) break;
    std::size_t b = s.find(u'%', a + 1);
    if (b == std::u16string_view::npos) break;
    out.append(s.substr(i, a - i));
    std::string value;
    if (b > a + 1 && env_lookup(s.substr(a + 1, b - a - 1), value)) {
      out += vlt::from_utf8(value);
      i = b + 1;
    } else {
      // Not a variable: keep the first %, and let the second start the next candidate.
      out += u'%';
      i = a + 1;
      if (b == a + 1) {
        out += u'%';
        i = b + 1;
      }
    }
  }
  out.append(s.substr(i));
  return out;
}

std::u16string as_text(const std::string& bytes) {
  std::u16string s(bytes.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  auto z = s.find(u'\0');
  if (z != std::u16string::npos) s.resize(z);
  return s;
}

std::string as_bytes(std::u16string_view s) {
  std::string b(s.size() * 2 + 2, '\0');
  if (!s.empty()) std::memcpy(b.data(), s.data(), s.size() * 2);
  return b;
}

}  // namespace

// ---- the API -----------------------------------------------------------------------------------

DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dst, DWORD size) {
  if (!src) return 0;
  std::u16string out;
  try {
    out = expand(src);
  } catch (...) {
    return 0;
  }
  DWORD need = static_cast<DWORD>(out.size() + 1);
  if (dst && size >= need) std::memcpy(dst, out.c_str(), need * sizeof(char16_t));
  return need;
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return run([&] {
    View base = view_of(key, 0);
    bool created = false;
    View v = walk(base, split(subKey), false, created);
    *result = new_handle(v, expand_access(sam));
    return ERROR_SUCCESS;
  });
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options, REGSAM sam, void* security,
                     PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return run([&] {
    View base = view_of(key, 0);
    bool created = false;
    auto parts = split(subKey);
    View v;
    if (!is_predefined(key) && !(static_cast<Handle*>(key)->access & KEY_CREATE_SUB_KEY)) {
      // Without the right to create, only an existing key can be opened.
      try {
        v = walk(base, parts, false, created);
      } catch (const RegError& e) {
        if (e.code == ERROR_FILE_NOT_FOUND) fail(ERROR_ACCESS_DENIED);
        throw;
      }
    } else {
      v = walk(base, parts, true, created);
    }
    *result = new_handle(v, expand_access(sam));
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LONG RegCloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (is_predefined(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> lock(registry_mutex());
  if (!open_handles().erase(key)) return ERROR_INVALID_HANDLE;
  if (!watches().empty()) check_watches(key);  // closing the key signals its watches
  auto* h = static_cast<Handle*>(key);
  h->magic = 0;
  delete h;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  return run([&] {
    View v = view_of(key, KEY_QUERY_VALUE);
    Value val;
    if (!read_value(v, value_name(name), val)) return ERROR_FILE_NOT_FOUND;
    if (type) *type = val.type;
    return copy_data(val, data, size);
  });
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  return run([&] {
    View v = view_of(key, KEY_SET_VALUE);
    std::u16string n = value_name(name);
    auto [hive, id] = write_target(v);
    set_value(hive, id, n, type, data, size);
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) {
  return run([&] {
    View v = view_of(key, KEY_SET_VALUE);
    std::u16string n = value_name(name);
    bool gone = false;
    if (v.kind == View::kPlain) gone = delete_value(v.hive, v.id, n);
    else if (v.kind == View::kClasses) gone = delete_value(kUser, v.uid, n) || delete_value(kMachine, v.mid, n);
    return gone ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return run([&] {
    bool created = false;
    View v = walk(view_of(key, 0), split(subKey), false, created);
    if (is_root(v)) return ERROR_ACCESS_DENIED;
    if (v.kind == View::kPlain) {
      if (has_subkeys(v.hive, v.id)) return ERROR_ACCESS_DENIED;
      delete_subtree(v.hive, v.id, false);
    } else {
      if (has_subkeys(kUser, v.uid) || has_subkeys(kMachine, v.mid)) return ERROR_ACCESS_DENIED;
      delete_subtree(kUser, v.uid, false);
      delete_subtree(kMachine, v.mid, false);
    }
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  return run([&] {
    View v = view_of(key, 0);
    bool keep = !subKey;
    if (subKey) {
      bool created = false;
      v = walk(v, split(subKey), false, created);
      if (is_root(v)) return ERROR_ACCESS_DENIED;
    }
    if (v.kind == View::kPlain) {
      delete_subtree(v.hive, v.id, keep);
    } else if (v.kind == View::kClasses) {
      delete_subtree(kUser, v.uid, keep);
      delete_subtree(kMachine, v.mid, keep);
    } else {
      return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLen, DWORD* reserved, LPWSTR cls, DWORD* clsLen,
                   FILETIME* lastWrite) {
  if (!name || !nameLen || reserved) return ERROR_INVALID_PARAMETER;
  return run([&] {
    View v = view_of(key, KEY_ENUMERATE_SUB_KEYS);
    std::vector<KeyEntry> own;
    const std::vector<KeyEntry>* list = &own;
    if (v.kind == View::kPlain) {
      Stmt s(db(v.hive), "SELECT name, stamp FROM keys WHERE parent = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
      s.bind(1, v.id).bind(2, static_cast<std::int64_t>(index));
      if (s.step()) own.push_back({s.name(0), s.i64(1)});
      index = 0;
    } else if (v.kind == View::kClasses) {
      list = &merged_keys(v);
    } else {
      own = all_keys(v);
    }
    const auto& keys = *list;
    if (index >= keys.size()) return ERROR_NO_MORE_ITEMS;
    LONG rc = copy_name(keys[index].name, name, nameLen);
    if (rc != ERROR_SUCCESS) return rc;
    if (cls && clsLen && *clsLen) cls[0] = 0;
    if (clsLen) *clsLen = 0;
    to_filetime(keys[index].stamp, lastWrite);
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLen, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* dataLen) {
  if (!name || !nameLen || reserved) return ERROR_INVALID_PARAMETER;
  if (data && !dataLen) return ERROR_INVALID_PARAMETER;
  return run([&] {
    View v = view_of(key, KEY_QUERY_VALUE);
    std::vector<Value> own;
    const std::vector<Value>* list = &own;
    if (v.kind == View::kPlain) {
      Stmt s(db(v.hive), "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
      s.bind(1, v.id).bind(2, static_cast<std::int64_t>(index));
      if (s.step()) own.push_back({s.name(0), static_cast<DWORD>(s.i64(1)), s.bytes(2)});
      index = 0;
    } else if (v.kind == View::kClasses) {
      list = &merged_values(v);
    }
    const auto& vals = *list;
    if (index >= vals.size()) return ERROR_NO_MORE_ITEMS;
    const Value& val = vals[index];
    LONG rc = copy_name(val.name, name, nameLen);
    if (rc != ERROR_SUCCESS) return rc;
    if (type) *type = val.type;
    return copy_data(val, data, dataLen);
  });
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR cls, DWORD* clsLen, DWORD* reserved, DWORD* subKeys, DWORD* maxSubKeyLen,
                      DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                      DWORD* securityDescriptor, FILETIME* lastWrite) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  return run([&] {
    View v = view_of(key, KEY_QUERY_VALUE);
    auto keys = all_keys(v);
    auto vals = all_values(v);
    std::size_t maxKey = 0, maxName = 0, maxData = 0;
    for (auto& k : keys) maxKey = std::max(maxKey, k.name.size());
    for (auto& x : vals) {
      maxName = std::max(maxName, x.name.size());
      maxData = std::max(maxData, presented(x.type, x.data).size());
    }
    std::int64_t stamp = 0;
    auto stamp_of = [&](Hive h, std::int64_t id) {
      if (!id) return;
      Stmt s(db(h), "SELECT stamp FROM keys WHERE id = ?1");
      s.bind(1, id);
      if (s.step()) stamp = std::max(stamp, s.i64(0));
    };
    if (v.kind == View::kPlain) stamp_of(v.hive, v.id);
    else if (v.kind == View::kClasses) { stamp_of(kUser, v.uid); stamp_of(kMachine, v.mid); }
    else stamp = filetime_now();
    if (cls && clsLen && *clsLen) cls[0] = 0;
    if (clsLen) *clsLen = 0;
    if (subKeys) *subKeys = static_cast<DWORD>(keys.size());
    if (maxSubKeyLen) *maxSubKeyLen = static_cast<DWORD>(maxKey);
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = static_cast<DWORD>(vals.size());
    if (maxValueNameLen) *maxValueNameLen = static_cast<DWORD>(maxName);
    if (maxValueLen) *maxValueLen = static_cast<DWORD>(maxData);
    if (securityDescriptor) *securityDescriptor = 0;
    to_filetime(stamp, lastWrite);
    return ERROR_SUCCESS;
  });
}

LONG RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, DWORD* type, void* data, DWORD* size) {
  if (!(flags & RRF_RT_ANY) || (data && !size)) return ERROR_INVALID_PARAMETER;
  if ((flags & RRF_RT_REG_EXPAND_SZ) && !(flags & RRF_NOEXPAND) && (flags & RRF_RT_ANY) != RRF_RT_ANY)
    return ERROR_INVALID_PARAMETER;
  DWORD given = size ? *size : 0;
  LONG rc = run([&] {
    bool created = false;
    View v = walk(view_of(key, subKey && *subKey ? 0 : KEY_QUERY_VALUE), split(subKey), false, created);
    Value val;
    if (!read_value(v, value_name(value), val)) return ERROR_FILE_NOT_FOUND;
    DWORD t = val.type;
    std::string bytes;
    if (t == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
      bytes = as_bytes(expand(as_text(val.data)));
      t = REG_SZ;
    } else {
      bytes = presented(t, val.data);
    }
    static const std::pair<DWORD, DWORD> bits[] = {{REG_NONE, RRF_RT_REG_NONE}, {REG_SZ, RRF_RT_REG_SZ},
                                                   {REG_EXPAND_SZ, RRF_RT_REG_EXPAND_SZ},
                                                   {REG_BINARY, RRF_RT_REG_BINARY}, {REG_DWORD, RRF_RT_REG_DWORD},
                                                   {REG_MULTI_SZ, RRF_RT_REG_MULTI_SZ},
                                                   {REG_QWORD, RRF_RT_REG_QWORD}};
    bool allowed = (flags & RRF_RT_ANY) == RRF_RT_ANY;
    for (auto& [ty, bit] : bits)
      if (ty == t && (flags & bit)) allowed = true;
    if (!allowed) return ERROR_UNSUPPORTED_TYPE;
    if (type) *type = t;
    if (!data) {
      if (size) *size = static_cast<DWORD>(bytes.size());
      return ERROR_SUCCESS;
    }
    if (*size < bytes.size()) {
      *size = static_cast<DWORD>(bytes.size());
      return ERROR_MORE_DATA;
    }
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    *size = static_cast<DWORD>(bytes.size());
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE) && data && given) std::memset(data, 0, given);
  return rc;
}

LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL async) {
  constexpr DWORD known = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                          REG_NOTIFY_CHANGE_SECURITY;
  if (!(filter & known) || (filter & ~known) || (async && !event)) return ERROR_INVALID_PARAMETER;
  // Attributes and security never change here; subkey and value changes are what can be seen.
  int what = ((filter & REG_NOTIFY_CHANGE_NAME) ? kNames : 0) | ((filter & REG_NOTIFY_CHANGE_LAST_SET) ? kValues : 0);
  Watch w{key, {}, watchSubtree != FALSE, what, nullptr, {}};
  LONG rc = run([&] {
    View v = view_of(key, KEY_NOTIFY);
    w.parts = parts_of(v);
    w.baseline = signature(w);
    if (!async) return ERROR_SUCCESS;
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, event, self, &w.event, 0, FALSE, DUPLICATE_SAME_ACCESS)) return ERROR_INVALID_HANDLE;
    add_watch(w);
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS || async) return rc;
  // Waits here until the key changes, goes, or its handle is closed by another thread.
  for (;;) {
    usleep(20 * 1000);
    rc = run([&] {
      if (!is_predefined(key) && !open_handles().count(key)) return ERROR_SUCCESS;
      return signature(w) != w.baseline ? ERROR_SUCCESS : ERROR_MORE_DATA;
    });
    if (rc != ERROR_MORE_DATA) return rc;
  }
}
