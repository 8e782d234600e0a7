// The POSIX host's console, process and system facts. The console is the
// process's standard output: colours are SGR sequences, sent only when it is
// a terminal and neither NO_COLOR is set nor TERM is "dumb". SIGINT plays
// the break key. As POSIX tools do, --help shows the usage screen and
// --version the program's name and version.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/messages.h"
#include "app/run_sequence.h"
#include "platform/platform.h"

namespace lmt::host {

namespace {

constexpr uint8_t kReportedMajorVersion = 7;
constexpr uint8_t kStartAttribute = 0x07;
constexpr size_t kLongestCurrentDir = 242; // leaves room for "/DAILYLMT.DAT" in 255
constexpr uint8_t kForegroundBits = 0x0F;
constexpr uint8_t kNoColourYet = 0xFF;

volatile sig_atomic_t breakRequested = 0;
std::string commandTail;
std::string currentDir;
bool colours = false;
uint8_t shownColour = kNoColourYet;

void OnInterrupt(int) {
  breakRequested = 1;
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
std::string ColourSequence(uint8_t colour) {
  static const int kTerminalOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int base = colour >= 8 ? 90 : 30;
  return "\x1b[" + std::to_string(base + kTerminalOrder[colour & 7]) + "m";
}

bool ColoursWanted() {
  if (isatty(STDOUT_FILENO) != 1 || std::getenv("NO_COLOR") != nullptr) {
    return false;
  }
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

bool IsWord(const Argument& argument, const char* word) {
  return argument.length == std::strlen(word) &&
         std::memcmp(argument.start, word, argument.length) == 0;
}

// The long options are the first word of the command tail, spelled exactly;
// a file of that name is still reachable as ./--help.
void TakeLongOption() {
  Argument first = FirstArgument(commandTail.data(), static_cast<uint32_t>(commandTail.size()));
  if (IsWord(first, "--version")) {
    static const char kVersionLine[] = "lmtpatch " LMT_VERSION "\n";
    WriteAll(kVersionLine, sizeof kVersionLine - 1);
    _exit(0);
  }
  if (IsWord(first, "--help")) {
    commandTail = text::kUsageHelp;
  }
}

} // namespace

uint8_t SystemMajorVersion() {
  return kReportedMajorVersion;
}
char PathSeparator() {
  return '/';
}

const char* CurrentDirectory(uint16_t& length) {
  if (currentDir.empty()) {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) != nullptr && std::strlen(buffer) <= kLongestCurrentDir) {
      currentDir = buffer;
    } else {
      currentDir = ".";
    }
  }
  length = static_cast<uint16_t>(currentDir.size());
  return currentDir.c_str();
}

const char* CommandTail(uint16_t& length) {
  length = static_cast<uint16_t>(commandTail.size() > 65535 ? 65535 : commandTail.size());
  return commandTail.c_str();
}

uint8_t ConsoleStartAttribute() {
  return kStartAttribute;
}

void ConsoleWrite(const char* text, uint16_t length, uint8_t attribute) {
  uint8_t colour = attribute & kForegroundBits;
  if (colours && colour != shownColour && length > 0) {
    std::string sequence = ColourSequence(colour);
    WriteAll(sequence.data(), sequence.size());
    shownColour = colour;
  }
  WriteAll(text, length);
}

bool TakeBreakRequest() {
  if (breakRequested == 0) {
    return false;
  }
  breakRequested = 0;
  return true;
}

void StandardOutputWrite(const char* text, uint16_t length) {
  WriteAll(text, length);
}

void ExitProcess(uint8_t code) {
  if (shownColour != kNoColourYet) {
    WriteAll("\x1b[0m", 4);
  }
  _exit(code);
}

} // namespace lmt::host

// The command tail is the arguments joined by blanks, as a DOS command line
// would hold them.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      lmt::host::commandTail += ' ';
    }
    lmt::host::commandTail += argv[i];
  }
  lmt::host::TakeLongOption();
  lmt::host::colours = lmt::host::ColoursWanted();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = lmt::host::OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  // A reader that has gone away takes no more console text, but the run
  // goes on to its end as it would on a screen.
  signal(SIGPIPE, SIG_IGN);
  lmt::RunLmtPatch();
}
