// Safe replacement of the record on the POSIX host. The new content goes to
// a new file beside the old one; once it is complete and forced to the disk,
// one rename puts it in the old file's place, so the record is at every
// moment either the old file or the whole new one. A device, a FIFO, a file
// with several names, a folder that takes no new file, or a sticky folder
// that lets only the owner replace the file: the file is written in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_paths.h"

namespace lmt::host {

using posix::DosError;
using posix::DropReadAhead;
using posix::IsReadOnly;
using posix::kNewFileMode;

namespace {

// The new file of a replacement is the process's alone until it has taken
// the old file's owner and mode.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPermissionBits = 07777;
constexpr int kNameAttempts = 100;

// ---- State -----------------------------------------------------------------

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
