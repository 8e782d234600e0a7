// The POSIX host's system facts and exit: version, path separator, current
// directory, command tail.
#include "platform/posix/posix_system.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_signals.h"

namespace lmt::host {

namespace {

constexpr uint8_t kReportedMajorVersion = 7;

std::string commandTail;
std::string currentDir;

} // namespace

uint8_t SystemMajorVersion() {
  return kReportedMajorVersion;
}
char PathSeparator() {
  return '/';
}

// A directory getcwd cannot give (one deleted, or out of reach) has length 0.
const char* CurrentDirectory(uint16_t& length) {
  char buffer[PATH_MAX];
  currentDir = getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
  length = static_cast<uint16_t>(currentDir.size());
  return currentDir.c_str();
}

const char* CommandTail(uint32_t& length) {
  length = static_cast<uint32_t>(commandTail.size());
  return commandTail.c_str();
}

void ExitProcess(uint8_t code) {
  posix::RestoreConsole();
  _exit(code);
}

void StartHost(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      commandTail += ' ';
    }
    commandTail += argv[i];
  }
  posix::StartConsole();
  posix::StartSignals();
}

} // namespace lmt::host
