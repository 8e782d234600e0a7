// Every host call of a run, failed in turn.
//
// For each run below the test first makes a clean run to learn the old and the
// new record and the exit code. Then, for every kind of host call and for the
// 1st, 2nd, ... call of that kind, it runs the program again with that call
// failing, once (transient) and from then on (persistent), with each error a
// machine can give there, until the fault no longer fires because the run has
// fewer calls of that kind. Whatever fails, the record holds exactly its old
// bytes or exactly its new ones, no file appears or disappears, and the run
// ends either with one run-time error report whose number is the exit code or
// with one of the program's own endings (0, 1, 2) and its console line.
// The break key, pressed at every console line, is held to the same rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "platform/memory/memory_platform.h"
#include "run_fixture.h"
#include "tests/check_sites.h"

namespace lmt::testing {
namespace {

using memhost::Call;

const std::string kThanksLine = expected::kThanks;

// The sample record, deliberately put out of canonical form (blanks, "$19",
// a Word16 line of -1, trailing words) and made long enough to take several
// 128-byte reads and writes. Line 11 holds the level and lines 25 and 27 the
// daily limits.
std::string Record(const std::string& level, const std::string& files, const std::string& bytes,
                   const std::string& line5 = "3600") {
  std::vector<std::string> lines = RecordLines(level, files, bytes);
  lines[1] = "Harbour Lights BBS, a board long enough to fill a buffer";
  lines[4] = line5;
  lines[5] = " 2";
  lines[6] = "1 trailing words are dropped";
  lines[11] = "$19";
  lines[23] = "-1";
  return CrLfLines(lines);
}

struct RunCase {
  const char* name;
  std::string record;
  bool hasLimits;
  std::string limits;
  int cleanExit; // the exit code of the run without faults
};

std::vector<RunCase> Runs() {
  return {
      {"plain repair", Record("10", "0", "-5000"), true, "10,DLPD=3,KB=500\r\n", 0},
      {"several matching lines", Record("50", "40000", "0"), true,
       "10,DLPD=3,KB=500\r\n50,DLPD=10,KB=2000\r\n25,DLPD=5\r\n50,KB=3000,DLPD=-7\r\n"
       "50\r\n50,DLPD=70000,KB=3000000\r\n",
       0},
      {"no matching line", Record("77", "12", "34"), true,
       "10,DLPD=3,KB=500\r\n25,DLPD=5,KB=1000\r\n\x1a", 0},
      {"bad number while loading", Record("10", "0", "0", "none"), true, "10,DLPD=3,KB=500\r\n",
       106},
      {"no limits file", Record("10", "0", "0"), false, "", 2},
  };
}

// The errors a failing call of each kind can give: the short write of a
// full disk, access denied, the critical errors 150..162, and the plain
// system errors that fit the call.
struct Injection {
  uint16_t error;
  bool shortWrite;
};

std::vector<Injection> InjectionsFor(Call call) {
  std::vector<Injection> list;
  if (call == Call::Write) {
    list.push_back({0, true});
  }
  for (uint16_t code = 150; code <= 162; ++code) {
    list.push_back({code, false});
  }
  list.push_back({5, false});
  switch (call) {
  case Call::OpenExisting:
    list.push_back({2, false});
    list.push_back({3, false});
    list.push_back({4, false});
    break;
  case Call::CreateTruncate:
  case Call::BeginReplacement:
    list.push_back({3, false});
    list.push_back({4, false});
    list.push_back({101, false});
    break;
  case Call::CommitReplacement:
    list.push_back({101, false});
    break;
  default:
    break;
  }
  return list;
}

constexpr Call kAllCalls[] = {
    Call::OpenExisting,
    Call::CreateTruncate,
    Call::Read,
    Call::Write,
    Call::Seek,
    Call::Close,
    Call::BeginReplacement,
    Call::CommitReplacement,
};

void Prepare(const RunCase& run) {
  memhost::Reset();
  memhost::SetFile(kRecordPath, run.record);
  if (run.hasLimits) {
    memhost::SetFile(kLimitsPath, run.limits);
  }
  memhost::SetCommandTail("SFDOORS.DAT");
}

bool HasConsoleLine(const std::string& text) {
  for (const memhost::ConsoleLine& line : memhost::ConsoleLines()) {
    if (line.text == text) {
      return true;
    }
  }
  return false;
}

std::string LastConsoleLine() {
  std::vector<memhost::ConsoleLine> lines = memhost::ConsoleLines();
  return lines.empty() ? std::string() : lines.back().text;
}

// "Runtime error NNN at MMMM:LLLL.\r\n" with NNN the exit code and MMMM:LLLL
// the place of one of the checks.
bool IsReportFor(const std::string& out, int exitCode) {
  for (const CheckSite& site : kCheckSites) {
    if (out == ReportAt(static_cast<unsigned>(exitCode), site)) {
      return true;
    }
  }
  return false;
}

struct Expected {
  std::string oldRecord;
  std::string newRecord;
  std::string limits;
  std::vector<std::string> paths;
};

// The checks every faulted run must pass; the description names the run and
// the fault for the failure message.
void CheckOutcome(const memhost::Outcome& outcome, const Expected& expected,
                  const Injection& injection, const std::string& description) {
  SCOPED_TRACE(description);
  ASSERT_TRUE(outcome.exited);
  std::optional<std::string> record = memhost::FileBytes(kRecordPath);
  ASSERT_TRUE(record.has_value());
  bool isOld = *record == expected.oldRecord;
  bool isNew = *record == expected.newRecord;
  EXPECT_TRUE(isOld || isNew) << "record is neither the old nor the new one";
  EXPECT_EQ(memhost::Paths(), expected.paths) << "a file appeared or disappeared";
  if (memhost::Exists(kLimitsPath)) {
    EXPECT_EQ(memhost::FileBytes(kLimitsPath), expected.limits);
  }

  const std::string& out = memhost::StandardOutput();
  if (!out.empty()) {
    EXPECT_TRUE(IsReportFor(out, outcome.exitCode)) << "standard output: " << out;
    int injected = injection.shortWrite ? 101 : injection.error;
    // The report carries the injected number, or 106 from the record itself.
    EXPECT_TRUE(outcome.exitCode == injected || outcome.exitCode == 106)
        << "exit " << outcome.exitCode;
    EXPECT_TRUE(isOld) << "a failed run changed the record";
    return;
  }
  // The program's own endings close every file they opened.
  EXPECT_EQ(memhost::OpenHandles(), 0u);
  switch (outcome.exitCode) {
  case 0:
    EXPECT_TRUE(isNew);
    EXPECT_EQ(LastConsoleLine(), kThanksLine);
    break;
  case 1:
    EXPECT_TRUE(isOld);
    EXPECT_TRUE(HasConsoleLine(std::string("Unable to load \"") + kRecordPath + "\"."));
    break;
  case 2:
    EXPECT_TRUE(isOld);
    EXPECT_TRUE(HasConsoleLine(std::string("Unable to open \"") + kLimitsPath + "\"."));
    break;
  default:
    ADD_FAILURE() << "exit " << outcome.exitCode << " without a report";
  }
}

TEST(FaultInjection, EveryFailingHostCallLeavesTheOldOrTheNewRecord) {
  unsigned transientRuns = 0;
  unsigned persistentRuns = 0;
  for (const RunCase& run : Runs()) {
    Prepare(run);
    memhost::Outcome clean = memhost::RunProgram();
    ASSERT_TRUE(clean.exited) << run.name;
    ASSERT_EQ(clean.exitCode, run.cleanExit) << run.name;
    Expected expected{run.record, *memhost::FileBytes(kRecordPath), run.limits, memhost::Paths()};
    if (run.cleanExit == 0) {
      ASSERT_NE(expected.newRecord, expected.oldRecord) << run.name;
    }

    for (Call call : kAllCalls) {
      for (const Injection& injection : InjectionsFor(call)) {
        for (bool persistent : {false, true}) {
          for (unsigned nth = 1;; ++nth) {
            Prepare(run);
            memhost::InjectFault(
                memhost::Fault{call, nth, injection.error, persistent, injection.shortWrite});
            memhost::Outcome outcome = memhost::RunProgram();
            if (memhost::CallCount(call) < nth) {
              // The fault did not fire: this run is the clean one again.
              EXPECT_EQ(outcome.exitCode, run.cleanExit);
              break;
            }
            ++(persistent ? persistentRuns : transientRuns);
            std::string description =
                std::string(run.name) + ": " + memhost::CallName(call) + " call " +
                std::to_string(nth) + " fails with " +
                (injection.shortWrite ? std::string("a short write")
                                      : "error " + std::to_string(injection.error)) +
                (persistent ? " from then on" : " once");
            CheckOutcome(outcome, expected, injection, description);
            if (::testing::Test::HasFailure()) {
              return;
            }
          }
        }
      }
    }
  }
  std::printf("injected runs: %u transient, %u persistent\n", transientRuns, persistentRuns);
  EXPECT_GT(transientRuns, 0u);
  EXPECT_GT(persistentRuns, 0u);
}

} // namespace
} // namespace lmt::testing

namespace lmt::testing {
namespace {

// The break key, pressed at each console line of each run in turn, ends the
// run there with "^C" and exit code 255; the record is new only when the
// save had already been made, that is after the "Updating" line.
TEST(BreakKey, AtEveryConsoleLineLeavesTheOldOrTheNewRecord) {
  unsigned breaks = 0;
  for (const RunCase& run : Runs()) {
    Prepare(run);
    memhost::RunProgram();
    const std::string newRecord = *memhost::FileBytes(kRecordPath);
    const std::vector<std::string> paths = memhost::Paths();
    std::vector<memhost::ConsoleLine> lines = memhost::ConsoleLines();
    size_t updating = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text.rfind("LmtPatch Updating :  ", 0) == 0) {
        updating = i;
      }
    }
    for (size_t line = 0; line < lines.size(); ++line) {
      SCOPED_TRACE(std::string(run.name) + ": break at console line " + std::to_string(line));
      Prepare(run);
      memhost::PressBreakBeforeLine(static_cast<int>(line));
      memhost::Outcome outcome = memhost::RunProgram();
      ++breaks;
      ASSERT_TRUE(outcome.exited);
      EXPECT_EQ(outcome.exitCode, 255);
      std::vector<memhost::ConsoleLine> shown = memhost::ConsoleLines();
      ASSERT_EQ(shown.size(), line + 2);
      EXPECT_EQ(shown.back().text, "^C");
      EXPECT_TRUE(memhost::StandardOutput().empty());
      EXPECT_EQ(memhost::Paths(), paths);
      bool saved = run.cleanExit == 0 && line > updating;
      EXPECT_EQ(memhost::FileBytes(kRecordPath), saved ? newRecord : run.record);
      if (::testing::Test::HasFailure()) {
        return;
      }
    }
  }
  std::printf("break key pressed in %u runs\n", breaks);
}

} // namespace
} // namespace lmt::testing
