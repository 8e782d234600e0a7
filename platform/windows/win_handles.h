// The Windows host's file handles. The core counts handles in 16 bits, as
// DOS does; a Win32 HANDLE is a pointer. A small table gives every open
// file a number of its own.
#ifndef LMTPATCH_PLATFORM_WINDOWS_WIN_HANDLES_H
#define LMTPATCH_PLATFORM_WINDOWS_WIN_HANDLES_H

#include <windows.h>

#include "platform/platform.h"

namespace lmt::windows {

// Enters an open Win32 handle in the table. Returns 0, or 4 (too many open
// files) when the table is full; the Win32 handle is closed then.
uint16_t AddHandle(HANDLE file, host::Handle& handle);

// The Win32 handle behind a number, or INVALID_HANDLE_VALUE for a number
// that names no open file.
HANDLE Win32Handle(host::Handle handle);

// Takes a number out of the table, leaving its Win32 handle open.
void ForgetHandle(host::Handle handle);

} // namespace lmt::windows

#endif
