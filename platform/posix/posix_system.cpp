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

#include "platform/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_run_state.h"
#include "platform/posix/posix_signals.h"

namespace lmt::host {

namespace {

constexpr uint8_t kReportedMajorVersion = 7;

// The tail of a command line whose arguments do not lie one after the other
// in memory is copied here; past this much, later words are dropped (the
// record's name is the first word, and one past 255 characters is refused).
constexpr size_t kCopiedTailRoom = 65536;

char copiedTail[kCopiedTailRoom];
// The current directory is kept in the run's state when it fits there, as
// any directory the program can work in does, or else in room for the
// longest the system gives.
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
    posix::run.tailText = argv[1];
    posix::run.tailLength = std::strlen(argv[1]);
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
  posix::run.tailText = copiedTail;
  posix::run.tailLength = at;
}

// The first word of the command tail, spelled exactly.
bool FirstWordIs(const char* word) {
  const char* at = posix::run.tailText;
  const char* end = at + posix::run.tailLength;
  while (at < end && static_cast<unsigned char>(*at) <= ' ') {
    ++at;
  }
  size_t length = std::strlen(word);
  return static_cast<size_t>(end - at) >= length && std::memcmp(at, word, length) == 0 &&
         (at + length == end || static_cast<unsigned char>(at[length]) <= ' ');
}

// The long options are the first word of the command tail, spelled exactly;
// a file of that name is still reachable as ./--help.
void TakeLongOption(const LongOptionTexts& texts) {
  if (FirstWordIs("--version")) {
    StandardOutputWrite(texts.versionLine, static_cast<uint16_t>(std::strlen(texts.versionLine)));
    _exit(0);
  }
  if (FirstWordIs("--help")) {
    posix::run.tailText = texts.usageTail;
    posix::run.tailLength = std::strlen(texts.usageTail);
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
  char* dir = posix::run.currentDir;
  if (getcwd(dir, sizeof posix::run.currentDir) == nullptr) {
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
  length = static_cast<uint32_t>(posix::run.tailLength);
  return posix::run.tailText;
}

void ExitProcess(uint8_t code) {
  posix::RestoreConsole();
  _exit(code);
}

void StartHost(int argc, char** argv, const LongOptionTexts& texts) {
  JoinArguments(argc, argv);
  TakeLongOption(texts);
  posix::StartConsole();
  posix::StartSignals();
}

} // namespace lmt::host
