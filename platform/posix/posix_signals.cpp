#include "platform/posix/posix_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/posix_console.h"
#include "platform/posix/posix_run_state.h"

namespace lmt::posix {

namespace {

// Every signal whose default action ends the process, but SIGKILL and SIGSTOP
// (which cannot be caught), SIGINT (the break key) and SIGPIPE (ignored).
// The real-time signals are added where they are caught.
constexpr int kTerminatingSignals[] = {
    SIGHUP,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Removes the noted new file; safe inside a signal handler.
void RemoveNotedFile() {
  int folder = run.newFileFolder;
  const char* name = run.newFileName;
  if (folder >= 0 && name != nullptr) {
    unlinkat(folder, name, 0);
    run.newFileFolder = -1;
  }
}

// The break key: it waits for the next console line while the record is
// written in place, and otherwise ends the run at once.
void OnInterrupt(int) {
  if (run.writeHold != kNotWriting) {
    RequestBreak();
    return;
  }
  RemoveNotedFile();
  EndRunOnBreak();
}

// Removes the new file, then ends the process by the same signal with its
// default action (the handler was reset on entry and the signal is not held
// back, so raising it again ends the process at once).
void OnTerminatingSignal(int signal) {
  RemoveNotedFile();
  raise(signal);
  _exit(128 + signal);
}

void Ignore(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigaction(signal, &action, nullptr);
}

// Installs the handler and learns the old disposition in the same call; a
// signal found ignored has it put back, so only that one costs a second call.
// action is the handler's, with every signal in its mask.
void CatchUnlessIgnored(int signal, struct sigaction& action) {
  // Other signals wait while the new file is removed; this one, raised again
  // once its handler has been reset, ends the process at once.
  sigdelset(&action.sa_mask, signal);
  struct sigaction old;
  if (sigaction(signal, &action, &old) == 0 && old.sa_handler == SIG_IGN) {
    sigaction(signal, &old, nullptr);
  }
  sigaddset(&action.sa_mask, signal);
}

void HoldAll(sigset_t& saved) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved);
}

} // namespace

void StartSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigfillset(&action.sa_mask); // the handler ends the run
  // A break key the run was started with ignored stays ignored; asked first,
  // so that no break can meet the handler meanwhile.
  struct sigaction old;
  if (sigaction(SIGINT, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
    sigaction(SIGINT, &action, nullptr);
  }
  Ignore(SIGPIPE);
  Ignore(SIGXFSZ);
}

SignalHold::SignalHold() : held_(true) {
  HoldAll(saved_);
}

SignalHold::~SignalHold() {
  Release();
}

void SignalHold::Release() {
  if (held_) {
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
    held_ = false;
  }
}

void CatchTerminatingSignals() {
  static bool caught = false;
  if (caught) {
    return;
  }
  caught = true;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnTerminatingSignal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigfillset(&action.sa_mask);
  for (int signal : kTerminatingSignals) {
    CatchUnlessIgnored(signal, action);
  }
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    CatchUnlessIgnored(signal, action);
  }
#endif
}

void NoteNewFile(int folder, const char* name) {
  run.newFileName = name;
  run.newFileFolder = folder;
}

void ForgetNewFile() {
  run.newFileFolder = -1;
  run.newFileName = nullptr;
}

// A record that is cut holds back every signal with the break key until it
// is written whole; then they act: a terminating signal ends the run as it
// would have, the break key (still seen as coming during the write) ends it
// at the next console line.
void BeginWriteInPlace(bool cutsRecord) {
  if (run.writeHold == kNotWriting) {
    run.writeHold = cutsRecord ? kSignalsHeld : kBreakHeld;
    if (cutsRecord) {
      HoldAll(run.heldDuringWrite);
    }
  }
}

void EndWriteInPlace() {
  if (run.writeHold == kSignalsHeld) {
    sigprocmask(SIG_SETMASK, &run.heldDuringWrite, nullptr);
  }
  run.writeHold = kNotWriting;
}

} // namespace lmt::posix
