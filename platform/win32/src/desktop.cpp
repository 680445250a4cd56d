#include "win32/desktop.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace {

struct Answer {
  bool isNumber = false;
  long number = 0;
  std::u16string text;
};

struct Desktop {
  std::mutex lock;
  std::vector<vlt::desktop::Request> requests;
  std::map<std::string, std::deque<Answer>> queued;
  std::map<std::string, vlt::desktop::Responder> responders;
  std::map<UINT, HGLOBAL> clipboard;  // owned by the clipboard
  std::map<std::u16string, UINT> formats;
  UINT nextFormat = 0xC000;
  bool clipboardOpen = false;
  std::map<int, bool> keys;
  DWORD lastDialogError = 0;
};

Desktop& desk() {
  static auto* d = new Desktop();
  return *d;
}

std::u16string text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

std::u16string number(long n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// Records the request and takes its answer: a queued one, the responder's, or none.
bool take(const vlt::desktop::Request& r, Answer& out) {
  vlt::desktop::Responder responder;
  {
    std::lock_guard<std::mutex> l(desk().lock);
    desk().requests.push_back(r);
    auto q = desk().queued.find(r.kind);
    if (q != desk().queued.end() && !q->second.empty()) {
      out = q->second.front();
      q->second.pop_front();
      return true;
    }
    auto it = desk().responders.find(r.kind);
    if (it != desk().responders.end()) responder = it->second;
  }
  if (!responder) return false;
  out.text = responder(r);
  out.isNumber = false;
  return true;
}

// A dialog's answer: false, with CDERR_DIALOGFAILURE, when nothing here can show the dialog (no
// answer queued, no responder), so that the caller tells the person rather than taking a cancel.
bool dialog_answer(const vlt::desktop::Request& r, Answer& out) {
  desk().lastDialogError = 0;
  if (take(r, out)) return true;
  desk().lastDialogError = CDERR_DIALOGFAILURE;
  return false;
}

long as_number(const Answer& a, long fallback) {
  if (a.isNumber) return a.number;
  std::string s(a.text.begin(), a.text.end());
  char* end = nullptr;
  long n = std::strtol(s.c_str(), &end, 10);
  return (s.empty() || *end) ? fallback : n;
}

std::u16string filter_text(LPCWSTR filter) {
  // Pairs of zero-terminated texts: shown as "name|pattern|name|pattern".
  std::u16string out;
  if (!filter) return out;
  for (const WCHAR* p = filter; *p; p += std::char_traits<char16_t>::length(p) + 1) {
    if (!out.empty()) out += u'|';
    out += p;
  }
  return out;
}

BOOL file_dialog(const char* kind, OPENFILENAMEW* ofn) {
  desk().lastDialogError = 0;
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    desk().lastDialogError = CDERR_DIALOGFAILURE;
    return FALSE;
  }
  vlt::desktop::Request r{kind,
                          {text(ofn->lpstrTitle), filter_text(ofn->lpstrFilter), number(static_cast<long>(ofn->nFilterIndex)),
                           text(ofn->lpstrFile), text(ofn->lpstrInitialDir), text(ofn->lpstrDefExt),
                           number(static_cast<long>(ofn->Flags))}};
  Answer a;
  if (!dialog_answer(r, a) || a.text.empty()) return FALSE;
  std::u16string chosen = a.text;
  bool multi = (ofn->Flags & OFN_ALLOWMULTISELECT) && (ofn->Flags & OFN_EXPLORER);
  std::u16string buffer;
  if (multi && chosen.find(u'|') != std::u16string::npos) {
    // "folder|name1|name2": written as the folder, each name, zero-separated, then a final zero.
    size_t pos = 0;
    while (true) {
      size_t bar = chosen.find(u'|', pos);
      buffer += chosen.substr(pos, bar == std::u16string::npos ? std::u16string::npos : bar - pos);
      buffer += u'\0';
      if (bar == std::u16string::npos) break;
      pos = bar + 1;
    }
    ofn->nFileOffset = static_cast<WORD>(chosen.find(u'|') + 1);
    ofn->nFileExtension = 0;
  } else {
    size_t slash = chosen.find_last_of(u"/\\");
    size_t name = slash == std::u16string::npos ? 0 : slash + 1;
    size_t dot = chosen.rfind(u'.');
    if ((dot == std::u16string::npos || dot < name) && ofn->lpstrDefExt && *ofn->lpstrDefExt) {
      chosen += u'.';
      chosen += ofn->lpstrDefExt;
      dot = chosen.rfind(u'.');
    }
    buffer = chosen;
    ofn->nFileOffset = static_cast<WORD>(name);
    ofn->nFileExtension = static_cast<WORD>(dot == std::u16string::npos || dot < name ? 0 : dot + 1);
  }
  buffer += u'\0';
  if (buffer.size() > ofn->nMaxFile) {
    desk().lastDialogError = FNERR_BUFFERTOOSMALL;
    if (ofn->nMaxFile >= 2) {
      // As the system does: the first two characters hold the needed size.
      ofn->lpstrFile[0] = static_cast<WCHAR>(buffer.size() & 0xFFFF);
      ofn->lpstrFile[1] = static_cast<WCHAR>(buffer.size() >> 16);
    }
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, buffer.data(), buffer.size() * sizeof(WCHAR));
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
    std::u16string title = chosen.substr(ofn->nFileOffset);
    title = title.substr(0, std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1));
    std::memcpy(ofn->lpstrFileTitle, title.c_str(), (title.size() + 1) * sizeof(WCHAR));
  }
  return TRUE;
}

struct FolderItem {
  char16_t path[1];  // zero-terminated path follows
};

}  // namespace

int MessageBoxW(HWND, LPCWSTR body, LPCWSTR caption, UINT type) {
  vlt::desktop::Request r{"MessageBox", {text(body), text(caption), number(static_cast<long>(type))}};
  Answer a;
  int fallback;
  switch (type & 0xF) {
    case MB_OK: fallback = IDOK; break;
    case MB_ABORTRETRYIGNORE: fallback = IDABORT; break;
    case MB_YESNO: fallback = IDNO; break;
    default: fallback = IDCANCEL; break;
  }
  if (!take(r, a)) return fallback;
  return static_cast<int>(as_number(a, fallback));
}

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return file_dialog("GetOpenFileName", ofn); }
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return file_dialog("GetSaveFileName", ofn); }
DWORD CommDlgExtendedError() { return desk().lastDialogError; }

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* bi) {
  if (!bi) {
    desk().lastDialogError = CDERR_DIALOGFAILURE;
    return nullptr;
  }
  vlt::desktop::Request r{"BrowseForFolder", {text(bi->lpszTitle), number(static_cast<long>(bi->ulFlags))}};
  Answer a;
  if (!dialog_answer(r, a) || a.text.empty()) return nullptr;
  size_t bytes = (a.text.size() + 1) * sizeof(char16_t);
  auto* item = static_cast<FolderItem*>(CoTaskMemAlloc(bytes));
  if (!item) return nullptr;
  std::memcpy(item->path, a.text.c_str(), bytes);
  if (bi->pszDisplayName) {
    size_t slash = a.text.find_last_of(u"/\\");
    std::u16string name = a.text.substr(slash == std::u16string::npos ? 0 : slash + 1).substr(0, 259);
    std::memcpy(bi->pszDisplayName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  }
  return reinterpret_cast<PIDLIST_ABSOLUTE>(item);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path) {
  if (!pidl || !path) return FALSE;
  const auto* item = reinterpret_cast<const FolderItem*>(pidl);
  size_t n = std::char_traits<char16_t>::length(item->path);
  if (n >= 260) return FALSE;
  std::memcpy(path, item->path, (n + 1) * sizeof(WCHAR));
  return TRUE;
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
  vlt::desktop::Request r{"ShellExecute", {text(operation), text(file), text(parameters), text(directory), number(show)}};
  Answer a;
  long code = take(r, a) ? as_number(a, 42) : 42;
  return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(code));  // a small number, as the shell answers
}

BOOL OpenClipboard(HWND) {
  std::lock_guard<std::mutex> l(desk().lock);
  if (desk().clipboardOpen) return FALSE;
  desk().clipboardOpen = true;
  return TRUE;
}

BOOL CloseClipboard() {
  std::lock_guard<std::mutex> l(desk().lock);
  if (!desk().clipboardOpen) return FALSE;
  desk().clipboardOpen = false;
  return TRUE;
}

static void free_clipboard() {
  for (auto& [f, h] : desk().clipboard) GlobalFree(h);
  desk().clipboard.clear();
}

BOOL EmptyClipboard() {
  std::lock_guard<std::mutex> l(desk().lock);
  if (!desk().clipboardOpen) return FALSE;
  free_clipboard();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  if (!data) return nullptr;
  std::lock_guard<std::mutex> l(desk().lock);
  if (!desk().clipboardOpen) return nullptr;
  auto it = desk().clipboard.find(format);
  if (it != desk().clipboard.end() && it->second != data) GlobalFree(it->second);
  desk().clipboard[format] = data;  // the clipboard owns what it was given
  return data;
}

HANDLE GetClipboardData(UINT format) {
  std::lock_guard<std::mutex> l(desk().lock);
  if (!desk().clipboardOpen) return nullptr;
  auto it = desk().clipboard.find(format);
  return it == desk().clipboard.end() ? nullptr : it->second;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  std::lock_guard<std::mutex> l(desk().lock);
  return desk().clipboard.count(format) ? TRUE : FALSE;
}

UINT RegisterClipboardFormatW(LPCWSTR name) {
  if (!name || !*name) return 0;
  std::u16string key = vlt::to_lower(name);
  std::lock_guard<std::mutex> l(desk().lock);
  auto it = desk().formats.find(key);
  if (it != desk().formats.end()) return it->second;
  UINT id = desk().nextFormat++;
  desk().formats[key] = id;
  return id;
}

ULONG MAPISendMailW(ULONG_PTR, ULONG_PTR, MapiMessageW* m, ULONG flags, ULONG) {
  if (!m) return MAPI_E_FAILURE;
  vlt::desktop::Request r{"SendMail", {text(m->lpszSubject), text(m->lpszNoteText), number(static_cast<long>(flags))}};
  for (ULONG i = 0; i < m->nRecipCount && m->lpRecips; ++i) {
    const auto& rc = m->lpRecips[i];
    r.args.push_back(number(static_cast<long>(rc.ulRecipClass)) + u":" + text(rc.lpszName) + u"<" + text(rc.lpszAddress) + u">");
  }
  for (ULONG i = 0; i < m->nFileCount && m->lpFiles; ++i)
    r.args.push_back(u"file:" + text(m->lpFiles[i].lpszPathName) + u"|" + text(m->lpFiles[i].lpszFileName));
  Answer a;
  return take(r, a) ? static_cast<ULONG>(as_number(a, SUCCESS_SUCCESS)) : SUCCESS_SUCCESS;
}

SHORT GetKeyState(int vk) {
  std::lock_guard<std::mutex> l(desk().lock);
  auto it = desk().keys.find(vk);
  return it != desk().keys.end() && it->second ? static_cast<SHORT>(0x8000) : 0;
}

namespace vlt::desktop {

std::vector<Request> requests() {
  std::lock_guard<std::mutex> l(desk().lock);
  return desk().requests;
}

void record(Request r) {
  std::lock_guard<std::mutex> l(desk().lock);
  desk().requests.push_back(std::move(r));
}

void clear() {
  std::lock_guard<std::mutex> l(desk().lock);
  desk().requests.clear();
  desk().queued.clear();
  desk().responders.clear();
  free_clipboard();
  desk().keys.clear();
  desk().clipboardOpen = false;
}

void answer(const std::string& kind, long n) {
  std::lock_guard<std::mutex> l(desk().lock);
  Answer a;
  a.isNumber = true;
  a.number = n;
  desk().queued[kind].push_back(a);
}

void answer(const std::string& kind, const std::u16string& t) {
  std::lock_guard<std::mutex> l(desk().lock);
  Answer a;
  a.text = t;
  desk().queued[kind].push_back(a);
}

void respond(const std::string& kind, Responder responder) {
  std::lock_guard<std::mutex> l(desk().lock);
  if (responder) desk().responders[kind] = std::move(responder);
  else desk().responders.erase(kind);
}

std::optional<std::u16string> add_favorite_dialog(std::u16string_view name, std::u16string_view url) {
  Answer a;
  if (!dialog_answer(Request{"AddFavorite", {std::u16string(name), std::u16string(url)}}, a) || a.text.empty()) return std::nullopt;
  return a.text;
}

void set_key_down(int vk, bool down) {
  std::lock_guard<std::mutex> l(desk().lock);
  desk().keys[vk] = down;
}

std::u16string clipboard_text() {
  std::u16string out;
  if (!OpenClipboard(nullptr)) return out;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const char16_t*>(GlobalLock(h))) {
      SIZE_T chars = GlobalSize(h) / sizeof(char16_t);
      size_t n = 0;
      while (n < chars && p[n]) ++n;
      out.assign(p, n);
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

bool set_clipboard_text(std::u16string_view text) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  if (!h) return false;
  if (auto* p = static_cast<char16_t*>(GlobalLock(h))) {
    std::copy(text.begin(), text.end(), p);
    p[text.size()] = 0;
    GlobalUnlock(h);
  }
  if (!OpenClipboard(nullptr)) {
    GlobalFree(h);
    return false;
  }
  EmptyClipboard();
  bool set = SetClipboardData(CF_UNICODETEXT, h) != nullptr;
  if (!set) GlobalFree(h);
  CloseClipboard();
  return set;
}

}  // namespace vlt::desktop
