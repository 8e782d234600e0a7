#include "platform/posix/posix_errors.h"

#include <cerrno>

namespace lmt::posix {

bool IsDiskFull(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

uint16_t DosError(int error, Direction direction) {
  switch (error) {
  case ENOENT:
    return host::kErrorFileNotFound;
  case ENOTDIR:
  case ENAMETOOLONG:
  case ELOOP:
    return host::kErrorPathNotFound;
  case EMFILE:
  case ENFILE:
    return host::kErrorTooManyOpenFiles;
  case EACCES:
  case EPERM:
  case EISDIR:
  case EBUSY:
  case ETXTBSY:
    return host::kErrorAccessDenied;
  case EROFS:
    return host::kErrorWriteProtected;
  case ENXIO:
  case ENODEV:
    return host::kErrorDriveNotReady;
  case EIO:
    return host::DeviceFaultOf(direction);
  default:
    return host::kErrorGeneralFailure;
  }
}

} // namespace lmt::posix
