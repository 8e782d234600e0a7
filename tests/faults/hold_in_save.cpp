// Preloaded into lmtpatch by the save tests to stop a run inside its save:
// at the first call of the kind LMT_HOLD_AT names, the run tells the test so
// by writing one byte to the descriptor named by LMT_HOLD_NOTIFY_FD, then
// waits until the descriptor named by LMT_HOLD_WAIT_FD gives a byte or its
// end. The test acts (sends its signal, swaps a file) while the run waits
// there. The kinds:
//   "fsync" (the default)  before the first fsync, which forces the new
//                          record to the disk just before it is put in place:
//                          the new file is made and the record not yet
//                          replaced;
//   "faccessat"            before the save asks whether the record may be
//                          written, once it has found the loaded file again
//                          and before it opens anything for writing;
//   "truncate"             just after the first cut of a file's length, as
//                          the record written in place loses its old tail:
//                          the record holds the new content while the run
//                          waits, its rights not yet put back nor the record
//                          forced to the disk;
//   "write"                just after the first write into a file opened for
//                          writing without being created, as the record
//                          written in place: its first bytes are new, its
//                          old tail not yet cut;
//   "rename"               before the first renameat2 or renameat, once the
//                          save has checked that the name still leads to the
//                          record;
//   "console"              before the first write to standard output after
//                          the first fsync: the save is over and the closing
//                          console lines are still to come;
//   "fallocate"            before the first fallocate, as the record written
//                          in place has its room reserved: the record is open
//                          for writing and still as it was, and no signal is
//                          held back yet;
//   "fsync-placed"         before the first fsync after a rename that
//                          succeeded: the new file, still open, is the record
//                          now, and the signals act again.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "preload_calls.h"

namespace {

int DescriptorFrom(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? -1 : std::atoi(text);
}

bool HoldAt(const char* point) {
  const char* text = std::getenv("LMT_HOLD_AT");
  return std::strcmp(text == nullptr ? "fsync" : text, point) == 0;
}

// Tells the test that the run has arrived, then waits for its word; once only.
void HoldOnce() {
  static int held = 0;
  if (held) {
    return;
  }
  held = 1;
  int notify = DescriptorFrom("LMT_HOLD_NOTIFY_FD");
  int wait = DescriptorFrom("LMT_HOLD_WAIT_FD");
  if (notify >= 0 && wait >= 0) {
    int saved = errno;
    char byte = 'H';
    ssize_t sent = Real<ssize_t (*)(int, const void*, size_t)>("write")(notify, &byte, 1);
    (void)sent;
    while (read(wait, &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
  }
}

// The file last opened for writing without being created, whose first
// write is held at "write".
int inPlace = -1;
// Whether an fsync has been made: the console writes after it are held at
// "console".
bool synced = false;
// Whether a rename has succeeded: the fsyncs after it are held at
// "fsync-placed".
bool renamed = false;

} // namespace

extern "C" int fsync(int fd) {
  if (HoldAt("fsync") || (renamed && HoldAt("fsync-placed"))) {
    HoldOnce();
  }
  synced = true;
  return Real<int (*)(int)>("fsync")(fd);
}

extern "C" int faccessat(int folder, const char* path, int mode, int flags) {
  if (HoldAt("faccessat")) {
    HoldOnce();
  }
  return Real<int (*)(int, const char*, int, int)>("faccessat")(folder, path, mode, flags);
}

namespace {

// Notes a file opened for writing that the open does not create.
int NoteOpened(int fd, int flags) {
  if (fd >= 0 && (flags & (O_WRONLY | O_RDWR)) != 0 && (flags & O_CREAT) == 0 &&
      (flags & O_TMPFILE) != O_TMPFILE) {
    inPlace = fd;
  }
  return fd;
}

mode_t ModeOf(int flags, va_list args) {
  bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return creates ? static_cast<mode_t>(va_arg(args, unsigned int)) : 0;
}

// After a write into the file written in place.
void Wrote(int fd, ssize_t done) {
  if (fd == inPlace && done > 0 && HoldAt("write")) {
    inPlace = -1;
    HoldOnce();
  }
}

} // namespace

extern "C" int openat(int folder, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return NoteOpened(
      Real<int (*)(int, const char*, int, ...)>(LMT_WIDE("openat"))(folder, path, flags, mode),
      flags);
}

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return NoteOpened(Real<int (*)(const char*, int, ...)>(LMT_WIDE("open"))(path, flags, mode),
                    flags);
}

extern "C" int ftruncate(int fd, off_t length) {
  int done = Real<int (*)(int, off_t)>(LMT_WIDE("ftruncate"))(fd, length);
  if (done == 0 && HoldAt("truncate")) {
    HoldOnce();
  }
  return done;
}

extern "C" int renameat(int from, const char* old, int to, const char* name) {
  if (HoldAt("rename")) {
    HoldOnce();
  }
  int done = Real<int (*)(int, const char*, int, const char*)>("renameat")(from, old, to, name);
  renamed = renamed || done == 0;
  return done;
}

extern "C" int renameat2(int from, const char* old, int to, const char* name, unsigned int flags) {
  if (HoldAt("rename")) {
    HoldOnce();
  }
  int done = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(
      from, old, to, name, flags);
  renamed = renamed || done == 0;
  return done;
}

extern "C" int fallocate(int fd, int mode, off_t at, off_t length) {
  if (HoldAt("fallocate")) {
    HoldOnce();
  }
  return Real<int (*)(int, int, off_t, off_t)>(LMT_WIDE("fallocate"))(fd, mode, at, length);
}

#if LMT_WIDE_NAMES_APART
extern "C" int fallocate64(int fd, int mode, off_t at, off_t length) {
  if (HoldAt("fallocate")) {
    HoldOnce();
  }
  return Real<int (*)(int, int, off_t, off_t)>("fallocate64")(fd, mode, at, length);
}
#endif

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (fd == STDOUT_FILENO && synced && HoldAt("console")) {
    HoldOnce();
  }
  ssize_t done = Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
  Wrote(fd, done);
  return done;
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  ssize_t done =
      Real<ssize_t (*)(int, const void*, size_t, off_t)>(LMT_WIDE("pwrite"))(fd, data, size, at);
  Wrote(fd, done);
  return done;
}

#if LMT_WIDE_NAMES_APART
extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t at) {
  ssize_t done = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64")(fd, data, size, at);
  Wrote(fd, done);
  return done;
}
#endif
