// The DOS host's way into DOS and the BIOS: the INT 21h gate, the error
// numbers it gives, and byte and word access to memory outside the
// program's segment (the BIOS data area, the text screen) through FS.
//
// DS, ES and SS always hold the program's own segment: the compiler's string
// instructions count on ES = DS, and DOS takes its buffers from DS and ES.
#ifndef LMTPATCH_PLATFORM_DOS_DOS_CALLS_H
#define LMTPATCH_PLATFORM_DOS_DOS_CALLS_H

#include <stdint.h>

extern "C" {
// The registers handed to DOS and returned by it, in this order.
struct DosRegs {
  uint16_t ax, bx, cx, dx, si, di;
};
bool lmt_int21(DosRegs* regs); // true when DOS returned with the carry set

void lmt_hook_vectors();
void lmt_restore_vectors();
extern volatile uint8_t lmt_break_flag;
extern volatile uint16_t lmt_critical_code; // FFFFh when none was raised
}

namespace lmt::dos {

// Calls INT 21h; returns 0, or the error number when the carry came back
// set. A call that failed on a critical error gives 150 plus its code.
uint16_t Call(DosRegs& regs);

// Calls the service in AX on a handle (in BX), or on a path or buffer (in
// DX) with the other registers as regs holds them.
inline uint16_t CallOnHandle(uint16_t ax, uint16_t handle) {
  DosRegs regs{};
  regs.ax = ax;
  regs.bx = handle;
  return Call(regs);
}
// The program's number for the error DOS returned in AX, taking in the
// critical error the handler kept, if any.
uint16_t ErrorNumber(uint16_t error);

// The DOS version, major in the high byte and minor in the low byte.
uint16_t Version();

// Reads the screen's mode, size and cursor from the BIOS data area; the
// console starts writing there.
void LearnScreen();

// The offset of a near pointer within the program's segment.
inline uint16_t Near(const void* pointer) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

inline uint16_t CallOnPath(uint16_t ax, const void* pathOrBuffer, DosRegs& regs) {
  regs.ax = ax;
  regs.dx = Near(pathOrBuffer);
  return Call(regs);
}

inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(value)
               : "r"(segment), "r"(static_cast<uint32_t>(offset)));
  return value;
}

inline uint16_t PeekWord(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(value)
               : "r"(segment), "r"(static_cast<uint32_t>(offset)));
  return value;
}

inline void PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  asm volatile("movw %0, %%fs\n\tmovw %2, %%fs:(%1)"
               :
               : "r"(segment), "r"(static_cast<uint32_t>(offset)), "r"(value)
               : "memory");
}

// The BIOS data area.
constexpr uint16_t kBiosDataSegment = 0x0040;

} // namespace lmt::dos

namespace lmt::host {

// Keeps the command tail, learns the screen and hooks the break and
// critical-error vectors; ExitProcess puts the vectors back.
void StartHost();

} // namespace lmt::host

#endif
