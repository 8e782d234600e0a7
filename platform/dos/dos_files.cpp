// File services of the DOS host. Divisions: plain file services, safe
// replacement. Every service is one INT 21h call; the open-mode byte goes to
// DOS as it is, and DOS's error numbers are the program's.
//
// Safe replacement: DOS cannot rename over a file, so the new record is
// written beside the old one under the same name with the extension $$$,
// committed to the disk and given the old record's hidden and system bits,
// and only then is the old record deleted and the new one renamed in its
// place. A character device is written where it stands.
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

namespace lmt::host {

using dos::Call;
using dos::Near;

namespace {

constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kReadOnlyAttribute = 0x01;
constexpr uint16_t kHiddenAttribute = 0x02;
constexpr uint16_t kSystemAttribute = 0x04;
constexpr uint16_t kDirectoryAttribute = 0x10;
constexpr uint16_t kArchiveAttribute = 0x20;
constexpr uint16_t kDeviceBit = 0x80;
constexpr uint16_t kFirstCommitVersion = 0x031E; // DOS 3.30
constexpr uint16_t kPathBytes = 256;
constexpr char kNewExtension[] = ".$$$";
// A record whose own extension is $$$ gets this one for its new content.
constexpr char kOtherNewExtension[] = ".$$_";

uint16_t Simple(uint16_t ax, Handle handle) {
  DosRegs regs{};
  regs.ax = ax;
  regs.bx = handle;
  return Call(regs);
}

uint16_t OnPath(uint16_t ax, const char* path, DosRegs& regs) {
  regs.ax = ax;
  regs.dx = Near(path);
  return Call(regs);
}

uint16_t Delete(const char* path) {
  DosRegs regs{};
  return OnPath(0x4100, path, regs);
}

uint16_t SetAttributes(const char* path, uint16_t attributes) {
  DosRegs regs{};
  regs.cx = attributes;
  return OnPath(0x4301, path, regs);
}

uint16_t Rename(const char* from, const char* to) {
  DosRegs regs{};
  regs.di = Near(to);
  return OnPath(0x5600, from, regs);
}

// ---- Safe replacement state ------------------------------------------------

struct Replacement {
  bool inPlace;
  uint16_t attributes; // the record's hidden and system bits, which the new file takes
  char target[kPathBytes];
  char fresh[kPathBytes + sizeof kNewExtension];
};

Replacement replacement;

bool SameLetters(const char* a, const char* b) {
  for (; *a != 0 || *b != 0; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
    if (x != *b) {
      return false;
    }
  }
  return true;
}

// The record's path with its extension, if any, made $$$.
void NameNewFile(const char* path) {
  char* out = replacement.fresh;
  char* dot = nullptr;
  for (const char* in = path; *in != 0; ++in) {
    char c = *in;
    if (c == '\\' || c == '/' || c == ':') {
      dot = nullptr;
    }
    *out = c;
    if (c == '.') {
      dot = out;
    }
    ++out;
  }
  *out = 0;
  const char* extension = kNewExtension;
  if (dot != nullptr) {
    out = dot;
    if (SameLetters(dot, kNewExtension)) {
      extension = kOtherNewExtension;
    }
  }
  for (const char* in = extension; (*out = *in) != 0; ++in, ++out) {
  }
}

void KeepTarget(const char* path) {
  uint16_t i = 0;
  for (; path[i] != 0 && i + 1 < kPathBytes; ++i) {
    replacement.target[i] = path[i];
  }
  replacement.target[i] = 0;
}

bool CanCommit() {
  return dos::Version() >= kFirstCommitVersion;
}

} // namespace

// ---- Plain file services -----------------------------------------------------

uint16_t OpenExisting(const char* path, uint8_t openMode, Handle& handle) {
  DosRegs regs{};
  uint16_t code = OnPath(static_cast<uint16_t>(0x3D00 | openMode), path, regs);
  if (code == 0) {
    handle = regs.ax;
  }
  return code;
}

uint16_t CreateTruncate(const char* path, Handle& handle) {
  DosRegs regs{}; // CX 0: normal attributes
  uint16_t code = OnPath(0x3C00, path, regs);
  if (code == 0) {
    handle = regs.ax;
  }
  return code;
}

uint16_t ReadBytes(Handle handle, char* buffer, uint16_t count, uint16_t& got) {
  DosRegs regs{};
  regs.bx = handle;
  regs.cx = count;
  uint16_t code = OnPath(0x3F00, buffer, regs);
  got = code == 0 ? regs.ax : 0;
  return code;
}

// DOS itself ends the file at the current position on a write of no bytes.
uint16_t WriteBytes(Handle handle, const char* buffer, uint16_t count, uint16_t& written) {
  DosRegs regs{};
  regs.bx = handle;
  regs.cx = count;
  uint16_t code = OnPath(0x4000, buffer, regs);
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
  return Simple(0x3E00, handle);
}

bool IsCharacterDevice(Handle handle) {
  DosRegs regs{};
  regs.ax = 0x4400;
  regs.bx = handle;
  return Call(regs) == 0 && (regs.dx & kDeviceBit) != 0;
}

// ---- Safe replacement --------------------------------------------------------

uint16_t BeginReplacement(const char* path, Handle& handle) {
  DosRegs regs{};
  uint16_t attributes = OnPath(0x4300, path, regs) == 0 ? regs.cx : 0;
  if ((attributes & (kReadOnlyAttribute | kDirectoryAttribute)) != 0) {
    return kErrorAccessDenied;
  }
  replacement.attributes =
      static_cast<uint16_t>(attributes & (kHiddenAttribute | kSystemAttribute));
  // Opening the record for writing asks DOS, and the disk, whether it may be
  // written at all, and tells a device from a file.
  Handle existing;
  uint16_t code = OpenExisting(path, kOpenWrite, existing);
  if (code == 0) {
    if (IsCharacterDevice(existing)) {
      replacement.inPlace = true;
      handle = existing;
      return 0;
    }
    CloseFile(existing);
  } else if (code != kErrorFileNotFound) {
    return code;
  }
  replacement.inPlace = false;
  KeepTarget(path);
  NameNewFile(path);
  return CreateTruncate(replacement.fresh, handle);
}

uint16_t CommitReplacement(Handle handle) {
  if (replacement.inPlace) {
    return CloseFile(handle);
  }
  uint16_t code = 0;
  if (CanCommit()) {
    code = Simple(0x6800, handle);
    if (code == kInvalidFunction) {
      code = 0; // a redirector that cannot commit: the close below writes it out
    }
  }
  uint16_t closed = CloseFile(handle);
  if (code == 0) {
    code = closed;
  }
  // A hidden or system record stays so: the new file takes those bits (and
  // the archive bit, as any changed file has it) before it takes the
  // record's place.
  if (code == 0 && replacement.attributes != 0) {
    code = SetAttributes(replacement.fresh,
                         static_cast<uint16_t>(replacement.attributes | kArchiveAttribute));
  }
  if (code == 0) {
    code = Delete(replacement.target);
    if (code == kErrorFileNotFound) {
      code = 0;
    }
  }
  if (code != 0) {
    Delete(replacement.fresh);
    return code;
  }
  // The old record is gone: should the rename fail, the new content stays
  // under its $$$ name rather than be lost.
  return Rename(replacement.fresh, replacement.target);
}

void DiscardReplacement(Handle handle) {
  CloseFile(handle);
  if (!replacement.inPlace) {
    Delete(replacement.fresh);
  }
}

} // namespace lmt::host
