// The load of a file the run may rewrite, in four steps: note it (a slot
// with its names), take it under the name its folder stores, lock it
// (against other runs and other programs, waiting for their locks, and
// noting how it stands once locked), and find its folders (where the save
// will find it).
#include "platform/posix/posix_loaded.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/statfs.h>
#endif

#include <cerrno>
#include <cstddef> // offsetof
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix_files.h"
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
// longer holds the file, is judged by the whole path. What the file is then
// goes to now.
bool NameOrPathLeadsTo(const char* path, const char* name, const struct stat& held, Entry& entry,
                       struct stat& now) {
  entry.seen = entry.folder >= 0 &&
               fstatat(entry.folder, name, &entry.named, AT_SYMLINK_NOFOLLOW) == 0 &&
               !S_ISLNK(entry.named.st_mode) && SameIdentity(entry.named, held);
  if (entry.seen) {
    now = entry.named;
    return true;
  }
  return stat(path, &now) == 0 && SameIdentity(now, held);
}

// How the file stands once it is locked, before it is read: what the save
// compares it with.
void NoteContent(LoadedFile& file, const struct stat& now) {
  file.size = now.st_size;
  file.modified = now.st_mtim;
  file.changed = now.st_ctim;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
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

// ---- The name the folder stores ----------------------------------------------

// A folder that finds names without regard to case (vfat, exFAT, a casefold
// folder of ext4, a file system of Windows's through FUSE) opens a file by
// any spelling of its name, and a rename onto that spelling would store it
// so. The record is therefore taken under the name its folder stores.

#if defined(__linux__)
// The type FUSE file systems give (statfs's f_type).
constexpr unsigned long kFuseFileSystem = 0x65735546;

// How much of a folder's entries is read at a time.
constexpr size_t kEntriesRoom = 8192;
#endif

char FoldCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// name with the case of every ASCII letter turned, into turned; false when
// it holds no letter.
bool TurnCase(const char* name, char* turned) {
  bool letters = false;
  size_t at = 0;
  for (; name[at] != 0; ++at) {
    char c = name[at];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      letters = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      letters = true;
    }
    turned[at] = c;
  }
  turned[at] = 0;
  return letters;
}

// Whether two names of one length may be spellings of one name: equal but
// for the case of ASCII letters, and for bytes of characters past ASCII,
// which such a folder may fold too (what is found is then looked at).
bool MaySpellAlike(const char* a, const char* b, size_t length) {
  for (size_t at = 0; at < length; ++at) {
    bool beyondAscii = (a[at] & 0x80) != 0 && (b[at] & 0x80) != 0;
    if (!beyondAscii && FoldCase(a[at]) != FoldCase(b[at])) {
      return false;
    }
  }
  return true;
}

// Whether other, what another name in the file's folder is, is the regular
// file of status st: the same device and inode, or, on a FUSE file system,
// which may give one file a number for each spelling of its name, the same
// device, and the same single name's size, mode, owner and times.
bool SameFileSpelledOtherwise(const struct stat& st, const struct stat& other, bool fuse) {
  if (!S_ISREG(other.st_mode)) {
    return false;
  }
  if (SameIdentity(st, other)) {
    return true;
  }
  return fuse && st.st_dev == other.st_dev && st.st_nlink == 1 && other.st_nlink == 1 &&
         st.st_mode == other.st_mode && st.st_uid == other.st_uid && st.st_gid == other.st_gid &&
         st.st_size == other.st_size && SameTime(st.st_mtim, other.st_mtim) &&
         SameTime(st.st_ctim, other.st_ctim);
}

// Whether name, with its letters' case turned, is found in folder: one call
// that answers on the folders that tell case apart (nothing there, or a
// second file); only where it finds something is the folder read.
bool FoundInOtherCase(int folder, const char* name) {
  char turned[NAME_MAX + 1];
  struct stat other;
  return TurnCase(name, turned) && fstatat(folder, turned, &other, AT_SYMLINK_NOFOLLOW) == 0;
}

// The file (st) opened by name in folder, opened again under the name the
// folder stores for it, when that is another spelling. The stored name must
// be the only entry that may spell the name, the name itself must not be an
// entry, and what it opens must be the file. Gives the new descriptor with
// the stored name and what it opens, or -1. Few runs come here, so it lies
// apart from the code every run takes, and the entries are read onto the
// stack.
[[gnu::cold]] int OpenStoredName(int folder, const char* name, const struct stat& st, char* stored,
                                 struct stat& opened) {
#if defined(__linux__)
  alignas(struct dirent64) char folderEntries[kEntriesRoom];
  struct stat other;
  struct statfs fs;
  bool fuse = fstatfs(folder, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == kFuseFileSystem;
  int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    return -1;
  }
  size_t length = std::strlen(name);
  bool itself = false;
  int found = 0;
  for (ssize_t got;
       !itself && (got = getdents64(listing, folderEntries, sizeof folderEntries)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(folderEntries + at);
      at += entry->d_reclen;
      const char* spelled = entry->d_name;
      if (std::strlen(spelled) != length || !MaySpellAlike(spelled, name, length)) {
        continue;
      }
      if (std::memcmp(spelled, name, length) == 0) {
        itself = true;
        break;
      }
      if (fstatat(folder, spelled, &other, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFileSpelledOtherwise(st, other, fuse)) {
        std::memcpy(stored, spelled, length + 1);
        ++found;
      }
    }
  }
  close(listing);
  if (itself || found != 1) {
    return -1;
  }
  int fd = openat(folder, stored, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && (fstat(fd, &opened) != 0 || !SameFileSpelledOtherwise(st, opened, fuse))) {
    close(fd);
    fd = -1;
  }
  return fd;
#else
  (void)folder;
  (void)name;
  (void)st;
  (void)stored;
  (void)opened;
  return -1;
#endif
}

// The stored spelling taken: the file opened again under it (OpenStoredName)
// replaces fd, and the path and the name in the folder are spelled so.
[[gnu::cold]] int TakeStoredSpelling(LoadedFile& file, int folder, int fd, struct stat& st) {
  char stored[NAME_MAX + 1];
  struct stat opened;
  int again = OpenStoredName(folder, file.place.name, st, stored, opened);
  if (again < 0) {
    return fd;
  }
  size_t nameLength = std::strlen(file.place.name);
  size_t pathLength = std::strlen(file.path);
  size_t storedLength = std::strlen(stored);
  size_t directoryLength = pathLength - nameLength;
  if (directoryLength + storedLength >= sizeof file.path) {
    close(again);
    return fd;
  }
  std::memcpy(file.path + directoryLength, stored, storedLength + 1);
  std::memcpy(file.place.name, stored, storedLength + 1);
  close(fd);
  st = opened;
  return again;
}

// Step 2: a regular file opened by a spelling of its name that its folder
// does not store is taken, from here on, by the name stored: its descriptor
// fd and st are those of the file opened so, and the path and the name in
// the folder are spelled so. Gives the descriptor to go on with.
int TakeStoredName(LoadedFile& file, int folder, int fd, struct stat& st) {
  if (folder < 0 || !S_ISREG(st.st_mode) || !FoundInOtherCase(folder, file.place.name)) {
    return fd;
  }
  return TakeStoredSpelling(file, folder, fd, st);
}

// ---- The locks ----------------------------------------------------------------

// A descriptor of the file open at fd that holds the run's locks: the file
// opened again for reading and writing, through /proc (the file itself,
// whatever its names have become), where this user may write it, so that
// the record lock can be a write lock; a copy of fd otherwise (a file
// without write bits, one this user may not write, no /proc, a lease held
// elsewhere). writable says which. -1, with errno, when descriptors are
// lacking.
int LockingDescriptor(int fd, const struct stat& st, bool& writable) {
  writable = false;
  if (!IsReadOnly(st)) {
    char path[kDescriptorPathRoom];
    DescriptorPath(fd, path);
    int again = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (again >= 0) {
      writable = true;
      return again;
    }
    if (IsLackOfResources(errno)) {
      return -1;
    }
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Step 3: takes the exclusive flock, without waiting more than the bounded
// time, and then the record lock over the whole file (waiting as long, all
// told, for other programs' record locks), on a descriptor of their own,
// which the load keeps (file.held). Once both are had, the name must still
// lead to the locked file: a run that replaced the record while this one
// waited leaves the old file behind, and the new one is opened and locked
// instead, and st then describes it: st always gives the identity of the
// descriptor given back (what else of it may change is looked at again by
// the save). How the file stands then is noted, before it is read.
HeldFile LockLoad(LoadedFile& file, int fd, struct stat& st, Entry& entry) {
  int waited = 0;
  bool writable = false;
  int held = LockingDescriptor(fd, st, writable);
  for (;;) {
    if (held < 0) {
      NoteError(file, errno); // never a save without the lock
      return {fd, 0};
    }
    file.held = held;
    LockOutcome outcome = TryExclusiveLock(held);
    if (outcome == LockOutcome::Taken) {
      RecordLock record = TakeRecordLock(held, writable, waited);
      struct stat now;
      if (NameOrPathLeadsTo(file.path, file.place.name, st, entry, now)) {
        file.locked = true;
        file.recordLocked = record == RecordLock::Held;
        file.lockRefused = record == RecordLock::Refused;
        NoteContent(file, now);
        return {fd, 0};
      }
      close(held);
      file.held = -1;
      int again = OpenWithLinkRule(file.path, O_RDONLY | O_CLOEXEC);
      int error = errno;
      close(fd);
      if (again < 0) {
        return {-1, error};
      }
      fd = again;
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        file.held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (file.held < 0) {
          NoteError(file, errno);
        }
        return {fd, 0};
      }
      held = LockingDescriptor(fd, st, writable);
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

// Step 4: the folders the save finds the file in. The entry's folder serves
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

bool UnchangedSinceLoad(const LoadedFile* file, const struct stat& now) {
  if (file == nullptr || !S_ISREG(file->identity.st_mode)) {
    return true;
  }
  return now.st_size == file->size && SameTime(now.st_mtim, file->modified) &&
         SameTime(now.st_ctim, file->changed);
}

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
  // statx gives 64-bit seconds and unsigned 32-bit nanoseconds; a timespec
  // holds them as time_t and long, which a 32-bit target without 64-bit time
  // keeps in 32 bits (nanoseconds always fit).
  auto time_of = [](const struct statx_timestamp& t) {
    struct timespec at = {};
    at.tv_sec = static_cast<time_t>(t.tv_sec);
    at.tv_nsec = static_cast<decltype(at.tv_nsec)>(t.tv_nsec);
    return at;
  };
  st.st_atim = time_of(x.stx_atime);
  st.st_mtim = time_of(x.stx_mtime);
  st.st_ctim = time_of(x.stx_ctime);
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
  if (place.folder >= 0) {
    NameStatus local;
    NameStatus& status = seen != nullptr ? *seen : local;
    bool found = seen != nullptr
                     ? LookAtName(place.folder, place.name, status)
                     : fstatat(place.folder, place.name, &status.st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!found || !SameIdentity(status.st, file.identity) ||
        !UnchangedSinceLoad(&file, status.st)) {
      return false;
    }
  }
  struct stat followed;
  return place.linkFolder < 0 ||
         (fstatat(place.linkFolder, place.linkName, &followed, 0) == 0 &&
          SameIdentity(followed, file.identity) && UnchangedSinceLoad(&file, followed));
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
    fd = TakeStoredName(*file, entry.folder, fd, st);
    // The locks belong to an open file of their own, which the load keeps,
    // so that they outlast the descriptor the program reads by.
    HeldFile locked = LockLoad(*file, fd, st, entry);
    if (locked.fd < 0) {
      CloseIfOpen(entry.folder);
      CloseIfOpen(file->held);
      return locked;
    }
    fd = locked.fd;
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
