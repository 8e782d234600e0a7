// System facts and the exit of the Windows host: version, path separator,
// current directory, command line.
#include "platform/windows/win_system.h"

#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows/win_command_line.h"
#include "platform/windows/win_console.h"
#include "platform/windows/win_ending.h"

namespace lmt::host {

namespace {

std::string currentDir;
std::string commandWords;

} // namespace

uint8_t SystemMajorVersion() {
  return LOBYTE(LOWORD(GetVersion()));
}

char PathSeparator() {
  return '\\';
}

// The directory as the system gives it ("C:\WORK", "C:\" at the root, or a
// UNC path). The size the system asks for includes the closing zero; a
// directory that changes between the two calls is asked for again.
const char* CurrentDirectory(uint16_t& length) {
  DWORD got = 0;
  for (DWORD size = MAX_PATH + 1;; size = got) {
    currentDir.resize(size);
    got = GetCurrentDirectoryA(size, currentDir.data());
    if (got < size) {
      break;
    }
  }
  currentDir.resize(got);
  length = static_cast<uint16_t>(got);
  return currentDir.c_str();
}

// The words are split once, by the C runtime's rules, and kept for the run.
const char* CommandTail(uint32_t& length, CommandForm& form) {
  commandWords = windows::SplitWords(windows::AfterProgramName(GetCommandLineA()));
  form = CommandForm::Words;
  length = static_cast<uint32_t>(commandWords.size());
  return commandWords.data();
}

// The guard is taken and kept, so that a control handler that is ending the
// run already decides how it ends.
void ExitProcess(uint8_t code) {
  windows::EnterSaveGuard();
  windows::RestoreConsole();
  ::ExitProcess(code);
}

void StartHost() {
  windows::StartConsole();
}

} // namespace lmt::host
