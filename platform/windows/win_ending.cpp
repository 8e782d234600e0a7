#include "platform/windows/win_ending.h"

#include <windows.h>

namespace lmt::windows {

namespace {

constexpr DWORD kWritePollMilliseconds = 10;
// The long form of a path has no MAX_PATH limit; this many characters fit.
constexpr size_t kPathRoom = 32768;

// Made before the program starts and never taken down, so that it is there
// for a control handler at any moment of the run.
struct Guard {
  Guard() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
};

Guard guard;
wchar_t newFile[kPathRoom];
bool newFileNoted = false;
bool writingInPlace = false;

} // namespace

void EnterSaveGuard() {
  EnterCriticalSection(&guard.section);
}

void LeaveSaveGuard() {
  LeaveCriticalSection(&guard.section);
}

void NoteNewFile(const std::wstring& path) {
  if (path.size() >= kPathRoom) {
    return;
  }
  path.copy(newFile, path.size());
  newFile[path.size()] = L'\0';
  newFileNoted = true;
}

void ForgetNewFile() {
  newFileNoted = false;
}

void RemoveNewFile() {
  if (newFileNoted) {
    DeleteFileW(newFile);
    newFileNoted = false;
  }
}

void BeginWriteInPlace() {
  writingInPlace = true;
}

void EndWriteInPlace() {
  writingInPlace = false;
}

void HoldOffSaves() {
  for (;;) {
    EnterSaveGuard();
    if (!writingInPlace) {
      return;
    }
    LeaveSaveGuard();
    Sleep(kWritePollMilliseconds);
  }
}

} // namespace lmt::windows
