// Preloaded into lmtpatch by the save tests: the first fsync, which forces
// the new record to the disk just before it is put in place, tells the test
// so by writing one byte to the descriptor named by LMT_HOLD_NOTIFY_FD, then
// waits until the descriptor named by LMT_HOLD_WAIT_FD gives a byte or its
// end. The test sends its signal while the run waits there, inside the
// save, with the new file made and the record not yet replaced.
//
// LMT_HOLD_AT moves the hold into a write in place: "truncate" waits just
// after the record has been cut to nothing, "write" just after the first
// write into the file that was cut, so that the record is empty or partly
// written while the run waits; "fsync" (the default) is the first fsync.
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
    char byte = 'H';
    ssize_t sent = write(notify, &byte, 1);
    (void)sent;
    while (read(wait, &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

// The descriptor last cut to nothing, whose first write is held at "write".
int truncated = -1;

} // namespace

extern "C" int fsync(int fd) {
  if (HoldAt("fsync")) {
    HoldOnce();
  }
  return Real<int (*)(int)>("fsync")(fd);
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

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  ssize_t done = Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
  if (fd == truncated && done > 0 && HoldAt("write")) {
    truncated = -1;
    HoldOnce();
  }
  return done;
}
