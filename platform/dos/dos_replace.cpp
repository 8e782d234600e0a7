// Safe replacement of the record on the DOS host. DOS cannot rename over a
// file, so the new record is written beside the old one under the same name
// with the extension $$$, committed to the disk and given the old record's
// hidden and system bits, and only then is the old record deleted and the new
// one renamed in its place. A character device is written where it stands.
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

namespace lmt::host {

using dos::CallOnHandle;
using dos::CallOnPath;
using dos::Near;

namespace {

constexpr uint16_t kReadOnlyAttribute = 0x01;
constexpr uint16_t kHiddenAttribute = 0x02;
constexpr uint16_t kSystemAttribute = 0x04;
constexpr uint16_t kDirectoryAttribute = 0x10;
constexpr uint16_t kArchiveAttribute = 0x20;
constexpr uint16_t kFirstCommitVersion = 0x031E; // DOS 3.30
constexpr uint16_t kPathBytes = 256;
constexpr char kNewExtension[] = ".$$$";
// A record whose own extension is $$$ gets this one for its new content.
constexpr char kOtherNewExtension[] = ".$$_";

uint16_t Delete(const char* path) {
  DosRegs regs{};
  return CallOnPath(0x4100, path, regs);
}

uint16_t SetAttributes(const char* path, uint16_t attributes) {
  DosRegs regs{};
  regs.cx = attributes;
  return CallOnPath(0x4301, path, regs);
}

uint16_t Rename(const char* from, const char* to) {
  DosRegs regs{};
  regs.di = Near(to);
  return CallOnPath(0x5600, from, regs);
}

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

uint16_t BeginReplacement(const char* path, Handle& handle) {
  DosRegs regs{};
  uint16_t attributes = CallOnPath(0x4300, path, regs) == 0 ? regs.cx : 0;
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
    code = CallOnHandle(0x6800, handle);
    if (code == kErrorInvalidFunction) {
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
