// Preloaded into lmtpatch by the save tests, to fail the calls of the save
// that libfiu does not wrap, and to take the heap away: LMT_FAIL_CALL names
// "create" (an openat that creates a file, as the new file is made) or
// "renameat" (renameat and renameat2, which put the new file in place), failed with the errno in
// LMT_FAIL_ERRNO every time it is called, or "malloc", which makes malloc, calloc and realloc fail
// from the start of the run.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Failing(const char* call) {
  const char* named = std::getenv("LMT_FAIL_CALL");
  const char* error = std::getenv("LMT_FAIL_ERRNO");
  if (named == nullptr || error == nullptr || std::strcmp(named, call) != 0) {
    return false;
  }
  errno = std::atoi(error);
  return true;
}

template <typename Function> Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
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

extern "C" int openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
    if (Failing("create")) {
      return -1;
    }
  }
  return Real<int (*)(int, const char*, int, ...)>("openat")(folder, path, flags, mode);
}

extern "C" int renameat(int from, const char* old, int to, const char* name) {
  if (Failing("renameat")) {
    return -1;
  }
  return Real<int (*)(int, const char*, int, const char*)>("renameat")(from, old, to, name);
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
  int fd = Real<int (*)(int, const char*, int, ...)>("openat")(folder, name,
                                                               O_WRONLY | O_CREAT | O_EXCL, 0644);
  static const char kPlanted[] = "planted\r\n";
  ssize_t written = write(fd, kPlanted, sizeof kPlanted - 1);
  (void)written;
  close(fd);
}

extern "C" int renameat2(int from, const char* old, int to, const char* name, unsigned int flags) {
  if (Failing("renameat")) {
    return -1;
  }
  if ((flags & RENAME_EXCHANGE) != 0) {
    SwapBeforeExchange(to, name);
  }
  return Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from, old, to,
                                                                                      name, flags);
}
