// System error numbers of the Windows host, as DOS numbers.
#ifndef LMTPATCH_PLATFORM_WINDOWS_WIN_ERRORS_H
#define LMTPATCH_PLATFORM_WINDOWS_WIN_ERRORS_H

#include <cstdint>

#include "platform/dos_codes.h"

namespace lmt::windows {

using host::Direction;

// The DOS number for a Win32 error code. Codes below 256 are DOS numbers
// already, but for the critical-error range, which is moved up to 150..162;
// anything larger is a general failure. A full disk on a write is the short
// write 101.
uint16_t DosError(uint32_t error, Direction direction = Direction::Other);

bool IsDiskFull(uint32_t error);

} // namespace lmt::windows

#endif
