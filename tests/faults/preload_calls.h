// What the preloaded save-test libraries (fail_in_save, hold_in_save) share:
// the way to the call they wrap, and the names of the calls a 32-bit
// program built with 64-bit offsets and times makes.
#ifndef LMT_TESTS_FAULTS_PRELOAD_CALLS_H
#define LMT_TESTS_FAULTS_PRELOAD_CALLS_H

#include <dlfcn.h>

namespace {

// The call of the next library, the C library's for these shims.
template <typename Function> Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

// A 32-bit target built with 64-bit file offsets, as the program is, calls
// the 64-bit forms of the calls that take an offset (openat64, pwrite64,
// ftruncate64, ...) under their plain names. The plain wrappers are those
// forms there and hand on to them (LMT_WIDE names the call they wrap), and
// the wrappers of the 64-bit names, which the program of a 64-bit target may
// call beside the plain ones, are left out.
#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64 && !defined(__LP64__)
#define LMT_WIDE(name) name "64"
#define LMT_WIDE_NAMES_APART 0
#else
#define LMT_WIDE(name) name
#define LMT_WIDE_NAMES_APART 1
#endif
// With 64-bit times, ioctl is __ioctl_time64 there in the same way.
#if defined(_TIME_BITS) && _TIME_BITS == 64 && !defined(__LP64__)
#define LMT_IOCTL "__ioctl_time64"
#else
#define LMT_IOCTL "ioctl"
#endif
// fcntl takes a struct flock, whose offsets and (with 64-bit times) whole
// form the target's flags choose: it is fcntl64 or __fcntl_time64 there.
#if defined(_TIME_BITS) && _TIME_BITS == 64 && !defined(__LP64__)
#define LMT_FCNTL "__fcntl_time64"
#else
#define LMT_FCNTL LMT_WIDE("fcntl")
#endif

#endif
