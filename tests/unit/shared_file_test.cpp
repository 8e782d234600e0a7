/*
 * Drives text files opened under DOS share modes on the in-memory host, checking what the caller
 * sees (IoError, the file's mode and handle) and what the host recorded (calls, open modes, file
 * bytes). A typical test arranges host files and faults, assigns the path, opens, reads or writes,
 * closes, then compares. Faults name a call and its number, so these tests depend on the order and
 * count of system calls too. Many expected values follow from the 128-byte buffer of a text file.
 * The last test runs the whole program to show how a refused read ends it.
 */
#include <functional>
#include <optional>
#include <utility>

#include "run_fixture.h"
#include "tests/check_sites.h"
#include "textio/text_file.h"

namespace lmt::testing {
namespace {

using memhost::Call;
using memhost::Fault;

const std::string kPath = "C:\\WORK\\SHARED.TXT";

class SharedFileTest : public MemHostTest {
protected:
  // Each test that opens the file calls this first, and calls it again before reusing the object
  // under another path.
  void Assign(const std::string& path = kPath) { AssignShared(file, Short(path)); }

  // Writes any amount of text, in pieces a ShortText can hold.
  void Write(const std::string& text) {
    // Pieces of 200 stay below the 255 characters a ShortText holds; a text of 450 would go out as
    // 200, 200 and 50.
    for (size_t at = 0; at < text.size(); at += 200) {
      WriteText(file, Short(text.substr(at, 200)));
    }
  }

  // Every line of the open file, read with the ordinary operations.
  std::vector<std::string> ReadLines() {
    std::vector<std::string> lines;
    ShortText line;
    // An error also ends the loop, so a caller has to look at IoError to tell a complete read from
    // a broken one.
    while (!AtEnd(file) && IoError == 0) {
      ReadText(file, line);
      SkipLine(file);
      lines.emplace_back(line.chars, line.length);
    }
    return lines;
  }

  // GoogleTest builds a new fixture for each test, so no file state passes between tests, but the
  // rows of a loop share this one object and must leave it closed.
  TextFile file;
};

// ---- SetShareMode ------------------------------------------------------------

TEST_F(SharedFileTest, ShareModeFollowsTheSystemVersion) {
  struct Row {
    uint8_t shareType;
    uint8_t withSharing; // major version 3 or later
    uint8_t before3;
  };
  // Before version 3 only the low four bits, the access mode, remain of the value used with
  // sharing: 0x41 becomes 1 and 0x20 becomes 0.
  const Row rows[] = {{0, 0x20, 0}, {1, 0x11, 1}, {2, 0x02, 2}, {3, 0x40, 0}, {4, 0x41, 1}};
  // Versions 2 and 3 lie on either side of the change; the others show that it happens once.
  for (uint8_t version : {1, 2, 3, 4, 7}) {
    memhost::SetVersion(version);
    for (const Row& row : rows) {
      // No row expects 0x99, so a call that left the byte alone would fail here.
      OpenModeByte = 0x99;
      SetShareMode(row.shareType);
      EXPECT_EQ(OpenModeByte, version >= 3 ? row.withSharing : row.before3)
          << "version " << int(version) << ", share type " << int(row.shareType);
    }
  }
}

// Here keeping 0x99 is the pass. Type 5 is the first one past the table above, and 255 the largest
// a byte can hold.
TEST_F(SharedFileTest, UnknownShareTypeLeavesTheModeByte) {
  for (uint8_t version : {2, 7}) {
    memhost::SetVersion(version);
    for (uint8_t shareType : {5, 6, 128, 255}) {
      OpenModeByte = 0x99;
      SetShareMode(shareType);
      EXPECT_EQ(OpenModeByte, 0x99) << "share type " << int(shareType);
    }
  }
}

// ---- Opening and the mode byte -----------------------------------------------

TEST_F(SharedFileTest, ReadOpenHandsTheShareModeToTheSystem) {
  struct Row {
    const char* what;
    uint8_t version;
    uint8_t inputShareType;
    uint8_t expected;
  };
  const Row rows[] = {
      {"others keep full access", 7, kReadDenyNone, 0x40},
      {"first version with sharing", 3, kReadDenyNone, 0x40},
      {"system before 3: plain read only", 2, kReadDenyNone, 0x00},
      {"other input share type", 7, kReadDenyWrite, 0x20},
  };
  for (const Row& row : rows) {
    // SetUp runs once per test, not once per row, so each row has to clear the host and the share
    // settings itself.
    memhost::Reset();
    ResetShareSettings();
    memhost::SetVersion(row.version);
    memhost::SetFile(kPath, "text\r\n");
    InputShareType = row.inputShareType;
    Assign();
    OpenRead(file);
    EXPECT_EQ(IoError, 0) << row.what;
    // Comparing with a list of one element also demands that the host saw exactly one open.
    EXPECT_EQ(memhost::OpenModes(), std::vector<uint8_t>{row.expected}) << row.what;
    EXPECT_EQ(OpenModeByte, 2) << row.what;
    Close(file);
  }
}

TEST_F(SharedFileTest, AppendOpenUsesTheAppendShareType) {
  memhost::SetFile(kPath, "old");
  Assign();
  OpenAppend(file);
  EXPECT_EQ(IoError, 0);
  // Mode 2 is read and write access: an append has to read the last block to look for the end mark
  // before it writes.
  EXPECT_EQ(memhost::OpenModes(), std::vector<uint8_t>{0x02});
  EXPECT_EQ(file.mode, FileMode::Output);
  Close(file);
}

// Whatever an open or close through this module does, succeeding or not,
// the mode byte is 2 again afterwards.
TEST_F(SharedFileTest, ModeByteIsTwoAfterEveryOpenAndClose) {
  struct Row {
    const char* what;
    std::function<void()> arrange;
    std::function<void(TextFile&)> act;
    uint16_t error;
  };
  const std::vector<Row> rows = {
      {"read open", [] { memhost::SetFile(kPath, "x"); }, OpenRead, 0},
      {"read open of a missing file", [] {}, OpenRead, 2},
      {"read open of a file another program holds exclusively",
       [] {
         memhost::SetFile(kPath, "x");
         memhost::File(kPath).lockedBy = 1;
       },
       OpenRead, 5},
      {"read open the system refuses",
       [] {
         memhost::SetFile(kPath, "x");
         memhost::InjectFault(Fault{Call::OpenExisting, 1, 4});
       },
       OpenRead, 4},
      {"write open", [] {}, OpenWrite, 0},
      {"write open the system refuses",
       [] {
         memhost::InjectFault(Fault{Call::CreateTruncate, 1, 5});
       },
       OpenWrite, 5},
      {"append open", [] { memhost::SetFile(kPath, "x\x1a"); }, OpenAppend, 0},
      {"append open of a missing file", [] {}, OpenAppend, 0},
      {"append open whose create is refused",
       [] {
         // The file is missing, so the append goes on to create it; the create's code 3 must be
         // reported, not the 2 of the missing file.
         memhost::InjectFault(Fault{Call::CreateTruncate, 1, 3});
       },
       OpenAppend, 3},
      {"append open whose seek is refused",
       [] {
         memhost::SetFile(kPath, "x");
         memhost::InjectFault(Fault{Call::Seek, 1, 25});
       },
       OpenAppend, 25},
      {"close after reading", [] { memhost::SetFile(kPath, "x"); },
       [](TextFile& f) {
         OpenRead(f);
         // The open has already put 2 into the byte. Spoiling it again is what makes the later
         // check prove that Close sets it.
         OpenModeByte = 0x99;
         Close(f);
       },
       0},
      {"close after writing", [] {},
       [](TextFile& f) {
         OpenWrite(f);
         WriteText(f, "text");
         OpenModeByte = 0x99;
         Close(f);
       },
       0},
      {"close the system refuses",
       [] {
         memhost::SetFile(kPath, "x");
         memhost::InjectFault(Fault{Call::Close, 1, 6});
       },
       [](TextFile& f) {
         OpenRead(f);
         OpenModeByte = 0x99;
         // Unlike a refused open, a refused close is expected to leave IoError at 0, and the host
         // must still count no open handle.
         Close(f);
       },
       0},
  };
  for (uint8_t version : {2, 7}) {
    for (const Row& row : rows) {
      memhost::Reset();
      ResetShareSettings();
      IoError = 0;
      memhost::SetVersion(version);
      // The arrangement comes after the reset, which would otherwise wipe its files and faults,
      // and before the action that meets them.
      row.arrange();
      Assign();
      OpenModeByte = 0x99;
      row.act(file);
      EXPECT_EQ(IoError, row.error) << row.what << ", version " << int(version);
      EXPECT_EQ(OpenModeByte, 2) << row.what << ", version " << int(version);
      if (row.error != 0) {
        EXPECT_EQ(file.mode, FileMode::Closed) << row.what;
        EXPECT_EQ(file.handle, TextFile::kNoHandle) << row.what;
      }
      // Rows that end in a failed open or a close have nothing left to close, and Close on a
      // closed file reports 103.
      if (file.mode != FileMode::Closed) {
        Close(file);
      }
      EXPECT_EQ(memhost::OpenHandles(), 0u) << row.what;
    }
  }
}

TEST_F(SharedFileTest, FailedOpenKeepsTheSystemErrorAndClosesNothing) {
  Assign();
  OpenRead(file);
  EXPECT_EQ(TakeIoError(), 2);
  // SharedError still holds the code after TakeIoError has handed it over.
  EXPECT_EQ(SharedError, 2);
  EXPECT_EQ(file.mode, FileMode::Closed);
  Close(file);
  EXPECT_EQ(IoError, 103) << "a file whose open failed is not open";
  EXPECT_EQ(memhost::CallCount(Call::Close), 0u);
}

// A create the system refuses reports the system's own code, the lowest one
// (1, invalid function) too, and leaves no file and no handle behind.
TEST_F(SharedFileTest, RefusedCreateReportsTheSystemsCode) {
  // No file exists in any round, so the append open also ends up at the create and both functions
  // meet the same fault.
  const std::pair<const char*, void (*)(TextFile&)> opens[] = {{"write open", OpenWrite},
                                                               {"append open", OpenAppend}};
  for (uint16_t code : {1, 2, 3, 5, 82}) {
    for (const auto& [what, open] : opens) {
      memhost::Reset();
      ResetShareSettings();
      IoError = 0;
      memhost::InjectFault(Fault{Call::CreateTruncate, 1, code});
      Assign();
      open(file);
      EXPECT_EQ(IoError, code) << what << ", code " << code;
      EXPECT_EQ(SharedError, code) << what << ", code " << code;
      EXPECT_EQ(file.mode, FileMode::Closed) << what << ", code " << code;
      EXPECT_EQ(file.handle, TextFile::kNoHandle) << what << ", code " << code;
      EXPECT_EQ(memhost::OpenHandles(), 0u) << what << ", code " << code;
      // nullopt means that there is no such file; an empty string would mean that an empty one was
      // left behind.
      EXPECT_EQ(memhost::FileBytes(kPath), std::nullopt) << what << ", code " << code;
    }
  }
}

// Paths are held whole up to 255 characters; a longer one is refused, never
// opened under a shorter name.
TEST_F(SharedFileTest, LongPathsAreHeldWholeOrRefused) {
  std::string dir = "C:\\" + std::string(200, 'D') + "\\";
  // The directory part has 3 + 200 + 1 = 204 characters, so 51 more make exactly 255.
  std::string longPath = dir + std::string(255 - dir.size(), 'F');
  ASSERT_EQ(longPath.size(), 255u);
  memhost::SetFile(longPath, "long\r\n");
  Assign(longPath);
  OpenRead(file);
  ASSERT_EQ(IoError, 0);
  EXPECT_EQ(ReadLines(), std::vector<std::string>{"long"});
  Close(file);

  ShortText tooLong = Short(longPath);
  tooLong.Append('X');
  // A file stands ready under the shortened name, so opening that name by mistake would succeed
  // and be noticed.
  memhost::SetFile(longPath.substr(0, 255), "must not be opened");
  AssignShared(file, tooLong);
  OpenRead(file);
  EXPECT_EQ(TakeIoError(), 3);
  // The host was not reset after the first half of the test, so its one open is still in the
  // count.
  EXPECT_EQ(memhost::CallCount(Call::OpenExisting), 1u) << "only the first open reached the system";
  EXPECT_EQ(OpenModeByte, 2);
}

// ---- Reading -------------------------------------------------------------------

TEST_F(SharedFileTest, ReadsLinesAcrossBufferBlocks) {
  std::string longLine(150, 'a');
  // The first line takes 7 bytes, so the long one runs from offset 7 to 156 and crosses the block
  // end at 128. The last two lines end in a lone LF and a lone CR. The literal is split after \x1a
  // because the "a" of "after" would be read as another hex digit.
  memhost::SetFile(kPath, "first\r\n" + longLine + "\r\nthird\nfourth\r\x1a" + "after the mark");
  Assign();
  OpenRead(file);
  ASSERT_EQ(IoError, 0);
  EXPECT_EQ(ReadLines(), (std::vector<std::string>{"first", longLine, "third", "fourth"}));
  EXPECT_EQ(IoError, 0);
  Close(file);
  EXPECT_EQ(IoError, 0);
  EXPECT_EQ(memhost::OpenHandles(), 0u);
}

TEST_F(SharedFileTest, RefusedReadIsReportedNotTakenAsData) {
  memhost::SetFile(kPath, "first\r\n" + std::string(200, 'b') + "\r\n");
  Assign();
  OpenRead(file);
  ShortText line;
  ReadText(file, line);
  SkipLine(file);
  ASSERT_EQ(IoError, 0);
  // The next block of the file is refused.
  memhost::InjectFault(Fault{Call::Read, 1, 161});
  ReadText(file, line);
  EXPECT_EQ(IoError, 161);
  // The first block holds 128 bytes, of which "first" and its line end take 7, leaving 121. They
  // were in the buffer before the fault was set, so they are delivered together with the error.
  EXPECT_EQ(std::string(line.chars, line.length), std::string(121, 'b'))
      << "only the bytes of the first block are text";
  Close(file);
  EXPECT_EQ(memhost::OpenHandles(), 0u);
}

// ---- Writing -------------------------------------------------------------------

TEST_F(SharedFileTest, OutputReachesTheSystemInBlocksAndAtClose) {
  // The old text is longer than the new, so any byte that survived the write open would show at
  // the end.
  memhost::SetFile(kPath, std::string(300, 'o'));
  Assign();
  OpenWrite(file);
  ASSERT_EQ(IoError, 0);
  EXPECT_TRUE(memhost::OpenModes().empty()) << "a write open creates the file";
  Write(std::string(127, 'n'));
  WriteLine(file);
  EXPECT_EQ(memhost::CallCount(Call::Write), 1u) << "the 128th byte empties the buffer";
  // The 127 letters and the CR fill the buffer and go out together; the LF waits there until
  // Close.
  EXPECT_EQ(memhost::FileBytes(kPath), std::string(127, 'n') + "\r");
  Close(file);
  EXPECT_EQ(IoError, 0);
  EXPECT_EQ(memhost::FileBytes(kPath), std::string(127, 'n') + "\r\n");
}

// Closing with an empty buffer still writes zero bytes, and a write of zero
// bytes ends the file where the text ends: what another program added behind
// it meanwhile is cut off.
TEST_F(SharedFileTest, CloseEndsTheFileWhereItsTextEnds) {
  Assign();
  OpenWrite(file);
  Write(std::string(128, 'n'));
  ASSERT_EQ(memhost::CallCount(Call::Write), 1u);
  memhost::File(kPath).bytes += "added by another program";
  Close(file);
  EXPECT_EQ(IoError, 0);
  EXPECT_EQ(memhost::CallCount(Call::Write), 2u);
  EXPECT_EQ(memhost::FileBytes(kPath), std::string(128, 'n'));

  Assign();
  OpenWrite(file);
  Close(file);
  EXPECT_EQ(memhost::FileBytes(kPath), "") << "an empty output file is empty";
}

TEST_F(SharedFileTest, RefusedOrShortWriteIsReported) {
  struct Row {
    const char* what;
    Fault fault;
    size_t bytes;
    uint16_t error;
  };
  // With 200 bytes the 128-byte buffer overflows and the fault strikes during the write; 20 bytes
  // wait in the buffer, so it strikes in Close. A short write carries system code 0, because the
  // call itself succeeds, and has to be turned into 101.
  const Row rows[] = {
      {"refused block", Fault{Call::Write, 1, 160}, 200, 160},
      {"refused write at close", Fault{Call::Write, 1, 160}, 20, 160},
      {"short block", Fault{Call::Write, 1, 0, false, true}, 200, 101},
      {"short write at close", Fault{Call::Write, 1, 0, false, true}, 20, 101},
  };
  for (const Row& row : rows) {
    memhost::Reset();
    IoError = 0;
    Assign();
    OpenWrite(file);
    memhost::InjectFault(row.fault);
    Write(std::string(row.bytes, 'w'));
    Close(file);
    // For the 200-byte rows the error arises before Close, which must neither clear nor replace
    // it.
    EXPECT_EQ(IoError, row.error) << row.what;
    EXPECT_EQ(memhost::OpenHandles(), 0u) << row.what;
  }
}

// ---- Appending ------------------------------------------------------------------

TEST_F(SharedFileTest, AppendWritesFromTheMarkInTheLastBlock) {
  struct Row {
    const char* what;
    std::optional<std::string> before; // nullopt: no such file
    std::string after;
  };
  const std::string a127(127, 'a');
  // Blocks are counted from the start of the file, not back from its end. With 161 bytes the last
  // block starts at 128, so a mark at 60 is missed although it lies within the last 128 bytes;
  // with 129 bytes the last block is one byte long. In "ab", mark, "XYZWVU" the text replaces the
  // mark, X and Y. Z and the rest stay because Close writes the three buffered bytes, not the zero
  // bytes that would end the file there. The literals with several marks are split since "b" and
  // "c" are hex digits.
  const Row rows[] = {
      {"empty file", "", "NEW"},
      {"missing file is created", std::nullopt, "NEW"},
      {"mark at the end is overwritten", "old\x1a", "oldNEW"},
      {"no mark: at the end", "old", "oldNEW"},
      {"bytes after the mark that the text does not reach stay", "ab\x1aXYZWVU", "abNEWZWVU"},
      {"the first mark of the block counts",
       "a\x1a"
       "b\x1a"
       "c",
       "aNEWc"},
      {"mark only in an earlier block is not looked for",
       std::string(60, 'a') + "\x1a" + std::string(100, 'b'),
       std::string(60, 'a') + "\x1a" + std::string(100, 'b') + "NEW"},
      {"mark as the last byte of a whole block", a127 + "\x1a", a127 + "NEW"},
      {"last block of one byte after a mark", a127 + "\x1a" + "b", a127 + "\x1a" + "bNEW"},
      {"two whole blocks without a mark", std::string(256, 'c'), std::string(256, 'c') + "NEW"},
      {"mark inside a whole last block", std::string(200, 'c') + "\x1a" + std::string(55, 'd'),
       std::string(200, 'c') + "NEW" + std::string(53, 'd')},
  };
  for (const Row& row : rows) {
    memhost::Reset();
    IoError = 0;
    if (row.before) {
      memhost::SetFile(kPath, *row.before);
    }
    Assign();
    OpenAppend(file);
    Write("NEW");
    Close(file);
    EXPECT_EQ(IoError, 0) << row.what;
    EXPECT_EQ(memhost::FileBytes(kPath), row.after) << row.what;
    EXPECT_EQ(memhost::OpenHandles(), 0u) << row.what;
  }
}

// Positions are 32-bit: a mark past 16 MiB is still found.
TEST_F(SharedFileTest, AppendFindsTheMarkBeyondSixteenMebibytes) {
  // The mark lies at 2^24 + 128, the first byte of a last block of two. A position cut to 24 bits
  // would be 128 and miss it. Three bytes written from size - 2 make the file one byte longer.
  const size_t size = (size_t{1} << 24) + 130;
  std::string before(size, 'x');
  before[size - 2] = '\x1a';
  memhost::SetFile(kPath, before);
  Assign();
  OpenAppend(file);
  Write("NEW");
  Close(file);
  ASSERT_EQ(IoError, 0);
  const std::string after = *memhost::FileBytes(kPath);
  EXPECT_EQ(after.size(), size + 1);
  EXPECT_EQ(after.substr(size - 4), "xxNEW");
}

TEST_F(SharedFileTest, RefusedPlacementOfAnAppendIsReported) {
  struct Row {
    const char* what;
    Fault fault;
  };
  // The rows follow the order of an append's calls: the first seek finds the size, the second goes
  // to the last block, the read fetches it and the third seek goes to the mark. A change to that
  // order moves the faults to other steps.
  const Row rows[] = {
      {"seek to the end", Fault{Call::Seek, 1, 25}},
      {"seek to the last block", Fault{Call::Seek, 2, 25}},
      {"read of the last block", Fault{Call::Read, 1, 154}},
      {"seek to the mark", Fault{Call::Seek, 3, 25}},
  };
  // These 151 bytes put the last block at 128 and the mark 22 bytes into it, so that the third
  // seek has a mark to go to.
  const std::string before = std::string(150, 'o') + "\x1a";
  for (const Row& row : rows) {
    memhost::Reset();
    IoError = 0;
    memhost::SetFile(kPath, before);
    memhost::InjectFault(row.fault);
    Assign();
    OpenAppend(file);
    EXPECT_EQ(IoError, row.fault.error) << row.what;
    EXPECT_EQ(file.mode, FileMode::Closed) << row.what;
    EXPECT_EQ(memhost::OpenHandles(), 0u) << row.what;
    // A failed placement has to give the handle back without writing, since even a write of zero
    // bytes can cut a file.
    EXPECT_EQ(memhost::FileBytes(kPath), before) << row.what;
    EXPECT_EQ(OpenModeByte, 2) << row.what;
  }
}

// An empty file has no last block: the append writes from its start once it
// knows the size, with no further placement (a position before the start,
// which systems refuse) and no read.
TEST_F(SharedFileTest, AppendToAnEmptyFileAsksOnlyItsSize) {
  memhost::SetFile(kPath, "");
  // Both faults are traps: a second seek or a first read would bring 25 or 30 into IoError, which
  // must stay 0.
  memhost::InjectFault(Fault{Call::Seek, 2, 25, true});
  memhost::InjectFault(Fault{Call::Read, 1, 30, true});
  Assign();
  OpenAppend(file);
  EXPECT_EQ(IoError, 0);
  Write("NEW");
  Close(file);
  EXPECT_EQ(IoError, 0);
  EXPECT_EQ(memhost::FileBytes(kPath), "NEW");
  EXPECT_EQ(memhost::OpenHandles(), 0u);
}

// ---- A refused read of DAILYLMT.DAT in a whole run --------------------------------

// A read of the limits file that the system refuses part-way ends the run
// with the run-time error report before the record is written.
TEST_F(SharedFileTest, RefusedReadOfTheLimitsFileEndsTheRun) {
  const std::string record = RecordText("7", "0", "0");
  // The first line takes 10 bytes and the second 154, so the first block of 128 ends inside the
  // x's. Line one can be applied, while the rest of line two and the whole KB line lie in the
  // second block.
  const std::string limits = "7,DLPD=3\r\n1," + std::string(150, 'x') + "\r\n7,KB=9\r\n";

  // How many reads the record takes, so that the fault meets the limits
  // file's second block.
  PrepareRun(record, "");
  // Without a limits file the run stops with code 2 after reading the record, so the reads counted
  // are the record's alone.
  memhost::Remove(kLimitsPath);
  ASSERT_EQ(memhost::RunProgram().exitCode, 2);
  unsigned recordReads = memhost::CallCount(Call::Read);
  ASSERT_GT(recordReads, 0u);

  memhost::Reset();
  PrepareRun(record, limits);
  // The count holds because both runs use the same record. If it took 4 reads, the limits file's
  // first block would be read 5 and its second read 6.
  memhost::InjectFault(Fault{Call::Read, recordReads + 2, 161});
  memhost::Outcome outcome = memhost::RunProgram();

  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 161);
  // The merge module and the line of the check after a line is read.
  EXPECT_EQ(memhost::StandardOutput(), ReportAt(161, kLimitsLineRead));
  // The first limits line had already been applied in memory, so an unchanged file shows that the
  // run ended before the save.
  EXPECT_EQ(memhost::FileBytes(kRecordPath), record);
  EXPECT_EQ(memhost::Paths(), (std::vector<std::string>{kLimitsPath, kRecordPath}));
  std::vector<std::string> shown = ConsoleTexts();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Daily Download Files: Passed!")
      << "the first line was applied; the console was emptied before the report";
  EXPECT_EQ(memhost::ConsoleBytes().find("Byte(s)"), std::string::npos);
  EXPECT_EQ(memhost::ConsoleBytes().find("Updating"), std::string::npos);
}

} // namespace
} // namespace lmt::testing
