// Locks on a record that a run has loaded: the advisory lock (flock) that
// keeps other runs off it from the load to the end of the run, and a record
// lock of the kind other programs take (fcntl and lockf locks,
// open-file-description locks, as DOS emulators take them), which the run
// holds over the whole file from the load on, so that such a program waits
// for it. A record lock that another program holds is waited for as long as
// a held flock is.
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

// What taking the record lock came to.
enum class RecordLock {
  Held,    // this run holds it
  NotHeld, // the system takes no such lock here; nobody else held one
  Refused, // another program held a conflicting lock past the wait
};

// Takes a record lock on the whole of fd's file: a write lock when fd may
// write (writable), a read lock otherwise, which keeps writers off all the
// same. It is an open-file-description lock, so that closing another
// descriptor of the file does not drop it and a query made through fd does
// not count it. Waits, in the polling steps counted in waited, while
// another program holds a conflicting lock. Where the system takes no such
// lock, it waits for other programs' record locks instead.
RecordLock TakeRecordLock(int fd, bool writable, int& waited);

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
