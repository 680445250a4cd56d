// The text-only path and string functions.
#include <cstring>
#include <string>
#include <vector>

#include "com/strings.h"
#include "win32/files.h"

namespace {

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }
bool is_alpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool has_drive(std::u16string_view p) { return p.size() >= 2 && is_alpha(p[0]) && p[1] == u':'; }

// "." and ".." resolved, repeated separators joined; the root ("\\", "/", "X:\\", "X:") and a
// trailing separator are kept. The separator used is the first one the path has.
std::u16string canonical(std::u16string_view p) {
  char16_t sep = u'\\';
  for (char16_t c : p)
    if (is_sep(c)) {
      sep = c;
      break;
    }
  std::u16string root;
  if (has_drive(p)) {
    root = p.substr(0, 2);
    p.remove_prefix(2);
  }
  if (!p.empty() && is_sep(p[0])) {
    root += sep;
    while (!p.empty() && is_sep(p[0])) p.remove_prefix(1);
  }
  bool trailing = !p.empty() && is_sep(p.back());
  std::vector<std::u16string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = i;
    while (j < p.size() && !is_sep(p[j])) ++j;
    std::u16string_view part = p.substr(i, j - i);
    if (part == u"..") {
      if (!parts.empty() && parts.back() != u"..") parts.pop_back();
      else if (root.empty()) parts.push_back(part);  // a relative path may climb; a root may not
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::u16string out = root;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  if (trailing && !parts.empty()) out += sep;
  return out;
}

LPWSTR put(LPWSTR out, const std::u16string& s) {
  if (s.size() >= MAX_PATH) {
    out[0] = 0;
    return nullptr;
  }
  std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(char16_t));
  return out;
}

}  // namespace

BOOL PathIsURLW(LPCWSTR path) {
  if (!path) return FALSE;
  std::size_t n = 0;
  for (; path[n] && path[n] != u':'; ++n) {
    char16_t c = path[n];
    if (!is_alpha(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return FALSE;
  }
  return path[n] == u':' && n >= 2;
}

BOOL PathIsRelativeW(LPCWSTR path) {
  if (!path || !*path) return TRUE;
  if (path[0] == u'\\') return FALSE;
  return has_drive(path) ? FALSE : TRUE;
}

LPWSTR PathFindExtensionW(LPCWSTR path) {
  if (!path) return nullptr;
  const char16_t* dot = nullptr;
  const char16_t* p = path;
  for (; *p; ++p) {
    if (*p == u'.') dot = p;
    else if (is_sep(*p) || *p == u' ') dot = nullptr;
  }
  return const_cast<LPWSTR>(dot ? dot : p);
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (!path) return nullptr;
  const char16_t* name = path;
  for (const char16_t* p = path; *p; ++p)
    if ((is_sep(*p) || *p == u':') && p[1] && !is_sep(p[1])) name = p + 1;
  return const_cast<LPWSTR>(name);
}

LPWSTR PathCombineW(LPWSTR out, LPCWSTR dir, LPCWSTR file) {
  if (!out) return nullptr;
  if (!dir && !file) {
    out[0] = 0;
    return nullptr;
  }
  std::u16string_view d = vlt::view(dir), f = vlt::view(file);
  std::u16string joined;
  if (f.empty()) {
    joined = d;
  } else if (d.empty() || has_drive(f)) {
    joined = f;
  } else if (is_sep(f[0])) {
    joined = has_drive(d) ? std::u16string(d.substr(0, 2)) + std::u16string(f) : std::u16string(f);
  } else {
    joined = d;
    char16_t sep = u'\\';
    for (char16_t c : d)
      if (is_sep(c)) {
        sep = c;
        break;
      }
    if (!is_sep(joined.back())) joined += sep;
    joined += f;
  }
  std::u16string c = canonical(joined);
  if (c.empty() && !joined.empty() && is_sep(joined[0])) c = joined.substr(0, 1);
  return put(out, c);
}

BOOL PathAppendW(LPWSTR path, LPCWSTR more) {
  if (!path || !more) return FALSE;
  while (is_sep(*more)) ++more;
  char16_t buf[MAX_PATH];
  std::u16string base(path);
  if (!PathCombineW(buf, base.empty() ? nullptr : base.c_str(), more)) return FALSE;
  std::memcpy(path, buf, (std::char_traits<char16_t>::length(buf) + 1) * sizeof(char16_t));
  return TRUE;
}

namespace {
bool starts_here(const char16_t* at, std::u16string_view find) {
  for (std::size_t i = 0; i < find.size(); ++i)
    if (!at[i] || vlt::fold_case(at[i]) != vlt::fold_case(find[i])) return false;
  return true;
}
}  // namespace

LPWSTR StrStrIW(LPCWSTR text, LPCWSTR find) {
  if (!text || !find || !*find) return nullptr;
  std::u16string_view f(find);
  for (const char16_t* p = text; *p; ++p)
    if (starts_here(p, f)) return const_cast<LPWSTR>(p);
  return nullptr;
}

LPWSTR StrRStrIW(LPCWSTR text, LPCWSTR end, LPCWSTR find) {
  if (!text || !find || !*find) return nullptr;
  std::u16string_view f(find);
  const char16_t* stop = end ? end : text + std::char_traits<char16_t>::length(text);
  const char16_t* last = nullptr;
  for (const char16_t* p = text; p < stop && *p; ++p)
    if (starts_here(p, f)) last = p;
  return const_cast<LPWSTR>(last);
}

namespace vlt::win32 {

namespace {
bool glob(std::u16string_view p, std::u16string_view n) {
  // Iterative '*' backtracking: linear enough for file names, no recursion depth to exhaust.
  std::size_t pi = 0, ni = 0, star = std::u16string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == u'?' || vlt::fold_case(p[pi]) == vlt::fold_case(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == u'*') {
      star = pi++;
      mark = ni;
    } else if (star != std::u16string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  return pi == p.size();
}
}  // namespace

bool match_wildcard(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*.*" || pattern == u"*") return true;
  if (glob(pattern, name)) return true;
  // "name.*" also matches "name", which has no extension at all.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
      name.find(u'.') == std::u16string_view::npos)
    return glob(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

}  // namespace vlt::win32
