// Threads and thread-local storage.
#pragma once

#include <cstdint>

#include "win32/sync.h"

inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;

using LPTHREAD_START_ROUTINE = DWORD (*)(void*);

// The returned handle is waitable (signalled when the thread has ended) and must be closed.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                              unsigned initFlag, unsigned* threadId);
HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, void* arg,
                    DWORD flags, DWORD* threadId);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, DWORD* code);
DWORD GetThreadId(HANDLE thread);
DWORD GetCurrentThreadId();  // small numbers, never reused within the process
DWORD GetCurrentProcessId();

DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
void* TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, void* value);
