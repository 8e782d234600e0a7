// The small state that every run of the POSIX host writes, in one object.
//
// Each page a run first touches costs a page fault (about 2.7 us here), and
// a run of the example takes a few hundred microseconds. The start of the
// program has already written pages of the initialised data, so this object
// is given a value, which places it there in one piece. Only the first slot
// of each table is here; the others, which a run never uses, lie in the
// zeroed data (posix_run_state.cpp). Measured with bench/timerun.c on the
// statically linked program repairing examples/bbs (median of 301 runs):
// 47 page faults a run so; 48 with this object in the zeroed data; 49 with
// every slot in it.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_RUN_STATE_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_RUN_STATE_H

#include <signal.h>

#include <cstddef>
#include <cstdint>

#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_loaded.h"
#include "platform/posix/posix_replacement.h"

namespace lmt::posix {

// The program loads one record and saves it once; the host's own tests use
// a few more of each.
constexpr int kLoadSlots = 4;
constexpr int kSaveSlots = 4;

// What a write in place holds back: nothing (no such write), the break key,
// or every signal with it.
// The console has sent no colour yet.
constexpr uint8_t kNoColourYet = 0xFF;

enum WriteHold : sig_atomic_t { kNotWriting = 0, kBreakHeld = 1, kSignalsHeld = 2 };

struct RunState {
  // The console.
  volatile uint8_t shownColour; // the colour last sent to the terminal
  bool colours;                 // colours are sent at all
  // Standard output was closed at the start: its number may then be any
  // file the run opens (the record written in place, the new file), so
  // nothing is written to it.
  bool consoleClosed;
  volatile sig_atomic_t breakRequested;
  // The signals.
  volatile sig_atomic_t writeHold; // a WriteHold
  volatile sig_atomic_t newFileFolder;
  const char* volatile newFileName; // the named new file a signal removes
  sigset_t heldDuringWrite;
  // The command line and the current directory.
  const char* tailText;
  size_t tailLength;
  char currentDir[kPathRoom];
  // What a failed run says on standard error.
  DiagnosticState diagnostics;
  // Which slots are taken, apart from the slots themselves, so that looking
  // for a free one reads none of them.
  bool loadTaken[kLoadSlots];
  bool saveTaken[kSaveSlots];
  // The slots a run uses.
  Replacement firstSave;
  LoadedFile firstLoad;
};

extern RunState run;

LoadedFile& LoadSlot(int at);
Replacement& SaveSlot(int at);

} // namespace lmt::posix

#endif
