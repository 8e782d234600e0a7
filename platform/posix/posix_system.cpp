// The POSIX host's system facts and exit: version, path separator, current
// directory, command tail. Nothing here is taken from the heap. As POSIX
// tools do, --help shows the usage screen and --version the program's name
// and version.
#include "platform/posix/posix_system.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
#include "app/messages.h"
#include "platform/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_paths.h"
#include "platform/posix/posix_signals.h"

namespace lmt::host {

namespace {

constexpr uint8_t kReportedMajorVersion = 7;

// The tail of a command line whose arguments do not lie one after the other
// in memory is copied here; past this much, later words are dropped (the
// record's name is the first word, and one past 255 characters is refused).
constexpr size_t kCopiedTailRoom = 65536;

char copiedTail[kCopiedTailRoom];
// The tail and its length together, given a value, so that they lie in the
// initialised data the start of the program has already touched rather than
// on a page of their own.
struct {
  const char* text;
  size_t length;
} commandTail = {"", 0};
// The current directory: in the run's small state when it fits there, as
// any directory the program can work in does, or else in room for the
// longest the system gives.
LMT_RUN_STATE char currentDir[posix::kPathRoom];
char longCurrentDir[PATH_MAX];

// Joins the arguments with blanks. The system lays them out one after the
// other, each ended by a zero, so the joins are made where they stand.
void JoinArguments(int argc, char** argv) {
  if (argc < 2) {
    return;
  }
  bool adjacent = true;
  for (int i = 1; i + 1 < argc; ++i) {
    adjacent = adjacent && argv[i] + std::strlen(argv[i]) + 1 == argv[i + 1];
  }
  if (adjacent) {
    for (int i = 1; i + 1 < argc; ++i) {
      argv[i][std::strlen(argv[i])] = ' ';
    }
    commandTail.text = argv[1];
    commandTail.length = std::strlen(argv[1]);
    return;
  }
  size_t at = 0;
  for (int i = 1; i < argc && at < kCopiedTailRoom - 1; ++i) {
    if (i > 1) {
      copiedTail[at++] = ' ';
    }
    for (const char* c = argv[i]; *c != 0 && at < kCopiedTailRoom - 1; ++c) {
      copiedTail[at++] = *c;
    }
  }
  copiedTail[at] = 0;
  commandTail.text = copiedTail;
  commandTail.length = at;
}

bool IsWord(const Argument& argument, const char* word) {
  return argument.length == std::strlen(word) &&
         std::memcmp(argument.start, word, argument.length) == 0;
}

// The long options are the first word of the command tail, spelled exactly;
// a file of that name is still reachable as ./--help.
void TakeLongOption() {
  Argument first = FirstArgument(commandTail.text, static_cast<uint32_t>(commandTail.length));
  if (IsWord(first, "--version")) {
    static const char kVersionLine[] = "lmtpatch " LMT_VERSION "\n";
    StandardOutputWrite(kVersionLine, sizeof kVersionLine - 1);
    _exit(0);
  }
  if (IsWord(first, "--help")) {
    commandTail.text = text::kUsageHelp;
    commandTail.length = sizeof text::kUsageHelp - 1;
  }
}

} // namespace

uint8_t SystemMajorVersion() {
  return kReportedMajorVersion;
}
char PathSeparator() {
  return '/';
}

// A directory getcwd cannot give (one deleted, or out of reach) has length 0.
const char* CurrentDirectory(uint16_t& length) {
  char* dir = currentDir;
  if (getcwd(currentDir, sizeof currentDir) == nullptr) {
    dir = longCurrentDir;
    if (errno != ERANGE || getcwd(longCurrentDir, sizeof longCurrentDir) == nullptr) {
      dir[0] = 0;
    }
  }
  size_t size = std::strlen(dir);
  length = static_cast<uint16_t>(size > UINT16_MAX ? UINT16_MAX : size);
  return dir;
}

const char* CommandTail(uint32_t& length) {
  length = static_cast<uint32_t>(commandTail.length);
  return commandTail.text;
}

void ExitProcess(uint8_t code) {
  posix::RestoreConsole();
  _exit(code);
}

void StartHost(int argc, char** argv) {
  JoinArguments(argc, argv);
  TakeLongOption();
  posix::StartConsole();
  posix::StartSignals();
}

} // namespace lmt::host
