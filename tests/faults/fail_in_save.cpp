// Preloaded into lmtpatch by the save tests, to fail the calls of the save
// that libfiu does not wrap or cannot tell apart, and to take the heap away:
// LMT_FAIL_CALL names one or more of these, separated by commas:
//   "create"        an openat that creates a file (O_CREAT, or O_TMPFILE for
//                   a file with no name yet), as the new file is made;
//   "tmpfile"       an openat with O_TMPFILE alone, as on a file system that
//                   makes no unnamed files (EOPNOTSUPP);
//   "linkat"        linkat, as the unnamed new file is given its name (ENOENT:
//                   as where this process may not link a file by its
//                   descriptor and /proc is missing);
//   "linkat-empty"  linkat by a descriptor alone (AT_EMPTY_PATH), as where
//                   this process may not link a file so and goes through
//                   /proc;
//   "renameat"      renameat and renameat2, which put the new file in place;
//   "renameat2"     renameat2 alone, as on a file system that cannot exchange
//                   names (EINVAL);
//   "fsync"         every fsync;
//   "fsync-new"     every fsync of the file the run created;
//   "fsync-placed"  an fsync of the file the run created once a rename has
//                   put it under the record's name;
//   "close-new"     the close of the file the run created (the descriptor is
//                   closed all the same, as Linux closes it whatever close
//                   answers);
//   "fsync-folder"  an fsync of a folder, as the folder is flushed after the
//                   rename;
//   "open-write"    an openat for writing that creates nothing, as the
//                   record is opened to be written in place;
//   "fchown", "fsetxattr"  as the new file takes the record's owner and
//                   attributes;
//   "setflags"      an ioctl that sets inode flags, as the new file takes the
//                   record's;
//   "getflags-new"  an ioctl that reads the inode flags of the file the run
//                   created, as it is asked which flags it holds;
//   "ofd-locks"     an fcntl that takes an open-file-description lock, as on
//                   a file system that keeps no such locks (EINVAL);
//   "fallocate"     fallocate, as a record written in place has its room
//                   reserved (EOPNOTSUPP: a file system that reserves none);
//   "ftruncate"     ftruncate, as a record written in place loses its old
//                   tail;
//   "write-in-place"  the first write into a file opened for writing
//                   without being created (the record written in place)
//                   takes half of its bytes, and every later one into it
//                   that reaches past the bytes written so far fails (or
//                   takes nothing, without an errno), as a disk that fills
//                   during the write: the blocks it holds still take writes;
//   "read-limits"   a read of a descriptor open on DAILYLMT.DAT, as the
//                   limits are merged;
//   "read-in-place" a pread of the record opened to be written in place, as
//                   its old bytes are kept;
//   "fsync-in-place"  an fsync of the record opened to be written in place,
//                   as it is forced to the disk once written (a new file
//                   synced before the record was opened is not failed);
//   "close-in-place"  the close of the record written in place (closed all
//                   the same, as "close-new");
// each failed with the errno in LMT_FAIL_ERRNO every time it is called, or
// with an errno of its own given after it as "call=errno" (so that one run
// can fail two calls in two ways, as "tmpfile=95,create=13": a file system
// with no unnamed files whose folder then takes no file); or
// "malloc", which makes malloc, calloc and realloc fail from the start of
// the run, or "lose-writes", with which every write into the file the run
// created stores zero bytes in place of what it was given, as a file system
// that loses what is written (no errno needed). With LMT_FSYNC_LOG naming a file, every fsync adds
// a line to it first: "new" for the file the run created, "folder" for a folder, "other" for any
// other file. With LMT_FS_TYPE set to a number (as "0x9fa0"), every fstatfs that succeeds gives
// that file-system type, as if every file lay on such a file system.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "preload_calls.h"

namespace {

// The item of LMT_FAIL_CALL, a list of kinds separated by commas, that names
// call ("call" or "call=errno"), or nullptr.
const char* Item(const char* named, const char* call) {
  size_t length = std::strlen(call);
  for (const char* at = named; *at != 0;) {
    const char* end = std::strchr(at, ',');
    size_t part = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
    if (part >= length && std::strncmp(at, call, length) == 0 &&
        (part == length || at[length] == '=')) {
      return at;
    }
    at += part + (end != nullptr ? 1 : 0);
  }
  return nullptr;
}

bool Named(const char* named, const char* call) {
  return Item(named, call) != nullptr;
}

bool Failing(const char* call) {
  const char* named = std::getenv("LMT_FAIL_CALL");
  const char* item = named != nullptr ? Item(named, call) : nullptr;
  if (item == nullptr) {
    return false;
  }
  const char* own = item + std::strlen(call);
  const char* error = *own == '=' ? own + 1 : std::getenv("LMT_FAIL_ERRNO");
  if (error == nullptr) {
    return false;
  }
  errno = std::atoi(error);
  return true;
}

// Whether LMT_FAIL_CALL names call, with or without an errno.
bool Asked(const char* call) {
  const char* named = std::getenv("LMT_FAIL_CALL");
  return named != nullptr && Named(named, call);
}

} // namespace

// glibc's own allocator, under the names it keeps for such wrappers.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

namespace {

bool HeapTakenAway() {
  const char* named = std::getenv("LMT_FAIL_CALL");
  return named != nullptr && std::strcmp(named, "malloc") == 0;
}

} // namespace

extern "C" void* malloc(size_t size) {
  if (HeapTakenAway()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
  if (HeapTakenAway()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) {
  if (HeapTakenAway()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, size);
}

namespace {

// The descriptor of the last file the run created, -1 once it is closed.
int created = -1;
// The last file opened for writing without being created, and whether a
// write into it has been made.
int inPlace = -1;
bool inPlaceWritten = false;
// How far the writes into it reach, for a write at a known offset.
off_t inPlaceEnd = 0;
// Whether a rename or an exchange of names has been made.
bool renamed = false;

// Whether an openat makes a file: a named one, or one with no name yet.
bool Creates(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

extern "C" int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (Creates(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
    // An unnamed file is refused as "tmpfile" says first, so that "create"
    // can then refuse the named file made in its place.
    if (((flags & O_TMPFILE) == O_TMPFILE && Failing("tmpfile")) || Failing("create")) {
      return -1;
    }
  } else if ((flags & (O_WRONLY | O_RDWR)) != 0 && Failing("open-write")) {
    return -1;
  }
  int fd = Real<int (*)(int, const char*, int, ...)>(LMT_WIDE("openat"))(folder, path, flags, mode);
  if (fd >= 0 && Creates(flags)) {
    created = fd;
  } else if (fd >= 0 && (flags & (O_WRONLY | O_RDWR)) != 0) {
    inPlace = fd;
    inPlaceWritten = false;
    inPlaceEnd = 0;
  }
  return fd;
}

namespace {

// What a write of size bytes into fd (at offset at, or -1 at the file
// position) does under "lose-writes" and "write-in-place": gives true with
// the result in done when the write is taken over here, or false with the
// bytes the real write is to take in size.
bool TakeOverWrite(int fd, size_t& size, off_t at, ssize_t& done,
                   const std::function<ssize_t(const void*, size_t)>& real) {
  if (fd == created && Asked("lose-writes")) {
    static const char kZeros[4096] = {};
    done = real(kZeros, size < sizeof kZeros ? size : sizeof kZeros);
    return true;
  }
  if (fd != inPlace || size == 0 || !Asked("write-in-place")) {
    return false;
  }
  if (!inPlaceWritten) {
    inPlaceWritten = true;
    size = (size + 1) / 2;
    inPlaceEnd = at < 0 ? 0 : at + static_cast<off_t>(size);
    return false;
  }
  if (at >= 0 && at + static_cast<off_t>(size) <= inPlaceEnd) {
    return false;
  }
  done = Failing("write-in-place") ? -1 : 0;
  return true;
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  auto real = [fd](const void* bytes, size_t count) {
    return Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, bytes, count);
  };
  ssize_t done = 0;
  if (TakeOverWrite(fd, size, -1, done, real)) {
    return done;
  }
  return real(data, size);
}

namespace {

ssize_t PositionedWrite(const char* name, int fd, const void* data, size_t size, off_t at) {
  auto real = [name, fd, at](const void* bytes, size_t count) {
    return Real<ssize_t (*)(int, const void*, size_t, off_t)>(name)(fd, bytes, count, at);
  };
  ssize_t done = 0;
  if (TakeOverWrite(fd, size, at, done, real)) {
    return done;
  }
  return real(data, size);
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  return PositionedWrite(LMT_WIDE("pwrite"), fd, data, size, at);
}

#if LMT_WIDE_NAMES_APART
extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t at) {
  return PositionedWrite("pwrite64", fd, data, size, at);
}
#endif

extern "C" int fallocate(int fd, int mode, off_t at, off_t length) {
  if (Failing("fallocate")) {
    return -1;
  }
  return Real<int (*)(int, int, off_t, off_t)>(LMT_WIDE("fallocate"))(fd, mode, at, length);
}

#if LMT_WIDE_NAMES_APART
extern "C" int fallocate64(int fd, int mode, off_t at, off_t length) {
  if (Failing("fallocate")) {
    return -1;
  }
  return Real<int (*)(int, int, off_t, off_t)>("fallocate64")(fd, mode, at, length);
}
#endif

extern "C" int ftruncate(int fd, off_t length) {
  if (Failing("ftruncate")) {
    return -1;
  }
  return Real<int (*)(int, off_t)>(LMT_WIDE("ftruncate"))(fd, length);
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if ((request == FS_IOC_SETFLAGS && Failing("setflags")) ||
      (request == FS_IOC_GETFLAGS && fd == created && Failing("getflags-new"))) {
    return -1;
  }
  return Real<int (*)(int, unsigned long, ...)>(LMT_IOCTL)(fd, request, argument);
}

extern "C" int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* argument = va_arg(args, void*);
  va_end(args);
  if ((command == F_OFD_SETLK || command == F_OFD_SETLKW) && Failing("ofd-locks")) {
    return -1;
  }
  return Real<int (*)(int, int, ...)>(LMT_FCNTL)(fd, command, argument);
}

namespace {

void LogSync(const char* what) {
  const char* log = std::getenv("LMT_FSYNC_LOG");
  if (log == nullptr) {
    return;
  }
  int fd = Real<int (*)(int, const char*, int, ...)>(LMT_WIDE("openat"))(
      AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    ssize_t written = write(fd, what, std::strlen(what));
    (void)written;
    Real<int (*)(int)>("close")(fd);
  }
}

} // namespace

extern "C" int fsync(int fd) {
  struct stat st;
  bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  LogSync(fd == created ? "new\n" : folder ? "folder\n" : "other\n");
  if ((fd == created && (Failing("fsync-new") || (renamed && Failing("fsync-placed")))) ||
      (fd == inPlace && Failing("fsync-in-place")) || (folder && Failing("fsync-folder")) ||
      Failing("fsync")) {
    return -1;
  }
  return Real<int (*)(int)>("fsync")(fd);
}

extern "C" int close(int fd) {
  bool failing =
      (fd == created && Failing("close-new")) || (fd == inPlace && Failing("close-in-place"));
  if (fd == inPlace) {
    inPlace = -1;
  }
  int error = errno;
  if (fd == created) {
    created = -1;
  }
  int rc = Real<int (*)(int)>("close")(fd);
  if (failing) {
    errno = error;
    return -1;
  }
  return rc;
}

extern "C" int linkat(int from, const char* old, int to, const char* name, int flags) {
  if (Failing("linkat") || ((flags & AT_EMPTY_PATH) != 0 && Failing("linkat-empty"))) {
    return -1;
  }
  return Real<int (*)(int, const char*, int, const char*, int)>("linkat")(from, old, to, name,
                                                                          flags);
}

extern "C" int renameat(int from, const char* old, int to, const char* name) {
  if (Failing("renameat")) {
    return -1;
  }
  int done = Real<int (*)(int, const char*, int, const char*)>("renameat")(from, old, to, name);
  renamed = renamed || done == 0;
  return done;
}

// With LMT_SWAP_AT_RENAME set, the first exchange of names finds the record
// moved away to "moved-away" and a planted file under its name, as an
// attacker racing the save would leave it at the last moment.
void SwapBeforeExchange(int folder, const char* name) {
  static bool swapped = false;
  if (swapped || std::getenv("LMT_SWAP_AT_RENAME") == nullptr) {
    return;
  }
  swapped = true;
  Real<int (*)(int, const char*, int, const char*)>("renameat")(folder, name, folder, "moved-away");
  int fd = Real<int (*)(int, const char*, int, ...)>(LMT_WIDE("openat"))(
      folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  static const char kPlanted[] = "planted\r\n";
  ssize_t written = write(fd, kPlanted, sizeof kPlanted - 1);
  (void)written;
  close(fd);
}

extern "C" int renameat2(int from, const char* old, int to, const char* name, unsigned int flags) {
  if (Failing("renameat") || Failing("renameat2")) {
    return -1;
  }
  if ((flags & RENAME_EXCHANGE) != 0) {
    SwapBeforeExchange(to, name);
  }
  int done = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(
      from, old, to, name, flags);
  renamed = renamed || done == 0;
  return done;
}

namespace {

// Whether fd is open on a file named DAILYLMT.DAT; only asked when a read
// of it is to fail.
bool OnLimitsFile(int fd) {
  const char* named = std::getenv("LMT_FAIL_CALL");
  if (named == nullptr || !Named(named, "read-limits")) {
    return false;
  }
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) {
    return false;
  }
  target[length] = 0;
  static const char kLimits[] = "/DAILYLMT.DAT";
  size_t suffix = sizeof kLimits - 1;
  return static_cast<size_t>(length) >= suffix &&
         std::strcmp(target + length - suffix, kLimits) == 0;
}

} // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  if (OnLimitsFile(fd) && Failing("read-limits")) {
    return -1;
  }
  return Real<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, count);
}

namespace {

ssize_t PositionedRead(const char* name, int fd, void* buffer, size_t count, off_t at) {
  if (fd == inPlace && Failing("read-in-place")) {
    return -1;
  }
  return Real<ssize_t (*)(int, void*, size_t, off_t)>(name)(fd, buffer, count, at);
}

} // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t at) {
  return PositionedRead(LMT_WIDE("pread"), fd, buffer, count, at);
}

#if LMT_WIDE_NAMES_APART
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t at) {
  return PositionedRead("pread64", fd, buffer, count, at);
}
#endif

namespace {

template <typename Answer> int FileSystemOf(const char* call, int fd, Answer* fs) {
  int done = Real<int (*)(int, Answer*)>(call)(fd, fs);
  const char* type = std::getenv("LMT_FS_TYPE");
  if (done == 0 && type != nullptr) {
    fs->f_type = static_cast<decltype(fs->f_type)>(std::strtoul(type, nullptr, 0));
  }
  return done;
}

} // namespace

extern "C" int fstatfs(int fd, struct statfs* fs) {
  return FileSystemOf(LMT_WIDE("fstatfs"), fd, fs);
}

#if LMT_WIDE_NAMES_APART
extern "C" int fstatfs64(int fd, struct statfs64* fs) {
  return FileSystemOf("fstatfs64", fd, fs);
}
#endif

extern "C" int fchown(int fd, uid_t owner, gid_t group) {
  if (Failing("fchown")) {
    return -1;
  }
  return Real<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (Failing("fsetxattr")) {
    return -1;
  }
  return Real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(fd, name, value,
                                                                                size, flags);
}
