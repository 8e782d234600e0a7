// What the POSIX host's plain files and its safe replacement share.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_FILES_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_FILES_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

namespace lmt::posix {

// A file the program creates may be read and written by all that the umask
// lets.
constexpr mode_t kNewFileMode = 0666;

// DOS's read-only attribute: a regular file without any write bit, for root
// too.
bool IsReadOnly(const struct stat& st);

// Opens path with flags. A symbolic link as its last name is followed only
// when the link belongs to this user, to root, or to the owner of the file
// it leads to (the rule of the kernel's protected symlinks, and of web
// servers that follow a link only when its owner matches): a link that
// another user planted must not turn this run against a file of someone
// else's. The link that is judged is the one followed. Gives the
// descriptor, or -1 with errno (EACCES for a link so refused).
int OpenWithLinkRule(const char* path, int flags);

// Whether fd (st: what it is) is a file of a kernel pseudo file system
// (proc, sysfs, debugfs, tracefs, securityfs, cgroup, configfs, efivarfs,
// bpf and the like), known by its file system's type: such a file is the
// kernel's, not a record. Devices, FIFOs and sockets are not asked about.
bool IsKernelFile(int fd, const struct stat& st);

// Room for "/proc/self/fd/" and a descriptor's number.
constexpr size_t kDescriptorPathRoom = 32;

// The path under /proc that opens fd's file again: the file itself, whatever
// its names have become.
void DescriptorPath(int fd, char (&path)[kDescriptorPathRoom]);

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
