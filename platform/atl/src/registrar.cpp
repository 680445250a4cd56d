#include "atl/registrar.h"

#include <atomic>
#include <memory>

#include "atl/object.h"
#include "win32/registry.h"

namespace atl {

namespace {

struct Value {
  bool present = false;
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

struct Node {
  std::u16string name;
  bool isValue = false;  // `val name = ...`
  bool noRemove = false;
  bool forceRemove = false;
  bool deleteKey = false;
  Value value;
  std::vector<std::unique_ptr<Node>> children;
};

struct Root {
  HKEY key;
  std::vector<std::unique_ptr<Node>> children;
};

class ScriptParser {
 public:
  explicit ScriptParser(std::u16string_view text) : s_(text) {}

  bool parse(std::vector<Root>& roots) {
    skip();
    while (pos_ < s_.size()) {
      std::u16string word;
      if (!token(word)) return fail(u"expected a root key");
      HKEY root = root_of(word);
      if (!root) return fail(u"unknown root key '" + word + u"'");
      Root r{root, {}};
      if (!block(r.children)) return false;
      roots.push_back(std::move(r));
      skip();
    }
    return true;
  }

  std::u16string error() const { return error_; }

 private:
  static HKEY root_of(const std::u16string& w) {
    struct { const char16_t* a; const char16_t* b; HKEY k; } roots[] = {
        {u"HKCR", u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {u"HKCU", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {u"HKLM", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {u"HKU", u"HKEY_USERS", HKEY_USERS},
        {u"HKCC", u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    for (auto& r : roots)
      if (vlt::iequals(w, r.a) || vlt::iequals(w, r.b)) return r.k;
    return nullptr;
  }

  bool fail(const std::u16string& what) {
    if (error_.empty()) {
      size_t line = 1;
      for (size_t i = 0; i < pos_ && i < s_.size(); ++i)
        if (s_[i] == u'\n') ++line;
      std::string l = std::to_string(line);
      error_ = u"registry script, line " + std::u16string(l.begin(), l.end()) + u": " + what;
    }
    return false;
  }

  void skip() {
    while (pos_ < s_.size()) {
      char16_t c = s_[pos_];
      if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
        ++pos_;
      } else if (c == u'/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == u'/') {
        while (pos_ < s_.size() && s_[pos_] != u'\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // A bare word, or a quoted string ('' is a quote inside).
  bool token(std::u16string& out, bool* quoted = nullptr) {
    skip();
    out.clear();
    if (quoted) *quoted = false;
    if (pos_ >= s_.size()) return false;
    if (s_[pos_] == u'\'') {
      if (quoted) *quoted = true;
      ++pos_;
      while (true) {
        if (pos_ >= s_.size()) return fail(u"unterminated string");
        if (s_[pos_] == u'\'') {
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == u'\'') {
            out += u'\'';
            pos_ += 2;
            continue;
          }
          ++pos_;
          return true;
        }
        out += s_[pos_++];
      }
    }
    if (s_[pos_] == u'{') {
      // A braced GUID is a key name, not a block.
      size_t end = pos_ + 1;
      while (end < s_.size() && end - pos_ <= 37 &&
             (s_[end] == u'-' || (s_[end] >= u'0' && s_[end] <= u'9') || (s_[end] >= u'a' && s_[end] <= u'f') ||
              (s_[end] >= u'A' && s_[end] <= u'F')))
        ++end;
      if (end - pos_ == 37 && end < s_.size() && s_[end] == u'}') {
        out.assign(s_.substr(pos_, 38));
        pos_ = end + 1;
        return true;
      }
      return false;
    }
    while (pos_ < s_.size()) {
      char16_t c = s_[pos_];
      if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'{' || c == u'}' || c == u'=' || c == u'\'') break;
      out += c;
      ++pos_;
    }
    return !out.empty();
  }

  bool peek(char16_t c) {
    skip();
    return pos_ < s_.size() && s_[pos_] == c;
  }

  bool block(std::vector<std::unique_ptr<Node>>& children) {
    if (!peek(u'{')) return fail(u"expected '{'");
    ++pos_;
    while (true) {
      if (peek(u'}')) {
        ++pos_;
        return true;
      }
      if (pos_ >= s_.size()) return fail(u"missing '}'");
      auto node = std::make_unique<Node>();
      if (!entry(*node)) return false;
      children.push_back(std::move(node));
    }
  }

  bool entry(Node& n) {
    std::u16string word;
    bool quoted = false;
    if (!token(word, &quoted)) return fail(u"expected a key name");
    while (!quoted) {
      if (vlt::iequals(word, u"NoRemove")) n.noRemove = true;
      else if (vlt::iequals(word, u"ForceRemove")) n.forceRemove = true;
      else if (vlt::iequals(word, u"Delete")) n.deleteKey = true;
      else if (vlt::iequals(word, u"val")) n.isValue = true;
      else break;
      if (!token(word, &quoted)) return fail(u"expected a name after a modifier");
    }
    n.name = word;
    if (peek(u'=')) {
      ++pos_;
      std::u16string type, data;
      if (!token(type)) return fail(u"expected a value type");
      bool dq = false;
      if (!token(data, &dq) && !dq) return fail(u"expected a value");
      if (!value(type, data, n.value)) return false;
    } else if (n.isValue) {
      return fail(u"a value needs '= type data'");
    }
    if (!n.isValue && peek(u'{')) return block(n.children);
    return true;
  }

  bool value(const std::u16string& type, const std::u16string& data, Value& v) {
    v.present = true;
    auto put_text = [&](DWORD t, std::u16string text) {
      v.type = t;
      text.push_back(0);
      const BYTE* b = reinterpret_cast<const BYTE*>(text.data());
      v.data.assign(b, b + text.size() * sizeof(char16_t));
    };
    if (vlt::iequals(type, u"s")) {
      put_text(REG_SZ, data);
    } else if (vlt::iequals(type, u"e")) {
      put_text(REG_EXPAND_SZ, data);
    } else if (vlt::iequals(type, u"m")) {
      std::u16string t;
      for (char16_t c : data) t += c == u'|' ? char16_t(0) : c;
      t.push_back(0);
      put_text(REG_MULTI_SZ, t);
    } else if (vlt::iequals(type, u"d") || vlt::iequals(type, u"q")) {
      std::string n = vlt::to_utf8(data);
      char* end = nullptr;
      unsigned long long x = std::strtoull(n.c_str(), &end, 0);
      if (n.empty() || *end) return fail(u"bad number '" + data + u"'");
      if (vlt::iequals(type, u"d")) {
        if (x > 0xFFFFFFFFull) return fail(u"number too large for d");
        DWORD d = static_cast<DWORD>(x);
        v.type = REG_DWORD;
        v.data.assign(reinterpret_cast<BYTE*>(&d), reinterpret_cast<BYTE*>(&d) + 4);
      } else {
        v.type = REG_QWORD;
        v.data.assign(reinterpret_cast<BYTE*>(&x), reinterpret_cast<BYTE*>(&x) + 8);
      }
    } else if (vlt::iequals(type, u"b")) {
      if (data.size() % 2) return fail(u"odd number of hex digits");
      v.type = REG_BINARY;
      for (size_t i = 0; i < data.size(); i += 2) {
        auto hex = [](char16_t c) -> int {
          if (c >= u'0' && c <= u'9') return c - u'0';
          if (c >= u'a' && c <= u'f') return c - u'a' + 10;
          if (c >= u'A' && c <= u'F') return c - u'A' + 10;
          return -1;
        };
        int hi = hex(data[i]), lo = hex(data[i + 1]);
        if (hi < 0 || lo < 0) return fail(u"bad hex digit");
        v.data.push_back(static_cast<BYTE>(hi * 16 + lo));
      }
    } else {
      return fail(u"unknown value type '" + type + u"'");
    }
    return true;
  }

  std::u16string_view s_;
  size_t pos_ = 0;
  std::u16string error_;
};

bool replace(std::u16string_view in, const Replacements& table, std::u16string& out, std::u16string& error) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != u'%') {
      out += in[i];
      continue;
    }
    size_t end = in.find(u'%', i + 1);
    if (end == std::u16string_view::npos) {
      error = u"registry script: unmatched %";
      return false;
    }
    auto name = in.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out += u'%';
    } else {
      bool found = false;
      for (auto& [k, v] : table)
        if (vlt::iequals(k, name)) {
          // Quotes inside a replacement must not end the script's string.
          for (char16_t c : v) {
            if (c == u'\'') out += u'\'';
            out += c;
          }
          found = true;
          break;
        }
      if (!found) {
        error = u"registry script: no value for %" + std::u16string(name) + u"%";
        return false;
      }
    }
    i = end;
  }
  return true;
}

LONG set_value(HKEY key, const std::u16string& name, const Value& v) {
  return RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, v.type, v.data.data(),
                        static_cast<DWORD>(v.data.size()));
}

LONG install(HKEY parent, const Node& n) {
  if (n.isValue) return set_value(parent, n.name, n.value);
  if (n.deleteKey) {
    LONG r = RegDeleteTreeW(parent, n.name.c_str());
    return r == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : r;
  }
  if (n.forceRemove) {
    LONG r = RegDeleteTreeW(parent, n.name.c_str());
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return r;
  }
  HKEY key = nullptr;
  LONG r = RegCreateKeyExW(parent, n.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS) return r;
  if (n.value.present) r = set_value(key, u"", n.value);
  for (size_t i = 0; r == ERROR_SUCCESS && i < n.children.size(); ++i) r = install(key, *n.children[i]);
  RegCloseKey(key);
  return r;
}

void uninstall(HKEY parent, const Node& n) {
  if (n.isValue) {
    RegDeleteValueW(parent, n.name.c_str());
    return;
  }
  if (n.deleteKey) return;
  if (!n.noRemove) {
    RegDeleteTreeW(parent, n.name.c_str());
    return;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, n.name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  for (auto& c : n.children) uninstall(key, *c);
  RegCloseKey(key);
}

}  // namespace

namespace {
std::atomic<bool> g_perUser{false};

// The key a script's root stands for: HKCR is the current user's classes while registering per user.
HKEY RootKey(HKEY root, HKEY& opened) {
  opened = nullptr;
  if (root != HKEY_CLASSES_ROOT || !g_perUser) return root;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr) !=
      ERROR_SUCCESS)
    return opened = nullptr;
  return opened;
}
}  // namespace

void SetPerUserRegistration(bool on) { g_perUser = on; }
bool PerUserRegistration() { return g_perUser; }

HRESULT RunRegistryScript(std::u16string_view script, const Replacements& replacements, bool doInstall) {
  std::u16string text, error;
  if (!replace(script, replacements, text, error)) return SetErrorInfoText(DISP_E_EXCEPTION, error, u"Registrar");
  std::vector<Root> roots;
  ScriptParser parser(text);
  if (!parser.parse(roots)) return SetErrorInfoText(DISP_E_EXCEPTION, parser.error(), u"Registrar");
  for (auto& root : roots) {
    HKEY opened = nullptr;
    HKEY key = RootKey(root.key, opened);
    if (!key) return SetErrorInfoText(E_ACCESSDENIED, u"the current user's classes cannot be opened", u"Registrar");
    struct Close {
      HKEY k;
      ~Close() { if (k) RegCloseKey(k); }
    } close{opened};
    for (auto& n : root.children) {
      if (doInstall) {
        LONG r = install(key, *n);
        if (r != ERROR_SUCCESS)
          return SetErrorInfoText(HRESULT_FROM_WIN32(static_cast<DWORD>(r)), u"registry write failed at " + n->name,
                                  u"Registrar");
      } else {
        uninstall(key, *n);
      }
    }
  }
  return S_OK;
}

}  // namespace atl
