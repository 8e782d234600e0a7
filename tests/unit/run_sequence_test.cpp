// The whole run on the in-memory host: banner and usage screen with their
// colours, the command line, the record path, progress lines, exit codes and
// the break key.
#include <ostream>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "run_fixture.h"

namespace lmt::testing {
namespace {

using expected::kBanner;
using expected::kUsageScreen;

std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// The console of a full run that finds no matching limits line.
std::vector<std::string> FullRunLines(const std::string& record, const std::string& limits) {
  return Joined(kBanner,
                {"LmtPatch Checking :  " + record, "LmtPatch Searching:  " + limits, "", "",
                 "LmtPatch Updating :  " + record, "", "Thank you for using Harrowbyte!"});
}

class RunSequenceTest : public MemHostTest {
protected:
  // A record with one line out of canonical form, so that a save shows.
  std::string OldRecord() const {
    std::vector<std::string> lines = SampleLines();
    lines[24] = "1025 files";
    return CrLfLines(lines);
  }
  std::string NewRecord() const { return CrLfLines(SampleLines()); }

  void PrepareFullRun(const std::string& tail) {
    memhost::SetFile(kRecordPath, OldRecord());
    memhost::SetFile(kLimitsPath, "");
    memhost::SetCommandTail(tail);
  }

  memhost::Outcome Run() {
    memhost::Outcome outcome = memhost::RunProgram();
    EXPECT_TRUE(outcome.exited);
    return outcome;
  }
};

// ---- A full run ----------------------------------------------------------

TEST_F(RunSequenceTest, FullRunRewritesTheRecordAndExitsZero) {
  PrepareFullRun("SFDOORS.DAT");
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ConsoleTexts(), FullRunLines(kRecordPath, kLimitsPath));
  EXPECT_EQ(memhost::FileBytes(kRecordPath), NewRecord());
  EXPECT_EQ(memhost::FileBytes(kLimitsPath), "");
  EXPECT_EQ(memhost::Paths(), (std::vector<std::string>{kLimitsPath, kRecordPath}));
  EXPECT_EQ(memhost::StandardOutput(), "");
  EXPECT_EQ(memhost::OpenHandles(), 0u);
}

TEST_F(RunSequenceTest, AtTheRootBothNamesHaveTwoBackslashes) {
  memhost::SetCurrentDirectory("C:\\");
  memhost::SetFile("C:\\\\SFDOORS.DAT", OldRecord());
  memhost::SetFile("C:\\\\DAILYLMT.DAT", "");
  memhost::SetCommandTail("SFDOORS.DAT");
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ConsoleTexts(), FullRunLines("C:\\\\SFDOORS.DAT", "C:\\\\DAILYLMT.DAT"));
  EXPECT_EQ(memhost::FileBytes("C:\\\\SFDOORS.DAT"), NewRecord());
}

TEST_F(RunSequenceTest, LimitsFileIsTakenFromTheCurrentDirectoryWhereverTheRecordIs) {
  memhost::SetFile("D:\\BBS\\SFDOORS.DAT", OldRecord());
  memhost::SetFile(kLimitsPath, "");
  memhost::SetCommandTail("D:\\BBS\\SFDOORS.DAT");
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ConsoleTexts(), FullRunLines("D:\\BBS\\SFDOORS.DAT", kLimitsPath));
  EXPECT_EQ(memhost::FileBytes("D:\\BBS\\SFDOORS.DAT"), NewRecord());
}

// ---- The current directory and the command tail, as the run takes them ----

// A directory that leaves room for "\DAILYLMT.DAT" within 255 characters is
// used whole; a longer one, or none at all, is "." so that the files are
// still found, whatever the host.
TEST_F(RunSequenceTest, CurrentDirectoryWithoutRoomForAFileNameIsTheDot) {
  struct Row {
    std::string dir;
    std::string shownAs;
  };
  const std::string longest = "C:\\" + std::string(239, 'D');
  const std::string tooLong = longest + "D";
  const Row rows[] = {{longest, longest}, {tooLong, "."}, {"", "."}};
  for (const Row& row : rows) {
    memhost::Reset();
    memhost::SetCurrentDirectory(row.dir);
    std::string record = row.shownAs + "\\SFDOORS.DAT";
    std::string limits = row.shownAs + "\\DAILYLMT.DAT";
    memhost::SetFile(record, OldRecord());
    memhost::SetFile(limits, "");
    memhost::SetCommandTail("SFDOORS.DAT");
    EXPECT_EQ(Run().exitCode, 0) << row.dir.size();
    EXPECT_EQ(ConsoleTexts(), FullRunLines(record, limits)) << row.dir.size();
    EXPECT_EQ(memhost::FileBytes(record), NewRecord()) << row.dir.size();
  }
  EXPECT_EQ(longest.size(), 242u);
}

// The run reads the first 65535 characters of the command tail: an argument
// that starts beyond them is not seen, and one that runs over the end is
// taken as far as they go.
TEST_F(RunSequenceTest, CommandTailIsReadToItsFirst65535Characters) {
  memhost::SetCommandTail(std::string(65535, ' ') + "SFDOORS.DAT");
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ConsoleTexts(), Joined(kBanner, kUsageScreen));

  memhost::Reset();
  memhost::SetFile("C:\\WORK\\SF", OldRecord());
  memhost::SetFile(kLimitsPath, "");
  memhost::SetCommandTail(std::string(65533, ' ') + "SFDOORS.DAT");
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ConsoleTexts(), FullRunLines("C:\\WORK\\SF", kLimitsPath));
}

// ---- Colours -------------------------------------------------------------

struct ColourCase {
  uint8_t start;
  uint8_t title;
  uint8_t text;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
  *os << "start attribute " << int(c.start);
}

class RunSequenceColours : public RunSequenceTest,
                           public ::testing::WithParamInterface<ColourCase> {};

// The two banner lines are bright white, everything after light grey; the
// background found at the start stays and the blink bit is cleared.
TEST_P(RunSequenceColours, BannerInFifteenTheRestInSeven) {
  const ColourCase& c = GetParam();
  for (const char* tail : {"", "SFDOORS.DAT"}) {
    memhost::Reset();
    memhost::SetStartAttribute(c.start);
    PrepareFullRun(tail);
    Run();
    std::vector<memhost::ConsoleLine> lines = memhost::ConsoleLines();
    ASSERT_GT(lines.size(), 5u);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(int(lines[i].attribute), int(i < 2 ? c.title : c.text))
          << "tail \"" << tail << "\", line " << i << ": " << lines[i].text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RunSequenceColours,
                         ::testing::Values(ColourCase{0x07, 0x0F, 0x07},
                                           ColourCase{0x1E, 0x1F, 0x17},
                                           ColourCase{0x9E, 0x1F, 0x17},
                                           ColourCase{0xF0, 0x7F, 0x77},
                                           ColourCase{0x4F, 0x4F, 0x47}));

// ---- The usage screen ----------------------------------------------------

TEST_F(RunSequenceTest, UsageScreenTouchesNoFile) {
  for (const char* tail : {"", "   \t ", "/?", "  /?  SFDOORS.DAT"}) {
    memhost::Reset();
    PrepareFullRun(tail);
    unsigned callsBefore = memhost::TotalCalls();
    EXPECT_EQ(Run().exitCode, 0) << '"' << tail << '"';
    EXPECT_EQ(ConsoleTexts(), Joined(kBanner, kUsageScreen)) << '"' << tail << '"';
    EXPECT_EQ(memhost::TotalCalls(), callsBefore) << '"' << tail << '"';
    EXPECT_EQ(memhost::FileBytes(kRecordPath), OldRecord());
  }
}

// ---- The record path -----------------------------------------------------

struct PathCase {
  const char* tail;
  const char* currentDir;
  const char* recordPath;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << Shown(c.tail) << " in " << Shown(c.currentDir);
}

class RunSequencePaths : public RunSequenceTest, public ::testing::WithParamInterface<PathCase> {};

// No file exists, so the run stops at the record with the path it composed.
TEST_P(RunSequencePaths, RecordPathComesFromTheFirstArgument) {
  const PathCase& c = GetParam();
  memhost::SetCurrentDirectory(c.currentDir);
  memhost::SetCommandTail(c.tail);
  EXPECT_EQ(Run().exitCode, 1);
  EXPECT_EQ(ConsoleTexts(),
            Joined(kBanner, {std::string("Unable to load \"") + c.recordPath + "\"."}));
  EXPECT_TRUE(memhost::Paths().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunSequencePaths,
    ::testing::Values(PathCase{"SFDOORS.DAT", "C:\\WORK", "C:\\WORK\\SFDOORS.DAT"},
                      PathCase{"  SFMAIN.DAT more words", "C:\\WORK", "C:\\WORK\\SFMAIN.DAT"},
                      PathCase{"\tSFMAIN.DAT\t/?\r", "C:\\WORK", "C:\\WORK\\SFMAIN.DAT"},
                      PathCase{"sffile.dat", "D:\\BBS\\NODE1", "D:\\BBS\\NODE1\\sffile.dat"},
                      PathCase{"SFMESS.DAT", "C:\\", "C:\\\\SFMESS.DAT"},
                      PathCase{"SUB\\SFMAIN.DAT", "C:\\WORK", "SUB\\SFMAIN.DAT"},
                      PathCase{"..\\SFMAIN.DAT", "C:\\WORK", "..\\SFMAIN.DAT"},
                      PathCase{"\\SFMAIN.DAT", "C:\\WORK", "\\SFMAIN.DAT"},
                      PathCase{"C:SFMAIN.DAT", "C:\\WORK", "C:\\WORK\\C:SFMAIN.DAT"},
                      PathCase{"D:/BBS/SFMAIN.DAT", "C:\\WORK", "C:\\WORK\\D:/BBS/SFMAIN.DAT"},
                      // Only "/?" itself asks for the usage screen.
                      PathCase{"/?x", "C:\\WORK", "C:\\WORK\\/?x"},
                      PathCase{"/??", "C:\\WORK", "C:\\WORK\\/??"},
                      PathCase{"-?", "C:\\WORK", "C:\\WORK\\-?"},
                      PathCase{"/h", "C:\\WORK", "C:\\WORK\\/h"},
                      PathCase{"/H", "C:\\WORK", "C:\\WORK\\/H"}));

// A host that gives the command line as words (POSIX, Windows): the record is
// the first word that holds a character above code 32, taken whole with its
// blanks; words of blanks and control characters before it are passed over,
// words after it ignored, and only the word "/?" itself asks for the usage
// screen.
TEST_F(RunSequenceTest, FromWordsTheRecordIsTheFirstWordWithTextTakenWhole) {
  struct Row {
    std::vector<std::string> words;
    std::string recordPath; // empty: the usage screen
  };
  const Row rows[] = {
      {{"my rec.dat"}, "C:\\WORK\\my rec.dat"},
      {{"", "my rec.dat", "SFDOORS.DAT"}, "C:\\WORK\\my rec.dat"},
      {{" ", "\t\r", "BBS Files\\SFDOORS.DAT"}, "BBS Files\\SFDOORS.DAT"},
      {{" SFMAIN.DAT\t"}, "C:\\WORK\\ SFMAIN.DAT\t"},
      {{"/? "}, "C:\\WORK\\/? "},
      {{"/?x"}, "C:\\WORK\\/?x"},
      {{"SFDOORS.DAT /?"}, "C:\\WORK\\SFDOORS.DAT /?"},
      {{}, ""},
      {{""}, ""},
      {{" ", "\t", ""}, ""},
      {{"/?"}, ""},
      {{"", " ", "/?", "SFDOORS.DAT"}, ""},
  };
  for (const Row& row : rows) {
    memhost::Reset();
    memhost::SetFile(kLimitsPath, "");
    memhost::SetCommandWords(row.words);
    std::string shown = Shown(row.words.empty() ? std::string() : row.words[0]);
    if (row.recordPath.empty()) {
      EXPECT_EQ(Run().exitCode, 0) << shown;
      EXPECT_EQ(ConsoleTexts(), Joined(kBanner, kUsageScreen)) << shown;
    } else {
      EXPECT_EQ(Run().exitCode, 1) << shown;
      EXPECT_EQ(ConsoleTexts(), Joined(kBanner, {"Unable to load \"" + row.recordPath + "\"."}))
          << shown;
    }
    EXPECT_EQ(memhost::Paths(), (std::vector<std::string>{kLimitsPath})) << shown;
  }
}

// Words are read to the first 65535 characters of the command line too, each
// zero that ends a word counted as one.
TEST_F(RunSequenceTest, WordsAreReadToTheFirst65535Characters) {
  memhost::SetCommandWords(Joined(std::vector<std::string>(65535, ""), {"SFDOORS.DAT"}));
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ConsoleTexts(), Joined(kBanner, kUsageScreen));

  memhost::Reset();
  memhost::SetFile("C:\\WORK\\SF", OldRecord());
  memhost::SetFile(kLimitsPath, "");
  memhost::SetCommandWords(Joined(std::vector<std::string>(65533, ""), {"SFDOORS.DAT"}));
  EXPECT_EQ(Run().exitCode, 0);
  EXPECT_EQ(ConsoleTexts(), FullRunLines("C:\\WORK\\SF", kLimitsPath));
}

// A path that does not fit in 255 characters is refused, never opened under
// a shorter name.
TEST_F(RunSequenceTest, PathsOfMoreThan255CharactersAreRefused) {
  struct Case {
    std::string tail;
    std::string fullPath; // the path as composed, maybe longer than 255
  };
  std::string dirName = "D:\\" + std::string(240, 'D') + "\\";
  std::vector<Case> cases = {
      {dirName + std::string(12, 'f'), dirName + std::string(12, 'f')},
      {dirName + std::string(13, 'f'), dirName + std::string(13, 'f')},
      {std::string(247, 'b'), "C:\\WORK\\" + std::string(247, 'b')},
      {std::string(248, 'b'), "C:\\WORK\\" + std::string(248, 'b')},
      {std::string(300, 'b'), "C:\\WORK\\" + std::string(300, 'b')},
  };
  for (const Case& c : cases) {
    memhost::Reset();
    IoError = 0;
    std::string opened = c.fullPath.substr(0, 255);
    memhost::SetFile(opened, OldRecord());
    memhost::SetFile(kLimitsPath, "");
    memhost::SetCommandTail(c.tail);
    memhost::Outcome outcome = Run();
    if (c.fullPath.size() <= 255) {
      EXPECT_EQ(outcome.exitCode, 0) << c.fullPath.size();
      EXPECT_EQ(memhost::FileBytes(opened), NewRecord()) << c.fullPath.size();
    } else {
      EXPECT_EQ(outcome.exitCode, 1) << c.fullPath.size();
      EXPECT_EQ(ConsoleTexts(), Joined(kBanner, {"Unable to load \"" + opened + "\"."}));
      EXPECT_EQ(memhost::FileBytes(opened), OldRecord()) << c.fullPath.size();
      EXPECT_TRUE(memhost::OpenModes().empty()) << "nothing may be opened";
    }
  }
}

// ---- The break key -------------------------------------------------------

// The break key is pressed during each console line in turn: that line is
// shown, then "^C", and the run ends with 255. Before the save has begun the
// record stays as it was; after it, the record is the new one.
TEST_F(RunSequenceTest, BreakKeyEndsTheRunAtTheNextLineEnd) {
  PrepareFullRun("SFDOORS.DAT");
  ASSERT_EQ(Run().exitCode, 0);
  std::vector<std::string> clean = ConsoleTexts();
  const size_t updatingLine = 8;
  ASSERT_EQ(clean[updatingLine].rfind("LmtPatch Updating", 0), 0u);

  for (size_t n = 0; n < clean.size(); ++n) {
    memhost::Reset();
    PrepareFullRun("SFDOORS.DAT");
    memhost::PressBreakBeforeLine(static_cast<int>(n));
    EXPECT_EQ(Run().exitCode, 255) << "break at line " << n;
    std::vector<std::string> expected(clean.begin(), clean.begin() + n + 1);
    expected.push_back("^C");
    EXPECT_EQ(ConsoleTexts(), expected) << "break at line " << n;
    EXPECT_EQ(memhost::ConsoleBytes().substr(memhost::ConsoleBytes().size() - 4), "^C\r\n");
    EXPECT_EQ(memhost::FileBytes(kRecordPath), n <= updatingLine ? OldRecord() : NewRecord())
        << "break at line " << n;
    EXPECT_EQ(memhost::Paths(), (std::vector<std::string>{kLimitsPath, kRecordPath}));
    EXPECT_EQ(memhost::StandardOutput(), "");
  }
}

TEST_F(RunSequenceTest, BreakKeyDuringTheUsageScreen) {
  memhost::PressBreakBeforeLine(6);
  EXPECT_EQ(Run().exitCode, 255);
  std::vector<std::string> shown = ConsoleTexts();
  ASSERT_EQ(shown.size(), 8u);
  EXPECT_EQ(shown[6], kUsageScreen[2]);
  EXPECT_EQ(shown[7], "^C");
}

} // namespace
} // namespace lmt::testing
