// Safe replacement of the record on the POSIX host. The new content goes to
// a new file beside the old one, in the folder the record was loaded from;
// once it is complete and forced to the disk, one rename puts it in the old
// file's place, so the record is at every moment either the old file or the
// whole new one. Only the file that was loaded is ever replaced: when the
// name no longer leads to it, the save fails with 5 and changes nothing.
//
// The new file takes the record's owner, group, mode, ACL and extended
// attributes. Where it cannot take them all, and for a device, a FIFO, a
// file with several names, a link whose target cannot be resolved, a folder
// that takes no new file or a sticky folder that lets only the owner replace
// the file, the record is written in place.
//
// No table here grows: the state is fixed, and nothing is taken from the
// heap, so no allocation can fail in the middle of a save.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdio> // renameat
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_loaded.h"
#include "platform/posix/posix_paths.h"
#include "platform/posix/posix_signals.h"

namespace lmt::host {

using posix::DosError;
using posix::DropReadAhead;
using posix::IsReadOnly;
using posix::kNewFileMode;
using posix::LoadedFile;
using posix::SameFile;

namespace {

// The new file of a replacement is the process's alone until it has taken
// the old file's rights.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPermissionBits = 07777;
constexpr int kNameAttempts = 100;
constexpr int kReplacements = 4;

// The new file's name: "." + the record's name, cut so that the whole fits
// in NAME_MAX, + ".lmtpatch-" + random letters and digits.
constexpr char kNewFileMark[] = ".lmtpatch-";
constexpr size_t kMarkLength = sizeof kNewFileMark - 1;
constexpr size_t kRandomLength = 12;
constexpr size_t kLongestKeptName = NAME_MAX - 1 - kMarkLength - kRandomLength;
constexpr char kNameAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kAlphabetSize = sizeof kNameAlphabet - 1;

// Extended attributes are copied through these; a record whose attributes
// do not fit is written in place.
constexpr size_t kAttributeRoom = 65536;
char attributeNames[kAttributeRoom];
char attributeValue[kAttributeRoom];

// ---- State -----------------------------------------------------------------

struct Replacement {
  bool used;
  Handle handle;
  bool inPlace;
  bool existed;
  int folder;
  bool ownsFolder;
  char name[NAME_MAX + 1];    // the record's name in the folder
  char newName[NAME_MAX + 1]; // the new file's name there
  struct stat identity;       // the record that is replaced
};

Replacement replacements[kReplacements];

Replacement* FreeReplacement() {
  for (Replacement& r : replacements) {
    if (!r.used) {
      std::memset(&r, 0, sizeof r);
      r.folder = -1;
      return &r;
    }
  }
  return nullptr;
}

Replacement* ReplacementOf(Handle handle) {
  for (Replacement& r : replacements) {
    if (r.used && r.handle == handle) {
      return &r;
    }
  }
  return nullptr;
}

void EndReplacement(Replacement& r) {
  if (r.ownsFolder && r.folder >= 0) {
    close(r.folder);
  }
  r.used = false;
  posix::EndWriteInPlace();
}

// ---- Helpers ---------------------------------------------------------------

// A write-side failure; a full disk is the short write 101.
uint16_t WriteFailure(int error) {
  return posix::IsDiskFull(error) ? kErrorDiskFull : DosError(error, Direction::Write);
}

void NewFileName(const char* name, char* out) {
  unsigned char random[kRandomLength];
  if (getentropy(random, sizeof random) != 0) {
    // No entropy source: the clock and the process number still differ from
    // run to run, and O_EXCL refuses a name that is taken.
    unsigned long mix = static_cast<unsigned long>(time(nullptr)) * 2654435761UL ^
                        static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(clock());
    for (unsigned char& byte : random) {
      mix = mix * 6364136223846793005UL + 1442695040888963407UL;
      byte = static_cast<unsigned char>(mix >> 33);
    }
  }
  size_t keep = std::strlen(name);
  if (keep > kLongestKeptName) {
    keep = kLongestKeptName;
  }
  size_t at = 0;
  out[at++] = '.';
  std::memcpy(out + at, name, keep);
  at += keep;
  std::memcpy(out + at, kNewFileMark, kMarkLength);
  at += kMarkLength;
  for (unsigned char byte : random) {
    out[at++] = kNameAlphabet[byte % kAlphabetSize];
  }
  out[at] = 0;
}

// In a folder with the sticky bit only the owner of a file, or of the
// folder, may rename over it; for anyone else who may write the file it is
// written in place.
bool StickyFolderKeeps(int folder, const struct stat& st) {
  struct stat info;
  uid_t me = geteuid();
  return me != 0 && st.st_uid != me && fstat(folder, &info) == 0 && (info.st_mode & S_ISVTX) != 0 &&
         info.st_uid != me;
}

// Copies every extended attribute, the ACL (system.posix_acl_access) among
// them; false when one cannot be read or set.
bool CopyAttributes(int from, int to) {
#if defined(__linux__)
  ssize_t listed = flistxattr(from, attributeNames, sizeof attributeNames);
  if (listed < 0) {
    return errno == ENOTSUP;
  }
  for (ssize_t at = 0; at < listed;) {
    const char* name = attributeNames + at;
    size_t length = std::strlen(name);
    ssize_t size = fgetxattr(from, name, attributeValue, sizeof attributeValue);
    if (size < 0 || fsetxattr(to, name, attributeValue, static_cast<size_t>(size), 0) != 0) {
      return false;
    }
    at += static_cast<ssize_t>(length + 1);
  }
#else
  (void)from;
  (void)to;
#endif
  return true;
}

// Gives the new file the record's owner, group, mode, ACL and attributes;
// false when it cannot take all of them.
bool TakeRights(int fd, const Replacement& r, const LoadedFile* loaded) {
  const struct stat& st = r.identity;
  if (fchown(fd, st.st_uid, st.st_gid) != 0 || fchmod(fd, st.st_mode & kPermissionBits) != 0) {
    return false;
  }
  int source = loaded != nullptr && loaded->lock >= 0
                   ? loaded->lock
                   : openat(r.folder, r.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (source < 0) {
    return false;
  }
  struct stat from;
  bool taken = fstat(source, &from) == 0 && SameFile(from, st) && CopyAttributes(source, fd);
  if (source != (loaded != nullptr ? loaded->lock : -1)) {
    close(source);
  }
  struct stat now;
  return taken && fstat(fd, &now) == 0 && now.st_uid == st.st_uid && now.st_gid == st.st_gid &&
         (now.st_mode & kPermissionBits) == (st.st_mode & kPermissionBits);
}

void RemoveNewFile(Replacement& r) {
  sigset_t saved;
  posix::HoldSignals(saved);
  unlinkat(r.folder, r.newName, 0);
  posix::ForgetNewFile();
  posix::ReleaseSignals(saved);
}

// Makes the new file beside the record. Gives its descriptor, -1 when the
// folder takes no new file (the record is then written in place), or -2 with
// the error in code.
int MakeNewFile(Replacement& r, uint16_t& code) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    NewFileName(r.name, r.newName);
    sigset_t saved;
    posix::HoldSignals(saved);
    int fd = openat(r.folder, r.newName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kPrivateFileMode);
    int error = errno;
    if (fd >= 0) {
      posix::NoteNewFile(r.folder, r.newName);
    }
    posix::ReleaseSignals(saved);
    if (fd >= 0) {
      return fd;
    }
    if (error == EEXIST) {
      continue;
    }
    if (r.existed && (error == EACCES || error == EPERM)) {
      return -1;
    }
    code = WriteFailure(error);
    return -2;
  }
  code = DosError(EEXIST);
  return -2;
}

// Opens the record to be written where it stands, once it is certain to be
// the file that was loaded.
int OpenInPlace(const Replacement& r, const char* path, uint16_t& code) {
  int fd = r.folder >= 0 && S_ISREG(r.identity.st_mode)
               ? openat(r.folder, r.name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC)
               : open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    code = WriteFailure(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !SameFile(st, r.identity)) {
    close(fd);
    code = kErrorAccessDenied;
    return -1;
  }
  // From here on the record itself changes: the break key waits until it is
  // written.
  posix::BeginWriteInPlace();
  if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    code = WriteFailure(errno);
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t Begin(const char* path, Replacement& r, Handle& handle) {
  const LoadedFile* loaded = posix::FindLoaded(path);
  r.existed = stat(path, &r.identity) == 0;
  if (loaded != nullptr) {
    // Only the file that was loaded is replaced, and only when no other
    // program held it locked.
    if (loaded->lockRefused || !r.existed || !SameFile(r.identity, loaded->identity)) {
      return kErrorAccessDenied;
    }
  }
  if (r.existed && (S_ISDIR(r.identity.st_mode) || IsReadOnly(r.identity))) {
    return kErrorAccessDenied;
  }
  // A file this user may not write is refused as an open for writing would
  // refuse it: a rename in a writable folder would replace it all the same.
  if (r.existed && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) {
    return WriteFailure(errno);
  }
  if (loaded != nullptr) {
    r.folder = loaded->folder;
    std::memcpy(r.name, loaded->name, sizeof r.name);
  } else {
    r.ownsFolder = true;
    if (!posix::OpenFolderOf(path, r.folder, r.name) && !r.existed) {
      return r.folder < 0 ? DosError(errno) : kErrorPathNotFound;
    }
    if (r.existed && r.folder >= 0 && !posix::NameLeadsTo(r.folder, r.name, r.identity)) {
      close(r.folder);
      r.folder = -1;
    }
  }
  const struct stat& st = r.identity;
  r.inPlace = r.existed && (!S_ISREG(st.st_mode) || st.st_nlink > 1 || r.folder < 0 ||
                            StickyFolderKeeps(r.folder, st));
  uint16_t code = 0;
  int fd = -1;
  if (!r.inPlace) {
    fd = MakeNewFile(r, code);
    if (fd == -2) {
      return code;
    }
    if (fd >= 0 && r.existed && !TakeRights(fd, r, loaded)) {
      close(fd);
      RemoveNewFile(r);
      fd = -1;
    } else if (fd >= 0 && !r.existed) {
      mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, kNewFileMode & ~mask);
    }
    r.inPlace = fd < 0;
  }
  if (r.inPlace) {
    fd = OpenInPlace(r, path, code);
    if (fd < 0) {
      return code;
    }
  }
  handle = static_cast<Handle>(fd);
  r.handle = handle;
  return 0;
}

} // namespace

uint16_t BeginReplacement(const char* path, Handle& handle) {
  Replacement* r = FreeReplacement();
  if (r == nullptr) {
    return kErrorTooManyOpenFiles;
  }
  static char resolved[posix::kPathRoom];
  if (!posix::ResolveCase(path, resolved, sizeof resolved)) {
    return DosError(errno);
  }
  r->used = true;
  uint16_t code = Begin(resolved, *r, handle);
  if (code != 0) {
    EndReplacement(*r);
  }
  return code;
}

uint16_t CommitReplacement(Handle handle) {
  Replacement* r = ReplacementOf(handle);
  DropReadAhead(handle);
  uint16_t code = 0;
  bool inPlace = r == nullptr || r->inPlace;
  if (fsync(handle) != 0 && !(inPlace && (errno == EINVAL || errno == EROFS))) {
    code = WriteFailure(errno);
  }
  if (close(handle) != 0 && code == 0 && errno != EINTR) {
    code = WriteFailure(errno);
  }
  if (r == nullptr) {
    return code == 0 ? kErrorInvalidHandle : code;
  }
  if (inPlace) {
    EndReplacement(*r);
    return code;
  }
  // The name must still lead to the record that was loaded.
  if (code == 0 && r->existed && !posix::NameLeadsTo(r->folder, r->name, r->identity)) {
    code = kErrorAccessDenied;
  }
  if (code == 0) {
    sigset_t saved;
    posix::HoldSignals(saved);
    if (renameat(r->folder, r->newName, r->folder, r->name) == 0) {
      posix::ForgetNewFile();
    } else {
      code = WriteFailure(errno);
    }
    posix::ReleaseSignals(saved);
  }
  if (code != 0) {
    RemoveNewFile(*r);
  } else {
    // The repair has happened; a folder that cannot be synced changes
    // nothing about that.
    fsync(r->folder);
  }
  EndReplacement(*r);
  return code;
}

void DiscardReplacement(Handle handle) {
  Replacement* r = ReplacementOf(handle);
  DropReadAhead(handle);
  close(handle);
  if (r == nullptr) {
    return;
  }
  if (!r->inPlace) {
    RemoveNewFile(*r);
  }
  EndReplacement(*r);
}

} // namespace lmt::host
