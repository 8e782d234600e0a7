// What a replacement of the record needs: a folder that lets the record's
// name take a new file, and a new file that takes exactly the record's
// rights (owner, group, mode with setuid and setgid, ACL, extended
// attributes and inode flags). The flags are set before the new file's
// first byte (a file system takes "no copy-on-write" only on an empty
// file), the other rights after its last write, since a write drops setuid,
// setgid and file capabilities; all are checked once set.
//
// A write in place drops the same rights from the record itself: what it
// would drop is noted before the first byte changes, refused when this
// process could not put it back, and put back and checked after the write.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_RIGHTS_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_RIGHTS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "platform/posix/posix_loaded.h"

namespace lmt::posix {

// Whether no rename can put a new file in the place of the record in folder
// (record: what its name is now), so that it must be written in place: the
// folder keeps its entries (append-only or immutable), or a file is mounted
// on the name.
bool FolderRefusesReplacement(int folder, const NameStatus& record);

// Whether the new file took the record's rights, and if not, the errno of
// the call that failed (0 when every call succeeded but the new file does
// not hold what was set).
struct RightsOutcome {
  bool taken;
  int error;
};

// Gives the new file `to` the rights of the record: the owner and group of
// st, its ACL and extended attributes read from `from` (a descriptor of the
// record), none that the record lacks, and its mode, and checks that it
// holds them once they are set.
RightsOutcome TakeRights(int to, int from, const struct stat& st);

// Gives the new file `to` the inode flags of the record `from` that a
// file's owner may set (chattr's A, c, C, d, j, m, s, S, t, u), none of
// those that the record lacks (flags inherited from the folder), and checks
// that it holds them. Called while the new file is empty.
RightsOutcome TakeFlags(int to, int from);

// The rights of a regular file that a write drops (setuid, setgid, a file
// capability), noted before a write in place.
constexpr size_t kCapabilityRoom = 64;
struct WriteRights {
  struct stat st;           // the record before the write
  ssize_t capabilityLength; // -1 for no file capability
  char capability[kCapabilityRoom];
};

// Notes into rights what a write into fd (the record, st its status) would
// drop. Gives 0; EPERM when this process could not put back a right that
// the write drops; or the errno of a call that failed.
int NoteWriteRights(int fd, const struct stat& st, WriteRights& rights);

// After a write into fd: puts back what the write dropped and checks that
// the file holds owner, group, mode and capability as noted. Gives 0;
// EPERM when it does not hold them; or the errno of a call that failed.
int PutBackWriteRights(int fd, const WriteRights& rights);

} // namespace lmt::posix

#endif
