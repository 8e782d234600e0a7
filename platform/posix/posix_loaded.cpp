#include "platform/posix/posix_loaded.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef> // offsetof
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix_locks.h"

namespace lmt::posix {

namespace {

// The program loads one record; a few more slots cost nothing.
constexpr int kLoadedFiles = 4;

// The first slot, the one a run uses, lies with the run's small state; the
// others serve a program that loads several files.
LMT_RUN_STATE LoadedFile firstSlot;
LoadedFile otherSlots[kLoadedFiles - 1];
// Which slots are taken, apart from the slots themselves, so that looking
// for a free one reads no slot.
LMT_RUN_STATE bool slotTaken[kLoadedFiles];

LoadedFile& Slot(int at) {
  return at == 0 ? firstSlot : otherSlots[at - 1];
}

int SlotIndex(const LoadedFile& file) {
  return &file == &firstSlot ? 0 : 1 + static_cast<int>(&file - otherSlots);
}

bool CopyName(char* to, size_t room, const char* from, size_t length) {
  if (length >= room) {
    return false;
  }
  std::memcpy(to, from, length);
  to[length] = 0;
  return true;
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) {
    close(fd);
  }
  fd = -1;
}

void ReleaseSlot(int at) {
  LoadedFile& file = Slot(at);
  if (slotTaken[at]) {
    CloseIfOpen(file.folder);
    CloseIfOpen(file.linkFolder);
    CloseIfOpen(file.held);
  }
  slotTaken[at] = false;
}

// A slot for the load of asked, with every field cleared but the two paths
// (which come last and are only emptied): no page is touched that the load
// does not write.
LoadedFile* SlotFor(const char* asked) {
  int found = -1;
  for (int at = 0; at < kLoadedFiles; ++at) {
    if (slotTaken[at] && std::strcmp(Slot(at).asked, asked) == 0) {
      ReleaseSlot(at);
      found = at;
      break;
    }
    if (!slotTaken[at] && found < 0) {
      found = at;
    }
  }
  if (found < 0) {
    return nullptr;
  }
  LoadedFile& slot = Slot(found);
  std::memset(&slot, 0, offsetof(LoadedFile, asked));
  slot.asked[0] = 0;
  slot.path[0] = 0;
  slot.folder = -1;
  slot.linkFolder = -1;
  slot.held = -1;
  return &slot;
}

void NoteError(LoadedFile& file, int error) {
  if (file.error == 0) {
    file.error = error;
  }
}

// Splits path into the folder that holds its last name and that name.
bool SplitPath(const char* path, char* directory, size_t room, char* name) {
  const char* slash = std::strrchr(path, '/');
  const char* base = slash == nullptr ? path : slash + 1;
  bool fits = *base != 0 && CopyName(name, NAME_MAX + 1, base, std::strlen(base));
  if (fits && slash == nullptr) {
    fits = CopyName(directory, room, ".", 1);
  } else if (fits && slash == path) {
    fits = CopyName(directory, room, "/", 1);
  } else if (fits) {
    fits = CopyName(directory, room, path, static_cast<size_t>(slash - path));
  }
  if (!fits) {
    errno = ENAMETOOLONG;
  }
  return fits;
}

// A folder handle to make, rename and remove names by. A folder that may be
// searched and written but not read still gives one, which cannot be forced
// to the disk.
int OpenFolder(const char* directory) {
  int folder = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  if (folder < 0 && errno == EACCES) {
    folder = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
#endif
  return folder;
}

// Opens the folder that holds path's last name and gives that name; -1, with
// errno, when it cannot.
int OpenEntryFolder(const char* path, char* name) {
  char directory[kPathRoom];
  if (!SplitPath(path, directory, sizeof directory, name)) {
    return -1;
  }
  return OpenFolder(directory);
}

// Whether path, once the lock is had, still leads to the locked file (held).
// The name in the folder opened for it (entry) tells it with a look that
// also finds the file for the save (seen, with what the name is in named); a
// name that is a link, or a folder that no longer holds the file, is judged
// by the whole path, and then seen is false.
bool LeadsToLocked(const char* path, int entry, const char* name, const struct stat& held,
                   struct stat& named, bool& seen) {
  seen = entry >= 0 && fstatat(entry, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         !S_ISLNK(named.st_mode) && SameFile(named, held);
  if (seen) {
    return true;
  }
  struct stat target;
  return stat(path, &target) == 0 && SameFile(held, target);
}

// Takes the exclusive lock on fd (the file held describes), waiting at most
// the bounded time, then waits as long for record locks that other programs
// hold. Once the lock is had, the name must still lead to the locked file: a
// run that replaced the record while this one waited leaves the old file
// behind, and the new one is opened and locked instead, and held then
// describes it: held always gives the identity of the descriptor given back
// (what else of it may change is looked at again by the save). entry, name,
// named and seen: see LeadsToLocked.
int LockCurrentFile(const char* path, int fd, struct stat& held, LoadedFile& file, int entry,
                    const char* name, struct stat& named, bool& seen) {
  int waited = 0;
  for (;;) {
    LockOutcome outcome = TryExclusiveLock(fd);
    if (outcome == LockOutcome::Taken) {
      if (LeadsToLocked(path, entry, name, held, named, seen)) {
        file.locked = true;
        file.lockRefused = !WaitForRecordLocks(fd, waited);
        return fd;
      }
      int again = open(path, O_RDONLY | O_CLOEXEC);
      int error = errno;
      close(fd);
      if (again < 0) {
        errno = error;
        return -1;
      }
      fd = again;
      if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
        return fd;
      }
      continue;
    }
    if (outcome == LockOutcome::Failed) {
      NoteError(file, errno); // never a save without the lock
      return fd;
    }
    if (!PauseForLock(waited)) {
      file.lockRefused = true;
      return fd;
    }
  }
}

} // namespace

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool LookAtName(int folder, const char* name, NameStatus& status) {
  std::memset(&status, 0, sizeof status);
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
  struct statx x;
  if (statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &x) != 0) {
    return false;
  }
  struct stat& st = status.st;
  st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  st.st_ino = x.stx_ino;
  st.st_mode = x.stx_mode;
  st.st_nlink = x.stx_nlink;
  st.st_uid = x.stx_uid;
  st.st_gid = x.stx_gid;
  st.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
  st.st_size = static_cast<off_t>(x.stx_size);
  st.st_blksize = static_cast<blksize_t>(x.stx_blksize);
  st.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
  st.st_atim = {x.stx_atime.tv_sec, x.stx_atime.tv_nsec};
  st.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
  st.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
  status.mountRoot = (x.stx_attributes_mask & x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  status.knowsMount = (x.stx_mask & STATX_MNT_ID) != 0;
  status.mount = x.stx_mnt_id;
  return true;
#else
  return fstatat(folder, name, &status.st, AT_SYMLINK_NOFOLLOW) == 0;
#endif
}

bool NameLeadsTo(int folder, const char* name, const struct stat& identity, NameStatus* seen) {
  if (seen != nullptr) {
    return LookAtName(folder, name, *seen) && SameFile(seen->st, identity);
  }
  struct stat there;
  return fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(there, identity);
}

bool StillLoaded(const LoadedFile& file, NameStatus* seen) {
  if (file.folder >= 0 && !NameLeadsTo(file.folder, file.name, file.identity, seen)) {
    return false;
  }
  struct stat followed;
  return file.linkFolder < 0 || (fstatat(file.linkFolder, file.linkName, &followed, 0) == 0 &&
                                 SameFile(followed, file.identity));
}

bool IsLackOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

namespace {

// OpenFolderOf, which also tells what the name found in folder is (not
// followed) when the path names no link: known says whether it could be
// looked at.
bool OpenFolderNoting(const char* path, int& folder, char* name, int& linkFolder, char* linkName,
                      struct stat& named, bool& known) {
  folder = -1;
  linkFolder = -1;
  known = false;
  char directory[kPathRoom];
  if (!SplitPath(path, directory, sizeof directory, name)) {
    return false;
  }
  int entry = OpenFolder(directory);
  if (entry < 0) {
    return false;
  }
  bool seen = fstatat(entry, name, &named, AT_SYMLINK_NOFOLLOW) == 0;
  if (!seen || !S_ISLNK(named.st_mode)) {
    folder = entry;
    known = seen;
    return true;
  }
  // A link is kept: the file it leads to is replaced in its own folder.
  static char target[PATH_MAX];
  static char targetDirectory[PATH_MAX];
  std::memcpy(linkName, name, NAME_MAX + 1);
  if (realpath(path, target) == nullptr ||
      !SplitPath(target, targetDirectory, sizeof targetDirectory, name) ||
      (folder = OpenFolder(targetDirectory)) < 0) {
    int error = errno;
    close(entry);
    errno = error;
    return false;
  }
  linkFolder = entry;
  return true;
}

} // namespace

bool OpenFolderOf(const char* path, int& folder, char* name, int& linkFolder, char* linkName) {
  struct stat named;
  bool known;
  return OpenFolderNoting(path, folder, name, linkFolder, linkName, named, known);
}

int HoldLoadedFile(const char* asked, const char* path, int fd, const struct stat* opened) {
  struct stat st;
  LoadedFile* file = SlotFor(asked);
  if (opened != nullptr) {
    st = *opened;
  }
  if ((opened == nullptr && fstat(fd, &st) != 0) || file == nullptr ||
      !CopyName(file->asked, sizeof file->asked, asked, std::strlen(asked)) ||
      !CopyName(file->path, sizeof file->path, path, std::strlen(path))) {
    // Unnoted, the file could not be told from another at the save.
    close(fd);
    errno = EMFILE;
    return -1;
  }
  // The folder is opened first, so that the look at the name in it once the
  // lock is had both shows that the name still leads to the locked file and
  // finds the file there for the save.
  int entry = OpenEntryFolder(path, file->name);
  struct stat named;
  bool seen = false;
  if (S_ISREG(st.st_mode)) {
    fd = LockCurrentFile(path, fd, st, *file, entry, file->name, named, seen);
    if (fd < 0) {
      int error = errno;
      CloseIfOpen(entry);
      errno = error;
      return fd;
    }
    // The lock belongs to the open file, so a second descriptor of it keeps
    // the lock after the program closes the one it read by.
    file->held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (file->held < 0) {
      NoteError(*file, errno);
    }
  }
  slotTaken[SlotIndex(*file)] = true;
  file->identity = st;
  if (seen) {
    file->folder = entry;
    return fd;
  }
  // A device, a link, or a folder that moved: found as a path.
  CloseIfOpen(entry);
  bool known = false;
  if (!OpenFolderNoting(path, file->folder, file->name, file->linkFolder, file->linkName, named,
                        known)) {
    if (IsLackOfResources(errno)) {
      NoteError(*file, errno);
    }
  } else if (file->linkFolder < 0 ? !known || !SameFile(named, file->identity)
                                  : !StillLoaded(*file)) {
    // The names moved between the open and now: the file is found by none.
    // (Without a link, the look at its name that found the folder is that
    // check.)
    CloseIfOpen(file->folder);
    CloseIfOpen(file->linkFolder);
  }
  return fd;
}

const LoadedFile* FindLoaded(const char* asked) {
  for (int at = 0; at < kLoadedFiles; ++at) {
    if (slotTaken[at] && std::strcmp(Slot(at).asked, asked) == 0) {
      return &Slot(at);
    }
  }
  return nullptr;
}

} // namespace lmt::posix
