// The POSIX host's console and standard output. The console is the
// process's standard output: colours are SGR sequences, sent only when it is
// a terminal and neither NO_COLOR is set nor TERM is "dumb". When the break
// key acts is the signal policy's (posix_signals.h); what it shows is here.
#include "platform/posix/posix_console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_run_state.h"

namespace lmt::posix {

namespace {

constexpr uint8_t kStartAttribute = 0x07;
constexpr uint8_t kForegroundBits = 0x0F;

constexpr uint8_t kBreakExitCode = 255;
constexpr char kBreakText[] = "^C\r\n";

void WriteAll(const char* text, size_t length) {
  if (run.consoleClosed) {
    return;
  }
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

// Colours on a terminal: whether the environment wants them.
bool ColoursWanted() {
  if (std::getenv("NO_COLOR") != nullptr) {
    return false;
  }
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

} // namespace

// The one look at standard output tells a terminal, and a descriptor that
// is not open at all (EBADF).
void StartConsole() {
  bool terminal = isatty(STDOUT_FILENO) == 1;
  run.consoleClosed = !terminal && errno == EBADF;
  run.colours = terminal && ColoursWanted();
}

void RequestBreak() {
  run.breakRequested = 1;
}

void EndRunOnBreak() {
  WriteAll(kBreakText, sizeof kBreakText - 1);
  RestoreConsole();
  SayInterrupted();
  _exit(kBreakExitCode);
}

void RestoreConsole() {
  if (run.shownColour != kNoColourYet) {
    WriteAll("\x1b[0m", 4);
  }
}

} // namespace lmt::posix

namespace lmt::host {

uint8_t ConsoleStartAttribute() {
  return posix::kStartAttribute;
}

void ConsoleWrite(const char* text, uint16_t length, uint8_t attribute) {
  using posix::run;
  uint8_t colour = attribute & posix::kForegroundBits;
  if (run.colours && colour != run.shownColour && length > 0) {
    char sequence[posix::kColourSequenceLength];
    posix::ColourSequence(colour, sequence);
    posix::WriteAll(sequence, sizeof sequence);
    run.shownColour = colour;
  }
  posix::WriteAll(text, length);
}

bool TakeBreakRequest() {
  if (posix::run.breakRequested == 0) {
    return false;
  }
  posix::run.breakRequested = 0;
  // The run ends now, at this console line.
  posix::NoteInterrupted();
  return true;
}

void StandardOutputWrite(const char* text, uint16_t length) {
  posix::WriteAll(text, length);
}

} // namespace lmt::host
