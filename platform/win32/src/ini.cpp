#include "win32/ini.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "com/strings.h"
#include "files_internal.h"
#include "win32/files.h"
#include "win32/sync.h"

namespace {

using vlt::win32::detail::error_from_errno;

enum class Encoding { utf8, utf8_bom, utf16, cp1252 };

struct Ini {
  std::vector<std::u16string> lines;
  Encoding encoding = Encoding::utf8;
  bool crlf = true;
  bool final_newline = true;
};

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

std::u16string_view trim(std::u16string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::u16string decode(const std::string& bytes, Encoding& enc) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    enc = Encoding::utf16;
    std::u16string s((bytes.size() - 2) / 2, u'\0');
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                   (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    return s;
  }
  std::u16string out;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    enc = Encoding::utf8_bom;
    if (vlt::from_utf8_strict(std::string_view(bytes).substr(3), out)) return out;
    return vlt::from_utf8(std::string_view(bytes).substr(3));
  }
  if (vlt::from_utf8_strict(bytes, out)) {
    enc = Encoding::utf8;
    return out;
  }
  enc = Encoding::cp1252;
  return vlt::win32::detail::from_cp1252(bytes);
}

std::string encode(const std::u16string& text, Encoding& enc) {
  switch (enc) {
    case Encoding::utf16: {
      std::string b("\xFF\xFE", 2);
      for (char16_t c : text) {
        b += static_cast<char>(c & 0xFF);
        b += static_cast<char>(c >> 8);
      }
      return b;
    }
    case Encoding::cp1252: {
      std::string b;
      std::u16string probe;
      if (vlt::win32::detail::to_cp1252(text, b)) {
        bool high = std::any_of(b.begin(), b.end(), [](char c) { return c & 0x80; });
        // Once the bytes that made it invalid UTF-8 are gone, it would read back as UTF-8.
        if (!high || !vlt::from_utf8_strict(b, probe)) return b;
      }
      enc = Encoding::utf8_bom;  // keep every character, and keep it read the same way
      return "\xEF\xBB\xBF" + vlt::to_utf8(text);
    }
    case Encoding::utf8_bom:
      return "\xEF\xBB\xBF" + vlt::to_utf8(text);
    case Encoding::utf8:
      break;
  }
  return vlt::to_utf8(text);
}

// Loads the file; a missing file is an empty one (err = ERROR_FILE_NOT_FOUND).
bool load(LPCWSTR file, std::string& path, Ini& ini, DWORD& err) {
  err = ERROR_SUCCESS;
  if (!file || !*file || !vlt::win32::native_path(file, path)) {
    err = file && *file ? ERROR_BAD_PATHNAME : ERROR_INVALID_PARAMETER;
    return false;
  }
  std::string bytes;
  if (!vlt::win32::detail::read_file(path, bytes)) {
    err = error_from_errno(errno);
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
  }
  std::u16string text = decode(bytes, ini.encoding);
  ini.crlf = text.find(u"\r\n") != std::u16string::npos || text.find(u'\n') == std::u16string::npos;
  ini.final_newline = text.empty() || text.back() == u'\n';
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find(u'\n', i);
    std::size_t end = j == std::u16string::npos ? text.size() : j;
    std::size_t len = end - i;
    if (len && text[end - 1] == u'\r') --len;
    ini.lines.emplace_back(text.substr(i, len));
    i = j == std::u16string::npos ? text.size() : j + 1;
  }
  return true;
}

// The file loaded for a read, its error (a missing file too) left as the last error.
bool load_to_read(LPCWSTR file, Ini& ini) {
  std::string path;
  DWORD err;
  bool ok = load(file, path, ini, err);
  if (err) SetLastError(err);
  return ok;
}

bool section_header(std::u16string_view line, std::u16string_view& name) {
  line = trim(line);
  if (line.empty() || line[0] != u'[') return false;
  line.remove_prefix(1);
  std::size_t close = line.find(u']');
  name = trim(close == std::u16string_view::npos ? line : line.substr(0, close));
  return true;
}

bool key_line(std::u16string_view line, std::u16string_view& key, std::u16string_view& value) {
  line = trim(line);
  if (line.empty() || line[0] == u';' || line[0] == u'[') return false;
  std::size_t eq = line.find(u'=');
  key = trim(line.substr(0, eq));
  value = eq == std::u16string_view::npos ? std::u16string_view() : trim(line.substr(eq + 1));
  if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
    value = value.substr(1, value.size() - 2);
  return true;
}

struct Section {
  std::u16string name;
  std::size_t header;  // line index
  std::size_t end;     // one past its last line
};

std::vector<Section> sections(const Ini& ini) {
  std::vector<Section> out;
  for (std::size_t i = 0; i < ini.lines.size(); ++i) {
    std::u16string_view name;
    if (!section_header(ini.lines[i], name)) continue;
    if (!out.empty()) out.back().end = i;
    out.push_back({std::u16string(name), i, ini.lines.size()});
  }
  return out;
}

// Names are looked up as they are written: without surrounding blanks.
const Section* find_section(const std::vector<Section>& all, std::u16string_view name) {
  name = trim(name);
  for (auto& s : all)
    if (vlt::iequals(s.name, name)) return &s;
  return nullptr;
}

bool find_key(const Ini& ini, std::u16string_view app, std::u16string_view key, std::u16string& value) {
  auto all = sections(ini);
  const Section* sec = find_section(all, app);
  for (std::size_t i = sec ? sec->header + 1 : 0; sec && i < sec->end; ++i) {
    std::u16string_view k, v;
    if (key_line(ini.lines[i], k, v) && vlt::iequals(k, trim(key))) {
      value = v;
      return true;
    }
  }
  return false;
}

// Copies a zero-separated list with its extra zero, cut as GetPrivateProfileString cuts it.
DWORD copy_list(const std::vector<std::u16string>& items, LPWSTR out, DWORD size) {
  if (!out || size == 0) return 0;
  std::u16string all;
  for (auto& s : items) {
    all += s;
    all += u'\0';
  }
  if (all.size() + 1 <= size) {
    if (!all.empty()) std::memcpy(out, all.data(), all.size() * 2);
    out[all.size()] = 0;
    return static_cast<DWORD>(all.size());
  }
  if (size == 1) {
    out[0] = 0;
    return 0;
  }
  if (size > 2) std::memcpy(out, all.data(), (size - 2) * 2);
  out[size - 2] = 0;
  out[size - 1] = 0;
  return size - 2;
}

DWORD copy_string(std::u16string_view s, LPWSTR out, DWORD size) {
  if (!out || size == 0) return 0;
  std::size_t n = std::min<std::size_t>(s.size(), size - 1);
  if (n) std::memcpy(out, s.data(), n * 2);
  out[n] = 0;
  return static_cast<DWORD>(n);
}

bool has_break(std::u16string_view s) { return s.find_first_of(u"\r\n") != std::u16string_view::npos; }

bool save(const std::string& path, Ini& ini) {
  std::u16string text;
  const char16_t* nl = ini.crlf ? u"\r\n" : u"\n";
  for (std::size_t i = 0; i < ini.lines.size(); ++i) {
    text += ini.lines[i];
    if (i + 1 < ini.lines.size() || ini.final_newline) text += nl;
  }
  int e = vlt::win32::detail::write_file_atomically(path, encode(text, ini.encoding));
  if (e) SetLastError(error_from_errno(e));
  return e == 0;
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR def, LPWSTR out, DWORD size, LPCWSTR file) {
  try {
    Ini ini;
    bool ok = load_to_read(file, ini);
    if (!ok) {
      if (out && size) out[0] = 0;
      return 0;
    }
    auto all = sections(ini);
    if (!app) {
      std::vector<std::u16string> names;
      for (auto& s : all) names.push_back(s.name);
      return copy_list(names, out, size);
    }
    const Section* sec = find_section(all, app);
    if (!key) {
      std::vector<std::u16string> keys;
      for (std::size_t i = sec ? sec->header + 1 : 0; sec && i < sec->end; ++i) {
        std::u16string_view k, v;
        if (key_line(ini.lines[i], k, v)) keys.emplace_back(k);
      }
      return copy_list(keys, out, size);
    }
    std::u16string found;
    if (find_key(ini, app, key, found)) return copy_string(found, out, size);
    std::u16string_view d = def ? std::u16string_view(def) : std::u16string_view();
    while (!d.empty() && d.back() == u' ') d.remove_suffix(1);
    return copy_string(d, out, size);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    if (out && size) out[0] = 0;
    return 0;
  }
}

UINT GetPrivateProfileIntW(LPCWSTR app, LPCWSTR key, INT def, LPCWSTR file) {
  if (!app || !key) return static_cast<UINT>(def);
  std::u16string v;
  try {
    Ini ini;
    bool ok = load_to_read(file, ini);
    if (!ok || !find_key(ini, app, key, v)) return static_cast<UINT>(def);
  } catch (...) {
    return static_cast<UINT>(def);
  }
  unsigned long long n = 0;
  std::size_t i = 0;
  if (!v.empty() && v[0] == u'-') return 0;
  if (!v.empty() && v[0] == u'+') ++i;
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) n = std::min(n * 10 + (v[i] - u'0'), 0xFFFFFFFFull);
  return static_cast<UINT>(n);
}

DWORD GetPrivateProfileSectionW(LPCWSTR app, LPWSTR out, DWORD size, LPCWSTR file) {
  try {
    Ini ini;
    bool ok = load_to_read(file, ini);
    std::vector<std::u16string> items;
    auto all = sections(ini);
    const Section* sec = ok && app ? find_section(all, app) : nullptr;
    for (std::size_t i = sec ? sec->header + 1 : 0; sec && i < sec->end; ++i) {
      std::u16string_view k, v;
      if (!key_line(ini.lines[i], k, v)) continue;
      items.push_back(std::u16string(k) + u"=" + std::u16string(v));
    }
    return copy_list(items, out, size);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR out, DWORD size, LPCWSTR file) {
  return GetPrivateProfileStringW(nullptr, nullptr, nullptr, out, size, file);
}

BOOL WritePrivateProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  if (!app && !key && !value) return TRUE;  // "flush the cache": nothing is cached
  if (!app) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string_view a = trim(app);
  std::u16string_view k = key ? trim(key) : std::u16string_view();
  if (a.empty() || has_break(a) || a.find(u']') != std::u16string_view::npos ||
      (key && (k.empty() || has_break(k) || k.find(u'=') != std::u16string_view::npos || k[0] == u'[' ||
               k[0] == u';')) ||
      (value && has_break(value))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    std::string path;
    Ini ini;
    DWORD err;
    if (!load(file, path, ini, err)) {
      SetLastError(err);
      return FALSE;
    }
    bool fresh = err == ERROR_FILE_NOT_FOUND;
    auto all = sections(ini);
    const Section* sec = find_section(all, a);
    if (!key) {  // delete the section
      if (!sec) return TRUE;
      ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(sec->header),
                      ini.lines.begin() + static_cast<std::ptrdiff_t>(sec->end));
      return save(path, ini);
    }
    std::u16string line = std::u16string(k) + u"=" + (value ? std::u16string(value) : std::u16string());
    if (!sec) {
      if (!value) return TRUE;
      if (!ini.lines.empty() && !trim(ini.lines.back()).empty()) ini.lines.emplace_back();
      ini.lines.push_back(u"[" + std::u16string(a) + u"]");
      ini.lines.push_back(line);
      if (fresh) ini.final_newline = true;
      return save(path, ini);
    }
    std::size_t last = sec->header;  // the section's last non-blank line
    for (std::size_t i = sec->header + 1; i < sec->end; ++i) {
      std::u16string_view lk, lv;
      if (key_line(ini.lines[i], lk, lv) && vlt::iequals(lk, k)) {
        if (value) ini.lines[i] = line;
        else ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(i));
        return save(path, ini);
      }
      if (!trim(ini.lines[i]).empty()) last = i;
    }
    if (!value) return TRUE;
    ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(last + 1), line);
    return save(path, ini);
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}
