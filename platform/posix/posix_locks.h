// Locks on a record that a run has loaded: the advisory lock (flock) that
// keeps other runs off it from the load to the save, and the record locks
// that other programs take (fcntl and lockf locks, open-file-description
// locks, as DOS emulators take them), which are waited for as long as a held
// flock is.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_LOCKS_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_LOCKS_H

namespace lmt::posix {

// How long a run waits for a lock that another program holds.
constexpr int kLockWaitMilliseconds = 5000;
// A wait this long says on standard error what it waits for, once.
constexpr int kLockNoticeMilliseconds = 500;

enum class LockOutcome {
  Taken,   // the lock is this run's
  Refused, // another program held a conflicting lock past the wait
  Failed,  // the lock could not be taken at all (errno says why)
};

// Takes an exclusive flock on fd, without waiting.
LockOutcome TryExclusiveLock(int fd);

// Whether another process holds a record lock on any byte of fd's file.
bool RecordLockedElsewhere(int fd);

// Sleeps one polling step of a lock wait and counts it in waited; false once
// the whole wait is spent. Once waited reaches kLockNoticeMilliseconds it
// says so on standard error.
bool PauseForLock(int& waited);

// Waits while another process holds a record lock on fd's file; false when
// one is still held once the wait is spent.
bool WaitForRecordLocks(int fd, int& waited);

} // namespace lmt::posix

#endif
