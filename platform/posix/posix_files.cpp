// Plain file services of the POSIX host: open with an open-mode byte,
// create, read, write, seek, close. Every system call is made directly
// (open, read, write, lseek, close), never through stdio. A call that fails
// names its file for the line on standard error (posix_errors.h).
#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/common/write_whole.h"
#include "platform/platform.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_loaded.h"
#include "platform/posix/posix_paths.h"

namespace lmt::posix {

namespace {

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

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

// ---- Kernel pseudo file systems ----------------------------------------------

#if defined(__linux__)
// Whether a file system type (statfs's f_type) is that of a file system
// whose files are the kernel's own interfaces, as <linux/magic.h> and the
// kernel's sources name them. A switch rather than a table, so that the
// question reads no data.
bool IsKernelFileSystem(unsigned long type) {
  switch (type) {
  case 0x9fa0:     // proc
  case 0x62656572: // sysfs
  case 0x64626720: // debugfs
  case 0x74726163: // tracefs
  case 0x73636673: // securityfs
  case 0x27e0eb:   // cgroup
  case 0x63677270: // cgroup2
  case 0x62656570: // configfs
  case 0xde5e81e4: // efivarfs
  case 0xcafe4a11: // bpf
  case 0x6165676c: // pstore
  case 0x65735543: // fusectl
  case 0x42494e4d: // binfmt_misc
  case 0xf97cff8c: // selinuxfs
  case 0x43415d53: // smackfs
  case 0x5a3c69f0: // apparmorfs
  case 0x6e736673: // nsfs
  case 0x19800202: // mqueue
  case 0x7655821:  // resctrl
  case 0x9fa1:     // openpromfs
  case 0x9fa2:     // usbdevfs
  case 0xabba1974: // xenfs
  case 0x6e667364: // nfsd
  case 0x67596969: // rpc_pipefs
  case 0xa647361:  // functionfs
  case 0x76a9f425: // ocfs2_dlmfs
  case 0x09041934: // anon_inodefs
    return true;
  default:
    return false;
  }
}
#endif

// ---- Links --------------------------------------------------------------------

// Whether a link owned by linkOwner may be followed to a file owned by
// fileOwner.
bool MayFollow(uid_t linkOwner, uid_t fileOwner) {
  return linkOwner == geteuid() || linkOwner == 0 || linkOwner == fileOwner;
}

// Opens what the symbolic link that path names leads to, once the link has
// been judged: the link is held (O_PATH) while its owner and its text are
// read, and its text is followed from its own folder, so that no link put
// in its place meanwhile is followed instead. Few runs come here, so it
// lies apart from the code every run takes, and its text (as long as a
// path may be) is read onto the stack.
[[gnu::cold]] int OpenThroughLink(const char* path, int flags) {
#if defined(O_PATH)
  char linkText[PATH_MAX];
  char directory[kPathRoom];
  char name[NAME_MAX + 1];
  if (!SplitPath(path, directory, sizeof directory, name)) {
    return -1;
  }
  int folder = open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    return -1;
  }
  int link = openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  struct stat linkStatus;
  ssize_t length = -1;
  int error = ELOOP; // a link that is gone, or another name: as a loop of links
  if (link >= 0 && fstat(link, &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
    length = readlinkat(link, "", linkText, sizeof linkText - 1);
    error = length == 0 ? ENOENT : errno;
  }
  int fd = -1;
  if (length > 0) {
    linkText[length] = 0;
    fd = openat(folder, linkText, flags);
    error = errno;
    struct stat target;
    if (fd >= 0 && (fstat(fd, &target) != 0 || !MayFollow(linkStatus.st_uid, target.st_uid))) {
      close(fd);
      fd = -1;
      error = EACCES;
    }
  }
  if (link >= 0) {
    close(link);
  }
  close(folder);
  errno = error;
  return fd;
#else
  // Without O_PATH the link cannot be held while it is judged: the owner
  // of what stands under the name after the open is judged.
  int fd = open(path, flags);
  struct stat linkStatus;
  struct stat target;
  if (fd >= 0 && (lstat(path, &linkStatus) != 0 || fstat(fd, &target) != 0 ||
                  !MayFollow(linkStatus.st_uid, target.st_uid))) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
#endif
}

} // namespace

bool IsReadOnly(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & kAnyWriteBit) == 0;
}

int OpenWithLinkRule(const char* path, int flags) {
  // The last name is opened as itself first: only a link fails so, and
  // then it is judged.
  int fd = open(path, flags | O_NOFOLLOW);
  if (fd >= 0 || errno != ELOOP) {
    return fd;
  }
  return OpenThroughLink(path, flags);
}

bool IsKernelFile(int fd, const struct stat& st) {
#if defined(__linux__)
  // Every kernel pseudo file system lies on a device with no number of its
  // own; a file system on a disk never needs the question.
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
      major(st.st_dev) != 0) {
    return false;
  }
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) {
    return false;
  }
  return IsKernelFileSystem(static_cast<unsigned long>(fs.f_type));
#else
  (void)fd;
  (void)st;
  return false;
#endif
}

void DescriptorPath(int fd, char (&path)[kDescriptorPathRoom]) {
  static const char kPrefix[] = "/proc/self/fd/";
  constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  std::memcpy(path, kPrefix, kPrefixLength);
  char digits[12];
  size_t count = 0;
  unsigned int value = static_cast<unsigned int>(fd);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  size_t at = kPrefixLength;
  while (count > 0) {
    path[at++] = digits[--count];
  }
  path[at] = 0;
}

void DropReadAhead(int fd) {
  if (readAhead.owner == fd) {
    readAhead.owner = -1;
    readAhead.pos = 0;
    readAhead.end = 0;
  }
}

} // namespace lmt::posix

namespace lmt::host {

using posix::DosError;
using posix::DropReadAhead;
using posix::IsReadOnly;
using posix::kNewFileMode;
using posix::kReadAheadSize;
using posix::NameFailure;
using posix::readAhead;
using posix::Refusal;
using posix::Refuse;
using posix::SettleReadAhead;

namespace {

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

// A read or write the handle was not opened for is refused with 5, as DOS
// refuses it; EBADF otherwise means no such handle.
uint16_t TransferFailure(Handle handle, int error, posix::Direction direction) {
  if (error == EBADF) {
    return posix::NoteError(error, fcntl(handle, F_GETFL) != -1 ? kErrorAccessDenied
                                                                : kErrorInvalidHandle);
  }
  return DosError(error, direction);
}

// The result of a call on an open handle; a failure names the handle's file.
uint16_t OnHandle(Handle handle, uint16_t code) {
  if (code != 0) {
    NameFailure(posix::HandleName(handle), code);
  }
  return code;
}

// One write(2), taken up again after a signal. A full disk takes nothing:
// the write comes back short.
uint16_t WriteOnce(Handle handle, const char* part, uint16_t size, uint16_t& taken) {
  ssize_t n;
  do {
    n = write(handle, part, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    return posix::IsDiskFull(errno) ? 0 : TransferFailure(handle, errno, Direction::Write);
  }
  taken = static_cast<uint16_t>(n);
  return 0;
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

// OpenExisting without naming its failure.
uint16_t OpenNamed(const char* path, uint8_t openMode, Handle& handle) {
  char name[posix::kPathRoom];
  size_t length = std::strlen(path);
  if (length >= sizeof name) {
    return DosError(ENAMETOOLONG);
  }
  if (uint16_t code = AccessError(openMode); code != 0) {
    return posix::NoteError(EINVAL, code);
  }
  uint8_t access = AccessOf(openMode);
  // A name that opens as given is the one a case-blind lookup would keep, so
  // that lookup is made only for a name that does not.
  int fd = posix::OpenWithLinkRule(path, FlagsFor(access) | O_CLOEXEC);
  if (fd >= 0) {
    std::memcpy(name, path, length);
    name[length] = 0;
  } else {
    int error = errno;
    if (!posix::ResolveCase(path, name, sizeof name)) {
      return DosError(errno);
    }
    if (std::strcmp(name, path) == 0) {
      return DosError(error); // found as given, or by no other name
    }
    fd = posix::OpenWithLinkRule(name, FlagsFor(access) | O_CLOEXEC);
    if (fd < 0) {
      return DosError(errno);
    }
  }
  // The file opened is the one judged: a name looked up again could lead to
  // another. A file of a kernel pseudo file system is no file of the
  // program's, whatever it holds.
  struct stat st;
  bool known = fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode)) {
    close(fd);
    return posix::NoteError(EISDIR, kErrorAccessDenied);
  }
  if (known && access != kOpenRead && IsReadOnly(st)) {
    close(fd);
    return Refuse(Refusal::ReadOnly);
  }
  if (known && posix::IsKernelFile(fd, st)) {
    close(fd);
    return Refuse(Refusal::KernelFile);
  }
  int lock = LockFor(SharingOf(openMode));
  if (lock != 0 && flock(fd, lock) != 0) {
    int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? Refuse(Refusal::Locked) : DosError(error);
  }
  // The program loads a file it may rewrite for reading in compatibility
  // mode: such a file is locked until the run ends and remembered, so that
  // only this file is ever replaced.
  if (access == kOpenRead && SharingOf(openMode) == kShareCompatibility) {
    posix::HeldFile held = posix::HoldLoadedFile(path, name, fd, known ? &st : nullptr);
    if (held.fd < 0) {
      return DosError(held.error);
    }
    fd = held.fd;
  }
  return Opened(fd, handle);
}

// CreateTruncate without naming its failure.
uint16_t CreateNamed(const char* path, Handle& handle) {
  char name[posix::kPathRoom];
  if (!posix::ResolveCase(path, name, sizeof name)) {
    return DosError(errno);
  }
  // Emptied only once it is known not to be read-only.
  int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode);
  if (fd < 0) {
    return DosError(errno);
  }
  struct stat st;
  uint16_t code = 0;
  if (fstat(fd, &st) != 0) {
    code = DosError(errno);
  } else if (IsReadOnly(st)) {
    code = Refuse(Refusal::ReadOnly);
  } else if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    code = DosError(errno, Direction::Write);
  }
  if (code != 0) {
    close(fd);
    return code;
  }
  return Opened(fd, handle);
}

// A call that opens a file by its path: a failure names it, and the handle
// it gave keeps it (handle is read once the call has set it).
uint16_t OnPath(const char* path, uint16_t code, Handle handle) {
  if (code != 0) {
    NameFailure(path, code);
  } else {
    posix::NoteHandleName(handle, path);
  }
  return code;
}

} // namespace

uint16_t OpenExisting(const char* path, uint8_t openMode, Handle& handle) {
  // A wait for another program's lock on the file names it.
  posix::CallAbout about(path);
  uint16_t code = OpenNamed(path, openMode, handle);
  return OnPath(path, code, handle);
}

uint16_t CreateTruncate(const char* path, Handle& handle) {
  uint16_t code = CreateNamed(path, handle);
  return OnPath(path, code, handle);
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
      return OnHandle(handle, TransferFailure(handle, errno, Direction::Read));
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
  if (posix::TakeNewContent(handle, buffer, count, written)) {
    return 0;
  }
  SettleReadAhead(handle);
  if (count == 0) {
    off_t here = lseek(handle, 0, SEEK_CUR);
    if (here >= 0 && ftruncate(handle, here) != 0) {
      return OnHandle(handle, DosError(errno, Direction::Write));
    }
    return 0;
  }
  uint16_t code = WriteWhole(handle, buffer, count, written, WriteOnce);
  if (code == 0 && written < count) {
    // A write that comes back short is a full disk to the run (a device's
    // is not, and the run goes on): it is named so, with the cause the
    // write noted.
    NameFailure(posix::HandleName(handle), kErrorDiskFull);
  }
  return OnHandle(handle, code);
}

uint16_t SeekTo(Handle handle, SeekOrigin origin, int32_t distance, uint32_t& position) {
  SettleReadAhead(handle);
  off_t at = lseek(handle, distance, origin == SeekOrigin::End ? SEEK_END : SEEK_SET);
  if (at < 0) {
    return OnHandle(handle, DosError(errno));
  }
  position = static_cast<uint32_t>(at);
  return 0;
}

uint16_t CloseFile(Handle handle) {
  DropReadAhead(handle);
  uint16_t code = 0;
  if (close(handle) != 0 && errno != EINTR) {
    code = OnHandle(handle, DosError(errno, Direction::Write));
  }
  posix::ForgetHandleName(handle);
  return code;
}

bool IsCharacterDevice(Handle handle) {
  if (posix::IsNewFile(handle)) {
    return false;
  }
  struct stat st;
  return fstat(handle, &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace lmt::host
