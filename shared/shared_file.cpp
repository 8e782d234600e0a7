#include "shared/shared_file.h"

#include "platform/platform.h"
#include "textio/io_error.h"

namespace lmt {

uint8_t OpenModeByte = kReadWriteCompat;
uint8_t InputShareType = kReadDenyNone;
uint8_t AppendShareType = kReadWriteCompat;
uint16_t SharedError = 0;

namespace {

constexpr uint8_t kFirstSharingVersion = 3;
constexpr uint16_t kBlockSize = 128;

struct ShareModes {
  uint8_t withSharing; // major version 3 or later
  uint8_t withoutSharing;
};

constexpr ShareModes kShareModes[] = {
    {0x20, 0}, // kReadDenyWrite
    {0x11, 1}, // kWriteDenyAll
    {0x02, 2}, // kReadWriteCompat
    {0x40, 0}, // kReadDenyNone
    {0x41, 1}, // kWriteDenyNone
};

constexpr uint8_t kShareTypes = sizeof(kShareModes) / sizeof(kShareModes[0]);

// Opens the existing file with OpenModeByte; SharedError keeps the reason.
bool OpenWithModeByte(TextFile& file) {
  SharedError = 0;
  uint16_t code = host::OpenExisting(file.name, OpenModeByte, file.handle);
  if (code != 0) {
    SharedError = code;
    return false;
  }
  return true;
}

bool Create(TextFile& file) {
  uint16_t code = host::CreateTruncate(file.name, file.handle);
  if (code != 0) {
    SharedError = code;
    return false;
  }
  return true;
}

uint16_t OpenByMode(TextFile& file) {
  if (file.mode == FileMode::Input) {
    SetShareMode(InputShareType);
    file.inOutFunc = SharedRead;
    return OpenWithModeByte(file) ? 0 : SharedError;
  }
  file.inOutFunc = SharedWrite;
  if (file.mode == FileMode::Output) {
    return Create(file) ? 0 : SharedError;
  }
  // Appending: an existing file is written from its end marker on; any
  // failure to open it, whatever the reason, creates it instead.
  file.mode = FileMode::Output;
  SetShareMode(AppendShareType);
  if (!OpenWithModeByte(file)) {
    return Create(file) ? 0 : SharedError;
  }
  uint16_t code = SeekEndMarker(file.handle);
  if (code != 0) {
    host::CloseFile(file.handle);
  }
  return code;
}

} // namespace

void SetShareMode(uint8_t shareType) {
  if (shareType >= kShareTypes) {
    return;
  }
  const ShareModes& modes = kShareModes[shareType];
  OpenModeByte =
      host::SystemMajorVersion() >= kFirstSharingVersion ? modes.withSharing : modes.withoutSharing;
}

void ResetShareSettings() {
  OpenModeByte = kReadWriteCompat;
  InputShareType = kReadDenyNone;
  AppendShareType = kReadWriteCompat;
  SharedError = 0;
}

void AssignShared(TextFile& file, const ShortText& path) {
  BindName(file, path, TextFile::kNoHandle);
  file.openFunc = SharedOpen;
}

uint16_t SharedOpen(TextFile& file) {
  file.closeFunc = SharedClose;
  file.flushFunc = SharedFlush;
  uint16_t code = file.nameRefused ? static_cast<uint16_t>(kPathNotFound) : OpenByMode(file);
  if (code != 0) {
    file.handle = TextFile::kNoHandle;
  }
  file.bufPos = 0;
  file.bufEnd = 0;
  SetShareMode(kReadWriteCompat);
  return code;
}

// A refused read is reported, never taken as data.
uint16_t SharedRead(TextFile& file) {
  uint16_t got = 0;
  uint16_t code = host::ReadBytes(file.handle, file.bufPtr, file.bufSize, got);
  file.bufEnd = code == 0 ? got : 0;
  file.bufPos = 0;
  return code;
}

// The write happens also when the buffer is empty: a write of zero bytes ends
// the file where its text ends. A refused or short write is reported.
uint16_t SharedWrite(TextFile& file) {
  uint16_t count = file.bufPos;
  uint16_t written = 0;
  uint16_t code = host::WriteBytes(file.handle, file.bufPtr, count, written);
  file.bufPos = 0;
  file.bufEnd = 0;
  if (code == 0 && written < count) {
    code = kDiskFull;
  }
  return code;
}

uint16_t SharedFlush(TextFile&) {
  return 0;
}

uint16_t SharedClose(TextFile& file) {
  host::CloseFile(file.handle);
  file.bufPos = 0;
  file.bufEnd = 0;
  SetShareMode(kReadWriteCompat);
  return 0;
}

uint16_t SeekEndMarker(uint16_t handle) {
  uint32_t size = 0;
  uint16_t code = host::SeekTo(handle, host::SeekOrigin::End, 0, size);
  if (code != 0 || size == 0) {
    return code;
  }
  uint32_t block = (size - 1) & ~static_cast<uint32_t>(kBlockSize - 1);
  uint32_t position = 0;
  code = host::SeekTo(handle, host::SeekOrigin::Start, static_cast<int32_t>(block), position);
  if (code != 0) {
    return code;
  }
  char bytes[kBlockSize];
  uint16_t got = 0;
  code = host::ReadBytes(handle, bytes, kBlockSize, got);
  if (code != 0) {
    return code;
  }
  uint16_t count = 0;
  while (count < got && bytes[count] != kEndOfFileMark) {
    ++count;
  }
  return host::SeekTo(handle, host::SeekOrigin::Start, static_cast<int32_t>(block + count),
                      position);
}

} // namespace lmt
