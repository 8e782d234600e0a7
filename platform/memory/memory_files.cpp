// Plain file services of the in-memory host.
#include "platform/memory/memory_machine.h"

namespace lmt::host {

using namespace memhost;

uint16_t OpenExisting(const char* path, uint8_t openMode, Handle& handle) {
  // Noted before the fault check and the lookup, so an open that fails is listed too.
  M().openModes.push_back(openMode);
  if (Injected f = Enter(Call::OpenExisting); f.error != 0) {
    return f.error;
  }
  auto it = M().files.find(path);
  if (it == M().files.end() && IsFolder(path)) {
    return kErrorAccessDenied; // a folder known by the files it holds
  }
  // With only C:\WORK known, C:\WORK\A gives 2 and C:\NONE\A gives 3.
  if (it == M().files.end()) {
    return FolderOfPathExists(path) ? kErrorFileNotFound : kErrorPathNotFound;
  }
  if (uint16_t code = AccessError(openMode); code != 0) {
    return code;
  }
  uint8_t access = AccessOf(openMode);
  // A folder made by SetFolder has its own map entry, so it passes the test above and is refused
  // here.
  if (it->second.folder || (access != kOpenRead && it->second.readOnly) ||
      SharingConflict(it->second, access)) {
    return kErrorAccessDenied;
  }
  OpenFile file;
  file.path = path;
  file.access = access;
  return AddHandle(file, handle);
}

uint16_t CreateTruncate(const char* path, Handle& handle) {
  if (Injected f = Enter(Call::CreateTruncate); f.error != 0) {
    return f.error;
  }
  auto it = M().files.find(path);
  if ((it != M().files.end() && it->second.readOnly) || IsFolder(path)) {
    return kErrorAccessDenied;
  }
  // Indexing makes the entry when there is none. On an existing file only the bytes go; its flags
  // stay.
  M().files[path].bytes.clear();
  OpenFile file;
  file.path = path;
  file.access = kOpenReadWrite;
  return AddHandle(file, handle);
}

uint16_t ReadBytes(Handle handle, char* buffer, uint16_t count, uint16_t& got) {
  // Set before any return, so a failed read reports no bytes.
  got = 0;
  if (Injected f = Enter(Call::Read); f.error != 0) {
    return f.error;
  }
  OpenFile* file = Find(handle);
  if (file == nullptr || file->access == kOpenWrite) {
    return file == nullptr ? kErrorInvalidHandle : kErrorAccessDenied;
  }
  const std::string& bytes = M().files[file->path].bytes;
  // A position at or past the end copies nothing and still returns 0, which is how the end of the
  // file shows.
  while (got < count && file->position < bytes.size()) {
    buffer[got++] = bytes[file->position++];
  }
  return 0;
}

uint16_t WriteBytes(Handle handle, const char* buffer, uint16_t count, uint16_t& written) {
  written = 0;
  Injected f = Enter(Call::Write);
  if (f.error != 0) {
    return f.error;
  }
  OpenFile* file = Find(handle);
  if (file == nullptr || file->access == kOpenRead) {
    return file == nullptr ? kErrorInvalidHandle : kErrorAccessDenied;
  }
  FileEntry& entry = M().files[file->path];
  std::string& bytes = entry.bytes;
  // A short write of 5 bytes takes 2. The call still returns 0, so the caller learns of it only by
  // comparing written with count.
  uint16_t take = entry.full ? 0 : f.shortWrite ? count / 2 : count;
  // At position 10 a file of 30 bytes is cut to 10, and one of 4 bytes grows to 10 with zero
  // bytes.
  if (count == 0) {
    bytes.resize(file->position);
  }
  // The string must reach the end of the write first, since replace throws when the position lies
  // past the end. Four bytes, position 10 and take 3 give 13 bytes, the gap filled with zeros.
  if (bytes.size() < file->position + take) {
    bytes.resize(file->position + take);
  }
  bytes.replace(file->position, take, buffer, take);
  file->position += take;
  written = take;
  return 0;
}

uint16_t SeekTo(Handle handle, SeekOrigin origin, int32_t distance, uint32_t& position) {
  if (Injected f = Enter(Call::Seek); f.error != 0) {
    return f.error;
  }
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    return kErrorInvalidHandle;
  }
  // 64 bits keep the sum from wrapping. A distance of -20 from the end of a 10-byte file gives
  // -10, which becomes 0; a target past the end is kept.
  int64_t base = origin == SeekOrigin::End ? int64_t(M().files[file->path].bytes.size()) : 0;
  int64_t target = base + distance;
  file->position = target < 0 ? 0 : uint32_t(target);
  position = file->position;
  return 0;
}

uint16_t CloseFile(Handle handle) {
  if (Injected f = Enter(Call::Close); f.error != 0) {
    // The handle is gone even when the close is made to fail, so it must not be closed again.
    M().handles.erase(handle);
    return f.error;
  }
  return M().handles.erase(handle) == 1 ? 0 : kErrorInvalidHandle;
}

bool IsCharacterDevice(Handle handle) {
  OpenFile* file = Find(handle);
  return file != nullptr && M().files[file->path].characterDevice;
}

} // namespace lmt::host
