#include "platform/posix/posix_errors.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/posix_paths.h"
#include "platform/posix/posix_run_state.h"
#include "platform/posix/posix_system.h"

namespace lmt::posix {

namespace {

// ---- Causes and the failure ----------------------------------------------------

struct Cause {
  uint16_t code;   // the DOS number it gave; 0 for none
  Refusal refusal; // None for a system call's failure
  int error;       // that call's errno; 0 for none
};

// The causes last noted, the newest at nextCause - 1: a failed call takes the
// newest one with its number, so that a second failure while the first is
// cleaned up (a close after a failed write) does not hide it.
constexpr int kCauses = 4;
Cause causes[kCauses];
int nextCause = 0;

struct Failure {
  bool named;           // a host call failed
  uint16_t code;        // with this number
  Cause cause;          // for this cause: the one noted, or the call's own refusal
  char path[kPathRoom]; // about this file; empty when the call did not know it
};

Failure failure;
volatile sig_atomic_t interrupted = 0;

void NoteCause(uint16_t code, Refusal refusal, int error) {
  causes[nextCause] = {code, refusal, error};
  nextCause = (nextCause + 1) % kCauses;
}

const Cause* NewestCause(uint16_t code) {
  for (int back = 1; back <= kCauses; ++back) {
    const Cause& cause = causes[(nextCause + kCauses - back) % kCauses];
    if (cause.code == code) {
      return &cause;
    }
  }
  return nullptr;
}

bool CopyPath(char (&to)[kPathRoom], const char* from) {
  size_t length = from == nullptr ? 0 : std::strlen(from);
  if (length >= kPathRoom) {
    to[0] = 0;
    return false;
  }
  std::memcpy(to, from == nullptr ? "" : from, length);
  to[length] = 0;
  return true;
}

// ---- The paths of open handles ---------------------------------------------------

DiagnosticState& state = run.diagnostics;

char sparePaths[kNamedHandles - 1][kPathRoom];

// Each slot's path: the first in the run's state, the others here.
static_assert(kNamedHandles == 4, "a path for every slot");
char (*const kSlotPaths[kNamedHandles])[kPathRoom] = {&state.firstPath, &sparePaths[0],
                                                      &sparePaths[1], &sparePaths[2]};

char (&PathSlot(int at))[kPathRoom] {
  return *kSlotPaths[at];
}

// The slot that keeps fd's path; with fd -1, a free one. -1 when there is
// none.
int SlotOf(int fd) {
  for (int at = 0; at < kNamedHandles; ++at) {
    if (state.namedFd[at] == fd + 1) {
      return at;
    }
  }
  return -1;
}

// ---- The line --------------------------------------------------------------------

constexpr char kProgram[] = "lmtpatch: ";
constexpr char kSeparator[] = ": ";
constexpr char kWaiting[] = "waiting for another program's lock";
constexpr char kInterrupted[] = "lmtpatch: interrupted\n";

// A name past this many bytes is shown cut, with "..." after it.
constexpr size_t kLongestShownName = 4096;
constexpr size_t kLineRoom = kLongestShownName + 512;

class Line {
public:
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void Put(const char* text, size_t length) {
    for (size_t i = 0; i < length && at_ < kLineRoom - 1; ++i) {
      text_[at_++] = text[i];
    }
  }
  // A name is shown on one line whatever it holds: a control character
  // stands as "?".
  void PutName(const char* name, size_t length) {
    bool cut = length > kLongestShownName;
    for (size_t i = 0; i < (cut ? kLongestShownName : length); ++i) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      char shown = c < ' ' || c == 0x7F ? '?' : name[i];
      Put(&shown, 1);
    }
    if (cut) {
      Put("...");
    }
  }
  // The system's text of an errno starts with a lower-case letter here, as
  // the program's own texts do ("No such file" becomes "no such file").
  void PutSystemText(int error) {
    size_t first = at_;
    // The program never sets a locale, so the texts are the C locale's.
    Put(std::strerror(error));
    if (at_ > first && text_[first] >= 'A' && text_[first] <= 'Z') {
      text_[first] = static_cast<char>(text_[first] - 'A' + 'a');
    }
  }
  void PutNumber(unsigned value) {
    char digits[12];
    size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) {
      Put(&digits[--count], 1);
    }
  }
  void Write() {
    text_[at_++] = '\n';
    WriteStandardError(text_, at_);
  }
  static void WriteStandardError(const char* text, size_t length) {
    if (!state.standardErrorOpen) {
      return;
    }
    while (length > 0) {
      ssize_t n = write(STDERR_FILENO, text, length);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return; // nothing is to be done about an error output that takes nothing
      }
      text += n;
      length -= static_cast<size_t>(n);
    }
  }

private:
  char text_[kLineRoom];
  size_t at_ = 0;
};

// The name a path is shown by: the record's name as the user gave it when
// the run made the path from it (a bare name after the current folder and
// "/"), and the path itself otherwise, which a name that holds a "/" is.
void PutShownName(Line& line, const char* path) {
  size_t length = std::strlen(path);
  size_t given = state.argumentLength;
  bool composed = given > 0 && length > given &&
                  std::memchr(state.argument, '/', given) == nullptr &&
                  path[length - given - 1] == '/' &&
                  std::memcmp(path + length - given, state.argument, given) == 0;
  if (composed) {
    line.PutName(state.argument, given);
  } else {
    line.PutName(path, length);
  }
}

const char* RefusalText(Refusal refusal) {
  switch (refusal) {
  case Refusal::ReadOnly:
    return "the file is read-only";
  case Refusal::Locked:
    return "locked by another program";
  case Refusal::Changed:
    return "the record changed since it was read";
  case Refusal::KernelFile:
    return "a file of a kernel file system";
  case Refusal::NotAsWritten:
    return "the disk gave back other bytes than were written";
  case Refusal::None:
    break;
  }
  return nullptr;
}

// What a number means when no cause was noted for it: the program's own
// text, or the number.
void PutCodeText(Line& line, uint16_t code) {
  for (const host::ExitText* entry = state.exitTexts; entry != nullptr && entry->text != nullptr;
       ++entry) {
    if (entry->code == code) {
      line.Put(entry->text);
      return;
    }
  }
  line.Put("run-time error ");
  line.PutNumber(code);
}

// What went wrong in a named failure: the refusal's text, the errno's, or
// what its number means.
void PutCause(Line& line, const Failure& named) {
  if (const char* refused = RefusalText(named.cause.refusal); refused != nullptr) {
    line.Put(refused);
  } else if (named.cause.error != 0) {
    line.PutSystemText(named.cause.error);
  } else {
    PutCodeText(line, named.code);
  }
}

} // namespace

// ---- Translation ---------------------------------------------------------------------

namespace {

uint16_t DosNumber(int error, Direction direction) {
  switch (error) {
  case ENOENT:
    return host::kErrorFileNotFound;
  case ENOTDIR:
  case ENAMETOOLONG:
  case ELOOP:
    return host::kErrorPathNotFound;
  case EMFILE:
  case ENFILE:
    return host::kErrorTooManyOpenFiles;
  case EACCES:
  case EPERM:
  case EISDIR:
  case EBUSY:
  case ETXTBSY:
    return host::kErrorAccessDenied;
  case EROFS:
    return host::kErrorWriteProtected;
  case ENXIO:
  case ENODEV:
    return host::kErrorDriveNotReady;
  case EIO:
    return host::DeviceFaultOf(direction);
  default:
    return host::kErrorGeneralFailure;
  }
}

} // namespace

bool IsDiskFull(int error) {
  bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
  if (full) {
    NoteCause(host::kErrorDiskFull, Refusal::None, error);
  }
  return full;
}

uint16_t DosError(int error, Direction direction) {
  return NoteError(error, DosNumber(error, direction));
}

uint16_t NoteError(int error, uint16_t code) {
  NoteCause(code, Refusal::None, error);
  return code;
}

uint16_t Refuse(Refusal why, uint16_t code) {
  NoteCause(code, why, 0);
  return code;
}

// ---- Failures ------------------------------------------------------------------------

void NameFailure(const char* path, uint16_t code, Refusal otherwise) {
  const Cause* cause = NewestCause(code);
  Refusal refused = code == host::kErrorAccessDenied ? otherwise : Refusal::None;
  failure.cause = cause != nullptr ? *cause : Cause{code, refused, 0};
  failure.code = code;
  failure.named = true;
  CopyPath(failure.path, path);
}

void NoteInterrupted() {
  interrupted = 1;
}

void NoteHandleName(int fd, const char* path) {
  int at = SlotOf(fd);
  if (at < 0) {
    at = SlotOf(-1);
  }
  if (at >= 0) {
    state.namedFd[at] = CopyPath(PathSlot(at), path) ? fd + 1 : 0;
  }
}

void ForgetHandleName(int fd) {
  if (int at = SlotOf(fd); at >= 0) {
    state.namedFd[at] = 0;
  }
}

const char* HandleName(int fd) {
  int at = SlotOf(fd);
  return at >= 0 ? PathSlot(at) : nullptr;
}

CallAbout::CallAbout(const char* path) : saved_(state.callPath) {
  state.callPath = path;
}

CallAbout::~CallAbout() {
  state.callPath = saved_;
}

// ---- Standard error ------------------------------------------------------------------

void StartDiagnostics(const char* name, size_t length, const host::ExitText* texts) {
  state.standardErrorOpen = fcntl(STDERR_FILENO, F_GETFD) != -1;
  state.argument = name;
  state.argumentLength = length;
  state.exitTexts = texts;
}

void SayWaitingForLock() {
  Line said;
  said.Put(kProgram);
  if (state.callPath != nullptr) {
    PutShownName(said, state.callPath);
    said.Put(kSeparator);
  }
  said.Put(kWaiting);
  said.Write();
}

void SayInterrupted() {
  Line::WriteStandardError(kInterrupted, sizeof kInterrupted - 1);
}

void SayWhyRunFailed(uint8_t exitCode) {
  // The break key taken at a console line ends the run at once, whatever
  // failed before (the report's own console flush takes it too).
  if (interrupted != 0) {
    SayInterrupted();
    return;
  }
  Line said;
  said.Put(kProgram);
  // The record's load and the limits file's open end the run with 1 and 2
  // whatever their call's number was.
  bool named = failure.named && (failure.code == exitCode || exitCode == 1 || exitCode == 2);
  if (named && failure.path[0] != 0) {
    PutShownName(said, failure.path);
    said.Put(kSeparator);
  } else if (state.argumentLength > 0) {
    said.PutName(state.argument, state.argumentLength);
    said.Put(kSeparator);
  }
  // Without a failed host call, the run's own check ended it.
  if (named) {
    PutCause(said, failure);
  } else {
    PutCodeText(said, exitCode);
  }
  said.Write();
}

} // namespace lmt::posix
