// What the POSIX host's plain files and its safe replacement share.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_FILES_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_FILES_H

#include <sys/stat.h>

namespace lmt::posix {

// A file the program creates may be read and written by all that the umask
// lets.
constexpr mode_t kNewFileMode = 0666;

// DOS's read-only attribute: a regular file without any write bit, for root
// too.
bool IsReadOnly(const struct stat& st);

// Forgets what was read ahead on a handle that is being closed.
void DropReadAhead(int fd);

// Whether fd is the new file of a replacement under way: a plain file this
// run made, never a device.
bool IsNewFile(int fd);

} // namespace lmt::posix

#endif
