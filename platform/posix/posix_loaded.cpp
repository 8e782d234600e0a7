#include "platform/posix/posix_loaded.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace lmt::posix {

namespace {

// The program loads one record; a few more slots cost nothing.
constexpr int kLoadedFiles = 4;
constexpr int kLockPollMilliseconds = 10;
constexpr long kNanosecondsPerMillisecond = 1000000;

LoadedFile loadedFiles[kLoadedFiles];

bool CopyName(char* to, size_t room, const char* from, size_t length) {
  if (length >= room) {
    return false;
  }
  std::memcpy(to, from, length);
  to[length] = 0;
  return true;
}

void ReleaseSlot(LoadedFile& file) {
  if (file.used && file.folder >= 0) {
    close(file.folder);
  }
  if (file.used && file.lock >= 0) {
    close(file.lock);
  }
  file.used = false;
}

LoadedFile* SlotFor(const char* path) {
  LoadedFile* free = nullptr;
  for (LoadedFile& file : loadedFiles) {
    if (file.used && std::strcmp(file.path, path) == 0) {
      ReleaseSlot(file);
      return &file;
    }
    if (!file.used && free == nullptr) {
      free = &file;
    }
  }
  return free;
}

void PauseForLock() {
  struct timespec pause = {0, kLockPollMilliseconds * kNanosecondsPerMillisecond};
  nanosleep(&pause, nullptr);
}

// Takes an exclusive lock on fd, waiting at most the bounded time. Once it is
// had, the name must still lead to the locked file: a run that replaced the
// record while this one waited leaves the old file behind, and the new one
// is opened and locked instead.
int LockCurrentFile(const char* path, int fd, bool& locked, bool& refused) {
  locked = false;
  refused = false;
  for (int waited = 0;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat held;
      struct stat named;
      if (fstat(fd, &held) == 0 && stat(path, &named) == 0 && SameFile(held, named)) {
        locked = true;
        return fd;
      }
      int again = open(path, O_RDONLY | O_CLOEXEC);
      if (again < 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
      }
      close(fd);
      fd = again;
      if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
        return fd;
      }
      continue;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return fd; // a file system without locks: the load goes on unlocked
    }
    if (waited >= kLockWaitMilliseconds) {
      refused = true;
      return fd;
    }
    PauseForLock();
    waited += kLockPollMilliseconds;
  }
}

} // namespace

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool NameLeadsTo(int folder, const char* name, const struct stat& identity) {
  struct stat there;
  return fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(there, identity);
}

bool OpenFolderOf(const char* path, int& folder, char* name) {
  folder = -1;
  static char target[PATH_MAX];
  const char* final = path;
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (realpath(path, target) == nullptr) {
      return false;
    }
    final = target;
  }
  const char* slash = std::strrchr(final, '/');
  const char* base = slash == nullptr ? final : slash + 1;
  if (!CopyName(name, NAME_MAX + 1, base, std::strlen(base)) || *base == 0) {
    return false;
  }
  static char directory[PATH_MAX];
  if (slash == nullptr) {
    CopyName(directory, sizeof directory, ".", 1);
  } else if (slash == final) {
    CopyName(directory, sizeof directory, "/", 1);
  } else if (!CopyName(directory, sizeof directory, final, static_cast<size_t>(slash - final))) {
    return false;
  }
  folder = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder >= 0;
}

int HoldLoadedFile(const char* path, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    return fd;
  }
  LoadedFile* file = SlotFor(path);
  if (file == nullptr || !CopyName(file->path, sizeof file->path, path, std::strlen(path))) {
    return fd; // not remembered: the save finds the file by its name alone
  }
  bool locked = false;
  bool refused = false;
  if (S_ISREG(st.st_mode)) {
    fd = LockCurrentFile(path, fd, locked, refused);
    if (fd < 0 || fstat(fd, &st) != 0) {
      return fd;
    }
  }
  file->used = true;
  file->identity = st;
  file->lockRefused = refused;
  // The lock belongs to the open file, so a second descriptor of it keeps
  // the lock after the program closes the one it read by.
  file->lock = locked ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (OpenFolderOf(path, file->folder, file->name) && !NameLeadsTo(file->folder, file->name, st)) {
    close(file->folder);
    file->folder = -1;
  }
  return fd;
}

const LoadedFile* FindLoaded(const char* path) {
  for (const LoadedFile& file : loadedFiles) {
    if (file.used && std::strcmp(file.path, path) == 0) {
      return &file;
    }
  }
  return nullptr;
}

} // namespace lmt::posix
