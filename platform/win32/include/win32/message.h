// Thread message queues and thread timers. A thread gets its queue from its first PeekMessage,
// GetMessage or MsgWaitForMultipleObjects (or from joining an apartment). Messages come out in this
// order: posted messages (first in, first out), WM_QUIT, then due timers (earliest first; a timer
// is due once until its WM_TIMER is taken, as the platform coalesces them). Calls that other
// apartments post to the thread run inside GetMessage, PeekMessage and the pumping waits.
#pragma once

#include <cstdint>

#include "win32/sync.h"

struct HWND__;
using HWND = HWND__*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_INPUT = QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON;
inline constexpr DWORD QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
inline constexpr DWORD QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;
inline constexpr DWORD MWMO_WAITALL = 0x1;
inline constexpr DWORD MWMO_ALERTABLE = 0x2;
inline constexpr DWORD MWMO_INPUTAVAILABLE = 0x4;
inline constexpr UINT USER_TIMER_MINIMUM = 10;

using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// hwnd null: any message of the thread; (HWND)-1: thread messages only. min = max = 0: no range.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max);  // 0 on WM_QUIT
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);  // runs a WM_TIMER's TIMERPROC; window messages go to the window hook
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);  // hwnd null: this thread
void PostQuitMessage(int exitCode);
BOOL WaitMessage();
DWORD GetQueueStatus(UINT flags);
// Returns WAIT_OBJECT_0 + count when the queue holds something the mask asks for.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD wakeMask);
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD ms, DWORD wakeMask, DWORD flags);

// Thread timers (hwnd null: the id argument names an existing timer to reset, else a new id is
// returned) and window timers (hwnd, id). Timers belong to the calling thread.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

#define GetMessage GetMessageW
#define PeekMessage PeekMessageW
#define DispatchMessage DispatchMessageW
#define PostThreadMessage PostThreadMessageW
#define PostMessage PostMessageW

namespace vlt::win32 {
// Where window messages go: the desktop model installs its window procedures here.
using WindowDispatcher = LRESULT (*)(const MSG* msg);
void set_window_dispatcher(WindowDispatcher d);
// The thread the window belongs to (for PostMessage); the desktop model answers it. Null: none.
using WindowThreadResolver = DWORD (*)(HWND hwnd);
void set_window_thread_resolver(WindowThreadResolver r);
}  // namespace vlt::win32
