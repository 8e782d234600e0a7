// The files a run has loaded and may rewrite: what each one was (device and
// inode) and how it stood once it was locked (size, modification and change
// times), the folder that holds it (and, for a record named through a
// symbolic link, the folder that holds the link), and the locks that keep
// other runs and other programs off it until this one ends. A save replaces
// only the file that was loaded, in the folder it was found in, and finds it
// there by the names noted at the load: the path is never looked up again
// for it. A file that has changed since the load (another program wrote it
// without a lock) is not saved over.
//
// Whether a name still leads to a file is asked in one family of functions:
// NameLeadsTo (a name in a folder, itself), LinkLeadsTo (a name in a folder,
// followed), PathLeadsTo (a whole path, followed) and LoadLeadsTo (every
// name noted at a load). SameIdentity compares two identities.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_LOADED_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_LOADED_H

#include <limits.h>
#include <sys/stat.h>

#include "platform/posix/posix_paths.h"

namespace lmt::posix {

// Where a file is found: the folder that holds it and its name there, and,
// for a path that names a symbolic link, the folder and name of the link.
struct Place {
  int folder;                  // -1 when it cannot be known
  int linkFolder;              // -1 for no link
  char name[NAME_MAX + 1];     // the file's name in folder
  char linkName[NAME_MAX + 1]; // the link's name in linkFolder
};

// The short fields come first and the two paths last, so that a load, which
// writes only the start of each path, touches as few pages as it can.
struct LoadedFile {
  struct stat identity;
  int held;          // a descriptor of the file, which holds the locks when locked; -1 without one
  bool locked;       // this run holds the file's flock
  bool recordLocked; // this run holds a record lock on the whole file
  bool lockRefused;  // another program held a conflicting lock past the wait
  int error;         // what kept the load from getting all that a save needs (errno), or 0
  // How a regular file stood once it was locked, before it was read.
  off_t size;
  struct timespec modified;
  struct timespec changed;
  Place place;
  char asked[kPathRoom]; // the path the program asked for, as it gave it
  char path[kPathRoom];  // the name the file was opened by
};

bool SameIdentity(const struct stat& a, const struct stat& b);

// Whether now (a status of the loaded file) shows it as the load found it:
// the same size, modification and change times, to the nanosecond. A file
// that is not regular, or no load at all, counts as unchanged.
bool UnchangedSinceLoad(const LoadedFile* file, const struct stat& now);

// What a name in a folder is now, itself (a link not followed): its status,
// whether something is mounted on it, and the mount it lies on where the
// system tells it.
struct NameStatus {
  struct stat st;
  bool mountRoot;
  bool knowsMount;
  unsigned long long mount;
};

// Looks at name in folder; false, with errno, when it cannot.
bool LookAtName(int folder, const char* name, NameStatus& status);

// Whether name in folder is, itself (a link not followed), the file of that
// identity; what it is goes to seen, when given.
bool NameLeadsTo(int folder, const char* name, const struct stat& identity,
                 NameStatus* seen = nullptr);

// Whether name in folder, followed, leads to the file of that identity.
bool LinkLeadsTo(int folder, const char* name, const struct stat& identity);

// Whether path, followed, leads to the file of that identity.
bool PathLeadsTo(const char* path, const struct stat& identity);

// Whether the names noted at the load still lead to the loaded file, as the
// load found it: its name in its folder (what it is goes to seen, when given
// and the file has a folder), and the link the path names, followed.
bool LoadLeadsTo(const LoadedFile& file, NameStatus* seen = nullptr);

// A descriptor, or the errno that kept it from being had.
struct HeldFile {
  int fd;    // -1 when error is set
  int error; // 0 when fd is valid
};

// Notes a regular file or device that has just been opened for loading
// (asked: the path the program gave; path: the name found for it), locks a
// regular file, waiting a bounded time for another holder, and opens its
// folder. A regular file is taken under the name its folder stores, where
// the folder finds names without regard to case. A file that was replaced
// under its name while the lock was awaited is opened again. opened is what
// fd was found to be when it was opened, or nullptr when that is not known.
// Gives the descriptor to read it by.
HeldFile HoldLoadedFile(const char* asked, const char* path, int fd, const struct stat* opened);

// The load of the path the program asked for, or nullptr when it was not
// loaded.
const LoadedFile* FindLoaded(const char* asked);

// What a path's last name in its folder was found to be, itself: known says
// whether it could be looked at.
struct EntryLook {
  struct stat st;
  bool known;
};

// Opens the folder that finally holds path (a symbolic link is followed to
// its target) into place, with the file's name there and the folder and
// name of the link the path names, if any; what the path's last name is
// goes to look, when given and the path names no link. Gives 0, or the
// errno when the target cannot be resolved or its folder opened (place
// then holds no folder).
int OpenPlace(const char* path, Place& place, EntryLook* look = nullptr);

// Splits path into the folder that holds its last name (room bytes) and that
// name (NAME_MAX + 1 bytes); false, with errno ENAMETOOLONG, when either does
// not fit or the path ends in a separator.
bool SplitPath(const char* path, char* directory, size_t room, char* name);

// Whether an error is a lack of descriptors or memory: a resource the save
// needs that cannot be had ends the run rather than weakening the save.
bool IsLackOfResources(int error);

} // namespace lmt::posix

#endif
