#include "platform/posix/posix_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/posix/posix_errors.h"

namespace lmt::posix {

namespace {

constexpr int kLockPollMilliseconds = 10;
constexpr long kNanosecondsPerMillisecond = 1000000;
static_assert(kLockNoticeMilliseconds % kLockPollMilliseconds == 0,
              "the wait reaches the notice at a polling step");

// The whole file, from its first byte to past any end it may reach.
struct flock WholeFile(short type) {
  struct flock whole;
  std::memset(&whole, 0, sizeof whole);
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;
  whole.l_pid = 0; // an open-file-description lock asks for 0 here
  return whole;
}

} // namespace

LockOutcome TryExclusiveLock(int fd) {
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    return LockOutcome::Taken;
  }
  return errno == EWOULDBLOCK ? LockOutcome::Refused : LockOutcome::Failed;
}

RecordLock TakeRecordLock(int fd, bool writable, int& waited) {
#ifdef F_OFD_SETLK
  struct flock whole = WholeFile(writable ? F_WRLCK : F_RDLCK);
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &whole) == 0) {
      return RecordLock::Held;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EACCES) {
      break; // no such locks here (EINVAL), or none to be had (ENOLCK)
    }
    if (!PauseForLock(waited)) {
      return RecordLock::Refused;
    }
  }
#else
  (void)writable;
#endif
  return WaitForRecordLocks(fd, waited) ? RecordLock::NotHeld : RecordLock::Refused;
}

bool RecordLockedElsewhere(int fd) {
  // A write lock conflicts with every lock of another process, so the query
  // reports any of them; this process's own locks never conflict with it.
  struct flock probe = WholeFile(F_WRLCK);
  return fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

bool PauseForLock(int& waited) {
  if (waited >= kLockWaitMilliseconds) {
    // A wait spent always ends the save with 5.
    Refuse(Refusal::Locked);
    return false;
  }
  if (waited == kLockNoticeMilliseconds) {
    SayWaitingForLock();
  }
  struct timespec pause = {0, kLockPollMilliseconds * kNanosecondsPerMillisecond};
  nanosleep(&pause, nullptr);
  waited += kLockPollMilliseconds;
  return true;
}

bool WaitForRecordLocks(int fd, int& waited) {
  while (RecordLockedElsewhere(fd)) {
    if (!PauseForLock(waited)) {
      return false;
    }
  }
  return true;
}

} // namespace lmt::posix
