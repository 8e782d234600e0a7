#include "platform/windows/win_loaded.h"

#include <map>

#include "platform/windows/win_paths.h"

namespace lmt::windows {

namespace {

std::map<std::string, FileIdentity>& Loads() {
  static std::map<std::string, FileIdentity> loads;
  return loads;
}

} // namespace

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

void RememberLoad(const char* path, HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info)) {
    Loads()[FullPath(path)] = IdentityOf(info);
  }
}

bool LoadedIdentity(const std::string& fullPath, FileIdentity& identity) {
  auto found = Loads().find(fullPath);
  if (found == Loads().end()) {
    return false;
  }
  identity = found->second;
  return true;
}

} // namespace lmt::windows
