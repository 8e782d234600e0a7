// The files a run has loaded and may rewrite: what each one was (device and
// inode), the folder that holds it, and the lock that keeps other runs off it
// until this one ends. A save replaces only the file that was loaded, in the
// folder it was found in.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_LOADED_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_LOADED_H

#include <limits.h>
#include <sys/stat.h>

namespace lmt::posix {

// How long a load waits for a lock that another program holds.
constexpr int kLockWaitMilliseconds = 5000;

struct LoadedFile {
  bool used;
  char path[PATH_MAX]; // the name the file was opened by
  struct stat identity;
  int folder;              // the folder that holds the file; -1 when it cannot be known
  char name[NAME_MAX + 1]; // the file's name in that folder
  int lock;                // a descriptor that holds the lock; -1 without one
  bool lockRefused;        // another program held a conflicting lock past the wait
};

bool SameFile(const struct stat& a, const struct stat& b);

// Whether name in folder is, itself (a link not followed), the file of that
// identity.
bool NameLeadsTo(int folder, const char* name, const struct stat& identity);

// Locks a regular file that has just been opened for loading, waiting a
// bounded time for another holder, and remembers it. A file that was
// replaced under its name while the lock was awaited is opened again.
// Gives the descriptor to read it by, or -1 with errno set.
int HoldLoadedFile(const char* path, int fd);

// The load of path, or nullptr when it was not loaded.
const LoadedFile* FindLoaded(const char* path);

// Opens the folder that finally holds path (a symbolic link is followed to
// its target) and gives the file's name there. False when the target cannot
// be resolved or its folder opened.
bool OpenFolderOf(const char* path, int& folder, char* name);

} // namespace lmt::posix

#endif
