// Signals that end the POSIX program. A save's new file normally has no name
// until it goes in place, under held signals, so a terminating signal leaves
// nothing behind with its default action. Where the file system makes only
// named files, the handlers go in with the first one: a terminating signal
// then removes it and ends the process as that signal would. SIGXFSZ is
// ignored, so that a write past a file-size limit fails and is reported. A
// signal the run was started with ignored stays ignored.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_SIGNALS_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_SIGNALS_H

#include <signal.h>

namespace lmt::posix {

void StartSignals();

// Sets a signal to be ignored.
void Ignore(int signal);

// Puts in the handlers that remove a named new file; once per run, with the
// signals held.
void CatchTerminatingSignals();

// Holds back every signal (the terminating ones and the break key among
// them) while a new file is made, named or put in place, so that the note of
// it always matches the folder, and while the record is written in place.
void HoldSignals(sigset_t& saved);
void ReleaseSignals(const sigset_t& saved);

// The new file that a signal must remove: the name, relative to the folder
// descriptor, stays valid until it is forgotten.
void NoteNewFile(int folder, const char* name);
void ForgetNewFile();

// Removes the noted new file; safe inside a signal handler.
void RemoveNewFile();

} // namespace lmt::posix

#endif
