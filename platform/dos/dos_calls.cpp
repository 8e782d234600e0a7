// The INT 21h gate as the rest of the DOS host uses it.
#include "platform/dos/dos_calls.h"

#include "platform/dos_codes.h"

namespace lmt::dos {

namespace {

constexpr uint16_t kNoCriticalError = 0xFFFF;
} // namespace

// A call during which a critical error was raised, and failed by the
// handler, failed, whatever DOS returns: FreeDOS ends a read whose disk
// failed that way without the carry, as a short read.
uint16_t Call(DosRegs& regs) {
  lmt_critical_code = kNoCriticalError;
  bool failed = lmt_int21(&regs);
  if (!failed && lmt_critical_code == kNoCriticalError) {
    return 0;
  }
  return ErrorNumber(regs.ax);
}

uint16_t ErrorNumber(uint16_t error) {
  uint16_t critical = lmt_critical_code;
  if (critical != kNoCriticalError) {
    return host::CriticalErrorNumber(static_cast<uint8_t>(critical));
  }
  // Some calls give a critical error as its code 19..31 instead of raising
  // INT 24h.
  if (host::IsSystemCriticalCode(error)) {
    return host::CriticalErrorOfSystemCode(error);
  }
  return error;
}

uint16_t Version() {
  DosRegs regs{};
  regs.ax = 0x3000;
  Call(regs);
  // AL the major, AH the minor version: major first.
  return static_cast<uint16_t>((regs.ax << 8) | (regs.ax >> 8));
}

} // namespace lmt::dos
