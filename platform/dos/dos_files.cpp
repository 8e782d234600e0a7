// Plain file services of the DOS host: open with an open-mode byte, create,
// read, write, seek, close. Every service is one INT 21h call; the open-mode
// byte goes to DOS as it is, and DOS's error numbers are the program's.
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

namespace lmt::host {

using dos::Call;
using dos::CallOnHandle;
using dos::CallOnPath;

namespace {
constexpr uint16_t kDeviceBit = 0x80;
} // namespace

uint16_t OpenExisting(const char* path, uint8_t openMode, Handle& handle) {
  if (uint16_t code = AccessError(openMode); code != 0) {
    return code;
  }
  DosRegs regs{};
  uint16_t code = CallOnPath(static_cast<uint16_t>(0x3D00 | openMode), path, regs);
  if (code == 0) {
    handle = regs.ax;
  }
  return code;
}

uint16_t CreateTruncate(const char* path, Handle& handle) {
  DosRegs regs{}; // CX 0: normal attributes
  uint16_t code = CallOnPath(0x3C00, path, regs);
  if (code == 0) {
    handle = regs.ax;
  }
  return code;
}

uint16_t ReadBytes(Handle handle, char* buffer, uint16_t count, uint16_t& got) {
  DosRegs regs{};
  regs.bx = handle;
  regs.cx = count;
  uint16_t code = CallOnPath(0x3F00, buffer, regs);
  got = code == 0 ? regs.ax : 0;
  return code;
}

// DOS itself ends the file at the current position on a write of no bytes.
uint16_t WriteBytes(Handle handle, const char* buffer, uint16_t count, uint16_t& written) {
  DosRegs regs{};
  regs.bx = handle;
  regs.cx = count;
  uint16_t code = CallOnPath(0x4000, buffer, regs);
  written = code == 0 ? regs.ax : 0;
  return code;
}

uint16_t SeekTo(Handle handle, SeekOrigin origin, int32_t distance, uint32_t& position) {
  DosRegs regs{};
  regs.ax = origin == SeekOrigin::End ? 0x4202 : 0x4200;
  regs.bx = handle;
  regs.cx = static_cast<uint16_t>(static_cast<uint32_t>(distance) >> 16);
  regs.dx = static_cast<uint16_t>(distance);
  uint16_t code = Call(regs);
  if (code == 0) {
    position = (static_cast<uint32_t>(regs.dx) << 16) | regs.ax;
  }
  return code;
}

uint16_t CloseFile(Handle handle) {
  return CallOnHandle(0x3E00, handle);
}

bool IsCharacterDevice(Handle handle) {
  DosRegs regs{};
  regs.ax = 0x4400;
  regs.bx = handle;
  return Call(regs) == 0 && (regs.dx & kDeviceBit) != 0;
}

} // namespace lmt::host
