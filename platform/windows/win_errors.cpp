#include "platform/windows/win_errors.h"

namespace lmt::windows {

namespace {
constexpr uint32_t kWriteProtect = 19;    // ERROR_WRITE_PROTECT
constexpr uint32_t kGenFailure = 31;      // ERROR_GEN_FAILURE
constexpr uint32_t kHandleDiskFull = 39;  // ERROR_HANDLE_DISK_FULL
constexpr uint32_t kDiskFull = 112;       // ERROR_DISK_FULL
constexpr uint32_t kFirstWin32Only = 256; // DOS numbers are all below
constexpr uint16_t kCriticalBase = 150;
constexpr uint16_t kGeneralFailure = 162;
constexpr uint16_t kShortWrite = 101;
} // namespace

bool IsDiskFull(uint32_t error) {
  return error == kHandleDiskFull || error == kDiskFull;
}

uint16_t DosError(uint32_t error, Direction direction) {
  if (direction == Direction::Write && IsDiskFull(error)) {
    return kShortWrite;
  }
  if (error >= kWriteProtect && error <= kGenFailure) {
    return static_cast<uint16_t>(kCriticalBase + (error - kWriteProtect));
  }
  // A failure without a code is still a failure.
  if (error == 0 || error >= kFirstWin32Only) {
    return kGeneralFailure;
  }
  return static_cast<uint16_t>(error);
}

} // namespace lmt::windows
