// The files a run has loaded and may rewrite, by full path: which file each
// one was (its volume and file index), so that a save replaces only the file
// that was loaded.
#ifndef LMTPATCH_PLATFORM_WINDOWS_WIN_LOADED_H
#define LMTPATCH_PLATFORM_WINDOWS_WIN_LOADED_H

#include <windows.h>

#include <string>

namespace lmt::windows {

struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
};

bool SameFile(const FileIdentity& a, const FileIdentity& b);
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info);

// Remembers which file the handle, just opened by path, is open on.
void RememberLoad(const char* path, HANDLE file);

// The identity the file at fullPath had when it was loaded; false when it
// was not loaded.
bool LoadedIdentity(const std::string& fullPath, FileIdentity& identity);

} // namespace lmt::windows

#endif
