/* The secure floor: every system call a secure safe repair needs, and no
   other, with no parsing at all. It opens the record and notes its
   identity, asks a file system without a device number of its own whether
   it is a kernel pseudo file system (for DAILYLMT.DAT too), looks up the
   record's name in the other case (a folder that finds names without regard
   to case answers), opens the record again for writing to hold its locks:
   the flock and a record lock over the whole file of the kind other
   programs see, reads the record and DAILYLMT.DAT, takes a handle on the folder,
   creates the new record there with O_EXCL | O_NOFOLLOW while the signals are
   held back, compares its inode flags with the record's while it is empty,
   writes it, gives it the record's owner, group and mode and looks for
   attributes to copy, forces it to the disk, reads it back to compare it
   with what was written (a file system may lose it), checks that the name still
   leads to the record that was loaded, renames the new file over it while the
   signals are held back again, forces the new file once more under the
   record's name (a file system may write a new file's data only once it has
   a name: btrfs keeps nothing of a file with none through a power cut) and
   forces the folder. The console shows the
   lines of a repair of the example, one write each, as the program writes
   them.

     floor_secure RECORD       (run in the directory that holds both files)

   Built twice by the benchmark, static and with the shared C library, so
   that each program is measured against the floor of its own linking. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h> /* renameat */
#include <string.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

enum { kChunk = 65536 };

static char chunk[kChunk];
static char record[kChunk];
static char names[kChunk];
static char back[kChunk];

/* The console lines of a repair of the example, one write each. */
static const char* const kConsole[] = {
    "LmtPatch: Verifies\\Updates SFDOORS.DAT with DAILYLMT.DAT\r\n",
    "Copyright (C) Harrowbyte. All rights reserved.\r\n",
    "Copies the daily download limits of DAILYLMT.DAT into lines 25 and 27.\r\n",
    "\r\n",
    "LmtPatch Checking :  SFDOORS.DAT\r\n",
    "LmtPatch Searching:  DAILYLMT.DAT\r\n",
    "\r\n",
    "Daily Download Files=65526 File(s)\r\n",
    "        DAILYLMT.DAT=10 File(s)\r\n",
    "Value Updated.\r\n",
    "Daily Download Bytes=-5000 Byte(s)\r\n",
    "        DAILYLMT.DAT=2000000 Byte(s)\r\n",
    "Value Updated.\r\n",
    "\r\n",
    "Negative Check: \r\n",
    "Daily Download Bytes: Passed!\r\n",
    "Daily Download Files: Passed!\r\n",
    "Daily Download Bytes=2000000 Byte(s)\r\n",
    "        DAILYLMT.DAT=3000000 Byte(s)\r\n",
    "Value Updated.\r\n",
    "\r\n",
    "Negative Check: \r\n",
    "Daily Download Bytes: Passed!\r\n",
    "Daily Download Files: Passed!\r\n",
    "\r\n",
    "LmtPatch Updating :  SFDOORS.DAT\r\n",
    "\r\n",
    "Thank you for using Harrowbyte!\r\n",
};
enum { kConsoleLines = sizeof kConsole / sizeof kConsole[0] };

static void Show(int from, int to) {
  for (int i = from; i < to; ++i) {
    if (write(1, kConsole[i], strlen(kConsole[i])) < 0) {
      return;
    }
  }
}

static int SameFile(const struct stat* a, const struct stat* b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "SFDOORS.DAT";
  static const char kNewName[] = ".SFDOORS.DAT.floor-new";
  Show(0, 4);

  /* The record: opened, its identity noted, its file system asked about,
     its name looked up in the other case, opened again for writing and
     locked (a flock and a record lock over the whole file), read whole. */
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat identity;
  if (fd < 0 || fstat(fd, &identity) != 0) {
    return 1;
  }
  struct statfs fs;
  int anonymous = major(identity.st_dev) == 0;
  if (anonymous && fstatfs(fd, &fs) != 0) {
    return 1;
  }
  struct stat turned;
  fstatat(AT_FDCWD, "sfdoors.dat", &turned, AT_SYMLINK_NOFOLLOW);
  char again[32];
  snprintf(again, sizeof again, "/proc/self/fd/%d", fd);
  int locked = open(again, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct flock whole = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
  if (locked < 0 || flock(locked, LOCK_EX | LOCK_NB) != 0 ||
      fcntl(locked, F_OFD_SETLK, &whole) != 0) {
    return 1;
  }
  long size = 0;
  for (ssize_t n; size < identity.st_size &&
                  (n = read(fd, record + size, (size_t)(kChunk - size))) > 0;) {
    size += n;
  }
  int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    return 1;
  }
  Show(4, 7);

  /* DAILYLMT.DAT streams through. */
  int limits = open("DAILYLMT.DAT", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (limits < 0 || (anonymous && fstatfs(limits, &fs) != 0)) {
    return 1;
  }
  while (read(limits, chunk, sizeof chunk) > 0) {
  }
  close(limits);
  Show(7, 26);

  /* The new record, made while the signals are held back. */
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &saved);
  int out = openat(folder, kNewName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  sigprocmask(SIG_SETMASK, &saved, NULL);
  if (out < 0) {
    return 2;
  }
  /* A file system that keeps no flags answers ENOTTY: the calls are made
     all the same. */
  int recordFlags = 0;
  int newFlags = 0;
  ioctl(fd, FS_IOC_GETFLAGS, &recordFlags);
  ioctl(out, FS_IOC_GETFLAGS, &newFlags);
  if (recordFlags != newFlags) {
    ioctl(out, FS_IOC_SETFLAGS, &recordFlags);
  }
  if (write(out, record, (size_t)size) != size ||
      fchown(out, identity.st_uid, identity.st_gid) != 0 ||
      fchmod(out, identity.st_mode & 07777) != 0 || flistxattr(fd, names, sizeof names) < 0 ||
      fsync(out) != 0 || pread(out, back, (size_t)size + 1, 0) != size ||
      memcmp(back, record, (size_t)size) != 0) {
    return 2;
  }

  /* The name must still lead to the record that was loaded. */
  struct stat now;
  if (fstatat(folder, path, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(&now, &identity)) {
    return 2;
  }
  sigprocmask(SIG_BLOCK, &all, &saved);
  int renamed = renameat(folder, kNewName, folder, path);
  sigprocmask(SIG_SETMASK, &saved, NULL);
  if (renamed != 0 || fsync(out) != 0 || close(out) != 0) {
    return 2;
  }
  fsync(folder);
  Show(26, kConsoleLines);
  return 0;
}
