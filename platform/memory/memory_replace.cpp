// Safe replacement on the in-memory host: the new content goes to the
// record's name with ".$$$" and takes the record's place on commit; a
// character device is written in place.
#include "platform/memory/memory_machine.h"

namespace lmt::host {

using namespace memhost;

uint16_t BeginReplacement(const char* path, Handle& handle) {
  if (Injected f = Enter(Call::BeginReplacement); f.error != 0) {
    return f.error;
  }
  auto it = M().files.find(path);
  if ((it != M().files.end() && it->second.readOnly) || IsFolder(path)) {
    return kErrorAccessDenied;
  }
  OpenFile file;
  file.access = kOpenWrite;
  if (it != M().files.end() && it->second.characterDevice) {
    file.path = path;
    it->second.bytes.clear();
  } else {
    file.path = std::string(path) + kNewFileSuffix;
    file.replacing = true;
    file.target = path;
    M().files[file.path] = FileEntry{};
  }
  uint16_t code = AddHandle(file, handle);
  if (code != 0 && file.replacing) {
    M().files.erase(file.path);
  }
  return code;
}

uint16_t CommitReplacement(Handle handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    return kErrorInvalidHandle;
  }
  OpenFile closing = *file;
  M().handles.erase(handle);
  Injected f = Enter(Call::CommitReplacement);
  if (closing.replacing) {
    if (f.error != 0) {
      M().files.erase(closing.path);
      return f.error;
    }
    M().files[closing.target].bytes = M().files[closing.path].bytes;
    M().files.erase(closing.path);
  }
  return f.error;
}

void DiscardReplacement(Handle handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    return;
  }
  if (file->replacing) {
    M().files.erase(file->path);
  }
  M().handles.erase(handle);
}

} // namespace lmt::host
