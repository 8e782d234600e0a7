// Name lookup as DOS does it: a path component that does not exist with its
// exact name is replaced by the one entry of its directory that matches it
// without regard to ASCII case.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_PATHS_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_PATHS_H

#include <string>

namespace lmt::posix {

// The path with every component found as DOS would find it; components that
// match nothing, or more than one entry, stay as given.
std::string ResolveCase(const std::string& path);

// The directory part of a path ("." for a bare name) and its last component.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

} // namespace lmt::posix

#endif
