// System error numbers of the POSIX host, as DOS numbers, and the line a
// failed run writes on standard error.
//
// The run's own report of a failure is DOS's (a console line, or
// "Runtime error NNN at MMMM:LLLL." on standard output). A Unix user also
// gets one line on standard error, "lmtpatch: PATH: what went wrong", with
// the failed system call's own text. The host notes what went wrong where
// it turns an errno, or a reason of its own, into a DOS number (the cause);
// each host call that fails names the file it was about (the failure); the
// end of a failed run writes the line.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_ERRORS_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_ERRORS_H

#include <cstddef>
#include <cstdint>

#include "platform/dos_codes.h"
#include "platform/posix/posix_paths.h"

namespace lmt::host {
struct ExitText;
} // namespace lmt::host

namespace lmt::posix {

using host::Direction;

// The paths that open handles were opened by: the program has one file
// open at a time (the record, DAILYLMT.DAT, the new record); the host's own
// tests open more.
constexpr int kNamedHandles = 4;

// What the line needs on every run: kept from its start, the file of the
// call under way, and which handles have their paths kept. It lies in the
// run's state (posix_run_state.h), with the first slot's path; the others,
// which a run never uses, lie in posix_errors.cpp, and finding a slot reads
// none of them.
struct DiagnosticState {
  bool standardErrorOpen;
  const char* argument; // the record's name as the user gave it
  size_t argumentLength;
  const host::ExitText* exitTexts; // ended by a null text; nullptr for none
  const char* callPath;
  int namedFd[kNamedHandles]; // each slot's handle + 1; 0 for a free slot
  char firstPath[kPathRoom];
};

// The DOS number for an errno, which is noted as the cause of a failure
// with that number. ENOSPC, EDQUOT and EFBIG (a file-size limit) on a write
// are not errors here: the caller reports them as a short write.
uint16_t DosError(int error, Direction direction = Direction::Other);

// Whether an errno is a full disk (or quota, or file-size limit); when it
// is, it is noted as the cause of the full disk (101) that the short write
// comes to.
bool IsDiskFull(int error);

// Notes an errno as the cause of a failure with the given number.
uint16_t NoteError(int error, uint16_t code);

// Why the host refuses a call when no system call failed.
enum class Refusal : uint8_t {
  None,         // no reason of the host's own: the failure's number says it
  ReadOnly,     // a file without any write bit, for root too
  Locked,       // another program held its lock past the wait
  Changed,      // the names no longer lead to the file that was loaded, or it changed
  KernelFile,   // a file of a kernel pseudo file system (proc, sysfs, ...)
  NotAsWritten, // the new file, read back, holds other bytes than were written
};

// Notes a refusal as the cause of a failure with the given number, which it
// gives back.
uint16_t Refuse(Refusal why, uint16_t code = host::kErrorAccessDenied);

// A host call failed with code: the failure is about the file at path
// (nullptr when the call does not know it). Its cause is the one last noted
// for that number; a refusal (5) with none is the refusal otherwise.
void NameFailure(const char* path, uint16_t code, Refusal otherwise = Refusal::None);

// The run ends on the break key at the next console line.
void NoteInterrupted();

// Writes the line of a run that the break key ends. Safe inside a signal
// handler.
void SayInterrupted();

// The paths that open handles were opened by, so that a failed read, write
// or close names its file. A handle whose path does not fit is not kept.
void NoteHandleName(int fd, const char* path);
void ForgetHandleName(int fd);
const char* HandleName(int fd); // nullptr when it is not known

// The file the host call under way is about, from its start to its end:
// a lock wait names it.
class CallAbout {
public:
  explicit CallAbout(const char* path);
  ~CallAbout();
  CallAbout(const CallAbout&) = delete;
  CallAbout& operator=(const CallAbout&) = delete;

private:
  const char* saved_;
};

// Says on standard error that the call under way waits for another
// program's lock on its file (a wait says it once, at
// kLockNoticeMilliseconds).
void SayWaitingForLock();

// Keeps what the line needs from the start of the run: whether standard
// error is open (a descriptor the run opens later may take its number, and
// is never written to), the name the user gave the record (the first
// argument, length bytes), and the texts of the exit codes that no failed
// host call explains (a table ended by a null text).
void StartDiagnostics(const char* argument, size_t length, const host::ExitText* texts);

// Writes the line of a run that ends with a non-zero exit code.
void SayWhyRunFailed(uint8_t exitCode);

} // namespace lmt::posix

#endif
