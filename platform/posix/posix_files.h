// What the POSIX host's plain files and its safe replacement share.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_FILES_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_FILES_H

#include <sys/stat.h>

#include <cstdint>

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

// Takes what the program writes on the handle of a save under way (fd)
// into that save's new content, which goes to the disk only at the commit;
// false for any other handle. taken comes back short once the content
// fills its room.
bool TakeNewContent(int fd, const char* bytes, uint16_t count, uint16_t& taken);

} // namespace lmt::posix

#endif
