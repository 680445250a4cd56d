// The desktop model: message boxes, file and folder dialogs, the shell, the clipboard, mail and the
// keyboard state, as a headless desktop answers them. Every request is recorded; the answers are
// the ones a test (or, later, a view) queued, else the answer a person who cancels would give.
// Nothing here starts a program, opens a window or sends mail.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "com/com.h"
#include "win32/files.h"
#include "win32/message.h"

// ---- message boxes
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
// Without a queued answer: OK for MB_OK, else the box's cancel-like answer (Cancel, No, Abort).
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// ---- file dialogs
inline constexpr DWORD OFN_READONLY = 0x1;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
inline constexpr DWORD OFN_HIDEREADONLY = 0x4;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x8;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;
inline constexpr DWORD OFN_CREATEPROMPT = 0x2000;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x200;
inline constexpr DWORD OFN_EXPLORER = 0x80000;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
inline constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;        // pairs of zero-terminated texts, ended by an extra zero
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;           // in: initial name; out: the chosen file(s)
  DWORD nMaxFile;             // characters in lpstrFile
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  void* lpfnHook;
  LPCWSTR lpTemplateName;
};
// The queued answer is one path, or with OFN_ALLOWMULTISELECT|OFN_EXPLORER a folder and names
// (written as the folder, a zero, each name and a zero, then a final zero). A name without an
// extension gets lpstrDefExt. FALSE (CommDlgExtendedError 0) when cancelled (an empty answer);
// FALSE with FNERR_BUFFERTOOSMALL when the answer does not fit; FALSE with CDERR_DIALOGFAILURE
// when nothing could show the dialog (no answer queued, no responder for its kind).
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
DWORD CommDlgExtendedError();

// ---- folder browser
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
struct BROWSEINFOW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;
  LPCWSTR lpszTitle;
  UINT ulFlags;
  void* lpfn;
  LPARAM lParam;
  int iImage;
};
inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x1;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x40;
// A folder answer comes back as an item list (free it with CoTaskMemFree); null when cancelled
// (an empty answer, CommDlgExtendedError 0), null with CommDlgExtendedError CDERR_DIALOGFAILURE
// when nothing could show the browser, as for the file dialogs.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* bi);
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path);  // path holds MAX_PATH (260) characters

// ---- the shell
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
// Recorded, never run; answers 42 (success) unless a test queued a failure code (<= 32).
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show);

// ---- the clipboard (this process's, in memory)
inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// Takes ownership of the HGLOBAL, as the system does.
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);  // owned by the clipboard
BOOL IsClipboardFormatAvailable(UINT format);
UINT RegisterClipboardFormatW(LPCWSTR name);  // "HTML Format" and the like, from 0xC000

// ---- mail
struct MapiRecipDescW {
  ULONG ulReserved;
  ULONG ulRecipClass;  // 1 to, 2 cc, 3 bcc
  LPWSTR lpszName;
  LPWSTR lpszAddress;
  ULONG ulEIDSize;
  void* lpEntryID;
};
struct MapiFileDescW {
  ULONG ulReserved;
  ULONG flFlags;
  ULONG nPosition;
  LPWSTR lpszPathName;
  LPWSTR lpszFileName;
  void* lpFileType;
};
struct MapiMessageW {
  ULONG ulReserved;
  LPWSTR lpszSubject;
  LPWSTR lpszNoteText;
  LPWSTR lpszMessageType;
  LPWSTR lpszDateReceived;
  LPWSTR lpszConversationID;
  ULONG flFlags;
  MapiRecipDescW* lpOriginator;
  ULONG nRecipCount;
  MapiRecipDescW* lpRecips;
  ULONG nFileCount;
  MapiFileDescW* lpFiles;
};
inline constexpr ULONG MAPI_LOGON_UI = 0x1;
inline constexpr ULONG MAPI_DIALOG = 0x8;
inline constexpr ULONG SUCCESS_SUCCESS = 0;
inline constexpr ULONG MAPI_E_USER_ABORT = 1;
inline constexpr ULONG MAPI_E_FAILURE = 2;
// Recorded as subject, body, flags, then "class:name<address>" per recipient and "file:path|name" per
// attachment; answered by a queued code, else by the responder (the programs hand the message to
// the desktop's mail program: vlt::desktop::mail_with_desktop), else SUCCESS_SUCCESS.
ULONG MAPISendMailW(ULONG_PTR session, ULONG_PTR uiParam, MapiMessageW* message, ULONG flags, ULONG reserved);

// ---- keyboard state
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;
SHORT GetKeyState(int vk);  // high bit set while the key is down

namespace vlt::desktop {

// One request the desktop received: its kind ("MessageBox", "GetOpenFileName", "ShellExecute",
// "SendMail", ...) and its arguments as texts, in the order the header documents for each call.
struct Request {
  std::string kind;
  std::vector<std::u16string> args;
};
std::vector<Request> requests();
void record(Request r);  // a request another part of the desktop model answered itself
void clear();  // forgets requests, queued answers, the clipboard and key states

// Queues the answer for the next request of that kind: a number (message box button, ShellExecute
// result, mail code) or a text (file or folder path; empty text means cancel).
void answer(const std::string& kind, long number);
void answer(const std::string& kind, const std::u16string& text);
// Or answers every request of that kind through a callback, which sees the request.
using Responder = std::function<std::u16string(const Request&)>;
void respond(const std::string& kind, Responder responder);

void set_key_down(int vk, bool down);

// The shell's "Add to favourites" dialog: the name the person gives the favourite of url (name
// suggested), from the queued text of "AddFavorite" (arguments: name, url). Nothing when cancelled
// (an empty answer, CommDlgExtendedError 0), nothing with CDERR_DIALOGFAILURE when nothing could
// show the dialog.
std::optional<std::u16string> add_favorite_dialog(std::u16string_view name, std::u16string_view url);

// The clipboard's text (CF_UNICODETEXT): empty when it holds none or is open elsewhere. Setting it
// replaces what the clipboard held; false when the clipboard is open elsewhere.
std::u16string clipboard_text();
bool set_clipboard_text(std::u16string_view text);

}  // namespace vlt::desktop
