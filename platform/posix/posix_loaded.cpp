// The load of a file the run may rewrite, in three steps: note it (a slot
// with its names), lock it (against other runs, and waiting for other
// programs' locks), and find its folders (where the save will find it).
#include "platform/posix/posix_loaded.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef> // offsetof
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix_locks.h"
#include "platform/posix/posix_run_state.h"

namespace lmt::posix {

namespace {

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

int SlotIndex(const LoadedFile& file) {
  for (int at = 0; at < kLoadSlots; ++at) {
    if (&LoadSlot(at) == &file) {
      return at;
    }
  }
  return -1;
}

void ReleaseSlot(int at) {
  LoadedFile& file = LoadSlot(at);
  if (run.loadTaken[at]) {
    CloseIfOpen(file.place.folder);
    CloseIfOpen(file.place.linkFolder);
    CloseIfOpen(file.held);
  }
  run.loadTaken[at] = false;
}

// A slot for the load of asked, with every field cleared but the two paths
// (which come last and are only emptied): no page is touched that the load
// does not write.
LoadedFile* SlotFor(const char* asked) {
  int found = -1;
  for (int at = 0; at < kLoadSlots; ++at) {
    if (run.loadTaken[at] && std::strcmp(LoadSlot(at).asked, asked) == 0) {
      ReleaseSlot(at);
      found = at;
      break;
    }
    if (!run.loadTaken[at] && found < 0) {
      found = at;
    }
  }
  if (found < 0) {
    return nullptr;
  }
  LoadedFile& slot = LoadSlot(found);
  std::memset(&slot, 0, offsetof(LoadedFile, asked));
  slot.asked[0] = 0;
  slot.path[0] = 0;
  slot.place.folder = -1;
  slot.place.linkFolder = -1;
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

// The folder of the loaded path's last name, opened before the lock is
// taken, and what a look at that name found once it was had.
struct Entry {
  int folder;        // -1 when it could not be opened
  struct stat named; // what the name is, itself, when seen
  bool seen;         // the name in folder is, itself, the locked file
};

// Whether path, once the lock is had, still leads to the locked file (held).
// The look at the name in the entry's folder both tells it and finds the
// file for the save (entry.seen); a name that is a link, or a folder that no
// longer holds the file, is judged by the whole path.
bool NameOrPathLeadsTo(const char* path, const char* name, const struct stat& held, Entry& entry) {
  entry.seen = entry.folder >= 0 &&
               fstatat(entry.folder, name, &entry.named, AT_SYMLINK_NOFOLLOW) == 0 &&
               !S_ISLNK(entry.named.st_mode) && SameIdentity(entry.named, held);
  return entry.seen || PathLeadsTo(path, held);
}

// Step 1: a slot for the load, with the names it was asked and opened by;
// nullptr when the file cannot be noted.
LoadedFile* NoteLoad(const char* asked, const char* path) {
  LoadedFile* file = SlotFor(asked);
  if (file == nullptr || !CopyName(file->asked, sizeof file->asked, asked, std::strlen(asked)) ||
      !CopyName(file->path, sizeof file->path, path, std::strlen(path))) {
    return nullptr;
  }
  return file;
}

// Step 2: takes the exclusive lock on fd (st describes it), waiting at most
// the bounded time, then waits as long for record locks that other programs
// hold. Once the lock is had, the name must still lead to the locked file: a
// run that replaced the record while this one waited leaves the old file
// behind, and the new one is opened and locked instead, and st then
// describes it: st always gives the identity of the descriptor given back
// (what else of it may change is looked at again by the save).
HeldFile LockLoad(LoadedFile& file, int fd, struct stat& st, Entry& entry) {
  int waited = 0;
  for (;;) {
    LockOutcome outcome = TryExclusiveLock(fd);
    if (outcome == LockOutcome::Taken) {
      if (NameOrPathLeadsTo(file.path, file.place.name, st, entry)) {
        file.locked = true;
        file.lockRefused = !WaitForRecordLocks(fd, waited);
        return {fd, 0};
      }
      int again = open(file.path, O_RDONLY | O_CLOEXEC);
      int error = errno;
      close(fd);
      if (again < 0) {
        return {-1, error};
      }
      fd = again;
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return {fd, 0};
      }
      continue;
    }
    if (outcome == LockOutcome::Failed) {
      NoteError(file, errno); // never a save without the lock
      return {fd, 0};
    }
    if (!PauseForLock(waited)) {
      file.lockRefused = true;
      return {fd, 0};
    }
  }
}

// Step 3: the folders the save finds the file in. The entry's folder serves
// when the look after the lock found the file there; a device, a link, or a
// folder that moved is found again from the path.
void FindFolders(LoadedFile& file, Entry& entry) {
  if (entry.seen) {
    file.place.folder = entry.folder;
    return;
  }
  CloseIfOpen(entry.folder);
  EntryLook look;
  int error = OpenPlace(file.path, file.place, &look);
  if (error != 0) {
    if (IsLackOfResources(error)) {
      NoteError(file, error);
    }
  } else if (file.place.linkFolder < 0 ? !look.known || !SameIdentity(look.st, file.identity)
                                       : !LoadLeadsTo(file)) {
    // The names moved between the open and now: the file is found by none.
    // (Without a link, the look at its name that found the folder is that
    // check.)
    CloseIfOpen(file.place.folder);
    CloseIfOpen(file.place.linkFolder);
  }
}

} // namespace

bool SameIdentity(const struct stat& a, const struct stat& b) {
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
    return LookAtName(folder, name, *seen) && SameIdentity(seen->st, identity);
  }
  struct stat there;
  return fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(there, identity);
}

bool LinkLeadsTo(int folder, const char* name, const struct stat& identity) {
  struct stat followed;
  return fstatat(folder, name, &followed, 0) == 0 && SameIdentity(followed, identity);
}

bool PathLeadsTo(const char* path, const struct stat& identity) {
  struct stat target;
  return stat(path, &target) == 0 && SameIdentity(identity, target);
}

bool LoadLeadsTo(const LoadedFile& file, NameStatus* seen) {
  const Place& place = file.place;
  if (place.folder >= 0 && !NameLeadsTo(place.folder, place.name, file.identity, seen)) {
    return false;
  }
  return place.linkFolder < 0 || LinkLeadsTo(place.linkFolder, place.linkName, file.identity);
}

bool IsLackOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

int OpenPlace(const char* path, Place& place, EntryLook* look) {
  place.folder = -1;
  place.linkFolder = -1;
  char directory[kPathRoom];
  if (!SplitPath(path, directory, sizeof directory, place.name)) {
    return errno;
  }
  int entry = OpenFolder(directory);
  if (entry < 0) {
    return errno;
  }
  struct stat named;
  bool seen = fstatat(entry, place.name, &named, AT_SYMLINK_NOFOLLOW) == 0;
  if (!seen || !S_ISLNK(named.st_mode)) {
    place.folder = entry;
    if (look != nullptr) {
      look->st = named;
      look->known = seen;
    }
    return 0;
  }
  // A link is kept: the file it leads to is replaced in its own folder.
  static char target[PATH_MAX];
  static char targetDirectory[PATH_MAX];
  std::memcpy(place.linkName, place.name, NAME_MAX + 1);
  if (realpath(path, target) == nullptr ||
      !SplitPath(target, targetDirectory, sizeof targetDirectory, place.name) ||
      (place.folder = OpenFolder(targetDirectory)) < 0) {
    int error = errno;
    close(entry);
    return error;
  }
  place.linkFolder = entry;
  if (look != nullptr) {
    look->known = false;
  }
  return 0;
}

HeldFile HoldLoadedFile(const char* asked, const char* path, int fd, const struct stat* opened) {
  LoadedFile* file = NoteLoad(asked, path);
  struct stat st;
  if (opened != nullptr) {
    st = *opened;
  }
  if ((opened == nullptr && fstat(fd, &st) != 0) || file == nullptr) {
    // Unnoted, the file could not be told from another at the save.
    close(fd);
    return {-1, EMFILE};
  }
  // The folder is opened first, so that the look at the name in it once the
  // lock is had both shows that the name still leads to the locked file and
  // finds the file there for the save.
  char directory[kPathRoom];
  Entry entry = {-1, {}, false};
  if (SplitPath(path, directory, sizeof directory, file->place.name)) {
    entry.folder = OpenFolder(directory);
  }
  if (S_ISREG(st.st_mode)) {
    HeldFile locked = LockLoad(*file, fd, st, entry);
    if (locked.fd < 0) {
      CloseIfOpen(entry.folder);
      return locked;
    }
    fd = locked.fd;
    // The lock belongs to the open file, so a second descriptor of it keeps
    // the lock after the program closes the one it read by.
    file->held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (file->held < 0) {
      NoteError(*file, errno);
    }
  }
  run.loadTaken[SlotIndex(*file)] = true;
  file->identity = st;
  FindFolders(*file, entry);
  return {fd, 0};
}

const LoadedFile* FindLoaded(const char* asked) {
  for (int at = 0; at < kLoadSlots; ++at) {
    if (run.loadTaken[at] && std::strcmp(LoadSlot(at).asked, asked) == 0) {
      return &LoadSlot(at);
    }
  }
  return nullptr;
}

} // namespace lmt::posix
