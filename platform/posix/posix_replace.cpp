// Safe replacement of the record on the POSIX host: the record is at every
// moment either the old file or the whole new one. Only the file that was
// loaded is ever replaced, found by the names noted at the load: when they
// no longer lead to it, the save fails with 5 and changes nothing. No table
// here grows and nothing is taken from the heap, so no allocation can fail
// in the middle of a save.
//
// Routes. ChooseRoute picks one as the save begins; FallBack takes another
// when a later step finds a reason for it.
//   Replace with an unnamed new file (O_TMPFILE): the new content goes to a
//     file with no name beside the old one, in the folder the record was
//     loaded from, named only under held signals just before the exchange,
//     so a run that ends anywhere else leaves nothing behind.
//   Replace with a named new file: for a record that is not there yet, and
//     where the file system makes no unnamed files; the handlers of the
//     terminating signals remove it.
//   Write in place, for
//     - a device or a FIFO;
//     - a file with several names;
//     - a link whose target cannot be resolved;
//     - a record this user does not own;
//     - a folder that takes no new file;
//     - a folder that keeps its entries, or a file mounted on the name;
//     - a new file that cannot take all of the record's rights;
//     - a new file that cannot be given a name.
// A resource that the save needs and that cannot be had ends the save with
// its error before anything is written; it never changes the route.
//
// What the program writes goes to a room of the save's own (TakeNewContent)
// and reaches the disk only at the commit, whatever the route: the whole new
// content is made before the record or its new file changes.
//
// The steps of a commit (CommitNewFile), in the order they happen:
//   1. TakeRecordFlags   the new file, still empty, takes the record's inode
//                        flags (a file system takes "no copy-on-write" only
//                        on an empty file);
//   2. WriteNewFile      the new content goes into it;
//   3. TakeRecordRights  the new file takes the record's owner, group, ACL,
//                        extended attributes and mode, now that its data is
//                        written (a write drops setuid, setgid and
//                        capabilities);
//   4. SyncNewFile       the new file is forced to the disk before any name
//                        changes;
//   5. ReadBack          the new file must read back as exactly what was
//                        written, or the save fails with 160;
//   6. RecordNamesLeadTo under held signals, the last look: the names still
//                        lead to the record, unchanged since the load;
//   7. NameNewFile       an unnamed new file is linked under a name of its own;
//   8. ExchangeNames     the new file and the record exchange names;
//   9. OldRecordAtNewName what now stands under the new file's name must be
//                        the record, or the file that took its name at the
//                        last moment gets it back (GiveNameBack);
//  10. RemoveOldRecord   the old record's name goes;
//  11. SyncPlacedFile    the new file, now under the record's name, is forced
//                        to the disk again: a file system that writes nothing
//                        for a file with no name (btrfs logs an unnamed
//                        file's sync as nothing) has its data only now. Done
//                        after the old name has gone, so that a power cut
//                        finds no second name at any flush. A failure is the
//                        run's error: the names have changed, and the disk
//                        may not hold the new content;
//  12. SyncFolder        the folder is forced to the disk; a failure changes
//                        nothing, the repair has happened.
// The new file's descriptor stays open from its creation to step 11.
//
// A write in place (OverwriteRecord) changes nothing before its checks: the
// rights a write drops must be ones this process can put back, the content
// must fit the file-size limit and its room is reserved (fallocate); the
// old bytes are kept. Then the content is written over them, the old tail
// cut last, the rights put back and checked, and the record forced to the
// disk; a failure after the first changed byte puts the old bytes back.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef> // offsetof
#include <cstdio>  // renameat, renameat2
#include <cstring>
#include <ctime>

#include "platform/platform.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_loaded.h"
#include "platform/posix/posix_locks.h"
#include "platform/posix/posix_replacement.h"
#include "platform/posix/posix_rights.h"
#include "platform/posix/posix_run_state.h"
#include "platform/posix/posix_signals.h"

namespace lmt::posix {

namespace {

using host::Direction;
using host::Handle;
using host::kErrorAccessDenied;
using host::kErrorDiskFull;

// The new file of a replacement is the process's alone until it has taken
// the old file's rights.
constexpr mode_t kPrivateFileMode = 0600;
constexpr int kNameAttempts = 100;

// The new file's name: "." + the record's name, cut so that the whole fits
// in NAME_MAX, + ".lmtpatch-" + random letters and digits.
constexpr char kNewFileMark[] = ".lmtpatch-";
constexpr size_t kMarkLength = sizeof kNewFileMark - 1;
constexpr size_t kRandomLength = 12;
constexpr size_t kLongestKeptName = NAME_MAX - 1 - kMarkLength - kRandomLength;
constexpr char kNameAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kAlphabetSize = sizeof kNameAlphabet - 1;

// A descriptor, or the DOS error number that kept it from being had.
struct Opened {
  int fd;
  uint16_t code;
};

// ---- The slots of the saves under way ----------------------------------------

int SlotIndex(const Replacement& r) {
  for (int at = 0; at < kSaveSlots; ++at) {
    if (&SaveSlot(at) == &r) {
      return at;
    }
  }
  return -1;
}

// A free slot with every field cleared but the path, which is only emptied:
// no page is touched that the save does not write.
Replacement* TakeSlot() {
  for (int at = 0; at < kSaveSlots; ++at) {
    if (!run.saveTaken[at]) {
      Replacement& r = SaveSlot(at);
      std::memset(&r, 0, offsetof(Replacement, path));
      r.path[0] = 0;
      r.folder = -1;
      run.saveTaken[at] = true;
      return &r;
    }
  }
  return nullptr;
}

Replacement* ReplacementOf(Handle handle) {
  for (int at = 0; at < kSaveSlots; ++at) {
    if (run.saveTaken[at] && SaveSlot(at).handle == handle) {
      return &SaveSlot(at);
    }
  }
  return nullptr;
}

void EndReplacement(Replacement& r) {
  if (r.ownsFolder && r.folder >= 0) {
    close(r.folder);
  }
  run.saveTaken[SlotIndex(r)] = false;
  EndWriteInPlace();
}

// A write-side failure; a full disk is the short write 101.
uint16_t WriteFailure(int error) {
  return IsDiskFull(error) ? kErrorDiskFull : DosError(error, Direction::Write);
}

// ---- The route ---------------------------------------------------------------

struct RouteChoice {
  Route route;
  RouteReason reason;
};

// Only the owner of a file (or root) can give a new file its owner, and in a
// sticky folder only the owner may rename over it.
bool OwnedByAnother(const struct stat& st) {
  uid_t me = geteuid();
  return me != 0 && st.st_uid != me;
}

// How the record is saved, from what the load noted and what the save found
// as it began (identity, folder and the look at the name).
RouteChoice ChooseRoute(const Replacement& r) {
  const struct stat& st = r.identity;
  if (!r.existed) {
    return {Route::ReplaceNamed, RouteReason::NewFile};
  }
  if (!S_ISREG(st.st_mode)) {
    return {Route::WriteInPlace, RouteReason::NotRegular};
  }
  if (st.st_nlink > 1) {
    return {Route::WriteInPlace, RouteReason::SeveralNames};
  }
  if (r.folder < 0) {
    return {Route::WriteInPlace, RouteReason::NoFolder};
  }
  if (OwnedByAnother(st)) {
    return {Route::WriteInPlace, RouteReason::OwnedByAnother};
  }
  if (FolderRefusesReplacement(r.folder, r.look)) {
    return {Route::WriteInPlace, RouteReason::FolderKeepsName};
  }
#ifdef O_TMPFILE
  return {Route::ReplaceUnnamed, RouteReason::Replaceable};
#else
  return {Route::ReplaceNamed, RouteReason::NoUnnamedFiles};
#endif
}

// The route a reason found after the start gives: a named new file where
// the file system makes no unnamed ones, the record written in place for
// every other.
void FallBack(Replacement& r, RouteReason why) {
  r.reason = why;
  r.route = why == RouteReason::NoUnnamedFiles ? Route::ReplaceNamed : Route::WriteInPlace;
}

// ---- The new file ------------------------------------------------------------

// Moves the new file to a state, keeping the note that a signal handler
// removes a named new file by.
void SetNewFile(Replacement& r, NewFileState state) {
  if (state == NewFileState::Named) {
    NoteNewFile(r.folder, r.newName);
  } else if (r.newFile == NewFileState::Named) {
    ForgetNewFile();
  }
  r.newFile = state;
}

void NewFileName(const char* name, char* out) {
  unsigned char random[kRandomLength];
  if (getentropy(random, sizeof random) != 0) {
    // No entropy source: the clock and the process number still differ from
    // run to run, and O_EXCL refuses a name that is taken.
    // A 64-bit linear congruential generator, whose high bits are its best
    // (unsigned long long, as unsigned long is 32 bits wide on some targets).
    unsigned long long mix = static_cast<unsigned long long>(time(nullptr)) * 2654435761ULL ^
                             static_cast<unsigned long long>(getpid()) ^
                             static_cast<unsigned long long>(clock());
    for (unsigned char& byte : random) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      byte = static_cast<unsigned char>(mix >> 33);
    }
  }
  size_t keep = std::strlen(name);
  if (keep > kLongestKeptName) {
    keep = kLongestKeptName;
    // Cut where a character begins: a file system that keeps names in
    // UTF-16 (exFAT, NTFS) refuses a name that ends inside one.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
      --keep;
    }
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

// Removes a named new file; an unnamed one goes when it is closed, and a
// name that no longer holds the new file is left alone.
void RemoveNewFile(Replacement& r) {
  if (r.newFile != NewFileState::Named && r.newFile != NewFileState::NameLost) {
    r.newFile = NewFileState::None;
    return;
  }
  SignalHold hold;
  if (r.newFile == NewFileState::Named) {
    unlinkat(r.folder, r.newName, 0);
  }
  SetNewFile(r, NewFileState::None);
}

// A new file the folder refuses: a folder that takes none at all has the
// record written in place; any other error ends the save.
Opened NewFileRefused(Replacement& r, int error) {
  if (r.existed && (error == EACCES || error == EPERM)) {
    FallBack(r, RouteReason::FolderTakesNoFile);
    return {-1, 0};
  }
  return {-1, WriteFailure(error)};
}

// Makes the new file under a name of its own, with the handlers that remove
// it on a terminating signal.
Opened MakeNamedFile(Replacement& r) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    NewFileName(r.name, r.newName);
    int fd;
    int error;
    {
      SignalHold hold;
      CatchTerminatingSignals();
      fd = openat(r.folder, r.newName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kPrivateFileMode);
      error = errno;
      if (fd >= 0) {
        SetNewFile(r, NewFileState::Named);
      }
    }
    if (fd >= 0) {
      return {fd, 0};
    }
    if (error != EEXIST) {
      return NewFileRefused(r, error);
    }
  }
  return {-1, DosError(EEXIST)};
}

// Whether an O_TMPFILE open failed because the file system or the kernel
// makes no unnamed files.
bool NoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// Makes the new file beside the record, open for reading too (a new file
// that cannot take the record's rights is read back into the record), as
// the route says. A folder that takes no new file leaves no descriptor and
// the route changed to a write in place.
Opened MakeNewFile(Replacement& r) {
#ifdef O_TMPFILE
  if (r.route == Route::ReplaceUnnamed) {
    int fd = openat(r.folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0) {
      SetNewFile(r, NewFileState::Unnamed);
      return {fd, 0};
    }
    int error = errno;
    if (!NoUnnamedFiles(error)) {
      return NewFileRefused(r, error);
    }
    FallBack(r, RouteReason::NoUnnamedFiles);
  }
#endif
  return MakeNamedFile(r);
}

// What giving the unnamed new file a name came to: done, an error, or no
// way at all to name it (cannotName).
struct Naming {
  uint16_t code;
  bool cannotName;
};

// Step 7: links the unnamed new file into the folder under a name of its
// own; the signals are held. Where this process may not link a file by its
// descriptor, /proc names it.
Naming NameNewFile(Replacement& r, int fd) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    NewFileName(r.name, r.newName);
    int done = linkat(fd, "", r.folder, r.newName, AT_EMPTY_PATH);
    int error = done == 0 ? 0 : errno;
    if (error == ENOENT) {
      char path[kDescriptorPathRoom];
      DescriptorPath(fd, path);
      done = linkat(AT_FDCWD, path, r.folder, r.newName, AT_SYMLINK_FOLLOW);
      error = done == 0 ? 0 : errno;
    }
    if (done == 0) {
      SetNewFile(r, NewFileState::Named);
      return {0, false};
    }
    if (error == ENOENT) {
      return {0, true};
    }
    if (error != EEXIST) {
      return {WriteFailure(error), false};
    }
  }
  return {DosError(EEXIST), false};
}

// ---- The new content --------------------------------------------------------

// What the program writes is kept here, one room per save, and goes to the
// disk only at the commit: a record written in place changes only once its
// whole new content is made, and whatever is written, into a new file or
// into the record, comes from these bytes, never from a file read back. The
// program writes at most 33 lines of 255 bytes, each with its line end.
// Each room starts a page, so that the content of a record short of a
// page touches one page alone.
constexpr size_t kPage = 4096;
constexpr size_t kContentRoom = 33 * 257;
constexpr size_t kRoomStride = (kContentRoom + kPage - 1) / kPage * kPage;
alignas(kPage) char contents[kSaveSlots][kRoomStride];

// The record's old bytes while it is written in place, so that a failure
// can put them back. A record whose old bytes do not all fit keeps those
// the new content overwrites, the start, which is all a failure before its
// old tail is cut needs.
constexpr size_t kKeptRoom = 65536;
char kept[kKeptRoom];

const char* ContentOf(const Replacement& r) {
  return contents[SlotIndex(r)];
}

// How much of a write was taken, and the errno that stopped it (0 when all
// was; ENOSPC for a write that took nothing).
struct Written {
  size_t count;
  int error;
};

// Writes length bytes at offset at, or at the file position for at < 0
// (a device or a FIFO), call after call until all are taken.
Written WriteAll(int fd, const char* bytes, size_t length, off_t at) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = at < 0 ? write(fd, bytes + done, length - done)
                       : pwrite(fd, bytes + done, length - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return {done, n < 0 ? errno : ENOSPC};
    }
    done += static_cast<size_t>(n);
  }
  return {done, 0};
}

// Reads up to length bytes from the start of a regular file into bytes,
// until a read gives fewer than it was asked for (the end); the count, or
// -1 with errno.
ssize_t ReadFromStart(int fd, char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    size_t asked = length - done;
    ssize_t n = pread(fd, bytes + done, asked, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return -1;
    }
    done += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < asked) {
      break;
    }
  }
  return static_cast<ssize_t>(done);
}

// ---- Writing in place --------------------------------------------------------

// Opens the record to be written where it stands, once it is certain to be
// the file that was loaded; a regular one for reading too, so that its old
// bytes can be kept. Nothing in it changes before the commit.
Opened OpenInPlace(const Replacement& r) {
  bool regular = S_ISREG(r.identity.st_mode);
  int fd = r.folder >= 0 && regular ? openat(r.folder, r.name, O_RDWR | O_NOFOLLOW | O_CLOEXEC)
                                    : open(r.path, (regular ? O_RDWR : O_WRONLY) | O_CLOEXEC);
  if (fd < 0) {
    return {-1, WriteFailure(errno)};
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !SameIdentity(st, r.identity) || !UnchangedSinceLoad(r.loaded, st)) {
    close(fd);
    return {-1, kErrorAccessDenied};
  }
  return {fd, 0};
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

// Whether the record may take length bytes before any of them is written:
// within the file-size limit, and with its blocks reserved where the file
// system can reserve them (a file system that cannot goes on without).
uint16_t RoomFor(int fd, size_t length) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      length > limit.rlim_cur) {
    return NoteError(EFBIG, kErrorDiskFull);
  }
  int done;
  do {
    done = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
  } while (done != 0 && errno == EINTR);
  if (done != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
    return WriteFailure(errno);
  }
  return 0;
}

// What a write in place has changed in a regular record: how far its bytes
// are written over, and whether its old tail is cut.
struct Overwrite {
  off_t oldSize;
  size_t keptLength; // the old bytes kept, from the start
  size_t changed;
  bool cut;
};

// Puts the record's old bytes back after a failure: those written over and,
// once the tail is cut, the whole old record where all of it is kept (a
// cut record otherwise holds the whole new content). Best effort: the
// failure's error is what the run reports.
void PutOldBytesBack(int fd, const Overwrite& w) {
  size_t oldSize = static_cast<size_t>(w.oldSize);
  if ((w.changed == 0 && !w.cut) || (w.cut && w.keptLength < oldSize)) {
    return;
  }
  size_t back = w.cut || w.changed > oldSize ? oldSize : w.changed;
  WriteAll(fd, kept, back, 0);
  // As best it can: the run reports the failure that came first.
  int cut = w.changed > oldSize ? ftruncate(fd, w.oldSize) : 0;
  (void)cut;
  fsync(fd);
}

// Writes the new content over a regular record (fd), where it stands: what
// the write would drop of its rights is noted first, and refused with 5
// when this process could not put it back; its size is checked against the
// file-size limit and its room reserved; its old bytes are kept. Then, with
// every signal held, the content is written over the old bytes in as few
// calls as it takes, the old tail is cut, the rights are put back and
// checked, and the record is forced to the disk. A failure after the first
// byte changed puts the old bytes back: the record ends old or new, with
// the failure's error.
uint16_t OverwriteRecord(const Replacement& r, int fd, const struct stat& st) {
  WriteRights rights;
  if (int refused = NoteWriteRights(fd, st, rights); refused != 0) {
    return DosError(refused); // EPERM: 5
  }
  if (uint16_t code = RoomFor(fd, r.length); code != 0) {
    return code;
  }
  Overwrite w = {st.st_size, 0, 0, false};
  size_t keep =
      static_cast<size_t>(st.st_size) < kKeptRoom ? static_cast<size_t>(st.st_size) : kKeptRoom;
  ssize_t got = ReadFromStart(fd, kept, keep);
  if (got < 0) {
    return DosError(errno, Direction::Read);
  }
  w.keptLength = static_cast<size_t>(got);
  if (w.keptLength < keep) {
    w.oldSize = got; // shorter than it was found: what was read is all of it
  }
  // From the first changed byte until the record is whole and on the disk,
  // the break key and the other signals wait.
  BeginWriteInPlace(true);
  Written put = WriteAll(fd, ContentOf(r), r.length, 0);
  w.changed = put.count;
  uint16_t code = put.error != 0 ? WriteFailure(put.error) : 0;
  if (code == 0 && w.oldSize > static_cast<off_t>(r.length)) {
    if (ftruncate(fd, static_cast<off_t>(r.length)) != 0) {
      code = WriteFailure(errno);
    } else {
      w.cut = true;
    }
  }
  if (code == 0) {
    int error = PutBackWriteRights(fd, rights);
    code = error == 0 ? 0 : WriteFailure(error); // EPERM: 5
  }
  if (code == 0 && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    code = WriteFailure(errno);
  }
  if (code != 0) {
    PutOldBytesBack(fd, w);
    PutBackWriteRights(fd, rights);
  }
  return code;
}

// Writes the new content into the record where it stands (fd, opened by
// OpenInPlace) and closes it. A device or a FIFO takes it as a stream,
// holding back the break key alone, so that a write that hangs can still
// be ended.
uint16_t WriteInPlace(const Replacement& r, int fd) {
  struct stat st;
  uint16_t code = 0;
  if (fstat(fd, &st) != 0) {
    code = DosError(errno);
  } else if (S_ISREG(st.st_mode)) {
    // The last look before the first byte changes: a record written
    // meanwhile without a lock is left as it was written.
    code = UnchangedSinceLoad(r.loaded, st) ? OverwriteRecord(r, fd, st) : kErrorAccessDenied;
  } else {
    BeginWriteInPlace(false);
    Written put = WriteAll(fd, ContentOf(r), r.length, -1);
    code = put.error != 0 ? WriteFailure(put.error) : 0;
    if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS && code == 0) {
      code = WriteFailure(errno);
    }
  }
  if (close(fd) != 0 && code == 0 && errno != EINTR) {
    code = WriteFailure(errno);
  }
  return code;
}

// Ends a save that goes no further: the new file goes, and the record stays
// as it was.
uint16_t Abandon(Replacement& r, int fd, uint16_t code) {
  close(fd);
  RemoveNewFile(r);
  EndReplacement(r);
  return code;
}

// A reason found during the commit writes the new content into the record
// where it stands instead of replacing it; the new file goes.
uint16_t WriteInPlaceInstead(Replacement& r, int fd, RouteReason why) {
  FallBack(r, why);
  Opened to = OpenInPlace(r);
  return Abandon(r, fd, to.code != 0 ? to.code : WriteInPlace(r, to.fd));
}

// ---- Beginning ---------------------------------------------------------------

// The record the program loaded: it is saved only as the file it was, found
// by the names noted at the load, with the resources the save needs.
uint16_t FromLoad(const LoadedFile& loaded, Replacement& r) {
  if (loaded.error != 0) {
    return DosError(loaded.error);
  }
  // Where the run holds no record lock of its own, other programs' record
  // locks are waited for first, so that what the name is found to be
  // afterwards is the record as the save finds it. A record that changed
  // since the load (a program that takes no lock wrote it) is refused.
  int waited = 0;
  if (loaded.lockRefused ||
      (!loaded.recordLocked && loaded.held >= 0 && !WaitForRecordLocks(loaded.held, waited)) ||
      !LoadLeadsTo(loaded, &r.look)) {
    return kErrorAccessDenied;
  }
  r.loaded = &loaded;
  r.existed = true;
  r.folder = loaded.place.folder;
  std::memcpy(r.name, loaded.place.name, sizeof r.name);
  std::memcpy(r.path, loaded.path, std::strlen(loaded.path) + 1);
  r.identity = loaded.identity;
  if (loaded.place.folder >= 0) {
    r.identity = r.look.st; // the loaded file, as it is now
  } else if (loaded.held >= 0) {
    if (fstat(loaded.held, &r.identity) != 0) {
      return DosError(errno);
    }
    if (!UnchangedSinceLoad(&loaded, r.identity)) {
      return kErrorAccessDenied;
    }
  }
  return 0;
}

// A file the program did not load (or a new one), found by its name now.
uint16_t FromName(const char* path, Replacement& r) {
  if (!ResolveCase(path, r.path, sizeof r.path)) {
    return DosError(errno);
  }
  r.existed = stat(r.path, &r.identity) == 0;
  r.ownsFolder = true;
  Place place;
  place.name[0] = 0;
  int error = OpenPlace(r.path, place);
  if (place.linkFolder >= 0) {
    close(place.linkFolder);
  }
  if (error != 0 && (!r.existed || IsLackOfResources(error))) {
    return DosError(error);
  }
  r.folder = place.folder;
  std::memcpy(r.name, place.name, sizeof r.name);
  if (r.existed && r.folder >= 0 && !NameLeadsTo(r.folder, r.name, r.identity, &r.look)) {
    close(r.folder);
    r.folder = -1;
  }
  return 0;
}

// A file this user may not write is refused as an open for writing would
// refuse it: a rename in a writable folder would replace it all the same.
// Gives 0, or the errno of the refusal.
int MayWrite(const Replacement& r) {
  int done = r.folder >= 0 ? faccessat(r.folder, r.name, W_OK, AT_EACCESS)
                           : faccessat(AT_FDCWD, r.path, W_OK, AT_EACCESS);
  return done == 0 ? 0 : errno;
}

uint16_t Begin(const char* path, Replacement& r, Handle& handle) {
  const LoadedFile* loaded = FindLoaded(path);
  uint16_t code = loaded != nullptr ? FromLoad(*loaded, r) : FromName(path, r);
  if (code != 0) {
    return code;
  }
  const struct stat& st = r.identity;
  if (r.existed && (S_ISDIR(st.st_mode) || IsReadOnly(st))) {
    return kErrorAccessDenied;
  }
  if (r.existed) {
    if (int refused = MayWrite(r); refused != 0) {
      return WriteFailure(refused);
    }
  }
  RouteChoice choice = ChooseRoute(r);
  r.route = choice.route;
  r.reason = choice.reason;
  Opened opened = {-1, 0};
  if (r.route != Route::WriteInPlace) {
    opened = MakeNewFile(r);
    if (opened.code != 0) {
      return opened.code;
    }
    if (opened.fd >= 0 && !r.existed) {
      mode_t mask = umask(0);
      umask(mask);
      fchmod(opened.fd, kNewFileMode & ~mask);
    }
  }
  if (r.route == Route::WriteInPlace) {
    opened = OpenInPlace(r);
    if (opened.code != 0) {
      return opened.code;
    }
  }
  handle = static_cast<Handle>(opened.fd);
  r.handle = handle;
  return 0;
}

// ---- The commit, in its steps ------------------------------------------------

// The record a new file takes its flags and rights from: the descriptor
// held since the load (looked at as the save began, r.identity), or the
// record opened now, which must be shown to be the record (-1 with errno
// otherwise, or with errno 0 where it is not).
int RecordSource(const Replacement& r) {
  if (r.loaded != nullptr && r.loaded->held >= 0) {
    return r.loaded->held;
  }
  int source = openat(r.folder, r.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat from;
  if (source >= 0 && (fstat(source, &from) != 0 || !SameIdentity(from, r.identity))) {
    close(source);
    errno = 0;
    return -1;
  }
  return source;
}

void EndRecordSource(const Replacement& r, int source) {
  if (r.loaded == nullptr || source != r.loaded->held) {
    close(source);
  }
}

// Step 1: the new file, still empty, takes the record's inode flags.
RightsOutcome TakeRecordFlags(const Replacement& r, int fd) {
  int source = RecordSource(r);
  if (source < 0) {
    return {false, errno};
  }
  RightsOutcome outcome = TakeFlags(fd, source);
  EndRecordSource(r, source);
  return outcome;
}

// Step 2: the new content goes into the new file.
uint16_t WriteNewFile(const Replacement& r, int fd) {
  Written put = WriteAll(fd, ContentOf(r), r.length, -1);
  return put.error != 0 ? WriteFailure(put.error) : 0;
}

// Step 3: gives the new file the record's rights.
RightsOutcome TakeRecordRights(const Replacement& r, int fd) {
  int source = RecordSource(r);
  if (source < 0) {
    return {false, errno};
  }
  RightsOutcome outcome = TakeRights(fd, source, r.identity);
  EndRecordSource(r, source);
  return outcome;
}

// Step 4.
uint16_t SyncNewFile(int fd) {
  return fsync(fd) == 0 ? 0 : WriteFailure(errno);
}

// Step 5: the new file, read back, must hold exactly what was written: a
// file system that lost or changed it fails the save with 160 before any
// name changes. It is read from its start in parts on the stack, whose
// pages a run has touched already (one read for a record shorter than a
// part), by the seek and read the run makes anyway, whose code is in
// memory: a first call of another costs a page fault, more than a call.
uint16_t ReadBack(const Replacement& r, int fd) {
  constexpr size_t kPart = 1024;
  char part[kPart];
  const char* content = ContentOf(r);
  if (lseek(fd, 0, SEEK_SET) != 0) {
    return DosError(errno, Direction::Read);
  }
  for (size_t at = 0;;) {
    ssize_t got = read(fd, part, kPart);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return DosError(errno, Direction::Read);
    }
    size_t count = static_cast<size_t>(got);
    if (count > r.length - at || std::memcmp(part, content + at, count) != 0) {
      return Refuse(Refusal::NotAsWritten, host::kErrorWriteFault);
    }
    at += count;
    if (count < kPart) {
      return at == r.length ? 0 : Refuse(Refusal::NotAsWritten, host::kErrorWriteFault);
    }
  }
}

// Step 6: whether the record's names still lead to the file that is
// replaced.
bool RecordNamesLeadTo(const Replacement& r) {
  return r.loaded != nullptr ? LoadLeadsTo(*r.loaded) : NameLeadsTo(r.folder, r.name, r.identity);
}

// Closes the new file, once it is in place, unless an error (code) already
// ends the save.
uint16_t CloseNewFile(int fd, uint16_t code) {
  if (close(fd) != 0 && code == 0 && errno != EINTR) {
    return WriteFailure(errno);
  }
  return code;
}

// What the exchange of names came to.
enum class Swap : uint8_t {
  Exchanged,    // the record now stands under the new file's name
  Moved,        // a record that was not there yet took its name
  NotSupported, // the file system can do neither: a rename does it
  Failed,       // code says why
};

struct SwapResult {
  Swap swap;
  uint16_t code;
};

// Step 8: exchanges the names of the new file and the record; a new record
// takes its name only while nothing else has taken it.
SwapResult ExchangeNames(const Replacement& r) {
#ifdef RENAME_EXCHANGE
  unsigned int how = r.existed ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (renameat2(r.folder, r.newName, r.folder, r.name, how) == 0) {
    return {r.existed ? Swap::Exchanged : Swap::Moved, 0};
  }
  int error = errno;
  if (error == ENOENT || error == EEXIST) {
    return {Swap::Failed, kErrorAccessDenied};
  }
  if (error != EINVAL && error != ENOSYS) {
    return {Swap::Failed, WriteFailure(error)};
  }
#else
  (void)r;
#endif
  return {Swap::NotSupported, 0};
}

// Step 9: what stands under the new file's name after the exchange must be
// the record, so that nothing that took the record's name at the last
// moment is ever replaced.
bool OldRecordAtNewName(const Replacement& r) {
  return NameLeadsTo(r.folder, r.newName, r.identity);
}

// Another file had taken the record's name: it gets it back. Should that
// fail, neither name is touched again.
uint16_t GiveNameBack(Replacement& r) {
#ifdef RENAME_EXCHANGE
  if (renameat2(r.folder, r.newName, r.folder, r.name, RENAME_EXCHANGE) != 0) {
    SetNewFile(r, NewFileState::NameLost);
  }
#else
  SetNewFile(r, NewFileState::NameLost); // never reached: only an exchange leads here
#endif
  return kErrorAccessDenied;
}

// Step 10.
void RemoveOldRecord(Replacement& r) {
  unlinkat(r.folder, r.newName, 0);
  SetNewFile(r, NewFileState::None);
}

// Steps 8 to 10, with the signals held.
uint16_t PutInPlace(Replacement& r) {
  SwapResult swapped = ExchangeNames(r);
  switch (swapped.swap) {
  case Swap::Moved:
    SetNewFile(r, NewFileState::None);
    return 0;
  case Swap::Exchanged:
    if (!OldRecordAtNewName(r)) {
      return GiveNameBack(r);
    }
    RemoveOldRecord(r);
    return 0;
  case Swap::NotSupported:
    if (renameat(r.folder, r.newName, r.folder, r.name) != 0) {
      return WriteFailure(errno);
    }
    SetNewFile(r, NewFileState::None);
    return 0;
  case Swap::Failed:
    break;
  }
  return swapped.code;
}

// Step 11: the new file's data and size reach the disk under the record's
// name, then its descriptor closes. Either failing is the run's error.
uint16_t SyncPlacedFile(int fd) {
  return CloseNewFile(fd, SyncNewFile(fd));
}

// Step 12: the repair has happened; a folder that cannot be synced changes
// nothing about that.
void SyncFolder(const Replacement& r) {
  fsync(r.folder);
}

// A new file that could not take the record's flags or rights: a descriptor
// or memory that is missing ends the save; anything else writes the record
// in place instead.
uint16_t RightsRefused(Replacement& r, int fd, RightsOutcome refused) {
  return IsLackOfResources(refused.error) ? Abandon(r, fd, DosError(refused.error))
                                          : WriteInPlaceInstead(r, fd, RouteReason::RightsNotTaken);
}

// Writes the new content into the new file (fd) and puts it in the
// record's place.
uint16_t CommitNewFile(Replacement& r, int fd) {
  if (r.existed) {
    if (RightsOutcome flags = TakeRecordFlags(r, fd); !flags.taken) {
      return RightsRefused(r, fd, flags);
    }
  }
  if (uint16_t code = WriteNewFile(r, fd); code != 0) {
    return Abandon(r, fd, code);
  }
  if (r.existed) {
    if (RightsOutcome rights = TakeRecordRights(r, fd); !rights.taken) {
      return RightsRefused(r, fd, rights);
    }
  }
  uint16_t code = SyncNewFile(fd);
  if (code == 0) {
    code = ReadBack(r, fd);
  }
  if (code != 0) {
    return Abandon(r, fd, code);
  }
  // From the last look at the record to the exchange of names, and while
  // the new file has a name that nothing else would remove, no signal acts.
  SignalHold hold;
  if (r.existed && !RecordNamesLeadTo(r)) {
    code = kErrorAccessDenied;
  }
  if (code == 0 && r.newFile == NewFileState::Unnamed) {
    Naming naming = NameNewFile(r, fd);
    if (naming.cannotName) {
      hold.Release();
      return WriteInPlaceInstead(r, fd, RouteReason::CannotName);
    }
    code = naming.code;
  }
  if (code == 0) {
    code = PutInPlace(r);
  }
  if (code != 0) {
    close(fd);
    RemoveNewFile(r);
    hold.Release();
    EndReplacement(r);
    return code;
  }
  hold.Release();
  code = SyncPlacedFile(fd);
  // A folder synced after a failed sync of the file could make the new
  // name last without the content under it.
  if (code == 0) {
    SyncFolder(r);
  }
  EndReplacement(r);
  return code;
}

} // namespace

bool IsNewFile(int fd) {
  const Replacement* r = ReplacementOf(static_cast<host::Handle>(fd));
  return r != nullptr && r->route != Route::WriteInPlace;
}

bool TakeNewContent(int fd, const char* bytes, uint16_t count, uint16_t& taken) {
  Replacement* r = ReplacementOf(static_cast<host::Handle>(fd));
  if (r == nullptr) {
    return false;
  }
  size_t room = kContentRoom - r->length;
  size_t take = count < room ? count : room;
  std::memcpy(contents[SlotIndex(*r)] + r->length, bytes, take);
  r->length += take;
  taken = static_cast<uint16_t>(take);
  return true;
}

} // namespace lmt::posix

namespace lmt::host {

// A failed save names the record for the line on standard error; a refusal
// that no call noted a cause for is a record read-only by its mode, or one
// whose names no longer lead to the file that was loaded.
uint16_t BeginReplacement(const char* path, Handle& handle) {
  posix::CallAbout about(path); // a wait for another program's lock names it
  posix::Replacement* r = posix::TakeSlot();
  if (r == nullptr) {
    posix::NameFailure(path, posix::NoteError(EMFILE, kErrorTooManyOpenFiles));
    return kErrorTooManyOpenFiles;
  }
  uint16_t code = posix::Begin(path, *r, handle);
  if (code != 0) {
    bool readOnly = r->existed && posix::IsReadOnly(r->identity);
    posix::NameFailure(path, code, readOnly ? posix::Refusal::ReadOnly : posix::Refusal::Changed);
    posix::EndReplacement(*r);
    return code;
  }
  posix::NoteHandleName(handle, path);
  return 0;
}

namespace {

uint16_t Commit(Handle handle) {
  posix::Replacement* r = posix::ReplacementOf(handle);
  posix::DropReadAhead(handle);
  if (r == nullptr) {
    uint16_t code = posix::SyncAndClose(handle, true);
    return code == 0 ? kErrorInvalidHandle : code;
  }
  if (r->route == posix::Route::WriteInPlace) {
    uint16_t code = posix::WriteInPlace(*r, handle);
    posix::EndReplacement(*r);
    return code;
  }
  return posix::CommitNewFile(*r, handle);
}

} // namespace

uint16_t CommitReplacement(Handle handle) {
  uint16_t code = Commit(handle);
  if (code != 0) {
    posix::NameFailure(posix::HandleName(handle), code, posix::Refusal::Changed);
  }
  posix::ForgetHandleName(handle);
  return code;
}

void DiscardReplacement(Handle handle) {
  posix::ForgetHandleName(handle);
  posix::Replacement* r = posix::ReplacementOf(handle);
  posix::DropReadAhead(handle);
  close(handle);
  if (r == nullptr) {
    return;
  }
  posix::RemoveNewFile(*r);
  posix::EndReplacement(*r);
}

} // namespace lmt::host
