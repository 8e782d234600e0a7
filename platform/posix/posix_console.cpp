// The POSIX host's console, break key and standard output. The console is
// the process's standard output: colours are SGR sequences, sent only when it
// is a terminal and neither NO_COLOR is set nor TERM is "dumb". SIGINT plays the break key: it ends
// the run at once, with
// "^C" and exit code 255, wherever the run waits, removing the new file of a
// save that is not yet in place; only while the record itself is being
// written in place is it held until the next console line (the terminating
// signals, held with it, act once the write is done), so that such a write is
// never cut short. A run started with SIGINT ignored keeps it ignored.
#include "platform/posix/posix_console.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_signals.h"

namespace lmt::posix {

namespace {

constexpr uint8_t kStartAttribute = 0x07;
constexpr uint8_t kForegroundBits = 0x0F;
constexpr uint8_t kNoColourYet = 0xFF;

constexpr uint8_t kBreakExitCode = 255;
constexpr char kBreakText[] = "^C\r\n";

// What a write in place holds back: nothing (no such write), the break key,
// or every terminating signal with it.
constexpr sig_atomic_t kNotWriting = 0;
constexpr sig_atomic_t kBreakHeld = 1;
constexpr sig_atomic_t kSignalsHeld = 2;

// The console's state, given a value together so that it lies in the
// initialised data the start of the program has already touched rather than
// on a page of its own.
struct ConsoleState {
  volatile uint8_t shownColour;
  bool colours;
  volatile sig_atomic_t breakRequested;
  volatile sig_atomic_t writingInPlace;
  sigset_t heldDuringWrite;
};
ConsoleState consoleState = {kNoColourYet, false, 0, 0, {}};

void WriteAll(const char* text, size_t length);

void OnInterrupt(int) {
  if (consoleState.writingInPlace != kNotWriting) {
    consoleState.breakRequested = 1;
    return;
  }
  RemoveNewFile();
  WriteAll(kBreakText, sizeof kBreakText - 1);
  RestoreConsole();
  _exit(kBreakExitCode);
}

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(STDOUT_FILENO, text, length);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return; // the console takes what it can; nothing is to be done about the rest
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// The SGR code of a palette colour: the text palette orders blue, green and
// red the other way round from the terminal's.
// "ESC [ nn m"
constexpr size_t kColourSequenceLength = 5;

void ColourSequence(uint8_t colour, char (&sequence)[kColourSequenceLength]) {
  static const int kTerminalOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int code = (colour >= 8 ? 90 : 30) + kTerminalOrder[colour & 7];
  sequence[0] = '\x1b';
  sequence[1] = '[';
  sequence[2] = static_cast<char>('0' + code / 10);
  sequence[3] = static_cast<char>('0' + code % 10);
  sequence[4] = 'm';
}

bool ColoursWanted() {
  if (isatty(STDOUT_FILENO) != 1 || std::getenv("NO_COLOR") != nullptr) {
    return false;
  }
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

} // namespace

void StartConsole() {
  consoleState.colours = ColoursWanted();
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
  // A reader that has gone away takes no more console text, but the run
  // goes on to its end as it would on a screen.
  Ignore(SIGPIPE);
}

// A record that is cut holds back every terminating signal with the break
// key until it is written whole; then they act: a terminating signal ends
// the run as it would have, the break key (still seen as coming during the
// write) ends it at the next console line. A device or FIFO, which is not
// cut and may keep a write waiting, holds back the break key alone.
void BeginWriteInPlace(bool cutsRecord) {
  if (consoleState.writingInPlace == kNotWriting) {
    consoleState.writingInPlace = cutsRecord ? kSignalsHeld : kBreakHeld;
    if (cutsRecord) {
      HoldSignals(consoleState.heldDuringWrite);
    }
  }
}

void EndWriteInPlace() {
  if (consoleState.writingInPlace == kSignalsHeld) {
    ReleaseSignals(consoleState.heldDuringWrite);
  }
  consoleState.writingInPlace = kNotWriting;
}

void RestoreConsole() {
  if (consoleState.shownColour != kNoColourYet) {
    WriteAll("\x1b[0m", 4);
  }
}

} // namespace lmt::posix

namespace lmt::host {

uint8_t ConsoleStartAttribute() {
  return posix::kStartAttribute;
}

void ConsoleWrite(const char* text, uint16_t length, uint8_t attribute) {
  using namespace posix;
  uint8_t colour = attribute & kForegroundBits;
  if (consoleState.colours && colour != consoleState.shownColour && length > 0) {
    char sequence[kColourSequenceLength];
    ColourSequence(colour, sequence);
    WriteAll(sequence, sizeof sequence);
    consoleState.shownColour = colour;
  }
  WriteAll(text, length);
}

bool TakeBreakRequest() {
  if (posix::consoleState.breakRequested == 0) {
    return false;
  }
  posix::consoleState.breakRequested = 0;
  return true;
}

void StandardOutputWrite(const char* text, uint16_t length) {
  posix::WriteAll(text, length);
}

} // namespace lmt::host
