// The POSIX host's console: standard output, coloured with SGR sequences
// when it is a terminal, and the break key's flag and line.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_CONSOLE_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_CONSOLE_H

namespace lmt::posix {

// Decides on colours.
void StartConsole();

// The break key came while it had to wait: the run ends at the next console
// line. Safe inside a signal handler.
void RequestBreak();

// Ends the run on the break key: "^C" and CR LF, the terminal's colours put
// back, exit code 255. Safe inside a signal handler.
[[noreturn]] void EndRunOnBreak();

// Puts the terminal's own colours back once a colour has been sent.
void RestoreConsole();

} // namespace lmt::posix

#endif
