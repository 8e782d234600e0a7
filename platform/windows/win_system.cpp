// System facts and the exit of the Windows host: version, path separator,
// current directory, command tail.
#include "platform/windows/win_system.h"

#include <windows.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/windows/win_command_line.h"
#include "platform/windows/win_console.h"

namespace lmt::host {

namespace {

constexpr uint8_t kFirstSharingVersion = 3;
constexpr DWORD kLongestCurrentDir = 242; // leaves room for "\DAILYLMT.DAT" in 255
constexpr uint16_t kLongestTail = 65535;

char currentDir[MAX_PATH + 1];

} // namespace

// Windows reports 5 and up; the version only has to say that sharing modes
// are there.
uint8_t SystemMajorVersion() {
  uint8_t major = LOBYTE(LOWORD(GetVersion()));
  return major < kFirstSharingVersion ? kFirstSharingVersion : major;
}

char PathSeparator() {
  return '\\';
}

// The directory as the system gives it ("C:\WORK", "C:\" at the root, or a
// UNC path). One too long to leave room for a file name in 255 characters is
// given as ".", so that the files are still found.
const char* CurrentDirectory(uint16_t& length) {
  DWORD got = GetCurrentDirectoryA(sizeof currentDir, currentDir);
  if (got == 0 || got > kLongestCurrentDir) {
    std::strcpy(currentDir, ".");
    got = 1;
  }
  length = static_cast<uint16_t>(got);
  return currentDir;
}

const char* CommandTail(uint16_t& length) {
  const char* tail = windows::AfterProgramName(GetCommandLineA());
  size_t size = std::strlen(tail);
  length = static_cast<uint16_t>(size > kLongestTail ? kLongestTail : size);
  return tail;
}

void ExitProcess(uint8_t code) {
  windows::RestoreConsole();
  ::ExitProcess(code);
}

void StartHost() {
  windows::StartConsole();
}

} // namespace lmt::host
