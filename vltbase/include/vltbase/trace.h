// The trace store: section, key and value entries in INI files of the temporary folder, under
// handles. A positive handle's file is deleted when it is closed, a negative one's is kept; 1 and
// -1 stand for the first positive and the first negative entry, 0 for no trace. Every operation
// does nothing while the store is disabled, which it is from load until a developer enables it.
// Compiled into every deliverable that traces (the core library, the data server).
#pragma once

#include <string>

#include "com/types.h"

namespace vltbase {

void TraceEnable(bool on);
bool TraceEnabled();

// path null: a new temporary trace file. 0 while disabled.
LONG TraceOpen(const char16_t* path, bool positive);
void TraceClose(LONG handle);
// 1 while disabled or for handle 0. An unknown handle registers a new temporary file.
BOOL TraceWrite(const char16_t* section, const char16_t* key, const char16_t* value, LONG handle);
// The characters copied into buffer; an unknown handle copies the default (cut to the buffer).
DWORD TraceRead(const char16_t* section, const char16_t* key, const char16_t* def, char16_t* buffer, DWORD size,
                LONG handle);
BOOL TraceCopyFile(const char16_t* existing, LONG handle);

// The file behind a handle (1 and -1 as above); empty when none. For tests and tools.
std::u16string TraceFileOf(LONG handle);

}  // namespace vltbase
