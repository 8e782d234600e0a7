#include "platform/posix/posix_errors.h"

#include <cerrno>

namespace lmt::posix {

namespace {
constexpr uint16_t kWriteProtected = 150;
constexpr uint16_t kDriveNotReady = 152;
constexpr uint16_t kWriteFault = 160;
constexpr uint16_t kReadFault = 161;
constexpr uint16_t kGeneralFailure = 162;
} // namespace

bool IsDiskFull(int error) {
  return error == ENOSPC || error == EDQUOT;
}

uint16_t DosError(int error, Direction direction) {
  switch (error) {
  case ENOENT:
    return 2;
  case ENOTDIR:
  case ENAMETOOLONG:
  case ELOOP:
    return 3;
  case EMFILE:
  case ENFILE:
    return 4;
  case EACCES:
  case EPERM:
  case EISDIR:
  case EBUSY:
  case ETXTBSY:
    return 5;
  case EROFS:
    return kWriteProtected;
  case ENXIO:
  case ENODEV:
    return kDriveNotReady;
  case EIO:
    if (direction == Direction::Read) {
      return kReadFault;
    }
    if (direction == Direction::Write) {
      return kWriteFault;
    }
    return kGeneralFailure;
  default:
    return kGeneralFailure;
  }
}

} // namespace lmt::posix
