#include "platform/posix/posix_rights.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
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
// default ACL, most of all). An attribute already gone when its turn comes
// went with another name of it (xfs lists the ACL to root a second time, as
// trusted.SGI_ACL_FILE). Gives the record's list, or -1.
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
    if (!Listed(recordNames, listed, name) && fremovexattr(to, name) != 0 && errno != ENODATA) {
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

// The inode flags a new file takes from the record: those a file's owner
// may set on a file and that say how its data is kept, never immutable or
// append-only (which would keep the new file from its name) nor those the
// file system sets itself (extents, inline data, encryption, verity).
constexpr int kCopiedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                             FS_NOATIME_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL |
                             FS_NOCOMP_FL;

// Whether an ioctl on inode flags failed because the file system keeps
// none.
bool NoFlagsHere(int error) {
  return error == ENOTTY || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// The record's flags into flags: 0 where its file system keeps none.
// Gives 0 or the errno.
int FlagsOf(int fd, int& flags) {
  flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    return 0;
  }
  flags = 0;
  return NoFlagsHere(errno) ? 0 : errno;
}

constexpr char kCapabilityName[] = "security.capability";

// The effective capabilities of this process, read once.
bool Capable(int capability) {
  static bool read = false;
  static __u32 effective[_LINUX_CAPABILITY_U32S_3];
  if (!read) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    bool known = syscall(SYS_capget, &header, data) == 0;
    for (int at = 0; at < _LINUX_CAPABILITY_U32S_3; ++at) {
      // Without the system's answer, root is taken to hold them all.
      effective[at] = known ? data[at].effective : geteuid() == 0 ? ~0u : 0u;
    }
    read = true;
  }
  return (effective[capability / 32] & (1u << (capability % 32))) != 0;
}

// Whether this process is of the group gid, as the kernel asks it when a
// mode is changed or a file written.
bool InGroup(gid_t gid) {
  static gid_t groups[NGROUPS_MAX];
  if (getegid() == gid) {
    return true;
  }
  int count = getgroups(NGROUPS_MAX, groups);
  for (int at = 0; at < count; ++at) {
    if (groups[at] == gid) {
      return true;
    }
  }
  return false;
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

namespace lmt::posix {

#if defined(__linux__)
RightsOutcome TakeFlags(int to, int from) {
  int record = 0;
  if (int error = FlagsOf(from, record); error != 0) {
    return {false, error};
  }
  int own = 0;
  if (ioctl(to, FS_IOC_GETFLAGS, &own) != 0) {
    // A new file that keeps no flags can take none but "none".
    int error = errno;
    return {NoFlagsHere(error) && (record & kCopiedFlags) == 0, NoFlagsHere(error) ? 0 : error};
  }
  if ((own & kCopiedFlags) == (record & kCopiedFlags)) {
    return {true, 0};
  }
  int wanted = (own & ~kCopiedFlags) | (record & kCopiedFlags);
  if (ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0 || ioctl(to, FS_IOC_GETFLAGS, &own) != 0) {
    return {false, errno};
  }
  return {(own & kCopiedFlags) == (record & kCopiedFlags), 0};
}

int NoteWriteRights(int fd, const struct stat& st, WriteRights& rights) {
  rights.st = st;
  rights.capabilityLength = fgetxattr(fd, kCapabilityName, rights.capability, kCapabilityRoom);
  if (rights.capabilityLength < 0 && errno != ENODATA && errno != ENOTSUP) {
    return errno;
  }
  mode_t mode = st.st_mode;
  bool hasCapability = rights.capabilityLength >= 0;
  if ((mode & (S_ISUID | S_ISGID)) == 0 && !hasCapability) {
    return 0;
  }
  // What the kernel drops on a write, and who may set it again: setuid
  // always, setgid on a group-executable file or for a writer outside the
  // group, unless the writer may keep them (CAP_FSETID); a capability
  // always, which only CAP_SETFCAP sets. Only the owner (or CAP_FOWNER)
  // changes a mode, and a chmod by one outside the group drops setgid.
  bool keepsSetId = Capable(CAP_FSETID);
  bool dropsUid = (mode & S_ISUID) != 0 && !keepsSetId;
  bool dropsGid =
      (mode & S_ISGID) != 0 && !keepsSetId && ((mode & S_IXGRP) != 0 || !InGroup(st.st_gid));
  bool mayChangeMode = st.st_uid == geteuid() || Capable(CAP_FOWNER);
  if (((dropsUid || dropsGid) && !mayChangeMode) || (dropsGid && !InGroup(st.st_gid)) ||
      (hasCapability && !Capable(CAP_SETFCAP))) {
    return EPERM;
  }
  return 0;
}

int PutBackWriteRights(int fd, const WriteRights& rights) {
  const struct stat& st = rights.st;
  struct stat now;
  if (fstat(fd, &now) != 0) {
    return errno;
  }
  if ((now.st_mode & kPermissionBits) != (st.st_mode & kPermissionBits) &&
      fchmod(fd, st.st_mode & kPermissionBits) != 0) {
    return errno;
  }
  char held[kCapabilityRoom];
  ssize_t length = -1;
  if (rights.capabilityLength >= 0) {
    if (fsetxattr(fd, kCapabilityName, rights.capability,
                  static_cast<size_t>(rights.capabilityLength), 0) != 0) {
      return errno;
    }
    length = fgetxattr(fd, kCapabilityName, held, sizeof held);
    if (length != rights.capabilityLength ||
        std::memcmp(held, rights.capability, static_cast<size_t>(length)) != 0) {
      return EPERM;
    }
  }
  // The mode is looked at again only where something was put back.
  if ((now.st_mode & kPermissionBits) != (st.st_mode & kPermissionBits) || length >= 0) {
    if (fstat(fd, &now) != 0) {
      return errno;
    }
  }
  bool same = now.st_uid == st.st_uid && now.st_gid == st.st_gid &&
              (now.st_mode & kPermissionBits) == (st.st_mode & kPermissionBits);
  return same ? 0 : EPERM;
}
#else
RightsOutcome TakeFlags(int, int) {
  return {true, 0};
}

int NoteWriteRights(int, const struct stat& st, WriteRights& rights) {
  rights.st = st;
  rights.capabilityLength = -1;
  bool owner = st.st_uid == geteuid() || geteuid() == 0;
  return (st.st_mode & (S_ISUID | S_ISGID)) != 0 && !owner ? EPERM : 0;
}

int PutBackWriteRights(int fd, const WriteRights& rights) {
  struct stat now;
  if (fstat(fd, &now) != 0) {
    return errno;
  }
  if ((now.st_mode & kPermissionBits) != (rights.st.st_mode & kPermissionBits) &&
      (fchmod(fd, rights.st.st_mode & kPermissionBits) != 0 || fstat(fd, &now) != 0)) {
    return errno;
  }
  return (now.st_mode & kPermissionBits) == (rights.st.st_mode & kPermissionBits) ? 0 : EPERM;
}
#endif

} // namespace lmt::posix
