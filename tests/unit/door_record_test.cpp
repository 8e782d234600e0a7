// The door record: loading the 33 lines by kind, writing them back in
// canonical form, and a save that leaves the old record or the new one, never
// anything in between.
#include <ostream>
#include <string>
#include <vector>

#include "doorrec/door_record.h"
#include "run_fixture.h"
#include "tests/check_sites.h"

namespace lmt::testing {
namespace {

using memhost::Call;
using memhost::Fault;

ShortText recordPath;

void LoadRecord() {
  LoadDoorRecord(recordPath);
}
void SaveRecord() {
  SaveDoorRecord(recordPath);
}

class DoorRecordTest : public MemHostTest {
protected:
  void SetUp() override {
    MemHostTest::SetUp();
    recordPath = Short(kRecordPath);
  }

  // Loads the bytes as the record file; the load must return normally.
  void Load(const std::string& bytes) {
    memhost::SetFile(kRecordPath, bytes);
    memhost::Outcome outcome = memhost::RunCore(LoadRecord);
    ASSERT_FALSE(outcome.exited) << "exit " << outcome.exitCode << ", "
                                 << memhost::StandardOutput();
    ASSERT_EQ(IoError, 0);
  }

  // Saves the record and gives the bytes written.
  std::string Save() {
    memhost::Outcome outcome = memhost::RunCore(SaveRecord);
    EXPECT_FALSE(outcome.exited) << "exit " << outcome.exitCode << ", "
                                 << memhost::StandardOutput();
    EXPECT_EQ(memhost::OpenHandles(), 0u);
    EXPECT_EQ(memhost::Paths(), std::vector<std::string>{kRecordPath});
    return memhost::FileBytes(kRecordPath).value_or("<missing>");
  }

  std::string LoadAndSave(const std::string& bytes) {
    Load(bytes);
    return Save();
  }
};

TEST_F(DoorRecordTest, CanonicalRecordLoadsByKindAndSavesUnchanged) {
  std::string sample = CrLfLines(SampleLines());
  Load(sample);
  EXPECT_EQ(WordLine(1), 1001);
  EXPECT_EQ(Str(TextLine(2)), "Line 2 text");
  EXPECT_EQ(LongLine(5), -500000);
  EXPECT_EQ(Str(TextLine(32)), "Line 32 text");
  EXPECT_EQ(WordLine(33), 1033);
  EXPECT_EQ(LimitLevel(), 1011);
  EXPECT_EQ(DailyFiles(), 1025);
  EXPECT_EQ(DailyBytes(), -2700000);
  EXPECT_EQ(memhost::OpenHandles(), 0u) << "the load closes its file";
  EXPECT_EQ(Save(), sample);
}

TEST_F(DoorRecordTest, SaveWritesTheChangedLinesInCanonicalForm) {
  Load(CrLfLines(SampleLines()));
  DailyFiles() = 65535;
  DailyBytes() = -2147483647 - 1;
  LimitLevel() = 0;
  TextLine(2) = Short("");
  std::vector<std::string> lines = SampleLines();
  lines[24] = "65535";
  lines[26] = "-2147483648";
  lines[10] = "0";
  lines[1] = "";
  EXPECT_EQ(Save(), CrLfLines(lines));
}

// One line of the sample record replaced by a non-canonical text, and what
// the save writes in its place.
struct LineCase {
  uint16_t line;
  std::string input;
  std::string written;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << "line " << c.line << " " << Shown(c.input);
}

class DoorRecordLines : public DoorRecordTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(DoorRecordLines, WrittenBackCanonically) {
  const LineCase& c = GetParam();
  std::vector<std::string> lines = SampleLines();
  lines[c.line - 1] = c.input;
  std::vector<std::string> expected = SampleLines();
  expected[c.line - 1] = c.written;
  EXPECT_EQ(LoadAndSave(CrLfLines(lines)), CrLfLines(expected));
}

const std::string k300 = std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c');

INSTANTIATE_TEST_SUITE_P(
    Cases, DoorRecordLines,
    ::testing::Values(
        // Word16 lines keep the low 16 bits.
        LineCase{1, "-1", "65535"}, LineCase{25, "70000", "4464"}, LineCase{11, "65536", "0"},
        LineCase{25, "25 files", "25"}, LineCase{25, "  $19", "25"}, LineCase{33, "\t+7\t", "7"},
        // An empty or blank number line is 0 and every later line keeps its
        // place; the word that starts line 2 is not taken for line 1.
        LineCase{1, "", "0"}, LineCase{27, "   ", "0"},
        // Long32 lines keep all 32 bits.
        LineCase{27, "$FFFFFFFF", "-1"}, LineCase{27, "$80000000", "-2147483648"},
        LineCase{5, "2147483647", "2147483647"},
        // Text lines are kept as they are, cut at 255 characters.
        LineCase{2, k300, k300.substr(0, 255)}, LineCase{31, "  spaced  ", "  spaced  "},
        LineCase{32, "12abc", "12abc"}));

TEST_F(DoorRecordTest, ShortFileLoadsAndTheSaveWritesAll33Lines) {
  std::vector<std::string> expected;
  for (uint16_t line = 1; line <= kDoorLines; ++line) {
    bool text = kDoorLayout[line - 1] == LineKind::Text;
    expected.push_back(line == 1 ? "5" : line == 2 ? "Name" : text ? "" : "0");
  }
  EXPECT_EQ(LoadAndSave("5\r\nName"), CrLfLines(expected));

  // A record left over from an earlier load must not show through.
  EXPECT_EQ(LoadAndSave("5\r\nName\r\n\x1a"
                        "garbage\r\n"),
            CrLfLines(expected));
}

TEST_F(DoorRecordTest, LinesAfterLine33AreDropped) {
  std::vector<std::string> lines = SampleLines();
  lines.push_back("34");
  lines.push_back("extra text");
  EXPECT_EQ(LoadAndSave(CrLfLines(lines)), CrLfLines(SampleLines()));
}

TEST_F(DoorRecordTest, RecordWithLfOrCrLineEndsIsReadLineByLine) {
  for (const char* end : {"\n", "\r"}) {
    std::string bytes;
    for (const std::string& line : SampleLines()) {
      bytes += line + end;
    }
    EXPECT_EQ(LoadAndSave(bytes), CrLfLines(SampleLines()));
  }
}

// ---- Loading failures ----------------------------------------------------

class DoorRecordMalformed : public DoorRecordTest,
                            public ::testing::WithParamInterface<LineCase> {};

// A bad number ends a whole run with 106 before anything is written.
TEST_P(DoorRecordMalformed, EndsTheRunWith106AndLeavesTheFileAlone) {
  const LineCase& c = GetParam();
  std::vector<std::string> lines = SampleLines();
  lines[c.line - 1] = c.input;
  std::string record = CrLfLines(lines);
  memhost::SetFile(kRecordPath, record);
  memhost::SetFile(kLimitsPath, "");
  memhost::SetCommandTail("SFDOORS.DAT");
  memhost::Outcome outcome = memhost::RunProgram();
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 106);
  EXPECT_EQ(memhost::StandardOutput(), ReportAt(106, kRecordLineRead));
  EXPECT_EQ(memhost::FileBytes(kRecordPath), record);
  EXPECT_EQ(memhost::Paths(), (std::vector<std::string>{kLimitsPath, kRecordPath}));
  EXPECT_EQ(memhost::CallCount(Call::BeginReplacement), 0u);
  EXPECT_EQ(memhost::ConsoleBytes().find("LmtPatch Checking"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, DoorRecordMalformed,
                         ::testing::Values(LineCase{1, "12abc", ""}, LineCase{11, "none", ""},
                                           LineCase{25, "-", ""}, LineCase{25, "$", ""},
                                           LineCase{27, "-$", ""}, LineCase{27, "-2147483648", ""},
                                           LineCase{33, "\xe9", ""}, LineCase{6, "word", ""}));

// Each line is checked as soon as it is read, by the one check of the load:
// a bad number in the first line and in the last end the run at the same
// place, and not where a failing close of the record ends it.
TEST_F(DoorRecordTest, BadNumbersAreReportedWhereTheLineIsRead) {
  auto location = [](const std::string& report) { return report.substr(report.find(" at ")); };
  std::vector<std::string> places;
  for (int line : {1, 11, 25, 33}) {
    memhost::Reset();
    std::vector<std::string> lines = SampleLines();
    lines[line - 1] = "12abc";
    memhost::SetFile(kRecordPath, CrLfLines(lines));
    memhost::SetFile(kLimitsPath, "");
    memhost::SetCommandTail("SFDOORS.DAT");
    ASSERT_EQ(memhost::RunProgram().exitCode, 106) << "line " << line;
    places.push_back(location(memhost::StandardOutput()));
  }
  EXPECT_EQ(places, std::vector<std::string>(places.size(), places.front()));
  memhost::Reset();
  memhost::SetFile(kRecordPath, CrLfLines(SampleLines()));
  memhost::SetFile(kLimitsPath, "");
  memhost::SetCommandTail("SFDOORS.DAT");
  memhost::InjectFault(Fault{Call::Close, 1, host::kErrorWriteFault});
  ASSERT_EQ(memhost::RunProgram().exitCode, host::kErrorWriteFault);
  EXPECT_NE(location(memhost::StandardOutput()), places.front());
}

// A save that cannot begin is reported where it begins, before any line is
// written: not where a failing write of the lines is.
TEST_F(DoorRecordTest, RefusedSaveIsReportedWhereItBegins) {
  auto locationWith = [](const Fault& fault) {
    memhost::Reset();
    memhost::SetFile(kRecordPath, CrLfLines(SampleLines()));
    memhost::SetFile(kLimitsPath, "");
    memhost::SetCommandTail("SFDOORS.DAT");
    memhost::InjectFault(fault);
    memhost::Outcome outcome = memhost::RunProgram();
    EXPECT_EQ(outcome.exitCode, fault.error);
    const std::string& report = memhost::StandardOutput();
    return report.substr(report.find(" at "));
  };
  std::string begun = locationWith(Fault{Call::BeginReplacement, 1, host::kErrorAccessDenied});
  std::string written = locationWith(Fault{Call::Write, 1, host::kErrorWriteFault, true});
  EXPECT_NE(begun, written);
  EXPECT_EQ(memhost::CallCount(Call::CommitReplacement), 0u);
}

TEST_F(DoorRecordTest, UnopenableFileGivesTheUnableToLoadLineAndExit1) {
  struct Case {
    const char* name;
    bool present;
    uint16_t openError;
  };
  for (const Case& c : {Case{"missing", false, 0}, Case{"access denied", true, 5},
                        Case{"drive not ready", true, 152}}) {
    memhost::Reset();
    IoError = 0;
    OpenConsole();
    if (c.present) {
      memhost::SetFile(kRecordPath, "1\r\n");
    }
    if (c.openError != 0) {
      memhost::InjectFault(Fault{Call::OpenExisting, 1, c.openError});
    }
    memhost::Outcome outcome = memhost::RunCore(LoadRecord);
    ASSERT_TRUE(outcome.exited) << c.name;
    EXPECT_EQ(outcome.exitCode, 1) << c.name;
    EXPECT_EQ(memhost::ConsoleBytes(), "Unable to load \"C:\\WORK\\SFDOORS.DAT\".\r\n") << c.name;
    EXPECT_EQ(memhost::StandardOutput(), "") << c.name;
    EXPECT_EQ(memhost::Paths().size(), c.present ? 1u : 0u) << c.name;
    EXPECT_EQ(IoError, 0) << c.name;
  }
}

TEST_F(DoorRecordTest, FailedReadEndsTheLoadWithItsNumber) {
  memhost::SetFile(kRecordPath, CrLfLines(SampleLines()));
  memhost::InjectFault(Fault{Call::Read, 2, 161});
  memhost::Outcome outcome = memhost::RunCore(LoadRecord);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 161);
  EXPECT_EQ(memhost::StandardOutput(), ReportAt(161, kRecordLineRead));
}

// ---- Saving failures -----------------------------------------------------

struct SaveFault {
  const char* name;
  Call call;
  uint16_t error;
  bool shortWrite;
  int exitCode;
  // The check that finds the fault: site at every call but the last, which
  // lastSite finds (the last write is the one the close makes).
  const CheckSite* site;
  const CheckSite* lastSite;
};

void PrintTo(const SaveFault& f, std::ostream* os) {
  *os << f.name;
}

class DoorRecordSaveFaults : public DoorRecordTest,
                             public ::testing::WithParamInterface<SaveFault> {
protected:
  const std::string oldRecord = CrLfLines(SampleLines());

  void LoadAndChange() {
    Load(oldRecord);
    DailyFiles() = 7;
  }
};

// Every call of the kind fails in turn; each time the record stays exactly
// as it was and no new file is left beside it.
TEST_P(DoorRecordSaveFaults, LeaveTheOldRecordWhole) {
  const SaveFault& f = GetParam();
  LoadAndChange();
  std::string newRecord = Save();
  ASSERT_NE(newRecord, oldRecord);
  unsigned calls = memhost::CallCount(f.call);
  ASSERT_GE(calls, 1u);
  if (f.call == Call::Write) {
    ASSERT_GE(calls, 3u) << "the sample record should take several blocks";
  }

  for (unsigned nth = 1; nth <= calls; ++nth) {
    memhost::Reset();
    IoError = 0;
    OpenConsole();
    LoadAndChange();
    memhost::InjectFault(Fault{f.call, nth, f.error, false, f.shortWrite});
    memhost::Outcome outcome = memhost::RunCore(SaveRecord);
    ASSERT_TRUE(outcome.exited) << f.name << " call " << nth;
    EXPECT_EQ(outcome.exitCode, f.exitCode) << f.name << " call " << nth;
    EXPECT_EQ(memhost::StandardOutput(),
              ReportAt(static_cast<unsigned>(f.exitCode), nth < calls ? *f.site : *f.lastSite))
        << f.name << " call " << nth;
    EXPECT_EQ(memhost::FileBytes(kRecordPath), oldRecord) << f.name << " call " << nth;
    EXPECT_EQ(memhost::Paths(), std::vector<std::string>{kRecordPath}) << f.name << " call " << nth;
    EXPECT_EQ(memhost::OpenHandles(), 0u) << f.name << " call " << nth;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoorRecordSaveFaults,
    ::testing::Values(
        SaveFault{"BeginAccessDenied", Call::BeginReplacement, 5, false, 5, &kRecordSaveOpen,
                  &kRecordSaveOpen},
        SaveFault{"BeginWriteProtected", Call::BeginReplacement, 150, false, 150, &kRecordSaveOpen,
                  &kRecordSaveOpen},
        SaveFault{"WriteFault", Call::Write, 160, false, 160, &kRecordLineWrite, &kRecordSaveClose},
        SaveFault{"ShortWrite", Call::Write, 0, true, 101, &kRecordLineWrite, &kRecordSaveClose},
        SaveFault{"CommitFault", Call::CommitReplacement, 162, false, 162, &kRecordSaveClose,
                  &kRecordSaveClose}),
    [](const ::testing::TestParamInfo<SaveFault>& info) { return info.param.name; });

TEST_F(DoorRecordTest, ReadOnlyRecordIsRefusedWith5AndLeftAlone) {
  std::string record = CrLfLines(SampleLines());
  Load(record);
  DailyFiles() = 7;
  memhost::File(kRecordPath).readOnly = true;
  memhost::Outcome outcome = memhost::RunCore(SaveRecord);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 5);
  EXPECT_EQ(memhost::StandardOutput(), ReportAt(5, kRecordSaveOpen));
  EXPECT_EQ(memhost::FileBytes(kRecordPath), record);
  EXPECT_EQ(memhost::Paths(), std::vector<std::string>{kRecordPath});
}

} // namespace
} // namespace lmt::testing
