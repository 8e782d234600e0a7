// TextFile reading and writing on the in-memory host: line ends, the end
// mark, bounded texts, number tokens, the pending-error discipline, the error
// numbers of misuse and how output reaches the system.
#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "run_fixture.h"
#include "textio/text_file.h"

namespace lmt::testing {
namespace {

using memhost::Call;
using memhost::Fault;

constexpr const char* kPath = "C:\\WORK\\TEST.TXT";

// Reads every line the way the limits pass does: AtEnd, ReadText, SkipLine.
std::vector<std::string> ReadAllLines(TextFile& file) {
  // The cap of 100 lines ends the loop when the file never reports its end. That can happen: with
  // an error pending, AtEnd gives false and the reads do not move, so an uncapped loop would hang
  // instead of failing the comparison.
  std::vector<std::string> lines;
  ShortText text;
  while (!AtEnd(file) && lines.size() < 100) {
    ReadText(file, text);
    // ReadText stops before the line end and takes no more than the text holds. This call
    // therefore both drops an overlong rest and steps over the line end; without it the next
    // ReadText would return an empty text.
    SkipLine(file);
    lines.push_back(Str(text));
  }
  return lines;
}

using TextFileTest = MemHostTest;

// ---- Lines and the end mark ---------------------------------------------

struct LinesCase {
  std::string bytes;
  std::vector<std::string> lines;
};

void PrintTo(const LinesCase& c, std::ostream* os) {
  *os << Shown(c.bytes);
}

class TextFileLines : public MemHostTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(TextFileLines, SplitsAtEveryLineEnd) {
  TextFile file;
  OpenInput(file, kPath, GetParam().bytes);
  ASSERT_EQ(IoError, 0);
  EXPECT_EQ(ReadAllLines(file), GetParam().lines);
  EXPECT_EQ(IoError, 0);
  Close(file);
  EXPECT_EQ(IoError, 0);
  EXPECT_EQ(memhost::OpenHandles(), 0u);
}

// With 127 bytes before it, the CR is byte 128, the last of the first buffer load, and the LF
// opens the second load. One more character moves the CR itself to the start of the second load.
const std::string k127(127, 'x');

// CR, LF and CR LF each end one line, so CR CR LF is two line ends and leaves an empty line
// between "a" and "b". A last line needs no line end, and an empty file has no lines while a lone
// CR LF has one empty line. Literals are split after \x1a because a following hex digit such as
// "c" would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFileLines,
    ::testing::Values(LinesCase{"a\r\nb\r\n", {"a", "b"}}, LinesCase{"a\rb\r", {"a", "b"}},
                      LinesCase{"a\nb\n", {"a", "b"}}, LinesCase{"a\r\nb", {"a", "b"}},
                      LinesCase{"a\r\r\nb", {"a", "", "b"}}, LinesCase{"a\r\n\nb", {"a", "", "b"}},
                      // LF CR is two line ends, not one.
                      LinesCase{"a\n\rb", {"a", "", "b"}}, LinesCase{"", {}}, LinesCase{"\x1a", {}},
                      LinesCase{"\r\n", {""}},
                      // The mark ends the file wherever it stands.
                      LinesCase{"ab\x1a"
                                "cd\r\nef\r\n",
                                {"ab"}},
                      LinesCase{"a\r\n\x1a\r\nb\r\n", {"a"}},
                      // A CR LF split across two 128-byte buffer loads.
                      LinesCase{k127 + "\r\nnext\r\n", {k127, "next"}},
                      LinesCase{k127 + "a\r\nb", {k127 + "a", "b"}}));

TEST_F(TextFileTest, AtEndSkipsNothing) {
  TextFile file;
  OpenInput(file, kPath, "abc\r\n");
  ShortText text;
  ReadText(file, text);
  EXPECT_EQ(Str(text), "abc");
  // The CR LF after "abc" is still unread here, so the file is not at its end until SkipLine has
  // passed it.
  EXPECT_FALSE(AtEnd(file));
  SkipLine(file);
  EXPECT_TRUE(AtEnd(file));
  ReadText(file, text);
  EXPECT_EQ(Str(text), "");
  EXPECT_EQ(IoError, 0);
}

// The mark acts as a wall: ReadText stops in front of it, two SkipLine calls cannot pass it to
// reach "cd", and ReadNumber finds an empty token there, which gives 0 without an error.
TEST_F(TextFileTest, MarkInTheMiddleOfALineIsNeverConsumed) {
  TextFile file;
  OpenInput(file, kPath,
            "ab\x1a"
            "cd");
  ShortText text;
  ReadText(file, text);
  EXPECT_EQ(Str(text), "ab");
  EXPECT_TRUE(AtEnd(file));
  SkipLine(file);
  SkipLine(file);
  EXPECT_TRUE(AtEnd(file));
  EXPECT_EQ(ReadNumber(file), 0);
  EXPECT_EQ(IoError, 0);
}

TEST_F(TextFileTest, LongLineIsCutAndSkipLineDropsTheRest) {
  std::string line(300, 'L');
  for (size_t i = 0; i < line.size(); ++i) {
    // The letters cycle with a period of 26, so the second ten characters, "KLMNOPQRST", cannot be
    // mistaken for the first ten, "ABCDEFGHIJ".
    line[i] = static_cast<char>('A' + i % 26);
  }
  TextFile file;
  OpenInput(file, kPath, line + "\r\nnext\r\n");
  // Of the 300 characters 255 are kept and SkipLine drops the other 45; otherwise they would
  // appear as a line of their own before "next".
  EXPECT_EQ(ReadAllLines(file), (std::vector<std::string>{line.substr(0, 255), "next"}));

  OpenInput(file, kPath, line + "\r\nnext\r\n");
  ShortText text;
  ReadText(file, text, 10);
  EXPECT_EQ(Str(text), line.substr(0, 10));
  ReadText(file, text, 10);
  EXPECT_EQ(Str(text), line.substr(10, 10)) << "ReadText alone must not skip";
}

TEST_F(TextFileTest, FailedReadIsTheEndOfTheFileAndLeavesItsNumber) {
  TextFile file;
  OpenInput(file, kPath, std::string(200, 'r') + "\r\n");
  // The file has 202 bytes, so it needs two loads. The first brings 128 bytes and the second fails
  // with 161, which is why the text ends at 128 characters.
  memhost::InjectFault(Fault{Call::Read, 2, 161});
  ShortText text;
  ReadText(file, text);
  EXPECT_EQ(Str(text), std::string(128, 'r'));
  EXPECT_EQ(IoError, 161);
}

// ---- Number tokens -----------------------------------------------------

struct NumberCase {
  std::string line;
  Long32 value;
  // The number expected in IoError after the read, 0 for none. In the cases below an error of 106
  // goes with a value of 0.
  uint16_t error;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << Shown(c.line);
}

class TextFileNumbers : public MemHostTest, public ::testing::WithParamInterface<NumberCase> {};

// Each number is taken from its own line: whatever the line holds, the next
// line is read in its place.
TEST_P(TextFileNumbers, ReadsTheTokenOfItsOwnLine) {
  const NumberCase& c = GetParam();
  TextFile file;
  OpenInput(file, kPath, c.line + "\r\n99\r\n");
  EXPECT_EQ(ReadNumber(file), c.value);
  EXPECT_EQ(IoError, c.error);
  // A pending error would stop both calls below, so the next line can be checked only after a
  // clean conversion. SkipLine is needed because ReadNumber leaves the rest of its line, such as "
  // abc", unread.
  if (c.error == 0) {
    SkipLine(file);
    EXPECT_EQ(ReadNumber(file), 99);
    EXPECT_EQ(IoError, 0);
  }
}

// One more character makes exactly 32. In the "7abc" case the letters lie past the 32nd character
// and are not converted, giving 7; in the "x1" case the x is the 32nd and spoils the number.
const std::string k31Zeros(31, '0');

// Control bytes count as blanks: they are skipped before a token and end it after, so 12, \x01, 34
// gives 12. Byte \x7f is no blank and becomes part of a bad token. Hex covers all 32 bits, so
// $80000000 is INT_MIN while $100000000 needs a 33rd bit and is refused; decimal stops at INT_MAX.
// With 126 spaces in front, "12" ends the first buffer load and "34" starts the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFileNumbers,
    ::testing::Values(NumberCase{"12", 12, 0},
                      NumberCase{" \t\x01\x7f"
                                 "12",
                                 0, 106},
                      NumberCase{" \t\x01\x02"
                                 "12",
                                 12, 0},
                      NumberCase{"12 abc", 12, 0}, NumberCase{"12\tabc", 12, 0},
                      NumberCase{"12\x01"
                                 "34",
                                 12, 0},
                      NumberCase{"12abc", 0, 106}, NumberCase{"none", 0, 106}, NumberCase{"", 0, 0},
                      NumberCase{"    ", 0, 0}, NumberCase{"$1F", 31, 0},
                      NumberCase{"-$10", -16, 0}, NumberCase{"$80000000", INT_MIN, 0},
                      NumberCase{"$100000000", 0, 106}, NumberCase{"2147483647", INT_MAX, 0},
                      NumberCase{"2147483648", 0, 106}, NumberCase{"-", 0, 106},
                      NumberCase{"$", 0, 106}, NumberCase{"+$", 0, 106},
                      // Bytes above 127 belong to the token.
                      NumberCase{"12\xe9", 0, 106}, NumberCase{"\xe9", 0, 106},
                      // Only the first 32 characters of a token are converted.
                      NumberCase{k31Zeros + "7", 7, 0}, NumberCase{k31Zeros + "7abc", 7, 0},
                      NumberCase{k31Zeros + "x1", 0, 106},
                      // A token split across two 128-byte buffer loads.
                      NumberCase{std::string(126, ' ') + "1234", 1234, 0}));

TEST_F(TextFileTest, NumberAtTheEndOfTheFile) {
  struct Case {
    std::string bytes;
    Long32 value;
  };
  // Running out of input is not a bad number: with nothing but blanks or the mark ahead the result
  // is 0 and no error. The mark also ends a token, so "12" before it converts and "abc" behind it
  // is not seen.
  for (const Case& c : {Case{"", 0}, Case{"  ", 0},
                        Case{"\x1a"
                             "12",
                             0},
                        Case{"12", 12},
                        Case{"12\x1a"
                             "abc",
                             12}}) {
    IoError = 0;
    TextFile file;
    OpenInput(file, kPath, c.bytes);
    EXPECT_EQ(ReadNumber(file), c.value) << c.bytes;
    EXPECT_EQ(IoError, 0) << c.bytes;
    EXPECT_TRUE(AtEnd(file)) << c.bytes;
    Close(file);
  }
}

// ---- The pending error -------------------------------------------------

TEST_F(TextFileTest, PendingErrorStopsEveryReadAndKeepsThePosition) {
  TextFile file;
  OpenInput(file, kPath, "first\r\n42\r\n");
  IoError = 152;
  // The old content shows that ReadText empties its text even when the pending error keeps it from
  // reading.
  ShortText text = Short("stale");
  EXPECT_FALSE(AtEnd(file));
  ReadText(file, text);
  EXPECT_EQ(Str(text), "");
  SkipLine(file);
  EXPECT_EQ(ReadNumber(file), 0);
  EXPECT_EQ(IoError, 152);

  IoError = 0;
  EXPECT_EQ(ReadAllLines(file), (std::vector<std::string>{"first", "42"}));
  // The 11 bytes fit in one load and the second call finds the end, so the calls made under the
  // pending error cost no read.
  EXPECT_EQ(memhost::CallCount(Call::Read), 2u);
}

TEST_F(TextFileTest, PendingErrorStopsEveryWriteButCloseStillEmptiesTheBuffer) {
  TextFile file;
  Bind(file, Short(kPath));
  OpenWrite(file);
  WriteText(file, "kept");
  // The four bytes of "kept" are still in the buffer at this point, so only the flush in Close can
  // bring them to the file. The flush succeeds and leaves the 5 in place.
  IoError = 5;
  WriteText(file, "lost");
  WriteNumber(file, 7);
  WriteLine(file);
  Close(file);
  EXPECT_EQ(IoError, 5);
  EXPECT_EQ(memhost::FileBytes(kPath), "kept");
  EXPECT_EQ(memhost::OpenHandles(), 0u);
}

TEST_F(TextFileTest, OpensRunDespiteAPendingError) {
  memhost::SetFile(kPath, "x");
  TextFile file;
  Bind(file, Short(kPath));
  IoError = 152;
  OpenRead(file);
  EXPECT_EQ(IoError, 152) << "a successful open keeps the pending number";
  EXPECT_EQ(memhost::OpenHandles(), 1u);

  TextFile missing;
  Bind(missing, Short("C:\\WORK\\MISSING.TXT"));
  OpenRead(missing);
  EXPECT_EQ(IoError, 2) << "a failing open replaces it";

  IoError = 0;
  OpenRead(missing);
  EXPECT_EQ(IoError, 2);
  // ReadNumber does nothing while an error is pending, so the 2 must be cleared before the closed
  // file can show its own 104.
  IoError = 0;
  ReadNumber(missing);
  EXPECT_EQ(IoError, 104) << "a failed open leaves the file closed";
}

TEST_F(TextFileTest, CloseReplacesThePendingNumberWithItsOwnFailure) {
  TextFile file;
  Bind(file, Short(kPath));
  OpenWrite(file);
  WriteText(file, "abc");
  IoError = 5;
  // The three bytes wait in the buffer, so the first write happens inside Close, and its 160 takes
  // the place of the 5.
  memhost::InjectFault(Fault{Call::Write, 1, 160});
  Close(file);
  EXPECT_EQ(IoError, 160);
}

// ---- Misuse: 102 to 105 ------------------------------------------------

enum class Setup { NeverBound, Closed, Input, Output };

struct MisuseCase {
  // Also used as the test's name suffix by the generator at the end of the list, so it must be
  // unique and made of characters googletest accepts there, with no spaces.
  const char* name;
  Setup setup;
  std::function<void(TextFile&)> operation;
  uint16_t error;
};

void PrintTo(const MisuseCase& c, std::ostream* os) {
  *os << c.name;
}

class TextFileMisuse : public MemHostTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(TextFileMisuse, SetsItsNumber) {
  const MisuseCase& c = GetParam();
  memhost::SetFile(kPath, "1\r\n");
  // The braces value-initialise the file, because the NeverBound cases pass it on without Bind
  // having set it up.
  TextFile file{};
  if (c.setup != Setup::NeverBound) {
    Bind(file, Short(kPath));
  }
  if (c.setup == Setup::Input) {
    OpenRead(file);
  } else if (c.setup == Setup::Output) {
    OpenWrite(file);
  }
  // A number left by the setup would stop reads and writes before they check the file's state, and
  // the case would then compare the wrong number.
  ASSERT_EQ(IoError, 0);
  c.operation(file);
  EXPECT_EQ(IoError, c.error);
}

// The numbers follow the operation: 102 for opening a file that is not bound, 103 for closing one
// that is not open, 104 for reading one not open for input, 105 for writing one not open for
// output.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFileMisuse,
    ::testing::Values(
        MisuseCase{"OpenReadUnbound", Setup::NeverBound, [](TextFile& f) { OpenRead(f); }, 102},
        MisuseCase{"OpenWriteUnbound", Setup::NeverBound, [](TextFile& f) { OpenWrite(f); }, 102},
        MisuseCase{"CloseClosed", Setup::Closed, [](TextFile& f) { Close(f); }, 103},
        MisuseCase{"CloseTwice", Setup::Input,
                   [](TextFile& f) {
                     Close(f);
                     Close(f);
                   },
                   103},
        MisuseCase{"OpenReadBoundAnewByNameAlone", Setup::Closed,
                   [](TextFile& f) {
                     // The setup has already bound the file in full; giving it a name this way
                     // undoes that, and the open is refused with 102.
                     BindName(f, Short(kPath), 0);
                     OpenRead(f);
                   },
                   102},
        MisuseCase{"AtEndClosed", Setup::Closed, [](TextFile& f) { AtEnd(f); }, 104},
        MisuseCase{"ReadTextOutput", Setup::Output,
                   [](TextFile& f) {
                     ShortText t;
                     ReadText(f, t);
                   },
                   104},
        MisuseCase{"ReadNumberOutput", Setup::Output, [](TextFile& f) { ReadNumber(f); }, 104},
        MisuseCase{"SkipLineClosed", Setup::Closed, [](TextFile& f) { SkipLine(f); }, 104},
        MisuseCase{"WriteTextInput", Setup::Input, [](TextFile& f) { WriteText(f, "x"); }, 105},
        MisuseCase{"WriteNumberClosed", Setup::Closed, [](TextFile& f) { WriteNumber(f, 1); }, 105},
        MisuseCase{"WriteLineInput", Setup::Input, [](TextFile& f) { WriteLine(f); }, 105},
        MisuseCase{"WriteAfterClose", Setup::Output,
                   [](TextFile& f) {
                     Close(f);
                     WriteText(f, "x");
                   },
                   105}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return info.param.name; });

// ---- Output ------------------------------------------------------------

TEST_F(TextFileTest, NumbersAreWrittenInPlainDecimal) {
  TextFile file;
  Bind(file, Short(kPath));
  OpenWrite(file);
  // INT_MIN is the edge case: its magnitude does not fit in a signed 32-bit number, so a
  // conversion that merely negates the value would overflow.
  for (Long32 value : {0, 7, -1, 65535, INT_MAX, INT_MIN}) {
    WriteNumber(file, value);
    WriteText(file, ",");
  }
  WriteLine(file);
  Close(file);
  EXPECT_EQ(IoError, 0);
  EXPECT_EQ(memhost::FileBytes(kPath), "0,7,-1,65535,2147483647,-2147483648,\r\n");
}

TEST_F(TextFileTest, DiskFileGetsItsTextIn128ByteBlocksAndTheRestAtClose) {
  TextFile file;
  Bind(file, Short(kPath));
  OpenWrite(file);
  // 125 characters and CR LF make 127 bytes, one short of a block, so the "b" below fills it and
  // causes the first write. Of the 200 that follow, 128 go out as the second block and 72 wait for
  // Close, which makes three writes and 328 bytes.
  WriteText(file, std::string(125, 'a').c_str());
  WriteLine(file);
  EXPECT_EQ(memhost::CallCount(Call::Write), 0u) << "a line end does not flush a disk file";
  EXPECT_EQ(memhost::FileBytes(kPath), "");
  WriteText(file, "b");
  EXPECT_EQ(memhost::CallCount(Call::Write), 1u);
  EXPECT_EQ(memhost::FileBytes(kPath), std::string(125, 'a') + "\r\nb");
  WriteText(file, std::string(200, 'c').c_str());
  EXPECT_EQ(memhost::CallCount(Call::Write), 2u);
  EXPECT_EQ(memhost::FileBytes(kPath)->size(), 256u);
  Close(file);
  EXPECT_EQ(IoError, 0);
  EXPECT_EQ(memhost::CallCount(Call::Write), 3u);
  EXPECT_EQ(memhost::FileBytes(kPath), std::string(125, 'a') + "\r\nb" + std::string(200, 'c'));
}

TEST_F(TextFileTest, ShortWriteOnADiskFileIsDiskFull) {
  for (unsigned nth : {1u, 2u}) {
    memhost::Reset();
    // The turn before ends with 101 pending, which would stop the writes of this one.
    IoError = 0;
    memhost::InjectFault(Fault{Call::Write, nth, 0, false, true});
    TextFile file;
    Bind(file, Short(kPath));
    OpenWrite(file);
    WriteText(file, std::string(100, 'a').c_str());
    WriteText(file, std::string(100, 'b').c_str());
    // The second text fills the block after 28 of its characters, so write 1 happens here and its
    // failure shows at once. The other 72 go out as write 2 in Close, where the second turn's
    // failure appears.
    EXPECT_EQ(IoError, nth == 1 ? 101 : 0);
    Close(file);
    EXPECT_EQ(IoError, 101) << "short write number " << nth;
  }
}

TEST_F(TextFileTest, CharacterDeviceGetsItsTextAtEachLineEnd) {
  const char* device = "C:\\WORK\\PRN";
  memhost::SetFile(device, "");
  memhost::File(device).characterDevice = true;
  TextFile file;
  Bind(file, Short(device));
  OpenWrite(file);
  WriteText(file, "one");
  EXPECT_EQ(memhost::FileBytes(device), "");
  WriteLine(file);
  EXPECT_EQ(memhost::FileBytes(device), "one\r\n");
  // The fault's count starts here, not at the first write of the test: "one" has already gone out,
  // and it is the next write that falls short, taking 2 of the 5 bytes of "two" and its line end.
  memhost::InjectFault(Fault{Call::Write, 1, 0, false, true});
  WriteText(file, "two");
  WriteLine(file);
  EXPECT_EQ(IoError, 0) << "a device's short write is not reported";
  EXPECT_EQ(memhost::FileBytes(device), "one\r\ntw");
  Close(file);
  EXPECT_EQ(IoError, 0);
}

// Output fills the buffer up to its size and never a byte past it, wherever
// the buffer is.
TEST_F(TextFileTest, OutputStaysWithinTheBuffer) {
  // The two extra bytes are guards. They are filled with '#', which the text does not contain, so
  // a byte stored past the buffer's size changes them.
  char block[TextFile::kBufferSize + 2];
  // The sizes lie around the 128-byte buffer: one below, exactly full, one over, and 300 for two
  // full blocks and 44 bytes left for Close.
  for (size_t bytes : {size_t{1}, size_t{127}, size_t{128}, size_t{129}, size_t{300}}) {
    memhost::Reset();
    IoError = 0;
    TextFile file;
    Bind(file, Short(kPath));
    OpenWrite(file);
    std::fill(std::begin(block), std::end(block), '#');
    file.bufPtr = block;
    const std::string text(bytes, 'a');
    WriteText(file, text.c_str());
    EXPECT_EQ(std::string(block + TextFile::kBufferSize, 2), "##") << bytes << " bytes";
    Close(file);
    EXPECT_EQ(IoError, 0) << bytes << " bytes";
    EXPECT_EQ(memhost::FileBytes(kPath), text) << bytes << " bytes";
  }
}

// A file that was written to a device and is then opened for reading reads
// its lines once each and writes nothing: the device's flush routine of the
// output goes with it.
TEST_F(TextFileTest, DeviceOpenedForReadingAfterWritingOnlyReads) {
  const char* device = "C:\\WORK\\AUX";
  memhost::SetFile(device, "");
  memhost::File(device).characterDevice = true;
  TextFile file;
  Bind(file, Short(device));
  OpenWrite(file);
  WriteText(file, "out");
  WriteLine(file);
  Close(file);
  ASSERT_EQ(IoError, 0);
  // The content is replaced directly in the host, so it does not count as a write; the single
  // write checked at the end is the "out" line.
  memhost::File(device).bytes = "one\r\ntwo\r\n";
  OpenRead(file);
  EXPECT_EQ(ReadAllLines(file), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(IoError, 0);
  Close(file);
  EXPECT_EQ(IoError, 0);
  EXPECT_EQ(memhost::FileBytes(device), "one\r\ntwo\r\n");
  EXPECT_EQ(memhost::CallCount(Call::Write), 1u) << "only the output's line";
}

// ---- Names -------------------------------------------------------------

TEST_F(TextFileTest, PathThatDidNotFitIsRefusedNotCut) {
  std::string name = "C:\\" + std::string(252, 'N');
  ASSERT_EQ(name.size(), 255u);
  memhost::SetFile(name, "1\r\n");
  TextFile file;
  Bind(file, Short(name));
  OpenRead(file);
  EXPECT_EQ(IoError, 0) << "255 characters fit";
  Close(file);

  // Cut to 255 characters, this name would be exactly that of the existing file. Opening it would
  // read the wrong file, and OpenWrite would destroy its content, which the check of the bytes
  // below rules out.
  Bind(file, Short(name + "X"));
  OpenRead(file);
  EXPECT_EQ(IoError, 3);
  // Cleared so that the second 3 can only come from OpenWrite, since a successful open would leave
  // a pending number standing.
  IoError = 0;
  OpenWrite(file);
  EXPECT_EQ(IoError, 3);
  EXPECT_EQ(memhost::FileBytes(name), "1\r\n");
  EXPECT_EQ(memhost::OpenHandles(), 0u);
}

} // namespace
} // namespace lmt::testing
