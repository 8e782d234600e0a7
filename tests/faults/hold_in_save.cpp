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
//   "truncate"             just after the record written in place has been
//                          cut to nothing: the record is empty while the run
//                          waits;
//   "write"                just after the first write into the file that was
//                          cut: the record is partly written;
//   "rename"               before the first renameat2 or renameat, once the
//                          save has checked that the name still leads to the
//                          record;
//   "console"              before the first write to standard output after
//                          the first fsync: the save is over and the closing
//                          console lines are still to come.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int DescriptorFrom(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? -1 : std::atoi(text);
}

bool HoldAt(const char* point) {
  const char* text = std::getenv("LMT_HOLD_AT");
  return std::strcmp(text == nullptr ? "fsync" : text, point) == 0;
}

template <typename Function> Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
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

// The descriptor last cut to nothing, whose first write is held at "write".
int truncated = -1;
// Whether an fsync has been made: the console writes after it are held at
// "console".
bool synced = false;

} // namespace

extern "C" int fsync(int fd) {
  if (HoldAt("fsync")) {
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

extern "C" int ftruncate(int fd, off_t length) {
  int done = Real<int (*)(int, off_t)>("ftruncate")(fd, length);
  if (done == 0 && length == 0) {
    truncated = fd;
    if (HoldAt("truncate")) {
      HoldOnce();
    }
  }
  return done;
}

extern "C" int renameat(int from, const char* old, int to, const char* name) {
  if (HoldAt("rename")) {
    HoldOnce();
  }
  return Real<int (*)(int, const char*, int, const char*)>("renameat")(from, old, to, name);
}

extern "C" int renameat2(int from, const char* old, int to, const char* name, unsigned int flags) {
  if (HoldAt("rename")) {
    HoldOnce();
  }
  return Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from, old, to,
                                                                                      name, flags);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (fd == STDOUT_FILENO && synced && HoldAt("console")) {
    HoldOnce();
  }
  ssize_t done = Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
  if (fd == truncated && done > 0 && HoldAt("write")) {
    truncated = -1;
    HoldOnce();
  }
  return done;
}
