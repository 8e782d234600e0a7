/* Counts the heap allocations of a run and tells who made each one.

   Loaded with LD_PRELOAD into a dynamically linked lmtpatch, it takes over
   malloc, calloc, realloc, memalign, aligned_alloc and posix_memalign (and so
   operator new, which calls malloc). For every allocation it walks the stack
   and writes to the file named by LMT_ALLOC_LOG the offset, within the main
   program, of the innermost frame that lies in the main program: the
   function of lmtpatch itself that asked for the memory, directly or through
   the C++ library. alloc_owner.py turns the offsets into function names and
   sorts them into the core and the host. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* old, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

enum { kFrames = 32 };

static int logFd = -1;
static int inside = 0;
static uintptr_t mainStart = 0, mainEnd = 0, mainBase = 0;

static int FindMain(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  /* The first object listed is the main program. */
  mainBase = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
    if (ph->p_type == PT_LOAD && (ph->p_flags & PF_X)) {
      mainStart = info->dlpi_addr + ph->p_vaddr;
      mainEnd = mainStart + ph->p_memsz;
    }
  }
  return 1;
}

__attribute__((constructor)) static void Start(void) {
  inside = 1;
  void* warm[2];
  backtrace(warm, 2); /* loads the unwinder before it is needed */
  dl_iterate_phdr(FindMain, NULL);
  const char* path = getenv("LMT_ALLOC_LOG");
  if (path != NULL) {
    logFd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  }
  inside = 0;
}

static void Note(const char* kind, size_t size) {
  if (inside || logFd < 0) {
    return;
  }
  inside = 1;
  void* frames[kFrames];
  int n = backtrace(frames, kFrames);
  uintptr_t offset = 0;
  for (int i = 1; i < n; ++i) {
    uintptr_t at = (uintptr_t)frames[i];
    if (at >= mainStart && at < mainEnd) {
      offset = at - 1 - mainBase; /* inside the call instruction */
      break;
    }
  }
  char line[96];
  int length = snprintf(line, sizeof line, "%s %zu %lx\n", kind, size, (unsigned long)offset);
  if (write(logFd, line, (size_t)length) < 0) {
    /* nothing to be done */
  }
  inside = 0;
}

void* malloc(size_t size) {
  Note("malloc", size);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  Note("calloc", count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
  Note("realloc", size);
  return __libc_realloc(old, size);
}

void* memalign(size_t alignment, size_t size) {
  Note("memalign", size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  Note("aligned_alloc", size);
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  Note("posix_memalign", size);
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : 12;
}
