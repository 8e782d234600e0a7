// The Windows host's console: the console screen itself (CONOUT$), written
// with WriteConsoleA in SetConsoleTextAttribute colours, and the console
// control handler that turns Ctrl-C and Ctrl-Break into the break key.
#ifndef LMTPATCH_PLATFORM_WINDOWS_WIN_CONSOLE_H
#define LMTPATCH_PLATFORM_WINDOWS_WIN_CONSOLE_H

#include <windows.h>

namespace lmt::windows {

// Opens the console screen, notes its attribute and installs the control
// handler. Without a console, console lines go to standard output as plain
// text.
void StartConsole();

// Puts back the attribute the console had when the run started.
void RestoreConsole();

// The console control handler. Ctrl-C and Ctrl-Break end the run at once
// (exit code 255), or, while the record is written in place, ask for the
// break at the next console line. Closing the console, logging off and
// shutting down remove the new file of a save under way and are left to the
// system, which ends the process; no save puts anything in place after them.
BOOL WINAPI OnConsoleControl(DWORD event);

// Writes all of text to a file handle, as far as it takes it.
void WriteAll(HANDLE file, const char* text, DWORD length);

} // namespace lmt::windows

#endif
