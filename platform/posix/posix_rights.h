// What a replacement of the record needs: a folder that lets the record's
// name take a new file, and a new file that takes exactly the record's
// rights (owner, group, mode with setuid and setgid, ACL and extended
// attributes). The rights are set after the last write of the new file's
// data, since a write drops setuid, setgid and file capabilities, and are
// checked once set.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_RIGHTS_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_RIGHTS_H

#include <sys/stat.h>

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

} // namespace lmt::posix

#endif
