// The files a run has loaded and may rewrite, by full path: which file each
// one was (its volume and file index), so that a save replaces only the file
// that was loaded, and the lock that keeps other runs off it.
//
// The lock is a byte-range lock (LockFileEx) on one byte far past the end of
// any record. A byte-range lock on Windows is mandatory for its range, even
// against the process's own other handles, so a lock on the record's bytes
// would stop its own reads and its write in place; a byte no one reads or
// writes locks nothing but other runs, which ask for the same byte.
#ifndef LMTPATCH_PLATFORM_WINDOWS_WIN_LOADED_H
#define LMTPATCH_PLATFORM_WINDOWS_WIN_LOADED_H

#include <windows.h>

#include <string>

namespace lmt::windows {

// How long a load waits for a lock that another run holds.
constexpr DWORD kLockWaitMilliseconds = 5000;
// The byte that runs lock: at offset 0x7FFFFFFF00000000, one byte long.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0;
constexpr DWORD kLockLength = 1;

struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
};

bool SameFile(const FileIdentity& a, const FileIdentity& b);
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info);

struct LoadedFile {
  FileIdentity identity;
  HANDLE lock = INVALID_HANDLE_VALUE; // holds the lock; INVALID_HANDLE_VALUE without one
  bool lockRefused = false;           // another run held the lock past the wait
};

// Locks a disk file that has just been opened by path for loading, waiting
// a bounded time for another holder, and remembers which file it is. A file
// that was replaced under its name while the lock was awaited is opened
// again (for reading, every sharing allowed, as the load opens it). Gives
// the handle to read it by, or INVALID_HANDLE_VALUE with the reason in
// GetLastError.
HANDLE HoldLoad(const char* path, HANDLE file);

// The load of the file at fullPath; false when it was not loaded.
bool FindLoad(const std::string& fullPath, LoadedFile& loaded);

// Gives up the lock on the file at fullPath: Windows moves no file onto a
// name that is still open, so the lock goes just before the new record is
// put in place.
void ReleaseLoadLock(const std::string& fullPath);

} // namespace lmt::windows

#endif
