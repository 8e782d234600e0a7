// The DOS numbers of the host seam, named once for the core and every host:
// the open-mode byte's layout, the error numbers a file service returns, and
// the direction of a transfer, which decides between a read and a write
// fault.
#ifndef LMTPATCH_PLATFORM_DOS_CODES_H
#define LMTPATCH_PLATFORM_DOS_CODES_H

#include <stdint.h>

namespace lmt::host {

// ---- The open-mode byte ----------------------------------------------------

// Access in bits 0 to 2, sharing in bits 4 to 6.
constexpr uint8_t kOpenRead = 0;
constexpr uint8_t kOpenWrite = 1;
constexpr uint8_t kOpenReadWrite = 2;
constexpr uint8_t kShareCompatibility = 0;
constexpr uint8_t kShareDenyAll = 1;
constexpr uint8_t kShareDenyWrite = 2;
constexpr uint8_t kShareDenyRead = 3;
constexpr uint8_t kShareDenyNone = 4;

constexpr uint8_t AccessOf(uint8_t openMode) {
  return openMode & 0x07;
}
constexpr uint8_t SharingOf(uint8_t openMode) {
  return (openMode >> 4) & 0x07;
}

// ---- Error numbers ---------------------------------------------------------

constexpr uint16_t kErrorInvalidFunction = 1;
constexpr uint16_t kErrorFileNotFound = 2;
constexpr uint16_t kErrorPathNotFound = 3;
constexpr uint16_t kErrorTooManyOpenFiles = 4;
constexpr uint16_t kErrorAccessDenied = 5;
constexpr uint16_t kErrorInvalidHandle = 6;
// An access code above 2 in the open-mode byte.
constexpr uint16_t kErrorInvalidAccess = 12;
// A write that took fewer bytes than it was given.
constexpr uint16_t kErrorDiskFull = 101;

// The critical errors: 150 plus the code DOS hands its critical-error
// handler, 0 (write-protected) to 12 (general failure).
constexpr uint16_t kErrorWriteProtected = 150;
constexpr uint16_t kErrorDriveNotReady = 152;
constexpr uint16_t kErrorWriteFault = 160;
constexpr uint16_t kErrorReadFault = 161;
constexpr uint16_t kErrorGeneralFailure = 162;

// A critical-error code as its error number; a code beyond 12 is a general
// failure.
constexpr uint16_t CriticalErrorNumber(uint16_t code) {
  return code > kErrorGeneralFailure - kErrorWriteProtected
             ? kErrorGeneralFailure
             : static_cast<uint16_t>(kErrorWriteProtected + code);
}

// DOS calls, and Windows after them, also give the critical errors as the
// error codes 19 (write-protected) to 31 (general failure).
constexpr uint32_t kSystemWriteProtect = 19;
constexpr uint32_t kSystemGeneralFailure = 31;

constexpr bool IsSystemCriticalCode(uint32_t code) {
  return code >= kSystemWriteProtect && code <= kSystemGeneralFailure;
}

// A system code of 19 to 31 as the error number 150 to 162.
constexpr uint16_t CriticalErrorOfSystemCode(uint32_t code) {
  return CriticalErrorNumber(static_cast<uint16_t>(code - kSystemWriteProtect));
}

// An open-mode byte whose access code is above 2 is refused with 12, as DOS
// refuses it; every host checks it first, whatever its system would do (a
// DOS emulator may take such a code for another).
constexpr uint16_t AccessError(uint8_t openMode) {
  return AccessOf(openMode) > kOpenReadWrite ? kErrorInvalidAccess : 0;
}

// ---- Handles ---------------------------------------------------------------

// DOS keeps handles 0 to 4 for its standard devices; a host that numbers its
// files itself starts after them.
constexpr uint16_t kFirstFileHandle = 5;

// ---- Transfer direction ----------------------------------------------------

// What a failing call was doing: a device failure reads as a read fault
// (161) on a read, a write fault (160) on a write, a general failure (162)
// otherwise.
enum class Direction : uint8_t { Other, Read, Write };

constexpr uint16_t DeviceFaultOf(Direction direction) {
  return direction == Direction::Read    ? kErrorReadFault
         : direction == Direction::Write ? kErrorWriteFault
                                         : kErrorGeneralFailure;
}

} // namespace lmt::host

#endif
