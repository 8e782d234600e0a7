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

bool RecordLockedElsewhere(int fd) {
  // A write lock conflicts with every lock of another process, so the query
  // reports any of them; this process's own locks never conflict with it.
  struct flock probe;
  std::memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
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
