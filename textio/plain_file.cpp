/*
 * Moves a TextFile's buffer to and from a host handle. PlainOpen opens the handle and installs the
 * routines that later transfers and Close call. Errors are returned as codes, and setting IoError
 * is left to the caller.
 */
#include "textio/plain_file.h"

#include "platform/platform.h"
#include "textio/io_error.h"

namespace lmt {

namespace {

constexpr uint8_t kReadCompatibility = 0;

} // namespace

uint16_t PlainRead(TextFile& file) {
  uint16_t got = 0;
  uint16_t code = host::ReadBytes(file.handle, file.bufPtr, file.bufSize, got);
  file.bufPos = 0;
  // After a failed read the buffer counts as empty, so the reader sees the end-of-file mark.
  file.bufEnd = code == 0 ? got : 0;
  return code;
}

uint16_t PlainWrite(TextFile& file) {
  uint16_t count = file.bufPos;
  // Emptied before the write, so after a failure the transfer made by Close does not send the same
  // text again.
  file.bufPos = 0;
  if (count == 0) {
    return 0;
  }
  uint16_t written = 0;
  uint16_t code = host::WriteBytes(file.handle, file.bufPtr, count, written);
  if (code != 0) {
    return code;
  }
  // If 100 of 128 bytes are written without an error code, the result is kDiskFull.
  return written < count ? static_cast<uint16_t>(kDiskFull) : 0;
}

// A device takes what it takes: a short write is not an error there.
uint16_t PlainDeviceWrite(TextFile& file) {
  uint16_t count = file.bufPos;
  file.bufPos = 0;
  if (count == 0) {
    return 0;
  }
  uint16_t written = 0;
  return host::WriteBytes(file.handle, file.bufPtr, count, written);
}

uint16_t PlainClose(TextFile& file) {
  return host::CloseFile(file.handle);
}

void InstallOutputRoutines(TextFile& file) {
  if (host::IsCharacterDevice(file.handle)) {
    file.inOutFunc = PlainDeviceWrite;
    file.flushFunc = PlainDeviceWrite;
  } else {
    file.inOutFunc = PlainWrite;
    file.flushFunc = nullptr;
  }
}

uint16_t PlainOpen(TextFile& file) {
  if (file.nameRefused) {
    return kPathNotFound;
  }
  uint16_t code = 0;
  if (file.mode == FileMode::Input) {
    code = host::OpenExisting(file.name, kReadCompatibility, file.handle);
    file.inOutFunc = PlainRead;
    file.flushFunc = nullptr;
  } else {
    code = host::CreateTruncate(file.name, file.handle);
    if (code == 0) {
      InstallOutputRoutines(file);
    }
  }
  file.closeFunc = PlainClose;
  return code;
}

} // namespace lmt
