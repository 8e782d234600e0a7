// The in-memory host's own controls and its safe replacement, which every
// other unit test takes on trust: a set file is only what it is set to, the
// command line takes the form it is set in, the console gives every byte it
// was shown, and a replacement keeps the old content whole until its commit.
#include <csignal>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run_fixture.h"

namespace lmt::testing {
namespace {

using memhost::ConsoleLine;
using Paths = std::vector<std::string>;

void Write(host::Handle handle, const std::string& bytes) {
  uint16_t written = 0;
  ASSERT_EQ(host::WriteBytes(handle, bytes.data(), static_cast<uint16_t>(bytes.size()), written),
            0);
  ASSERT_EQ(written, bytes.size());
}

TEST_F(MemHostTest, SettingAFileAgainForgetsWhatItWas) {
  memhost::SetFile("A.DAT", "first");
  memhost::File("A.DAT").readOnly = true;
  memhost::File("A.DAT").characterDevice = true;
  memhost::File("A.DAT").full = true;
  memhost::File("A.DAT").lockedBy = host::kShareDenyAll;
  memhost::SetFile("A.DAT", "second");
  const memhost::FileEntry& entry = memhost::File("A.DAT");
  EXPECT_EQ(entry.bytes, "second");
  EXPECT_FALSE(entry.readOnly);
  EXPECT_FALSE(entry.characterDevice);
  EXPECT_FALSE(entry.full);
  EXPECT_EQ(entry.lockedBy, 0);
}

// The text and form of the command line, as the run is handed them.
std::string CommandLine(host::CommandForm& form) {
  uint32_t length = 0;
  const char* text = host::CommandTail(length, form);
  return std::string(text, length);
}

TEST_F(MemHostTest, CommandLineHasTheFormItWasLastSetIn) {
  host::CommandForm form = host::CommandForm::Tail;
  memhost::SetCommandWords({"ONE TWO", "THREE"});
  EXPECT_EQ(CommandLine(form), std::string("ONE TWO\0THREE", 13));
  EXPECT_EQ(form, host::CommandForm::Words);
  memhost::SetCommandTail(" ONE TWO");
  EXPECT_EQ(CommandLine(form), " ONE TWO");
  EXPECT_EQ(form, host::CommandForm::Tail);
}

// Lines before any colour is chosen take the start attribute, 07h on a fresh
// machine as on the POSIX host's terminal.
TEST_F(MemHostTest, FreshConsoleStartsInLightGreyOnBlack) {
  EXPECT_EQ(host::ConsoleStartAttribute(), 0x07);
  EXPECT_EQ(TextAttr, 0x07);
}

// Text after the last line end is a line of its own, with attribute 0, so
// that a run that ends in the middle of a line still shows what it wrote.
TEST_F(MemHostTest, ConsoleLinesEndWithTheTextAfterTheLastLineEnd) {
  const std::string shown = "one\r\ntwo";
  host::ConsoleWrite(shown.data(), static_cast<uint16_t>(shown.size()), 0x0F);
  std::vector<ConsoleLine> lines = memhost::ConsoleLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].attribute, 0x0F);
  EXPECT_EQ(lines[0].text, "one");
  EXPECT_EQ(lines[1].attribute, 0);
  EXPECT_EQ(lines[1].text, "two");
  EXPECT_EQ(memhost::ConsoleBytes(), shown);
}

TEST_F(MemHostTest, ReplacementIsWrittenBesideTheFileUntilItsCommit) {
  const std::string newFile = kRecordPath + ".$$$";
  memhost::SetFile(kRecordPath, "old");
  host::Handle handle = 0;
  ASSERT_EQ(host::BeginReplacement(kRecordPath.c_str(), handle), 0);
  Write(handle, "new");
  EXPECT_EQ(memhost::Paths(), (Paths{kRecordPath, newFile}));
  EXPECT_EQ(memhost::FileBytes(newFile), "new");
  EXPECT_EQ(memhost::FileBytes(kRecordPath), "old");
  ASSERT_EQ(host::CommitReplacement(handle), 0);
  EXPECT_EQ(memhost::Paths(), (Paths{kRecordPath}));
  EXPECT_EQ(memhost::FileBytes(kRecordPath), "new");
  EXPECT_EQ(memhost::OpenHandles(), 0u);
}

// A device is written in place and holds what this replacement wrote, never
// what an earlier writer left in it.
TEST_F(MemHostTest, ReplacementOfADeviceHoldsOnlyTheNewBytes) {
  memhost::SetFile("NUL", "bytes of an earlier writer");
  memhost::File("NUL").characterDevice = true;
  host::Handle handle = 0;
  ASSERT_EQ(host::BeginReplacement("NUL", handle), 0);
  Write(handle, "new");
  ASSERT_EQ(host::CommitReplacement(handle), 0);
  EXPECT_EQ(memhost::Paths(), (Paths{"NUL"}));
  EXPECT_EQ(memhost::FileBytes("NUL"), "new");
}

TEST_F(MemHostTest, ReplacementRefusedForWantOfHandlesLeavesNoNewFile) {
  memhost::SetFile(kRecordPath, "old");
  std::vector<host::Handle> open;
  for (;;) {
    host::Handle handle = 0;
    uint16_t code = host::OpenExisting(kRecordPath.c_str(), host::kOpenRead, handle);
    if (code != 0) {
      ASSERT_EQ(code, host::kErrorTooManyOpenFiles);
      break;
    }
    open.push_back(handle);
    ASSERT_LT(open.size(), 256u) << "the handles never run out";
  }
  host::Handle handle = 0;
  EXPECT_EQ(host::BeginReplacement(kRecordPath.c_str(), handle), host::kErrorTooManyOpenFiles);
  EXPECT_EQ(memhost::Paths(), (Paths{kRecordPath}));
  EXPECT_EQ(memhost::FileBytes(kRecordPath), "old");
  for (host::Handle h : open) {
    host::CloseFile(h);
  }
}

// Once RunCore is over, ending the process is no longer caught: it aborts,
// so that a test that ends the process outside RunCore fails at once.
TEST_F(MemHostTest, EndingTheProcessAfterRunCoreAborts) {
#ifdef _WIN32
  GTEST_SKIP() << "std::abort ends a Windows process with an exit code, not a signal";
#else
  ASSERT_TRUE(memhost::RunCore([] { host::ExitProcess(3); }).exited);
  EXPECT_EXIT(host::ExitProcess(4), ::testing::KilledBySignal(SIGABRT), "");
#endif
}

} // namespace
} // namespace lmt::testing
