// Name lookup as DOS does it: a path component that does not exist with its
// exact name is replaced by the one entry of its directory that matches it
// without regard to ASCII case.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_PATHS_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_PATHS_H

#include <limits.h>

#include <cstddef>

namespace lmt::posix {

// Room for any path the host is handed, with its terminating zero: the
// program's file names are at most 255 characters. A path the system gives
// back (a link's target, the current directory) may be longer and is kept in
// PATH_MAX bytes.
constexpr size_t kPathRoom = 256;

// Writes to resolved (room bytes) the path with every component found as DOS
// would find it; components that match nothing, or more than one entry, stay
// as given. The result is as long as the path. False, with errno
// ENAMETOOLONG, when the path does not fit.
bool ResolveCase(const char* path, char* resolved, size_t room);

} // namespace lmt::posix

#endif
