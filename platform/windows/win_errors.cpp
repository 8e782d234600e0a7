#include "platform/windows/win_errors.h"

namespace lmt::windows {

namespace {
constexpr uint32_t kHandleDiskFull = 39;  // ERROR_HANDLE_DISK_FULL
constexpr uint32_t kDiskFull = 112;       // ERROR_DISK_FULL
constexpr uint32_t kFirstWin32Only = 256; // DOS numbers are all below
} // namespace

bool IsDiskFull(uint32_t error) {
  return error == kHandleDiskFull || error == kDiskFull;
}

uint16_t DosError(uint32_t error, Direction direction) {
  if (direction == Direction::Write && IsDiskFull(error)) {
    return host::kErrorDiskFull;
  }
  if (host::IsSystemCriticalCode(error)) {
    return host::CriticalErrorOfSystemCode(error);
  }
  // A failure without a code is still a failure.
  if (error == 0 || error >= kFirstWin32Only) {
    return host::kErrorGeneralFailure;
  }
  return static_cast<uint16_t>(error);
}

} // namespace lmt::windows
