// System error numbers of the POSIX host, as DOS numbers.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_ERRORS_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_ERRORS_H

#include <cstdint>

#include "platform/dos_codes.h"

namespace lmt::posix {

using host::Direction;

// The DOS number for an errno. ENOSPC, EDQUOT and EFBIG (a file-size limit)
// on a write are not errors here: the caller reports them as a short write.
uint16_t DosError(int error, Direction direction = Direction::Other);

bool IsDiskFull(int error);

} // namespace lmt::posix

#endif
