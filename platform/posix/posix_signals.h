// The POSIX host's signal policy, all of it: what holds signals back, what
// a signal does to a save under way, and the break key.
//
// - The break key is SIGINT. It ends the run at once, with "^C" and exit
//   code 255, wherever the run waits, removing a named new file; while the
//   record is written in place it waits for the next console line instead.
// - A save's new file normally has no name until it goes in place, under
//   held signals, so a terminating signal leaves nothing behind with its
//   default action. Where the file system makes only named files, handlers
//   go in with the first one: a terminating signal then removes it and ends
//   the process as that signal would.
// - While a regular record is cut and written in place every signal is held,
//   so that no catchable signal cuts the write short; a device or a FIFO,
//   which is not cut and may keep a write waiting, holds the break key alone.
// - SIGXFSZ is ignored, so that a write past a file-size limit fails and is
//   reported; SIGPIPE too, so that a reader of the console that goes away
//   does not end the run. A signal the run was started with ignored stays
//   ignored.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_SIGNALS_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_SIGNALS_H

#include <signal.h>

namespace lmt::posix {

// Installs the break key and ignores SIGXFSZ and SIGPIPE.
void StartSignals();

// Holds back every signal from its construction until it is released or
// goes out of scope: the terminating signals and the break key among them
// (those that would not end the run wait as harmlessly for so short a time).
class SignalHold {
public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  void Release();

private:
  sigset_t saved_;
  bool held_;
};

// Puts in the handlers that remove a named new file; once per run, with the
// signals held.
void CatchTerminatingSignals();

// The named new file that a signal must remove: the name, relative to the
// folder descriptor, stays valid until it is forgotten.
void NoteNewFile(int folder, const char* name);
void ForgetNewFile();

// From the moment the record itself is opened to be written in place until
// the save ends: cutsRecord for a regular file, which is emptied first.
void BeginWriteInPlace(bool cutsRecord);
void EndWriteInPlace();

} // namespace lmt::posix

#endif
