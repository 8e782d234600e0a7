// What the POSIX host keeps for the line a failed run writes on standard
// error: the paths of its open handles, and the line itself for what no
// run of the program reaches (a number no cause explains, a failure no
// cause was noted for). The program's own lines are the end-to-end cases'
// and the fault scripts'.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_system.h"

namespace lmt::testing {
namespace {

using posix::ForgetHandleName;
using posix::HandleName;
using posix::kNamedHandles;
using posix::NoteHandleName;

std::string NameOf(int fd) {
  const char* name = HandleName(fd);
  return name == nullptr ? "(none)" : name;
}

TEST(PosixDiagnostics, KeepTheNameOfEveryOpenHandle) {
  // Handles well above any the test program has open.
  constexpr int kFirst = 900;
  // A path longer than any the host is handed is not kept, and takes no
  // slot.
  NoteHandleName(kFirst, std::string(256, 'L').c_str());
  EXPECT_EQ(NameOf(kFirst), "(none)");
  for (int i = 0; i < kNamedHandles; ++i) {
    NoteHandleName(kFirst + i, ("FILE" + std::to_string(i)).c_str());
  }
  for (int i = 0; i < kNamedHandles; ++i) {
    EXPECT_EQ(NameOf(kFirst + i), "FILE" + std::to_string(i));
  }
  // No slot is left for one more; a closed handle's slot takes the next.
  NoteHandleName(kFirst + kNamedHandles, "MORE");
  EXPECT_EQ(NameOf(kFirst + kNamedHandles), "(none)");
  ForgetHandleName(kFirst);
  EXPECT_EQ(NameOf(kFirst), "(none)");
  NoteHandleName(kFirst + kNamedHandles, "MORE");
  EXPECT_EQ(NameOf(kFirst + kNamedHandles), "MORE");
  // A handle noted again (its number taken by a new file) has the new name,
  // in whichever slot it was.
  NoteHandleName(kFirst + 1, "AGAIN");
  EXPECT_EQ(NameOf(kFirst + 1), "AGAIN");
  NoteHandleName(kFirst + kNamedHandles, "ONCE MORE");
  EXPECT_EQ(NameOf(kFirst + kNamedHandles), "ONCE MORE");
  for (int i = 0; i <= kNamedHandles; ++i) {
    ForgetHandleName(kFirst + i);
    EXPECT_EQ(NameOf(kFirst + i), "(none)") << i;
  }
}

// What a child, started with the record's name REC and one exit text,
// writes on standard error after body.
template <typename Body> std::string SaidBy(Body body) {
  int ends[2];
  if (pipe(ends) != 0) {
    return "(no pipe)";
  }
  pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDERR_FILENO);
    close(ends[0]);
    static constexpr host::ExitText kTexts[] = {{9, "nine"}, {0, nullptr}};
    posix::StartDiagnostics("REC", 3, kTexts);
    body();
    _exit(0);
  }
  close(ends[1]);
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<size_t>(n));
  }
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return said;
}

TEST(PosixDiagnostics, SayWhatANumberWithoutACauseIs) {
  EXPECT_EQ(SaidBy([] { posix::SayWhyRunFailed(9); }), "lmtpatch: REC: nine\n");
  EXPECT_EQ(SaidBy([] { posix::SayWhyRunFailed(173); }), "lmtpatch: REC: run-time error 173\n");
  // A failure named by the run's path of the record, with no cause noted.
  EXPECT_EQ(SaidBy([] {
              posix::NameFailure("/bbs/REC", 77);
              posix::SayWhyRunFailed(77);
            }),
            "lmtpatch: REC: run-time error 77\n");
  // A path longer than any the host is handed is not kept: the record's
  // name stands for it, not the path of a failure before it.
  EXPECT_EQ(SaidBy([] {
              posix::NameFailure("SUB/OTHER.DAT", 77);
              posix::NameFailure(std::string(256, 'L').c_str(), 77);
              posix::SayWhyRunFailed(77);
            }),
            "lmtpatch: REC: run-time error 77\n");
  // A failure takes the cause noted for its number, whatever other causes
  // were noted since (the cleanup after a failed write may fail too), up to
  // three of them.
  EXPECT_EQ(SaidBy([] {
              posix::DosError(EIO, posix::Direction::Write);
              for (int error : {ENOENT, ENOTDIR, EMFILE}) {
                posix::DosError(error);
              }
              posix::NameFailure("REC", 160);
              posix::SayWhyRunFailed(160);
            }),
            "lmtpatch: REC: input/output error\n");
  // Of two causes with the failure's number, the newer is taken.
  EXPECT_EQ(SaidBy([] {
              posix::NoteError(EIO, 160);
              posix::NoteError(ENOENT, 2);
              posix::NoteError(ENOTDIR, 3);
              posix::NoteError(ENOSPC, 160);
              posix::NameFailure("REC", 160);
              posix::SayWhyRunFailed(160);
            }),
            "lmtpatch: REC: no space left on device\n");
  // A refusal with no cause noted is the call's own reason; a cause noted
  // for the number is taken first.
  EXPECT_EQ(SaidBy([] {
              posix::NameFailure("SUB/OTHER.DAT", 5, posix::Refusal::Changed);
              posix::SayWhyRunFailed(5);
            }),
            "lmtpatch: SUB/OTHER.DAT: the record changed since it was read\n");
  EXPECT_EQ(SaidBy([] {
              posix::NameFailure("SUB/OTHER.DAT", posix::Refuse(posix::Refusal::Locked),
                                 posix::Refusal::Changed);
              posix::SayWhyRunFailed(5);
            }),
            "lmtpatch: SUB/OTHER.DAT: locked by another program\n");
}

} // namespace
} // namespace lmt::testing
