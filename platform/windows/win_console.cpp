// The Windows host's console and its control handler. Ctrl-C and Ctrl-Break
// are the break key: the handler asks for the break, and the run ends at the
// next console line with "^C" and exit code 255. Closing the console,
// logging off and shutting down remove the new file of a save that is not yet
// in place (once a write in place has ended) before the system ends the
// process.
#include "platform/windows/win_console.h"

#include "platform/platform.h"
#include "platform/windows/win_ending.h"

namespace lmt::windows {

namespace {

constexpr WORD kPlainAttribute = 0x07;
constexpr WORD kCellAttributeBits = 0x00FF;

HANDLE screen = INVALID_HANDLE_VALUE;
WORD startAttributes = kPlainAttribute;
WORD shownAttributes = kPlainAttribute;
volatile LONG breakRequested = 0;

} // namespace

void StartConsole() {
  screen = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (screen != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(screen, &info)) {
    startAttributes = info.wAttributes;
  } else if (screen != INVALID_HANDLE_VALUE) {
    CloseHandle(screen);
    screen = INVALID_HANDLE_VALUE;
  }
  shownAttributes = startAttributes;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void RestoreConsole() {
  if (screen != INVALID_HANDLE_VALUE && shownAttributes != startAttributes) {
    SetConsoleTextAttribute(screen, startAttributes);
    shownAttributes = startAttributes;
  }
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
    InterlockedExchange(&breakRequested, 1);
    return TRUE;
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    // The guard is kept: the system ends the process next.
    HoldOffSaves();
    RemoveNewFile();
    return FALSE;
  default:
    return FALSE;
  }
}

void WriteAll(HANDLE file, const char* text, DWORD length) {
  while (length > 0) {
    DWORD n = 0;
    if (!WriteFile(file, text, length, &n, nullptr) || n == 0) {
      return; // the output takes what it can; nothing is to be done about the rest
    }
    text += n;
    length -= n;
  }
}

} // namespace lmt::windows

namespace lmt::host {

uint8_t ConsoleStartAttribute() {
  return static_cast<uint8_t>(windows::startAttributes & windows::kCellAttributeBits);
}

void ConsoleWrite(const char* text, uint16_t length, uint8_t attribute) {
  using namespace windows;
  if (screen == INVALID_HANDLE_VALUE) {
    WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), text, length);
    return;
  }
  // Only the cell attribute changes; the console's own flags above it stay.
  WORD wanted = static_cast<WORD>((startAttributes & ~kCellAttributeBits) | attribute);
  if (length > 0 && wanted != shownAttributes && SetConsoleTextAttribute(screen, wanted)) {
    shownAttributes = wanted;
  }
  while (length > 0) {
    DWORD n = 0;
    if (!WriteConsoleA(screen, text, length, &n, nullptr) || n == 0) {
      return;
    }
    text += n;
    length = static_cast<uint16_t>(length - n);
  }
}

bool TakeBreakRequest() {
  return InterlockedExchange(&windows::breakRequested, 0) != 0;
}

void StandardOutputWrite(const char* text, uint16_t length) {
  windows::WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), text, length);
}

} // namespace lmt::host
