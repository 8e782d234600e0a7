// The POSIX host's system facts and exit: version, path separator, current
// directory, command line (the arguments, as words). Nothing here is taken
// from the heap. As POSIX tools do, --help (or -h) shows the usage screen
// and --version (or -V) the program's name and version.
#include "platform/posix/posix_system.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_run_state.h"
#include "platform/posix/posix_signals.h"

namespace lmt::host {

namespace {

constexpr uint8_t kReportedMajorVersion = 7;

// The arguments are handed to the run as they stand in memory: the system
// lays them out one after the other, each ended by a zero. Arguments that do
// not lie so are copied here; past this much, later words are dropped (the
// record's name is the first word, and one past 255 characters is refused).
constexpr size_t kCopiedWordsRoom = 65536;

char copiedWords[kCopiedWordsRoom];
// The current directory is kept in the run's state when it fits there, as
// any directory the program can work in does, or else in room for the
// longest the system gives.
char longCurrentDir[PATH_MAX];

void KeepArguments(int argc, char** argv) {
  if (argc < 2) {
    return;
  }
  bool adjacent = true;
  for (int i = 1; i + 1 < argc; ++i) {
    adjacent = adjacent && argv[i] + std::strlen(argv[i]) + 1 == argv[i + 1];
  }
  if (adjacent) {
    posix::run.tailText = argv[1];
    posix::run.tailLength =
        static_cast<size_t>(argv[argc - 1] + std::strlen(argv[argc - 1]) - argv[1]);
    return;
  }
  size_t at = 0;
  for (int i = 1; i < argc && at < kCopiedWordsRoom - 1; ++i) {
    if (i > 1) {
      copiedWords[at++] = 0;
    }
    for (const char* c = argv[i]; *c != 0 && at < kCopiedWordsRoom - 1; ++c) {
      copiedWords[at++] = *c;
    }
  }
  posix::run.tailText = copiedWords;
  posix::run.tailLength = at;
}

// The first argument that holds a character above code 32: the one the run
// takes as the record's name. Its length is 0 when there is none.
const char* FirstWord(size_t& length) {
  const char* at = posix::run.tailText;
  const char* end = at + posix::run.tailLength;
  while (at < end) {
    length = strnlen(at, static_cast<size_t>(end - at));
    for (size_t i = 0; i < length; ++i) {
      if (static_cast<unsigned char>(at[i]) > ' ') {
        return at;
      }
    }
    at += length + 1;
  }
  length = 0;
  return end;
}

// The first argument is the word, spelled exactly.
bool FirstWordIs(const char* word) {
  size_t length = 0;
  const char* first = FirstWord(length);
  return length == std::strlen(word) && std::memcmp(first, word, length) == 0;
}

// The options are the first argument, spelled exactly; a file of such a
// name is still reachable as ./--help or ./-h.
void TakeLongOption(const LongOptionTexts& texts) {
  if (FirstWordIs("--version") || FirstWordIs("-V")) {
    StandardOutputWrite(texts.versionLine, static_cast<uint16_t>(std::strlen(texts.versionLine)));
    _exit(0);
  }
  if (FirstWordIs("--help") || FirstWordIs("-h")) {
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

const char* CommandTail(uint32_t& length, CommandForm& form) {
  form = CommandForm::Words;
  length = static_cast<uint32_t>(posix::run.tailLength);
  return posix::run.tailText;
}

// The terminal's colours go back before the line on standard error, so that
// it is not shown in the console's colour.
void ExitProcess(uint8_t code) {
  posix::RestoreConsole();
  if (code != 0) {
    posix::SayWhyRunFailed(code);
  }
  _exit(code);
}

void StartHost(int argc, char** argv, const LongOptionTexts& texts, const ExitText* exitTexts) {
  KeepArguments(argc, argv);
  TakeLongOption(texts);
  size_t length = 0;
  const char* record = FirstWord(length);
  posix::StartDiagnostics(record, length, exitTexts);
  posix::StartConsole();
  posix::StartSignals();
}

} // namespace lmt::host
