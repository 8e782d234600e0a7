// Safe replacement of the record on the POSIX host. The new content goes to
// a new file beside the old one, in the folder the record was loaded from;
// once it is complete, has taken the old file's rights and is forced to the
// disk, one exchange of names puts it in the old file's place, so the record
// is at every moment either the old file or the whole new one. The new file
// has no name until then (O_TMPFILE): it is named only under held signals,
// just before the exchange, so a run that ends anywhere else leaves nothing
// behind. A file system that makes no unnamed files gets a named one, which
// the handlers of the terminating signals remove. Only the file
// that was loaded is ever replaced, found by the names noted at the load:
// when they no longer lead to it, the save fails with 5 and changes nothing.
//
// The new file takes the record's owner, group, mode, ACL and extended
// attributes once its data is written. Where it cannot take them all, and
// for a device, a FIFO, a file with several names, a link whose target cannot
// be resolved, a record this user does not own, a folder that takes no new
// file or keeps its entries, or a file mounted on the record's name, the
// record is written in place. A resource that the save needs and that cannot
// be had ends the save with its error before anything is written.
//
// No table here grows: the state is fixed, and nothing is taken from the
// heap, so no allocation can fail in the middle of a save.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef> // offsetof
#include <cstdio>  // renameat, renameat2
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_loaded.h"
#include "platform/posix/posix_locks.h"
#include "platform/posix/posix_paths.h"
#include "platform/posix/posix_rights.h"
#include "platform/posix/posix_signals.h"
#include "textio/number_syntax.h"

namespace lmt::host {

using posix::DosError;
using posix::DropReadAhead;
using posix::IsReadOnly;
using posix::kNewFileMode;
using posix::LoadedFile;
using posix::SameFile;

namespace {

// The new file of a replacement is the process's alone until it has taken
// the old file's rights.
constexpr mode_t kPrivateFileMode = 0600;
constexpr int kNameAttempts = 100;
constexpr int kReplacements = 4;

// The new file's name: "." + the record's name, cut so that the whole fits
// in NAME_MAX, + ".lmtpatch-" + random letters and digits.
constexpr char kNewFileMark[] = ".lmtpatch-";
constexpr size_t kMarkLength = sizeof kNewFileMark - 1;
constexpr size_t kRandomLength = 12;
constexpr size_t kLongestKeptName = NAME_MAX - 1 - kMarkLength - kRandomLength;
constexpr char kNameAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kAlphabetSize = sizeof kNameAlphabet - 1;

// A new file that cannot take the record's rights is copied into the record
// through this.
constexpr size_t kCopyRoom = 4096;
char copyBuffer[kCopyRoom];

// ---- State -----------------------------------------------------------------

// The path comes last, so that a save, which writes only its start, touches
// as few pages as it can.
struct Replacement {
  Handle handle;
  bool inPlace;
  bool existed;
  const LoadedFile* loaded; // the load of the record, or nullptr
  int folder;
  bool ownsFolder;
  struct stat identity;        // the record that is replaced, as it is now
  posix::NameStatus look;      // what its name in the folder was found to be
  char name[NAME_MAX + 1];     // the record's name in the folder
  bool unnamed;                // the new file has no name in the folder yet
  bool newNameStands;          // the new file stands under newName
  char newName[NAME_MAX + 1];  // the new file's name there
  bool newNameLost;            // what stands under newName is not the new file
  char path[posix::kPathRoom]; // the record's path, for a record with no known folder
};

// The first, the one a run uses, lies with the run's small state.
LMT_RUN_STATE Replacement firstReplacement;
Replacement otherReplacements[kReplacements - 1];
// Which replacements are under way, kept apart from the replacements
// themselves, so that looking for a free one reads none of them.
LMT_RUN_STATE bool replacementUsed[kReplacements];

Replacement& ReplacementAt(int at) {
  return at == 0 ? firstReplacement : otherReplacements[at - 1];
}

// A free replacement with every field cleared but the path, which is only
// emptied: no page is touched that the save does not write.
Replacement* FreeReplacement() {
  for (int at = 0; at < kReplacements; ++at) {
    if (!replacementUsed[at]) {
      Replacement& r = ReplacementAt(at);
      std::memset(&r, 0, offsetof(Replacement, path));
      r.path[0] = 0;
      r.folder = -1;
      return &r;
    }
  }
  return nullptr;
}

void MarkUsed(Replacement& r, bool used) {
  replacementUsed[&r == &firstReplacement ? 0 : 1 + (&r - otherReplacements)] = used;
}

Replacement* ReplacementOf(Handle handle) {
  for (int at = 0; at < kReplacements; ++at) {
    if (replacementUsed[at] && ReplacementAt(at).handle == handle) {
      return &ReplacementAt(at);
    }
  }
  return nullptr;
}

void EndReplacement(Replacement& r) {
  if (r.ownsFolder && r.folder >= 0) {
    close(r.folder);
  }
  MarkUsed(r, false);
  posix::EndWriteInPlace();
}

// ---- Helpers ---------------------------------------------------------------

// A write-side failure; a full disk is the short write 101.
uint16_t WriteFailure(int error) {
  return posix::IsDiskFull(error) ? kErrorDiskFull : DosError(error, Direction::Write);
}

void NewFileName(const char* name, char* out) {
  unsigned char random[kRandomLength];
  if (getentropy(random, sizeof random) != 0) {
    // No entropy source: the clock and the process number still differ from
    // run to run, and O_EXCL refuses a name that is taken.
    unsigned long mix = static_cast<unsigned long>(time(nullptr)) * 2654435761UL ^
                        static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(clock());
    for (unsigned char& byte : random) {
      mix = mix * 6364136223846793005UL + 1442695040888963407UL;
      byte = static_cast<unsigned char>(mix >> 33);
    }
  }
  size_t keep = std::strlen(name);
  if (keep > kLongestKeptName) {
    keep = kLongestKeptName;
  }
  size_t at = 0;
  out[at++] = '.';
  std::memcpy(out + at, name, keep);
  at += keep;
  std::memcpy(out + at, kNewFileMark, kMarkLength);
  at += kMarkLength;
  for (unsigned char byte : random) {
    out[at++] = kNameAlphabet[byte % kAlphabetSize];
  }
  out[at] = 0;
}

// Only the owner of a file (or root) can give a new file its owner, and in a
// sticky folder only the owner may rename over it.
bool OwnedByAnother(const struct stat& st) {
  uid_t me = geteuid();
  return me != 0 && st.st_uid != me;
}

void RemoveNewFile(Replacement& r) {
  if (!r.newNameStands) {
    return;
  }
  sigset_t saved;
  posix::HoldSignals(saved);
  if (!r.newNameLost) {
    unlinkat(r.folder, r.newName, 0);
  }
  r.newNameStands = false;
  posix::ForgetNewFile();
  posix::ReleaseSignals(saved);
}

// What MakeNewFile gives for a new file the folder refuses: -1 when it takes
// none at all (the record is then written in place), or -2 with the error in
// code.
int NewFileRefused(const Replacement& r, int error, uint16_t& code) {
  if (r.existed && (error == EACCES || error == EPERM)) {
    return -1;
  }
  code = WriteFailure(error);
  return -2;
}

// Makes the new file under a name of its own, with the handlers that remove
// it on a terminating signal.
int MakeNamedFile(Replacement& r, uint16_t& code) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    NewFileName(r.name, r.newName);
    sigset_t saved;
    posix::HoldSignals(saved);
    posix::CatchTerminatingSignals();
    int fd = openat(r.folder, r.newName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    kPrivateFileMode);
    int error = errno;
    if (fd >= 0) {
      r.newNameStands = true;
      posix::NoteNewFile(r.folder, r.newName);
    }
    posix::ReleaseSignals(saved);
    if (fd >= 0) {
      return fd;
    }
    if (error != EEXIST) {
      return NewFileRefused(r, error, code);
    }
  }
  code = DosError(EEXIST);
  return -2;
}

// Whether an O_TMPFILE open failed because the file system or the kernel
// makes no unnamed files.
bool NoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// Makes the new file beside the record, open for reading too (a new file
// that cannot take the record's rights is read back into the record): an
// unnamed one where it can, as a replaced record's is. Gives its descriptor,
// -1 when the folder takes no new file, or -2 with the error in code.
int MakeNewFile(Replacement& r, uint16_t& code) {
#ifdef O_TMPFILE
  if (r.existed) {
    int fd = openat(r.folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0) {
      r.unnamed = true;
      return fd;
    }
    if (!NoUnnamedFiles(errno)) {
      return NewFileRefused(r, errno, code);
    }
  }
#endif
  return MakeNamedFile(r, code);
}

// "/proc/self/fd/" and the descriptor's number.
void DescriptorPath(int fd, char (&path)[32]) {
  static const char kPrefix[] = "/proc/self/fd/";
  constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  std::memcpy(path, kPrefix, kPrefixLength);
  path[kPrefixLength + FormatNumber(fd, path + kPrefixLength)] = 0;
}

// Links the unnamed new file into the folder under a name of its own; the
// signals are held. Where this process may not link a file by its
// descriptor, /proc names it; where neither can, cannotLink is set.
uint16_t NameNewFile(Replacement& r, int fd, bool& cannotLink) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    NewFileName(r.name, r.newName);
    int done = linkat(fd, "", r.folder, r.newName, AT_EMPTY_PATH);
    if (done != 0 && errno == ENOENT) {
      char path[32];
      DescriptorPath(fd, path);
      done = linkat(AT_FDCWD, path, r.folder, r.newName, AT_SYMLINK_FOLLOW);
    }
    if (done == 0) {
      r.unnamed = false;
      r.newNameStands = true;
      posix::NoteNewFile(r.folder, r.newName);
      return 0;
    }
    if (errno == ENOENT) {
      cannotLink = true;
      return 0;
    }
    if (errno != EEXIST) {
      return WriteFailure(errno);
    }
  }
  return DosError(EEXIST);
}

// Opens the record to be written where it stands, once it is certain to be
// the file that was loaded, and empties it.
int OpenInPlace(const Replacement& r, uint16_t& code) {
  int fd = r.folder >= 0 && S_ISREG(r.identity.st_mode)
               ? openat(r.folder, r.name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC)
               : open(r.path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    code = WriteFailure(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !SameFile(st, r.identity)) {
    close(fd);
    code = kErrorAccessDenied;
    return -1;
  }
  // From here on the record itself changes: the break key and the other
  // signals wait until it is written.
  posix::BeginWriteInPlace(S_ISREG(st.st_mode));
  if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    code = WriteFailure(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Forces a file to the disk and closes it; a device or a file system that
// cannot be synced is no failure of a write in place.
uint16_t SyncAndClose(int fd, bool inPlace) {
  uint16_t code = 0;
  if (fsync(fd) != 0 && !(inPlace && (errno == EINVAL || errno == EROFS))) {
    code = WriteFailure(errno);
  }
  if (close(fd) != 0 && code == 0 && errno != EINTR) {
    code = WriteFailure(errno);
  }
  return code;
}

// Writes the content of the new file (from) into the record where it stands.
uint16_t CopyInPlace(const Replacement& r, int from) {
  uint16_t code = 0;
  int to = OpenInPlace(r, code);
  if (to < 0) {
    return code;
  }
  for (off_t at = 0; code == 0;) {
    ssize_t got = pread(from, copyBuffer, sizeof copyBuffer, at);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      code = got < 0 ? DosError(errno, Direction::Read) : 0;
      break;
    }
    // The plain file service writes it whole, or comes back short on a full
    // disk.
    uint16_t put = 0;
    code = WriteBytes(static_cast<Handle>(to), copyBuffer, static_cast<uint16_t>(got), put);
    if (code == 0 && put < got) {
      code = kErrorDiskFull;
    }
    at += got;
  }
  uint16_t closed = SyncAndClose(to, true);
  return code != 0 ? code : closed;
}

// Writes the new file's content into the record where it stands instead of
// replacing it, unless an error (code) already ends the save; the new file
// goes.
uint16_t WriteInPlaceInstead(Replacement& r, int handle, uint16_t code) {
  if (code == 0) {
    code = CopyInPlace(r, handle);
  }
  close(handle);
  RemoveNewFile(r);
  EndReplacement(r);
  return code;
}

// Whether the record's name still leads to the file that is replaced.
bool StillTheRecord(const Replacement& r) {
  return r.loaded != nullptr ? posix::StillLoaded(*r.loaded)
                             : posix::NameLeadsTo(r.folder, r.name, r.identity);
}

// Puts the new file in the record's place. The names are exchanged first
// and the file that then stands under the new file's name must be the
// record: so nothing that took the record's name at the last moment is ever
// replaced. A new record never replaces a file that took its name meanwhile.
// A file system that can do neither renames. The signals are held.
uint16_t PutInPlace(Replacement& r) {
  uint16_t code = 0;
  bool renamed = false;
#ifdef RENAME_EXCHANGE
  unsigned int how = r.existed ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (renameat2(r.folder, r.newName, r.folder, r.name, how) == 0) {
    renamed = true;
    if (!r.existed) {
      r.newNameStands = false;
      posix::ForgetNewFile();
    } else if (posix::NameLeadsTo(r.folder, r.newName, r.identity)) {
      unlinkat(r.folder, r.newName, 0);
      r.newNameStands = false;
      posix::ForgetNewFile();
    } else {
      // Another file had taken the record's name: it gets it back. Should
      // that fail, neither name is touched again.
      r.newNameLost = renameat2(r.folder, r.newName, r.folder, r.name, RENAME_EXCHANGE) != 0;
      code = kErrorAccessDenied;
    }
  } else if (errno == ENOENT || errno == EEXIST) {
    renamed = true;
    code = kErrorAccessDenied;
  } else if (errno != EINVAL && errno != ENOSYS) {
    renamed = true;
    code = WriteFailure(errno);
  }
#endif
  if (!renamed) {
    if (renameat(r.folder, r.newName, r.folder, r.name) == 0) {
      r.newNameStands = false;
      posix::ForgetNewFile();
    } else {
      code = WriteFailure(errno);
    }
  }
  return code;
}

// The record the program loaded: it is saved only as the file it was, found
// by the names noted at the load, with the resources the save needs.
uint16_t FromLoad(const LoadedFile& loaded, Replacement& r) {
  if (loaded.error != 0) {
    return DosError(loaded.error);
  }
  // Other programs' record locks are waited for first, so that what the
  // name is found to be afterwards is the record as the save finds it.
  int waited = 0;
  if (loaded.lockRefused || (loaded.held >= 0 && !posix::WaitForRecordLocks(loaded.held, waited)) ||
      !posix::StillLoaded(loaded, &r.look)) {
    return kErrorAccessDenied;
  }
  r.loaded = &loaded;
  r.existed = true;
  r.folder = loaded.folder;
  std::memcpy(r.name, loaded.name, sizeof r.name);
  std::memcpy(r.path, loaded.path, std::strlen(loaded.path) + 1);
  r.identity = loaded.identity;
  if (loaded.folder >= 0) {
    r.identity = r.look.st; // the loaded file, as it is now
  } else if (loaded.held >= 0 && fstat(loaded.held, &r.identity) != 0) {
    return DosError(errno);
  }
  return 0;
}

// A file the program did not load (or a new one), found by its name now.
uint16_t FromName(const char* path, Replacement& r) {
  if (!posix::ResolveCase(path, r.path, sizeof r.path)) {
    return DosError(errno);
  }
  r.existed = stat(r.path, &r.identity) == 0;
  r.ownsFolder = true;
  int linkFolder = -1;
  char linkName[NAME_MAX + 1];
  bool found = posix::OpenFolderOf(r.path, r.folder, r.name, linkFolder, linkName);
  if (linkFolder >= 0) {
    close(linkFolder);
  }
  if (!found && (!r.existed || posix::IsLackOfResources(errno))) {
    return DosError(errno);
  }
  if (r.existed && r.folder >= 0 && !posix::NameLeadsTo(r.folder, r.name, r.identity, &r.look)) {
    close(r.folder);
    r.folder = -1;
  }
  return 0;
}

// A file this user may not write is refused as an open for writing would
// refuse it: a rename in a writable folder would replace it all the same.
bool MayWrite(const Replacement& r) {
  return r.folder >= 0 ? faccessat(r.folder, r.name, W_OK, AT_EACCESS) == 0
                       : faccessat(AT_FDCWD, r.path, W_OK, AT_EACCESS) == 0;
}

uint16_t Begin(const char* path, Replacement& r, Handle& handle) {
  const LoadedFile* loaded = posix::FindLoaded(path);
  uint16_t code = loaded != nullptr ? FromLoad(*loaded, r) : FromName(path, r);
  if (code != 0) {
    return code;
  }
  const struct stat& st = r.identity;
  if (r.existed && (S_ISDIR(st.st_mode) || IsReadOnly(st))) {
    return kErrorAccessDenied;
  }
  if (r.existed && !MayWrite(r)) {
    return WriteFailure(errno);
  }
  r.inPlace =
      r.existed && (!S_ISREG(st.st_mode) || st.st_nlink > 1 || r.folder < 0 || OwnedByAnother(st) ||
                    posix::FolderRefusesReplacement(r.folder, r.look));
  int fd = -1;
  if (!r.inPlace) {
    fd = MakeNewFile(r, code);
    if (fd == -2) {
      return code;
    }
    if (fd >= 0 && !r.existed) {
      mode_t mask = umask(0);
      umask(mask);
      fchmod(fd, kNewFileMode & ~mask);
    }
    r.inPlace = fd < 0;
  }
  if (r.inPlace) {
    fd = OpenInPlace(r, code);
    if (fd < 0) {
      return code;
    }
  }
  handle = static_cast<Handle>(fd);
  r.handle = handle;
  return 0;
}

// Gives the new file the record's rights, now that its data is written;
// false when it cannot take them all.
bool TakeRecordRights(const Replacement& r, int fd) {
  int source = r.loaded != nullptr && r.loaded->held >= 0
                   ? r.loaded->held
                   : openat(r.folder, r.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (source < 0) {
    return false;
  }
  // The descriptor held since the load was looked at as the save began
  // (r.identity); one opened now must be shown to be the record.
  struct stat from;
  bool held = r.loaded != nullptr && source == r.loaded->held;
  bool taken = (held || (fstat(source, &from) == 0 && SameFile(from, r.identity))) &&
               posix::TakeRights(fd, source, r.identity);
  if (r.loaded == nullptr || source != r.loaded->held) {
    close(source);
  }
  return taken;
}

} // namespace

uint16_t BeginReplacement(const char* path, Handle& handle) {
  Replacement* r = FreeReplacement();
  if (r == nullptr) {
    return kErrorTooManyOpenFiles;
  }
  MarkUsed(*r, true);
  uint16_t code = Begin(path, *r, handle);
  if (code != 0) {
    EndReplacement(*r);
  }
  return code;
}

uint16_t CommitReplacement(Handle handle) {
  Replacement* r = ReplacementOf(handle);
  DropReadAhead(handle);
  if (r == nullptr) {
    uint16_t code = SyncAndClose(handle, true);
    return code == 0 ? kErrorInvalidHandle : code;
  }
  if (r->inPlace) {
    uint16_t code = SyncAndClose(handle, true);
    EndReplacement(*r);
    return code;
  }
  errno = 0;
  if (r->existed && !TakeRecordRights(*r, handle)) {
    // The new file cannot hold the record's rights, unless what was
    // missing was a descriptor or memory, which ends the save.
    return WriteInPlaceInstead(*r, handle, posix::IsLackOfResources(errno) ? DosError(errno) : 0);
  }
  uint16_t code = fsync(handle) == 0 ? 0 : WriteFailure(errno);
  // From the last look at the record to the exchange of names, and while
  // the new file has a name that nothing else would remove, no signal acts.
  sigset_t saved;
  posix::HoldSignals(saved);
  if (code == 0 && r->existed && !StillTheRecord(*r)) {
    code = kErrorAccessDenied;
  }
  bool cannotLink = false;
  if (code == 0 && r->unnamed) {
    code = NameNewFile(*r, handle, cannotLink);
  }
  if (cannotLink) {
    // No way to give this file a name.
    posix::ReleaseSignals(saved);
    return WriteInPlaceInstead(*r, handle, 0);
  }
  if (close(handle) != 0 && code == 0 && errno != EINTR) {
    code = WriteFailure(errno);
  }
  if (code == 0) {
    code = PutInPlace(*r);
  }
  if (code != 0) {
    RemoveNewFile(*r);
  }
  posix::ReleaseSignals(saved);
  if (code == 0) {
    // The repair has happened; a folder that cannot be synced changes
    // nothing about that.
    fsync(r->folder);
  }
  EndReplacement(*r);
  return code;
}

void DiscardReplacement(Handle handle) {
  Replacement* r = ReplacementOf(handle);
  DropReadAhead(handle);
  close(handle);
  if (r == nullptr) {
    return;
  }
  if (!r->inPlace) {
    RemoveNewFile(*r);
  }
  EndReplacement(*r);
}

} // namespace lmt::host

namespace lmt::posix {

bool IsNewFile(int fd) {
  const host::Replacement* r = host::ReplacementOf(static_cast<host::Handle>(fd));
  return r != nullptr && !r->inPlace;
}

} // namespace lmt::posix
