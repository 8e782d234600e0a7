// Preloaded into lmtpatch by the save tests: the first fsync, which forces
// the new record to the disk just before it is put in place, tells the test
// so by writing one byte to the descriptor named by LMT_HOLD_NOTIFY_FD, then
// waits until the descriptor named by LMT_HOLD_WAIT_FD gives a byte or its
// end. The test sends its signal while the run waits there, inside the
//// save, with the new file made and the record not yet replaced.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

int DescriptorFrom(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? -1 : std::atoi(text);
}

} // namespace

extern "C" int fsync(int fd) {
  static int held = 0;
  if (!held) {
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
  auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}
