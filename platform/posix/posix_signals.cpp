#include "platform/posix/posix_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/posix_paths.h"

namespace lmt::posix {

namespace {

// Every signal whose default action ends the process, but SIGKILL and SIGSTOP
// (which cannot be caught), SIGINT (the break key, see the console) and
// SIGPIPE (ignored, see the console). Real-time signals are added at start.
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

volatile sig_atomic_t newFileFolder = -1;
LMT_RUN_STATE const char* volatile newFileName = nullptr;

// Removes the new file, then ends the process by the same signal with its
// default action (the handler was reset on entry and the signal is not held
// back, so raising it again ends the process at once).
void OnTerminatingSignal(int signal) {
  RemoveNewFile();
  raise(signal);
  _exit(128 + signal);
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

} // namespace

void Ignore(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigaction(signal, &action, nullptr);
}

void StartSignals() {
  Ignore(SIGXFSZ);
}

// Called with the signals held (see MakeNewFile), so that none can reach the
// handler of a signal that was ignored before it is put back.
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

// Every signal is held, the terminating ones and the break key among them:
// those that would not end the run wait as harmlessly for so short a time.
void HoldSignals(sigset_t& saved) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved);
}

void ReleaseSignals(const sigset_t& saved) {
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

void NoteNewFile(int folder, const char* name) {
  newFileName = name;
  newFileFolder = folder;
}

void ForgetNewFile() {
  newFileFolder = -1;
  newFileName = nullptr;
}

void RemoveNewFile() {
  int folder = newFileFolder;
  const char* name = newFileName;
  if (folder >= 0 && name != nullptr) {
    unlinkat(folder, name, 0);
    newFileFolder = -1;
  }
}

} // namespace lmt::posix
