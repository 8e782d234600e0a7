// Preloaded into lmtpatch by the save tests to stop a run inside its save:
// at the first call of the kind LMT_HOLD_AT names, the run tells the test so
// by writing one byte to the descriptor named by LMT_HOLD_NOTIFY_FD, then
// waits until the descriptor named by LMT_HOLD_WAIT_FD gives a byte or its
// end. The test acts while the run waits there. The kinds:
//   "fsync" (the default)  before the first fsync, which forces the new
//                          record to the disk just before it is put in place:
//                          the new file is made and the record not yet
//                          replaced;
//   "faccessat"            before the save asks whether the record may be
//                          written, once it has found the loaded file again
//                          and before it opens anything for writing;
//   "ftruncate"            after the first ftruncate, which empties a record
//                          written in place: the record is empty until the
//                          run goes on;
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

// Waits once, at the first call of the named kind.
void HoldAt(const char* kind) {
  static int held = 0;
  const char* at = std::getenv("LMT_HOLD_AT");
  if (held || std::strcmp(at != nullptr ? at : "fsync", kind) != 0) {
    return;
  }
  held = 1;
  int notify = DescriptorFrom("LMT_HOLD_NOTIFY_FD");
  int wait = DescriptorFrom("LMT_HOLD_WAIT_FD");
  if (notify >= 0 && wait >= 0) {
    int saved = errno;
    char byte = 'H';
    ssize_t sent = write(notify, &byte, 1);
    (void)sent;
    while (read(wait, &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
  }
}

template <typename Function> Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace {

bool synced = false;

} // namespace

extern "C" int fsync(int fd) {
  HoldAt("fsync");
  synced = true;
  return Real<int (*)(int)>("fsync")(fd);
}

extern "C" int renameat(int from, const char* old, int to, const char* name) {
  HoldAt("rename");
  return Real<int (*)(int, const char*, int, const char*)>("renameat")(from, old, to, name);
}

extern "C" int renameat2(int from, const char* old, int to, const char* name, unsigned int flags) {
  HoldAt("rename");
  return Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from, old, to,
                                                                                      name, flags);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  if (fd == STDOUT_FILENO && synced) {
    HoldAt("console");
  }
  return Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, bytes, count);
}

extern "C" int faccessat(int folder, const char* path, int mode, int flags) {
  HoldAt("faccessat");
  return Real<int (*)(int, const char*, int, int)>("faccessat")(folder, path, mode, flags);
}

extern "C" int ftruncate(int fd, off_t length) {
  int rc = Real<int (*)(int, off_t)>("ftruncate")(fd, length);
  HoldAt("ftruncate");
  return rc;
}
