// The POSIX host's console: standard output, coloured with SGR sequences
// when it is a terminal, and SIGINT as the break key.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_CONSOLE_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_CONSOLE_H

namespace lmt::posix {

// Decides on colours and installs the break key's signal handler; a reader
// of standard output that goes away does not end the run.
void StartConsole();

// While the record is written in place the break key waits for the next
// console line; a record that is cut (a regular file) also holds back every
// terminating signal until the write is done.
void BeginWriteInPlace(bool cutsRecord);
void EndWriteInPlace();

// Puts the terminal's own colours back once a colour has been sent.
void RestoreConsole();

} // namespace lmt::posix

#endif
