// Holds the lock that runs of lmtpatch.exe take on a record, as another run
// would, for as long as a test wants it held.
//
//   lock_record PATH
//
// Opens PATH for reading with every sharing allowed, locks the byte that
// runs lock, writes "locked" and a newline to standard output, and keeps the
// lock until standard input gives a line or ends. The exit code is 0, 120 for
// a wrong call, 121 when the file cannot be opened or locked.
#include <windows.h>

#include <cstdio>

#include "platform/windows/win_loaded.h"

namespace {

constexpr int kUsageExit = 120;
constexpr int kFailureExit = 121;

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lock_record PATH\n");
    return kUsageExit;
  }
  HANDLE file =
      CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED at = {};
  at.Offset = lmt::windows::kLockOffsetLow;
  at.OffsetHigh = lmt::windows::kLockOffsetHigh;
  if (file == INVALID_HANDLE_VALUE ||
      !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  lmt::windows::kLockLength, 0, &at)) {
    std::fprintf(stderr, "lock_record: cannot lock %s (error %lu)\n", argv[1],
                 static_cast<unsigned long>(GetLastError()));
    return kFailureExit;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  char line[16];
  std::fgets(line, sizeof line, stdin);
  CloseHandle(file);
  return 0;
}
