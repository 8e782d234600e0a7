#include <cstdint>

#include "app/merge_limits.h"
#include "run_fixture.h"
#include "tests/check_sites.h"

namespace lmt::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string kUpdated = "Value Updated.";

Lines Cat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The two lines of a DLPD= item: the record's value, then the item's.
Lines Files(const std::string& now, const std::string& item) {
  return {"Daily Download Files=" + now + " File(s)", "        DAILYLMT.DAT=" + item + " File(s)"};
}

Lines Bytes(const std::string& now, const std::string& item) {
  return {"Daily Download Bytes=" + now + " Byte(s)", "        DAILYLMT.DAT=" + item + " Byte(s)"};
}

// A Negative Check block; an empty text means that value passed, any other
// the value it was updated to.
Lines Check(const std::string& bytesTo = "", const std::string& filesTo = "") {
  Lines lines = {"", "Negative Check: "};
  if (bytesTo.empty()) {
    lines.push_back("Daily Download Bytes: Passed!");
  } else {
    lines.push_back("Daily Download Bytes: Failed!");
    lines.push_back("Updated to: " + bytesTo);
  }
  if (filesTo.empty()) {
    lines.push_back("Daily Download Files: Passed!");
  } else {
    lines.push_back("Daily Download Files: Failed!");
    lines.push_back("Updated to: " + filesTo);
  }
  return lines;
}

// ---- Whole runs over a table of limits files ------------------------------------

struct MergeCase {
  const char* name;
  std::string level; // record line 11, canonical
  std::string files; // record line 25 as stored
  std::string bytes; // record line 27 as stored
  std::string limits;
  Lines shown; // console lines of the daily-limits pass
  std::string filesAfter;
  std::string bytesAfter;
};

// The case's name is enough to find it in the table.
void PrintTo(const MergeCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kLongLine = "1,DLPD=3," + std::string(240, 'X') + ",KB=12345,DLPD=9";

const MergeCase kCases[] = {
    {"NoMatchingLine", "5", " 7", "$10", "1,DLPD=3,KB=4\r\n6,DLPD=9\r\n50,KB=1\r\n", {}, "7", "16"},
    {"OneMatchingLine",
     "5",
     "0",
     "0",
     "5,DLPD=5,KB=500\r\n",
     {"Daily Download Files=0 File(s)", "        DAILYLMT.DAT=5 File(s)", "Value Updated.",
      "Daily Download Bytes=0 Byte(s)", "        DAILYLMT.DAT=500000 Byte(s)", "Value Updated.", "",
      "Negative Check: ", "Daily Download Bytes: Passed!", "Daily Download Files: Passed!"},
     "5",
     "500000"},
    // The second line sets only the bytes; the files keep what the first
    // line's check left (5, not the 65531 the item gave).
    {"TwoMatchingLinesInFileOrder", "3", "0", "0",
     "3,DLPD=-5,KB=100\r\n4,DLPD=8,KB=8\r\n3,KB=200\r\n",
     Cat({Files("0", "65531"),
          {kUpdated},
          Bytes("0", "100000"),
          {kUpdated},
          Check("", "5"),
          Bytes("100000", "200000"),
          {kUpdated},
          Check()}),
     "5", "200000"},
    // A line without "," has level 0; its whole text is its one item.
    {"LineWithoutCommaHasLevelZero", "0", "1", "1000", "5\r\nDLPD=7\r\n",
     Cat({Check(), Files("1", "7"), {kUpdated}, Check()}), "7", "1000"},
    {"LineWithoutCommaNeverMatchesItsText", "5", "1", "2", "5\r\nDLPD=5\r\n", {}, "1", "2"},
    {"LevelFieldSyntax", "2", "0", "0",
     " 2,DLPD=6\r\n2 ,DLPD=7\r\n$2,KB=1\r\n+2,KB=3\r\n2x,KB=9\r\n",
     Cat({Files("0", "6"),
          {kUpdated},
          Check(),
          Bytes("0", "1000"),
          {kUpdated},
          Check(),
          Bytes("1000", "3000"),
          {kUpdated},
          Check()}),
     "6", "3000"},
    {"LevelOutsideWordRangeMatchesNothing", "0", "0", "0",
     "65536,DLPD=1\r\n-65536,DLPD=2\r\n0,DLPD=3\r\n", Cat({Files("0", "3"), {kUpdated}, Check()}),
     "3", "0"},
    {"MinusOneDoesNotMatch65535", "65535", "0", "0",
     "-1,DLPD=2\r\n$FFFFFFFF,DLPD=4\r\n$FFFF,DLPD=3\r\n",
     Cat({Files("0", "3"), {kUpdated}, Check()}), "3", "0"},
    {"KeysAreExactAndStartTheItem", "1", "4", "4000",
     "1,dlpd=5, DLPD=6,KB =7,Kb=8,XDLPD=9,DLPD5,KB:5\r\n", Check(), "4", "4000"},
    // A key that differs from KB= or DLPD= in its first character only.
    {"KeysDifferingInTheirFirstCharacterOnly", "1", "4", "4000",
     "1,kb=5,XLPD=6,LB=7,dLPD=8,JB=9,ELPD=10\r\n", Check(), "4", "4000"},
    {"ValuesThatAreNoNumbersCountAsZero", "1", "9", "9000",
     "1,KB=5 ,DLPD=,KB=2147483648,DLPD=5x\r\n",
     Cat({Bytes("9000", "0"),
          {kUpdated},
          Files("9", "0"),
          {kUpdated},
          Bytes("0", "0"),
          Files("0", "0"),
          Check()}),
     "0", "0"},
    // An empty value is 0, whatever item came before it in the line.
    {"EmptyValueAfterALongerItem", "1", "0", "0", "1,KB=123456,KB=,DLPD=1234,DLPD=\r\n",
     Cat({Bytes("0", "123456000"),
          {kUpdated},
          Bytes("123456000", "0"),
          {kUpdated},
          Files("0", "1234"),
          {kUpdated},
          Files("1234", "0"),
          {kUpdated},
          Check()}),
     "0", "0"},
    // Each repeat is applied in turn and shows what the one before it set.
    {"RepeatedKeysInOneLine", "1", "0", "0", "1,DLPD= 5,DLPD=$A,KB= 2,KB=-0,KB=2\r\n",
     Cat({Files("0", "5"),
          {kUpdated},
          Files("5", "10"),
          {kUpdated},
          Bytes("0", "2000"),
          {kUpdated},
          Bytes("2000", "0"),
          {kUpdated},
          Bytes("0", "2000"),
          {kUpdated},
          Check()}),
     "10", "2000"},
    {"FileCountIsHeldWithinSixteenBits", "1", "0", "0",
     "1,DLPD=70000\r\n1,DLPD=-70000\r\n1,DLPD=-5\r\n",
     Cat({Files("0", "32767"),
          {kUpdated},
          Check(),
          Files("32767", "32768"),
          {kUpdated},
          Check("", "32767"),
          Files("32767", "65531"),
          {kUpdated},
          Check("", "5")}),
     "5", "0"},
    {"ByteCountSaturates", "1", "0", "0",
     "1,KB=3000000,KB=268435456\r\n1,KB=-3000000\r\n1,KB=-5\r\n",
     Cat({Bytes("0", "2147483647"),
          {kUpdated},
          Bytes("2147483647", "2147483647"),
          Check(),
          Bytes("2147483647", "-2147483648"),
          {kUpdated},
          Check("2147483647"),
          Bytes("2147483647", "-5000"),
          {kUpdated},
          Check("5000")}),
     "0", "5000"},
    {"MostNegativeRecordValuesAreRepaired", "1", "40000", "$80000000", "1,\r\n",
     Check("2147483647", "25536"), "25536", "2147483647"},
    {"FileCount32768IsRepaired", "1", "32768", "-1", "1,\r\n", Check("1", "32767"), "32767", "1"},
    {"ShortAndEmptyItemsAreSkipped", "1", "0", "0", "1,,K,KB,=5,DLPD=2,\r\n",
     Cat({Files("0", "2"), {kUpdated}, Check()}), "2", "0"},
    // The line is read as its first 255 characters: the item that straddles
    // the limit is cut to KB=12 and the DLPD=9 after it is never seen.
    {"OnlyTheFirst255CharactersOfALineCount", "1", "0", "0", kLongLine + "\r\n1,KB=4\r\n",
     Cat({Files("0", "3"),
          {kUpdated},
          Bytes("0", "12000"),
          {kUpdated},
          Check(),
          Bytes("12000", "4000"),
          {kUpdated},
          Check()}),
     "3", "4000"},
    {"EmptyLimitsFile", "1", " 3", "$10", "", {}, "3", "16"},
    {"EndOfFileMarkEndsTheLimits", "1", "0", "0",
     "1,DLPD=1\r\n\x1a"
     "1,DLPD=2\r\n",
     Cat({Files("0", "1"), {kUpdated}, Check()}), "1", "0"},
    // At level 0 every empty line is a matching line without items.
    {"EmptyLinesAtLevelZero", "0", "0", "0", "\r\n0,DLPD=1\r\n\r\n",
     Cat({Check(), Files("0", "1"), {kUpdated}, Check(), Check()}), "1", "0"},
    {"LoneLineFeedAndCarriageReturnEndLines", "7", "0", "0", "7,DLPD=1\n7,KB=2\r7,DLPD=3",
     Cat({Files("0", "1"),
          {kUpdated},
          Check(),
          Bytes("0", "2000"),
          {kUpdated},
          Check(),
          Files("1", "3"),
          {kUpdated},
          Check()}),
     "3", "2000"},
};

class MergeRun : public MemHostTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeRun, ShowsAndSavesTheMergedLimits) {
  const MergeCase& c = GetParam();
  PrepareRun(RecordText(c.level, c.files, c.bytes), c.limits);
  memhost::Outcome outcome = memhost::RunProgram();
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0) << memhost::StandardOutput();
  EXPECT_EQ(MergeBlock(), c.shown);
  EXPECT_EQ(memhost::FileBytes(kRecordPath), RecordText(c.level, c.filesAfter, c.bytesAfter));
  EXPECT_EQ(memhost::FileBytes(kLimitsPath), c.limits);
  EXPECT_EQ(memhost::Paths().size(), 2u);
  EXPECT_EQ(memhost::OpenHandles(), 0u);
  EXPECT_EQ(memhost::StandardOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(Limits, MergeRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MergeCase>& info) {
                           return std::string(info.param.name);
                         });

using MergeConsole = MemHostTest;
using LimitsFile = MemHostTest;

// ---- The whole console of a run ---------------------------------------------------

TEST_F(MergeConsole, RunShowsTheMergeBetweenSearchingAndUpdating) {
  PrepareRun(RecordText("5", "0", "0"), "5,DLPD=5,KB=500\r\n");
  ASSERT_EQ(memhost::RunProgram().exitCode, 0);
  const std::string& console = memhost::ConsoleBytes();
  size_t checking = console.find("LmtPatch Checking :  ");
  ASSERT_NE(checking, std::string::npos);
  EXPECT_EQ(console.substr(checking), CrLfLines({
                                          "LmtPatch Checking :  C:\\WORK\\SFDOORS.DAT",
                                          "LmtPatch Searching:  C:\\WORK\\DAILYLMT.DAT",
                                          "",
                                          "Daily Download Files=0 File(s)",
                                          "        DAILYLMT.DAT=5 File(s)",
                                          "Value Updated.",
                                          "Daily Download Bytes=0 Byte(s)",
                                          "        DAILYLMT.DAT=500000 Byte(s)",
                                          "Value Updated.",
                                          "",
                                          "Negative Check: ",
                                          "Daily Download Bytes: Passed!",
                                          "Daily Download Files: Passed!",
                                          "",
                                          "LmtPatch Updating :  C:\\WORK\\SFDOORS.DAT",
                                          "",
                                          "Thank you for using Harrowbyte!",
                                      }));
  for (const memhost::ConsoleLine& line : memhost::ConsoleLines()) {
    if (line.text.find("Daily") != std::string::npos) {
      EXPECT_EQ(line.attribute, 0x07) << line.text;
    }
  }
  EXPECT_EQ(memhost::OpenModes().back(), 0x40) << "the limits file is read sharing full access";
}

// ---- A limits file that cannot be opened ------------------------------------------

TEST_F(LimitsFile, UnopenableLimitsFileEndsTheRunWithTwo) {
  struct Row {
    const char* what;
    void (*arrange)();
  };
  const Row rows[] = {
      {"missing", [] { memhost::Remove(kLimitsPath); }},
      {"held exclusively by another program", [] { memhost::File(kLimitsPath).lockedBy = 1; }},
      {"refused by the system",
       [] {
         memhost::InjectFault(memhost::Fault{memhost::Call::OpenExisting, 2, 5});
       }},
  };
  // Not canonical, so that a rewrite would show.
  const std::string record = RecordText("1", " 7", "$10");
  for (const Row& row : rows) {
    memhost::Reset();
    PrepareRun(record, "1,DLPD=3\r\n");
    row.arrange();
    memhost::Outcome outcome = memhost::RunProgram();
    ASSERT_TRUE(outcome.exited) << row.what;
    EXPECT_EQ(outcome.exitCode, 2) << row.what;
    Lines shown = ConsoleTexts();
    ASSERT_GE(shown.size(), 2u) << row.what;
    EXPECT_EQ(shown[shown.size() - 2], "LmtPatch Searching:  C:\\WORK\\DAILYLMT.DAT") << row.what;
    EXPECT_EQ(shown.back(), "Unable to open \"C:\\WORK\\DAILYLMT.DAT\".") << row.what;
    EXPECT_EQ(memhost::FileBytes(kRecordPath), record) << row.what;
    EXPECT_EQ(memhost::CallCount(memhost::Call::BeginReplacement), 0u) << row.what;
    EXPECT_EQ(memhost::OpenHandles(), 0u) << row.what;
  }
}

// The run over record and limits with its last but one read failed (the
// last finds the end of the limits file), counted on a clean run first.
memhost::Outcome RunWithLastButOneReadFailed(const std::string& record, const std::string& limits) {
  PrepareRun(record, limits);
  EXPECT_EQ(memhost::RunProgram().exitCode, 0);
  unsigned reads = memhost::CallCount(memhost::Call::Read);
  memhost::Reset();
  PrepareRun(record, limits);
  memhost::InjectFault(memhost::Fault{memhost::Call::Read, reads - 1, host::kErrorReadFault});
  return memhost::RunProgram();
}

// A read that fails in the middle of a line of the record's level ends the
// run there, in the merge's module, before any item of the line is applied:
// the line starts in the limits file's first 128-byte block and ends in the
// second, whose read fails. That read is the run's last but one; the last
// finds the end of the file.
TEST_F(LimitsFile, ReadFailureInsideALineOfTheRecordsLevelEndsTheRunBeforeIt) {
  std::string limits;
  while (limits.size() < 110) {
    limits += "2,DLPD=1,KB=1\r\n";
  }
  limits += "1,DLPD=3,KB=4,DLPD=5,KB=6\r\n";
  ASSERT_LT(limits.size() - 27, 128u);
  ASSERT_GT(limits.size() - 2, 128u);
  const std::string record = RecordText("1", " 7", "$10");
  memhost::Outcome outcome = RunWithLastButOneReadFailed(record, limits);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, host::kErrorReadFault);
  EXPECT_EQ(memhost::StandardOutput(), ReportAt(161, kLimitsLineRead))
      << "the check after the line";
  Lines shown = ConsoleTexts();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[shown.size() - 2], "LmtPatch Searching:  C:\\WORK\\DAILYLMT.DAT");
  EXPECT_EQ(shown.back(), "") << "nothing of the line is shown";
  EXPECT_EQ(memhost::FileBytes(kRecordPath), record);
  EXPECT_EQ(memhost::CallCount(memhost::Call::BeginReplacement), 0u);
}

// A read that fails where a line starts, the first 128-byte block having
// ended with the line before, is found by the check of the file's end,
// before anything of the line is read: the merge module at that check.
TEST_F(LimitsFile, ReadFailureWhereALineStartsIsFoundAtTheEndCheck) {
  std::string limits;
  while (limits.size() < 128) {
    limits += "2,DLPD=1,KB=1\r\n";
  }
  limits.resize(126);
  limits += "\r\n1,DLPD=3,KB=4\r\n";
  ASSERT_EQ(limits.find("\r\n1,"), 126u);
  const std::string record = RecordText("1", " 7", "$10");
  memhost::Outcome outcome = RunWithLastButOneReadFailed(record, limits);
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, host::kErrorReadFault);
  EXPECT_EQ(memhost::StandardOutput(), ReportAt(161, kLimitsAtEnd));
  EXPECT_EQ(memhost::FileBytes(kRecordPath), record);
  EXPECT_EQ(memhost::CallCount(memhost::Call::BeginReplacement), 0u);
}

// The limits path is the current directory and "\DAILYLMT.DAT": the longest
// directory the run keeps leaves it exactly 255 characters, opened whole.
TEST_F(LimitsFile, PathOfTheLongestDirectoryIsHeldWhole) {
  std::string dir = "C:\\" + std::string(239, 'D');
  std::string limitsPath = dir + "\\DAILYLMT.DAT";
  ASSERT_EQ(limitsPath.size(), 255u);
  memhost::SetCurrentDirectory(dir);
  memhost::SetCommandTail("E:\\SFDOORS.DAT");
  memhost::SetFile("E:\\SFDOORS.DAT", RecordText("1", "0", "0"));
  memhost::SetFile(limitsPath, "1,DLPD=3\r\n");
  memhost::Outcome outcome = memhost::RunProgram();
  ASSERT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(memhost::FileBytes("E:\\SFDOORS.DAT"), RecordText("1", "3", "0"));
}

// Another program that only keeps others from writing does not stop the
// read, which asks for read access alone.
TEST_F(LimitsFile, HeldWithoutWriteSharingIsStillRead) {
  PrepareRun(RecordText("1", "0", "0"), "1,DLPD=3\r\n");
  memhost::File(kLimitsPath).lockedBy = 2;
  ASSERT_EQ(memhost::RunProgram().exitCode, 0);
  EXPECT_EQ(memhost::FileBytes(kRecordPath), RecordText("1", "3", "0"));
}

// ---- The value helpers -------------------------------------------------------------

TEST(ItemValues, FilesAndBytesNeverWrap) {
  struct FilesRow {
    Long32 value;
    Word16 files;
  };
  const FilesRow filesRows[] = {
      {0, 0},      {32767, 32767},  {32768, 32767},  {70000, 32767},     {INT32_MAX, 32767},
      {-1, 65535}, {-32768, 32768}, {-32769, 32768}, {INT32_MIN, 32768},
  };
  for (const FilesRow& row : filesRows) {
    EXPECT_EQ(FilesOfItem(row.value), row.files) << row.value;
  }

  struct BytesRow {
    Long32 kilobytes;
    Long32 bytes;
  };
  const BytesRow bytesRows[] = {
      {0, 0},
      {-1, -1000},
      {2147483, 2147483000},
      {2147484, INT32_MAX},
      {268435456, INT32_MAX},
      {INT32_MAX, INT32_MAX},
      {-2147483, -2147483000},
      {-2147484, INT32_MIN},
      {INT32_MIN, INT32_MIN},
  };
  for (const BytesRow& row : bytesRows) {
    EXPECT_EQ(BytesOfItem(row.kilobytes), row.bytes) << row.kilobytes;
  }
}

} // namespace
} // namespace lmt::testing
