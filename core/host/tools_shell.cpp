// Tools: dialogs, clipboard, shell, mail, processes, MD5, new data files, XML and mouse events.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <cwctype>
#include <set>

#include "ado/database.h"
#include "ajax_list.h"
#include "com/strings.h"
#include "entityset.h"
#include "html_sanitize.h"
#include "msxml/com.h"
#include "page/page_url.h"
#include "tools.h"
#include "tools_open.h"
#include "vltbase/invoke.h"
#include "vltbase/url_policy.h"
#include "vltbase/variant_util.h"
#include "win32/desktop.h"
#include "win32/files.h"
#include "win32/hash.h"
#include "vltbase/list_walk.h"

namespace vlt::core::host {
namespace {

HWND WindowOf(const VARIANT& v) { return reinterpret_cast<HWND>(static_cast<LONG_PTR>(vltbase::VariantToLongLong(v, 0))); }

// "a|b|c|" becomes "a\0b\0c\0\0": the dialog's list of display names and patterns.
std::u16string DialogFilter(std::u16string_view filter) {
  std::u16string out(filter);
  for (auto& c : out)
    if (c == u'|') c = 0;
  out.push_back(0);
  return out;
}

// The default extension of the chosen filter entry: ".txt" for "Text|*.txt;*.text|" and index 1,
// with the entry's pattern text beside it.
bool FilterDefaultExtension(std::u16string_view filter, DWORD index, std::u16string& ext, std::u16string& patterns) {
  if (index == 0) return false;
  size_t pos = 0;
  for (DWORD skipped = 0; skipped < 2 * index - 1; ++skipped) {
    size_t bar = filter.find(u'|', pos == 0 && skipped == 0 ? 0 : pos + 1);
    if (bar == std::u16string_view::npos) return false;
    pos = bar;
  }
  size_t dot = filter.find(u'.', pos);
  if (dot == std::u16string_view::npos) return false;
  size_t bar = filter.find(u'|', dot);
  if (bar == std::u16string_view::npos) return false;
  std::u16string_view p = filter.substr(dot, bar - dot);
  while (!p.empty() && (p.front() == u' ' || p.front() == u'\t')) p.remove_prefix(1);
  while (!p.empty() && (p.back() == u' ' || p.back() == u'\t')) p.remove_suffix(1);
  patterns = std::u16string(p);
  ext = std::u16string(p.substr(0, p.find(u';')));
  return !ext.empty();
}

CComPtr<vlt::core::CAjaxList> SplitList(std::u16string_view text, const VARIANT& sep) {
  CComPtr<vlt::core::CAjaxList> list = atl::make<vlt::core::CAjaxList>();
  if (!list) atl::check(E_OUTOFMEMORY);
  CComBSTR t(text);
  atl::check(list->Split(t, sep));
  return list;
}

std::vector<std::u16string> Items(vlt::core::CAjaxList* list) {
  return vltbase::ListTexts(list);
}

// Asks the person at the desktop; only Yes goes on.
bool Confirm(HWND owner, const std::u16string& text) {
  return MessageBoxW(owner, text.c_str(), u"Veltrane", MB_YESNO | MB_ICONWARNING) == IDYES;
}

// A file or folder dialog that nothing could show is said as a failure, which a cancel (the
// empty text) is not: the page tells the person to type the path instead.
bool NothingCouldShow() { return CommDlgExtendedError() == CDERR_DIALOGFAILURE; }
HRESULT NoChooser(bool folder) {
  return atl::SetErrorInfoText(E_FAIL, folder ? u"No folder chooser can be shown here." : u"No file chooser can be shown here.",
                               {}, ITools::iid);
}

}  // namespace

bool IsProgramFile(std::u16string_view file) {
  static const std::set<std::u16string> kPrograms = {
      u".exe", u".com", u".bat", u".cmd", u".scr", u".pif", u".msi", u".vbs", u".vbe", u".js",  u".jse",
      u".wsf", u".wsh", u".ps1", u".lnk", u".hta", u".cpl", u".jar", u".sh",  u".py",  u".pl",  u".desktop",
      u".appimage", u".run", u".reg"};
  std::u16string f(file);
  // Windows drops trailing dots and blanks from a name: "run.sh." and "run.sh " are "run.sh".
  std::size_t nameStart = f.find_last_of(u"\\/") == std::u16string::npos ? 0 : f.find_last_of(u"\\/") + 1;
  while (f.size() > nameStart && (f.back() == u'.' || f.back() == u' ')) f.pop_back();
  if (PathIsURLW(f.c_str())) {
    // An address a trusted page may link opens a page or a mail; other schemes may start programs.
    auto address = vltbase::url::Check(f, vltbase::url::Use::kLink, vltbase::url::Trust::kTrusted);
    return !address || address.relative();
  }
  DWORD attrs = GetFileAttributesW(f.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return false;  // a folder opens a window
  std::u16string ext = PathFindExtensionW(f.c_str());
  for (auto& c : ext) c = static_cast<char16_t>(std::towlower(c));
  return ext.empty() || kPrograms.count(ext) > 0;
}

// ---- file and folder dialogs

HRESULT CTools::GetOpenFilename(VARIANT vFilter, VARIANT vFilterIndex, VARIANT vTitle, VARIANT vbMultiSelect,
                                VARIANT vOwnerWindow, VARIANT* pvValue) {
  if (!pvValue) return E_POINTER;
  VLT_TOOLS_GUARD();
  return atl::guard([&]() -> HRESULT {
    std::u16string filter = vltbase::VariantToString(vFilter), title = vltbase::VariantToString(vTitle);
    LONG index = vltbase::VariantToLong(vFilterIndex, 1);
    bool multi = vltbase::VariantToBool(vbMultiSelect, false);
    std::u16string dialogFilter = DialogFilter(filter);
    std::u16string buffer(32768, u'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = 88;
    ofn.hwndOwner = WindowOf(vOwnerWindow);
    if (!filter.empty()) {
      ofn.lpstrFilter = dialogFilter.c_str();
      ofn.nFilterIndex = static_cast<DWORD>(index);
    }
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
    ofn.Flags = multi ? (OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT)
                      : (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
    CComVariant result(u"");
    bool chosen = GetOpenFileNameW(&ofn);
    if (!chosen && NothingCouldShow()) return NoChooser(false);
    if (chosen) {
      if (ofn.nFileOffset == 0 || buffer[ofn.nFileOffset - 1] != 0) {
        result = CComVariant(std::u16string(buffer.c_str()));
      } else {
        std::u16string folder(buffer.c_str());
        CComPtr<vlt::core::CAjaxList> list = atl::make<vlt::core::CAjaxList>();
        if (!list) return E_OUTOFMEMORY;
        for (size_t p = ofn.nFileOffset; p < buffer.size() && buffer[p] != 0;) {
          std::u16string name(buffer.c_str() + p);
          LONGLONG pos = 0;
          atl::check(list->AddTail(CComVariant(folder + u"\\" + name), &pos));
          p += name.size() + 1;
        }
        CComBSTR joined;
        atl::check(list->Join(vltbase::MissingVariant(), &joined));
        result = CComVariant(joined);
      }
    }
    VariantInit(pvValue);
    return VariantCopy(pvValue, &result);
  });
}

HRESULT CTools::GetSaveFilename(VARIANT vInitialFilename, VARIANT vFilter, VARIANT vFilterIndex, VARIANT vTitle,
                                VARIANT vOwnerWindow, BSTR* pValue) {
  if (!pValue) return E_POINTER;
  *pValue = nullptr;
  VLT_TOOLS_GUARD();
  std::u16string initial = vltbase::VariantToString(vInitialFilename), filter = vltbase::VariantToString(vFilter),
                 title = vltbase::VariantToString(vTitle);
  std::u16string buffer(MAX_PATH, u'\0');
  std::copy_n(initial.begin(), std::min<size_t>(initial.size(), MAX_PATH - 1), buffer.begin());
  std::u16string dialogFilter = DialogFilter(filter);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = 88;
  ofn.hwndOwner = WindowOf(vOwnerWindow);
  if (!filter.empty()) {
    ofn.lpstrFilter = dialogFilter.c_str();
    ofn.nFilterIndex = static_cast<DWORD>(vltbase::VariantToLong(vFilterIndex, 1));
  }
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
  if (!GetSaveFileNameW(&ofn)) return NothingCouldShow() ? NoChooser(false) : ReturnString(u"", pValue);
  std::u16string name(buffer.c_str());
  std::u16string ext, patterns;
  if (!filter.empty() && FilterDefaultExtension(filter, ofn.nFilterIndex, ext, patterns)) {
    size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos) {
      name += ext;
    } else {
      std::u16string own = name.substr(dot);
      if (!StrStrIW(patterns.c_str(), own.c_str())) name += ext;
    }
  }
  return ReturnString(name, pValue);
}

HRESULT CTools::BrowseForFolder(VARIANT vTitle, VARIANT vOwnerWindow, BSTR* pbstrValue) {
  if (!pbstrValue) return E_POINTER;
  *pbstrValue = nullptr;
  VLT_TOOLS_GUARD();
  std::u16string title = vltbase::VariantToString(vTitle);
  char16_t display[MAX_PATH] = {};
  BROWSEINFOW bi{};
  bi.hwndOwner = WindowOf(vOwnerWindow);
  bi.pszDisplayName = display;
  bi.lpszTitle = title.c_str();
  PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
  if (!pidl && NothingCouldShow()) return NoChooser(true);
  std::u16string path;
  if (pidl) {
    char16_t buf[MAX_PATH] = {};
    if (SHGetPathFromIDListW(pidl, buf)) path = buf;
    CoTaskMemFree(pidl);
  }
  return ReturnString(path, pbstrValue);
}

// ---- HTML dialogs: a page's window opens them, so that its browser shows the dialog and the
// page's script waits for the answer. Pages have no native windows here: an owner handle is not
// needed, but an owner given as a page's window object opens the dialog (a toolbar's or a menu
// command's package has no document of its own).

// The owner's window, else the page's, opens the dialog (member showModalDialog or showModelessDialog).
HRESULT CTools::OpenPageDialog(const char16_t* member, const VARIANT& vUrl, const VARIANT& vArgIn, const VARIANT& vOptions,
                               const VARIANT& vOwner, VARIANT* result) {
  std::u16string url = vltbase::VariantToString(vUrl);
  if (url.empty()) return atl::SetErrorInfoText(E_FAIL, u"The dialog has no address.", {}, ITools::iid);
  CComVariant owner, window;
  VariantCopyInd(&owner, &vOwner);
  if (CComPtr<IDispatch> given = vltbase::QueryDispatchIn(owner)) window = given.p;
  else if (CComPtr<IDispatch> doc = PageDocument())
    vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &window, doc, u"parentWindow");
  if (window.vt != VT_DISPATCH || !window.pdispVal)
    return atl::SetErrorInfoText(E_FAIL, u"HTML dialogs are not available in this host.", {}, ITools::iid);
  CComVariant arg;
  VariantCopyInd(&arg, &vArgIn);
  if (arg.vt == VT_ERROR) arg.Clear();  // not given
  return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, result, window.pdispVal, member,
                                       {CComVariant(url.c_str()), arg, CComVariant(vltbase::VariantToString(vOptions).c_str())});
}

HRESULT CTools::ShowHTMLDialog(VARIANT vUrl, VARIANT vArgIn, VARIANT vOptions, VARIANT vOwner, VARIANT* pvResult) {
  if (!pvResult) return E_POINTER;
  VariantInit(pvResult);
  VLT_TOOLS_GUARD();
  return atl::guard([&]() -> HRESULT { return OpenPageDialog(u"showModalDialog", vUrl, vArgIn, vOptions, vOwner, pvResult); });
}

HRESULT CTools::ShowModelessHTMLDialog(VARIANT vUrl, VARIANT vArgIn, VARIANT vOptions, VARIANT vOwner, IDispatch** ppWindow) {
  if (!ppWindow) return E_POINTER;
  *ppWindow = nullptr;
  VLT_TOOLS_GUARD();
  return atl::guard([&]() -> HRESULT {
    CComVariant window;
    HRESULT hr = OpenPageDialog(u"showModelessDialog", vUrl, vArgIn, vOptions, vOwner, &window);
    if (FAILED(hr)) return hr;
    if (window.vt != VT_DISPATCH || !window.pdispVal)
      return atl::SetErrorInfoText(E_FAIL, u"The dialog could not be opened in a window of its own.", {}, ITools::iid);
    *ppWindow = window.pdispVal;
    window.pdispVal->AddRef();
    return S_OK;
  });
}

// ---- clipboard

namespace {

std::u16string Utf8(std::string_view bytes) { return vlt::from_utf8(std::string(bytes)); }

// The bytes between two markers found without regard to case.
std::string ExtractBetween(std::string_view data, std::string_view start, std::string_view end) {
  auto ifind = [](std::string_view hay, std::string_view needle, size_t from) -> size_t {
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
      bool same = true;
      for (size_t k = 0; k < needle.size() && same; ++k)
        same = std::tolower(static_cast<unsigned char>(hay[i + k])) == std::tolower(static_cast<unsigned char>(needle[k]));
      if (same) return i;
    }
    return std::string_view::npos;
  };
  size_t s = ifind(data, start, 0);
  if (s == std::string_view::npos) return {};
  s += start.size();
  size_t e = ifind(data, end, s);
  if (e == std::string_view::npos || e <= s) return {};
  return std::string(data.substr(s, e - s));
}

struct ClipboardHtml {
  std::u16string sourceUrl, title, fragment;
};

ClipboardHtml ParseClipboardHtml(std::string_view data) {
  ClipboardHtml out;
  out.sourceUrl = Utf8(ExtractBetween(data, "SourceURL:", "\r"));
  out.title = Utf8(ExtractBetween(data, "<TITLE>", "</TITLE>"));
  auto offset = [&](std::string_view key) -> long long {
    std::string n = ExtractBetween(data, key, "\r");
    try {
      return n.empty() ? -1 : std::stoll(n);
    } catch (...) {
      return -1;
    }
  };
  long long start = offset("StartFragment:"), end = offset("EndFragment:");
  // Offsets outside the data are bounded by it; an end before the start gives no fragment.
  long long size = static_cast<long long>(data.size());
  if (start >= 0 && end > start && start < size) out.fragment = Utf8(data.substr(static_cast<size_t>(start), static_cast<size_t>(std::min(end, size) - start)));
  return out;
}

std::string ClipboardBytes(UINT format) {
  std::string out;
  if (!OpenClipboard(nullptr)) return out;
  if (HANDLE h = GetClipboardData(format)) {
    if (auto* p = static_cast<const char*>(GlobalLock(h))) {
      SIZE_T size = GlobalSize(h);
      out.assign(p, strnlen(p, size));
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

}  // namespace

HRESULT CTools::PasteHTML(VARIANT vSafe, VARIANT vAbsolute, IDispatch** ppEntity) {
  if (!ppEntity) return E_POINTER;
  *ppEntity = nullptr;
  VLT_TOOLS_GUARD();
  return atl::guard([&]() -> HRESULT {
    UINT format = RegisterClipboardFormatW(u"HTML Format");
    if (!format) return E_FAIL;
    bool hasHtml = IsClipboardFormatAvailable(format) != FALSE;
    ClipboardHtml clip;
    std::u16string html, text;
    if (hasHtml) {
      clip = ParseClipboardHtml(ClipboardBytes(format));
      bool absolute = vltbase::VariantToBool(vAbsolute, true);
      // Pasted markup is always filtered by the allow-list; vSafe cannot turn that off.
      (void)vltbase::VariantToBool(vSafe, true);
      html = SanitizeHtmlFragment(clip.fragment, absolute ? std::u16string_view(clip.sourceUrl) : std::u16string_view());
    }
    if (IsClipboardFormatAvailable(CF_UNICODETEXT)) text = vlt::desktop::clipboard_text();
    CComPtr<vlt::core::CEntityset> set = atl::make<vlt::core::CEntityset>();
    if (!set) return E_OUTOFMEMORY;
    atl::check(set->AddNew());
    CComVariant missing = vltbase::MissingVariant();
    atl::check(set->put_Item(CComVariant(u"hasHTML"), missing, CComVariant(hasHtml)));
    atl::check(set->put_Item(CComVariant(u"sourceURL"), missing, CComVariant(clip.sourceUrl)));
    atl::check(set->put_Item(CComVariant(u"title"), missing, CComVariant(clip.title)));
    atl::check(set->put_Item(CComVariant(u"html"), missing, CComVariant(html)));
    atl::check(set->put_Item(CComVariant(u"text"), missing, CComVariant(text)));
    return set->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(ppEntity));
  });
}

// ---- shell

HRESULT CTools::Shellexecute(VARIANT vHWND, VARIANT vOperation, VARIANT vFile, VARIANT vParameters, VARIANT vDirectory,
                             VARIANT vShowCmd) {
  VLT_TOOLS_GUARD();
  HWND owner = WindowOf(vHWND);
  std::u16string op = vltbase::VariantToString(vOperation), file = vltbase::VariantToString(vFile),
                 params = vltbase::VariantToString(vParameters), dir = vltbase::VariantToString(vDirectory);
  LONG show = vltbase::VariantToLong(vShowCmd, SW_SHOW);
  static const char16_t* const kVerbs[] = {u"", u"open", u"explore", u"edit", u"print", u"find"};
  bool knownVerb = false;
  for (const char16_t* v : kVerbs) knownVerb |= vlt::iequals(op, std::u16string_view(v));
  if (!knownVerb)
    return atl::SetErrorInfoText(E_ACCESSDENIED, u"Only the open, explore, edit, print and find verbs are allowed.", {},
                                 ITools::iid);
  // Starting a program (or handing arguments to one) needs the person's consent.
  if ((IsProgramFile(file) || !params.empty()) &&
      !Confirm(owner, u"A page wants to start \"" + file + u"\"" + (params.empty() ? u"" : u" with \"" + params + u"\"") +
                          u". Allow it?"))
    return atl::SetErrorInfoText(HRESULT_FROM_WIN32(1223), u"The person declined to start the program.", {}, ITools::iid);
  ShellExecuteW(owner, op.empty() ? nullptr : op.c_str(), file.c_str(), params.empty() ? nullptr : params.c_str(),
                dir.empty() ? nullptr : dir.c_str(), show);
  return S_OK;
}

HRESULT CTools::OpenFolderAndSelectFile(BSTR bstrFileName) {
  VLT_TOOLS_GUARD();
  std::u16string file(vlt::bstr_view(bstrFileName));
  // The name goes inside one quoted argument: a quote in it would end that argument.
  if (file.empty() || file.find_first_of(std::u16string_view(u"\"\r\n\0", 4)) != std::u16string::npos)
    return atl::SetErrorInfoText(E_INVALIDARG, u"The file name is empty or holds a quote, a line break or a NUL.", {},
                                 ITools::iid);
  std::u16string params = u"/select,\"" + file + u"\"";
  ShellExecuteW(nullptr, u"open", u"explorer.exe", params.c_str(), nullptr, SW_SHOW);
  return S_OK;
}

// ---- mail

HRESULT CTools::MAPISendMail(VARIANT vHWND, VARIANT vSubject, VARIANT vNoteText, VARIANT vRecips, VARIANT vFiles) {
  VLT_TOOLS_GUARD();
  return atl::guard([&]() -> HRESULT {
    HWND owner = WindowOf(vHWND);
    std::u16string subject = vltbase::VariantToString(vSubject), note = vltbase::VariantToString(vNoteText);
    std::vector<std::u16string> recips = Items(SplitList(vltbase::VariantToString(vRecips), CComVariant(u";")));
    std::vector<std::u16string> files = Items(SplitList(vltbase::VariantToString(vFiles), vltbase::MissingVariant()));
    std::vector<MapiRecipDescW> r(recips.size());
    for (size_t i = 0; i < recips.size(); ++i) {
      r[i].ulRecipClass = 1;  // MAPI_TO
      r[i].lpszName = const_cast<LPWSTR>(u"");
      r[i].lpszAddress = recips[i].data();
    }
    std::vector<std::u16string> names(files.size());
    std::vector<MapiFileDescW> f(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      names[i] = PathFindFileNameW(files[i].c_str());
      f[i].nPosition = 0xFFFFFFFF;
      f[i].lpszPathName = files[i].data();
      f[i].lpszFileName = names[i].data();
    }
    MapiMessageW msg{};
    msg.lpszSubject = subject.data();
    msg.lpszNoteText = note.data();
    msg.nRecipCount = static_cast<ULONG>(r.size());
    msg.lpRecips = r.empty() ? nullptr : r.data();
    msg.nFileCount = static_cast<ULONG>(f.size());
    msg.lpFiles = f.empty() ? nullptr : f.data();
    ULONG rc = MAPISendMailW(0, reinterpret_cast<ULONG_PTR>(owner), &msg, MAPI_LOGON_UI | MAPI_DIALOG, 0);
    if (rc == SUCCESS_SUCCESS || rc == MAPI_E_USER_ABORT || rc == 3 /* MAPI_E_LOGIN_FAILURE */) return S_OK;
    return atl::SetErrorInfoText(E_FAIL, u"The mail program could not take the message.", {}, ITools::iid);
  });
}

// ---- processes

HRESULT CTools::KillProcess(VARIANT vProcessName, VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  VLT_TOOLS_GUARD();
  std::u16string name = vltbase::VariantToString(vProcessName);
  if (name.empty()) return atl::SetErrorInfoText(E_INVALIDARG, u"No process name was given.", {}, ITools::iid);
  DIR* proc = opendir("/proc");
  if (!proc) {
    *result = VARIANT_FALSE;
    return S_OK;
  }
  // This user's processes whose program file has that name; never this process itself.
  std::vector<pid_t> matches;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0 || pid == getpid()) continue;
    std::string link = "/proc/" + std::string(e->d_name) + "/exe";
    char target[4096];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;  // not ours to read, or gone
    target[n] = 0;
    std::string exe(target);
    if (exe.size() > 10 && exe.compare(exe.size() - 10, 10, " (deleted)") == 0) exe.resize(exe.size() - 10);
    std::u16string base = vlt::from_utf8(exe.substr(exe.rfind('/') + 1));
    if (vlt::iequals(base, name)) matches.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  if (!matches.empty()) {
    if (!Confirm(nullptr, u"A page wants to end " + vlt::from_utf8(std::to_string(matches.size())) + u" running \"" + name +
                              u"\" program(s). Unsaved work in them is lost. Allow it?"))
      return atl::SetErrorInfoText(HRESULT_FROM_WIN32(1223), u"The person declined to end the program.", {}, ITools::iid);
    for (pid_t pid : matches) kill(pid, SIGTERM);
  }
  *result = VARIANT_TRUE;
  return S_OK;
}

// ---- MD5

HRESULT CTools::CreateMD5(VARIANT vVariant, BSTR* result) {
  if (!result) return E_POINTER;
  std::string bytes;
  if (vVariant.vt == (VT_ARRAY | VT_UI1) && vVariant.parray) {
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(vVariant.parray, 1, &lo);
    SafeArrayGetUBound(vVariant.parray, 1, &hi);
    void* raw = nullptr;
    if (hi >= lo && SUCCEEDED(SafeArrayAccessData(vVariant.parray, &raw))) {
      bytes.assign(static_cast<const char*>(raw), static_cast<size_t>(hi - lo + 1));
      SafeArrayUnaccessData(vVariant.parray);
    }
  } else {
    return ReturnString(vlt::win32::md5_guid(std::u16string_view(vltbase::VariantToString(vVariant))), result);
  }
  return ReturnString(vlt::win32::md5_guid(bytes), result);
}

// ---- new data file

HRESULT CTools::NewMDBFile(BSTR bstrFileName, VARIANT_BOOL* pbResult) {
  if (!pbResult) return E_POINTER;
  VLT_TOOLS_GUARD();
  *pbResult = VARIANT_FALSE;
  std::string native;
  if (!vlt::win32::native_path(vlt::bstr_view(bstrFileName), native) || native.empty()) return S_OK;
  // An existing file is kept: a new data file never replaces one that may hold data.
  try {
    vlt::ado::create_file(native, u"", false);
    *pbResult = VARIANT_TRUE;
  } catch (...) {
  }
  return S_OK;
}

// ---- DOM and XML

HRESULT CTools::NodeFromXMLCore(std::u16string_view xml, const VARIANT&, IDispatch** node) {
  *node = nullptr;
  // The document is always made natively, whatever window a page names: the parser loads no
  // external entities or DTDs, so a page's XML cannot reach files or the network.
  if (xml.empty()) return S_FALSE;
  CComPtr<IXMLDOMDocument2> doc;
  HRESULT hr = msxml::CreateDocument(&doc);
  if (FAILED(hr)) return hr;
  if (Restricted()) {
    // The node's document would let a restricted page load local files; it reaches what the
    // page's own XML documents do.
    CComVariant guid;
    if (page_) vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &guid, page_, u"GUID");
    msxml::Document::from(msxml::FromCom(doc)).set_source_filter(
        vlt::page::RestrictedPageSources(vltbase::VariantToString(guid)));
  }
  doc->put_async(VARIANT_FALSE);
  CComBSTR text(xml);
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = doc->loadXML(text, &ok);
  if (FAILED(hr) || ok != VARIANT_TRUE) return atl::SetErrorInfoText(E_FAIL, u"The text is not well-formed XML.", {}, ITools::iid);
  CComPtr<IXMLDOMElement> root;
  hr = doc->get_documentElement(&root);
  if (FAILED(hr)) return hr;
  if (!root) return S_FALSE;
  return root->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(node));
}

HRESULT CTools::NodeFromXML(BSTR bstrXML, VARIANT vWindow, IDispatch** ppDisp) {
  if (!ppDisp) return E_POINTER;
  HRESULT hr = NodeFromXMLCore(vlt::bstr_view(bstrXML), vWindow, ppDisp);
  return hr == S_FALSE ? S_OK : hr;
}

namespace {

// True unless the event is of `type` and its `related` element lies inside the element.
HRESULT CheckMouseEvent(IDispatch* element, IDispatch* event, const char16_t* type, const char16_t* related,
                        VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  if (!element || !event) return E_INVALIDARG;
  CComVariant t;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &t, event, u"type"))) return E_INVALIDARG;
  *out = VARIANT_TRUE;
  if (!vlt::iequals(vltbase::VariantToString(t), std::u16string_view(type))) return S_OK;
  CComVariant other;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &other, event, related))) return E_INVALIDARG;
  if (other.vt != VT_DISPATCH || !other.pdispVal) return S_OK;
  CComVariant inside;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &inside, element, u"contains", {other})))
    return E_INVALIDARG;
  *out = Bool(!vltbase::VariantToBool(inside, false));
  return S_OK;
}

}  // namespace

HRESULT CTools::CheckEventOfMouseOver(IDispatch* pElement, IDispatch* pEvent, VARIANT_BOOL* pbValue) {
  return CheckMouseEvent(pElement, pEvent, u"mouseover", u"fromElement", pbValue);
}

HRESULT CTools::CheckEventOfMouseOut(IDispatch* pElement, IDispatch* pEvent, VARIANT_BOOL* pbValue) {
  return CheckMouseEvent(pElement, pEvent, u"mouseout", u"toElement", pbValue);
}

}  // namespace vlt::core::host
