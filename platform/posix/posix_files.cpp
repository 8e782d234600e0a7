// File services of the POSIX host. Divisions: helpers, read-ahead, plain
// file services, safe replacement. Every system call is made directly (open,
// read, write, fsync, rename, unlink), never through stdio.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_paths.h"

namespace lmt::host {

using posix::DosError;

namespace {

// ---- Helpers ---------------------------------------------------------------

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t kNewFileMode = 0666;
// The new file of a replacement is the process's alone until it has taken
// the old file's owner and mode.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPermissionBits = 07777;
constexpr int kNameAttempts = 100;

// DOS's read-only attribute: no write bit at all, for root too.
bool IsReadOnly(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & kAnyWriteBit) == 0;
}

bool IsReadOnlyFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && IsReadOnly(st);
}

uint16_t Opened(int fd, Handle& handle) {
  if (fd < 0) {
    return DosError(errno);
  }
  handle = static_cast<Handle>(fd);
  return 0;
}

int LockFor(uint8_t sharing) {
  switch (sharing) {
  case kShareDenyAll:
  case kShareDenyRead:
    return LOCK_EX | LOCK_NB;
  case kShareDenyWrite:
    return LOCK_SH | LOCK_NB;
  default:
    return 0;
  }
}

int FlagsFor(uint8_t access) {
  switch (access) {
  case kOpenRead:
    return O_RDONLY;
  case kOpenWrite:
    return O_WRONLY;
  default:
    return O_RDWR;
  }
}

// ---- Read-ahead ------------------------------------------------------------

// A text file asks for 128 bytes at a time. One system read of 64 KiB serves
// hundreds of those, so a long DAILYLMT.DAT costs a few hundred reads instead
// of hundreds of thousands. One handle at a time owns the read-ahead; any
// other call on that handle first gives back what was read but not taken, by
// seeking back over it, so positions, writes and seeks see the file as if it
// had been read 128 bytes at a time.
constexpr size_t kReadAheadSize = 65536;

struct ReadAhead {
  int owner = -1;
  size_t pos = 0;
  size_t end = 0;
  char bytes[kReadAheadSize];
};

ReadAhead readAhead;

// Hands the unread bytes back to the file (a pipe or a terminal cannot take
// them back; nothing but reading is ever done on one).
void SettleReadAhead(int fd) {
  if (readAhead.owner != fd) {
    return;
  }
  if (readAhead.end > readAhead.pos) {
    lseek(fd, -static_cast<off_t>(readAhead.end - readAhead.pos), SEEK_CUR);
  }
  readAhead.owner = -1;
  readAhead.pos = 0;
  readAhead.end = 0;
}

// Forgets the read-ahead of a handle that is being closed.
void DropReadAhead(int fd) {
  if (readAhead.owner == fd) {
    readAhead.owner = -1;
    readAhead.pos = 0;
    readAhead.end = 0;
  }
}

// ---- Safe replacement state ------------------------------------------------

struct Replacement {
  std::string newPath; // empty when written in place
  std::string target;
};

std::map<Handle, Replacement>& Replacements() {
  static std::map<Handle, Replacement> table;
  return table;
}

std::string NewFileName(const std::string& target, int attempt) {
  std::string dir = posix::DirectoryOf(target);
  std::string base = posix::BaseNameOf(target);
  std::string name = "." + base + ".lmtpatch-" + std::to_string(getpid());
  if (attempt > 0) {
    name += "-" + std::to_string(attempt);
  }
  return (dir == "/" ? "/" : dir + "/") + name;
}

// The file a path finally names: a symbolic link is followed to its target,
// so that the link itself survives the replacement.
std::string FinalTarget(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    return path;
  }
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    return path;
  }
  std::string target = real;
  free(real);
  return target;
}

// A write-side failure; a full disk is the short write 101.
uint16_t WriteFailure(int error) {
  return posix::IsDiskFull(error) ? kErrorDiskFull : DosError(error, Direction::Write);
}

// In a folder with the sticky bit only the owner of a file, or of the
// folder, may rename over it; for anyone else who may write the file it is
// written in place.
bool StickyFolderKeeps(const std::string& target, const struct stat& st) {
  struct stat folder;
  uid_t me = geteuid();
  return me != 0 && st.st_uid != me && stat(posix::DirectoryOf(target).c_str(), &folder) == 0 &&
         (folder.st_mode & S_ISVTX) != 0 && folder.st_uid != me;
}

void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

} // namespace

// ---- Plain file services -----------------------------------------------------

uint16_t OpenExisting(const char* path, uint8_t openMode, Handle& handle) {
  std::string name = posix::ResolveCase(path);
  uint8_t access = AccessOf(openMode);
  if (access > kOpenReadWrite) {
    return kErrorAccessDenied;
  }
  if (access != kOpenRead && IsReadOnlyFile(name)) {
    return kErrorAccessDenied;
  }
  int fd = open(name.c_str(), FlagsFor(access) | O_CLOEXEC);
  if (fd < 0) {
    return DosError(errno);
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return kErrorAccessDenied;
  }
  int lock = LockFor(SharingOf(openMode));
  if (lock != 0 && flock(fd, lock) != 0) {
    int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? kErrorAccessDenied : DosError(error);
  }
  return Opened(fd, handle);
}

uint16_t CreateTruncate(const char* path, Handle& handle) {
  std::string name = posix::ResolveCase(path);
  if (IsReadOnlyFile(name)) {
    return kErrorAccessDenied;
  }
  return Opened(open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode), handle);
}

uint16_t ReadBytes(Handle handle, char* buffer, uint16_t count, uint16_t& got) {
  got = 0;
  if (readAhead.owner != handle) {
    SettleReadAhead(readAhead.owner);
    readAhead.owner = handle;
  }
  if (readAhead.pos == readAhead.end) {
    ssize_t n;
    do {
      n = read(handle, readAhead.bytes, kReadAheadSize);
    } while (n < 0 && errno == EINTR);
    readAhead.pos = 0;
    readAhead.end = n < 0 ? 0 : static_cast<size_t>(n);
    if (n < 0) {
      return DosError(errno, Direction::Read);
    }
  }
  size_t take = readAhead.end - readAhead.pos;
  if (take > count) {
    take = count;
  }
  std::memcpy(buffer, readAhead.bytes + readAhead.pos, take);
  readAhead.pos += take;
  got = static_cast<uint16_t>(take);
  return 0;
}

uint16_t WriteBytes(Handle handle, const char* buffer, uint16_t count, uint16_t& written) {
  written = 0;
  SettleReadAhead(handle);
  if (count == 0) {
    off_t here = lseek(handle, 0, SEEK_CUR);
    if (here >= 0 && ftruncate(handle, here) != 0) {
      return DosError(errno, Direction::Write);
    }
    return 0;
  }
  while (written < count) {
    ssize_t n = write(handle, buffer + written, count - written);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // A full disk is a short write: the caller sees fewer bytes taken.
      return posix::IsDiskFull(errno) ? 0 : DosError(errno, Direction::Write);
    }
    if (n == 0) {
      break;
    }
    written = static_cast<uint16_t>(written + n);
  }
  return 0;
}

uint16_t SeekTo(Handle handle, SeekOrigin origin, int32_t distance, uint32_t& position) {
  SettleReadAhead(handle);
  off_t at = lseek(handle, distance, origin == SeekOrigin::End ? SEEK_END : SEEK_SET);
  if (at < 0) {
    return DosError(errno);
  }
  position = static_cast<uint32_t>(at);
  return 0;
}

uint16_t CloseFile(Handle handle) {
  DropReadAhead(handle);
  if (close(handle) != 0 && errno != EINTR) {
    return DosError(errno, Direction::Write);
  }
  return 0;
}

bool IsCharacterDevice(Handle handle) {
  struct stat st;
  return fstat(handle, &st) == 0 && S_ISCHR(st.st_mode);
}

// ---- Safe replacement --------------------------------------------------------

uint16_t BeginReplacement(const char* path, Handle& handle) {
  std::string target = FinalTarget(posix::ResolveCase(path));
  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && (S_ISDIR(st.st_mode) || IsReadOnly(st))) {
    return kErrorAccessDenied;
  }
  // A file this user may not write is refused as an open for writing would
  // refuse it: a rename in a writable folder would replace it all the same.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return WriteFailure(errno);
  }
  Replacement replacement{std::string(), target};
  // A device, a FIFO or a file with several names keeps its identity: it is
  // written where it stands, and so is a file that a sticky folder lets
  // only its owner replace.
  bool inPlace =
      exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1 || StickyFolderKeeps(target, st));
  int fd = -1;
  for (int attempt = 0; !inPlace && fd < 0 && attempt < kNameAttempts; ++attempt) {
    replacement.newPath = NewFileName(target, attempt);
    fd = open(replacement.newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
              kPrivateFileMode);
    if (fd < 0 && errno != EEXIST) {
      // A folder that takes no new file: the record is written in place.
      if (exists && (errno == EACCES || errno == EPERM)) {
        inPlace = true;
      } else {
        return WriteFailure(errno);
      }
    }
  }
  if (inPlace) {
    replacement.newPath.clear();
    fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
      return WriteFailure(errno);
    }
  } else if (fd < 0) {
    return DosError(EEXIST);
  } else if (exists) {
    // The new file takes the old one's permissions and, where the process
    // may set it, its owner.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Not the owner's to give: the file stays the process's own.
    }
    fchmod(fd, st.st_mode & kPermissionBits);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, kNewFileMode & ~mask);
  }
  handle = static_cast<Handle>(fd);
  Replacements()[handle] = replacement;
  return 0;
}

uint16_t CommitReplacement(Handle handle) {
  Replacement replacement = Replacements()[handle];
  Replacements().erase(handle);
  DropReadAhead(handle);
  bool inPlace = replacement.newPath.empty();
  uint16_t code = 0;
  if (fsync(handle) != 0 && !(inPlace && (errno == EINVAL || errno == EROFS))) {
    code = WriteFailure(errno);
  }
  if (close(handle) != 0 && code == 0 && errno != EINTR) {
    code = WriteFailure(errno);
  }
  if (inPlace) {
    return code;
  }
  if (code == 0 && rename(replacement.newPath.c_str(), replacement.target.c_str()) != 0) {
    code = WriteFailure(errno);
  }
  if (code != 0) {
    unlink(replacement.newPath.c_str());
    return code;
  }
  // The repair has happened; a directory that cannot be synced changes
  // nothing about that.
  SyncDirectory(posix::DirectoryOf(replacement.target));
  return 0;
}

void DiscardReplacement(Handle handle) {
  Replacement replacement = Replacements()[handle];
  Replacements().erase(handle);
  DropReadAhead(handle);
  close(handle);
  if (!replacement.newPath.empty()) {
    unlink(replacement.newPath.c_str());
  }
}

} // namespace lmt::host
