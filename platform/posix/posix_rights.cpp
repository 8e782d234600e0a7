#include "platform/posix/posix_rights.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstring>

namespace lmt::posix {

namespace {

constexpr mode_t kPermissionBits = 07777;

#if defined(__linux__)
// Extended attributes are compared and copied through these: the longest
// list and the longest value the system allows. A record whose attributes do
// not fit is written in place.
constexpr size_t kAttributeRoom = 65536;
char recordNames[kAttributeRoom];
char newFileNames[kAttributeRoom];
char recordValue[kAttributeRoom];
char newFileValue[kAttributeRoom];

// The names of fd's attributes into names; -1 when they cannot be listed. A
// file system without attributes has none.
ssize_t ListAttributes(int fd, char* names) {
  ssize_t listed = flistxattr(fd, names, kAttributeRoom);
  if (listed < 0 && errno == ENOTSUP) {
    return 0;
  }
  return listed;
}

bool Listed(const char* names, ssize_t listed, const char* name) {
  for (ssize_t at = 0; at < listed; at += static_cast<ssize_t>(std::strlen(names + at) + 1)) {
    if (std::strcmp(names + at, name) == 0) {
      return true;
    }
  }
  return false;
}

// Sets every attribute of the record on the new file, and removes those the
// new file has and the record lacks (an ACL inherited from the folder's
// default ACL, most of all). Gives the record's list, or -1.
ssize_t CopyAttributes(int from, int to) {
  ssize_t listed = ListAttributes(from, recordNames);
  for (ssize_t at = 0; listed > 0 && at < listed;) {
    const char* name = recordNames + at;
    ssize_t size = fgetxattr(from, name, recordValue, sizeof recordValue);
    if (size < 0 || fsetxattr(to, name, recordValue, static_cast<size_t>(size), 0) != 0) {
      return -1;
    }
    at += static_cast<ssize_t>(std::strlen(name) + 1);
  }
  ssize_t own = listed < 0 ? -1 : ListAttributes(to, newFileNames);
  for (ssize_t at = 0; own > 0 && at < own;) {
    const char* name = newFileNames + at;
    if (!Listed(recordNames, listed, name) && fremovexattr(to, name) != 0) {
      return -1;
    }
    at += static_cast<ssize_t>(std::strlen(name) + 1);
  }
  return own < 0 ? -1 : listed;
}

// Whether the new file holds exactly the record's attributes (listed: the
// record's list), with the same values.
bool SameAttributes(int from, int to, ssize_t listed) {
  ssize_t own = ListAttributes(to, newFileNames);
  if (own != listed) {
    return false;
  }
  for (ssize_t at = 0; at < own;) {
    const char* name = newFileNames + at;
    ssize_t size = fgetxattr(to, name, newFileValue, sizeof newFileValue);
    if (!Listed(recordNames, listed, name) || size < 0 ||
        fgetxattr(from, name, recordValue, sizeof recordValue) != size ||
        std::memcmp(recordValue, newFileValue, static_cast<size_t>(size)) != 0) {
      return false;
    }
    at += static_cast<ssize_t>(std::strlen(name) + 1);
  }
  return true;
}
#endif

} // namespace

bool FolderRefusesReplacement(int folder, const NameStatus& record) {
#if defined(__linux__) && defined(STATX_ATTR_APPEND) && defined(STATX_ATTR_MOUNT_ROOT)
  struct statx place;
  if (statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &place) != 0) {
    return false; // the save's own checks of the name decide
  }
  constexpr auto kKept = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  bool keeps = (place.stx_attributes_mask & place.stx_attributes & kKept) != 0;
  bool mounted = record.mountRoot ||
                 ((place.stx_mask & STATX_MNT_ID) != 0 && record.knowsMount &&
                  place.stx_mnt_id != record.mount) ||
                 makedev(place.stx_dev_major, place.stx_dev_minor) != record.st.st_dev;
  return keeps || mounted;
#else
  struct stat place;
  return fstat(folder, &place) != 0 || place.st_dev != record.st.st_dev;
#endif
}

RightsOutcome TakeRights(int to, int from, const struct stat& st) {
  // The owner first (a change of owner drops setuid, setgid and
  // capabilities), then the attributes (the ACL among them), the mode last.
  if (fchown(to, st.st_uid, st.st_gid) != 0) {
    return {false, errno};
  }
#if defined(__linux__)
  ssize_t listed = CopyAttributes(from, to);
  if (listed < 0) {
    return {false, errno};
  }
#else
  (void)from;
#endif
  if (fchmod(to, st.st_mode & kPermissionBits) != 0) {
    return {false, errno};
  }
  struct stat now;
  if (fstat(to, &now) != 0) {
    return {false, errno};
  }
  bool same = now.st_uid == st.st_uid && now.st_gid == st.st_gid &&
              (now.st_mode & kPermissionBits) == (st.st_mode & kPermissionBits);
#if defined(__linux__)
  same = same && SameAttributes(from, to, listed);
#endif
  return {same, 0};
}

} // namespace lmt::posix
