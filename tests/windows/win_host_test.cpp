// The Windows host on a real (or Wine's) Win32 system: error numbers, the
// command tail, the break key's control handler, file sharing, the
// read-only attribute, the safe replacement of a file and the lock runs
// take on a record.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../host/host_contract.h"
#include "platform/platform.h"
#include "platform/windows/win_command_line.h"
#include "platform/windows/win_console.h"
#include "platform/windows/win_errors.h"
#include "platform/windows/win_loaded.h"

namespace lmt::testing {
namespace {

using host::Handle;
using windows::Direction;

// ---- Error numbers -----------------------------------------------------------

TEST(WindowsErrors, BecomeDosNumbers) {
  // The direction is an input as well as the code, because one Win32 number can stand for
  // different DOS numbers: ERROR_DISK_FULL gives 101 when a write failed and 112 otherwise.
  struct Row {
    uint32_t win32;
    Direction direction;
    uint16_t dos;
  };
  // The rows for 255 and 256 mark an edge: 255 comes back unchanged, while 256 becomes 162, the
  // number that ERROR_GEN_FAILURE also gets. ERROR_IO_DEVICE lies above that edge too and ends as
  // 162 even though its direction is Read.
  const Row rows[] = {
      {ERROR_FILE_NOT_FOUND, Direction::Other, 2},
      {ERROR_PATH_NOT_FOUND, Direction::Other, 3},
      {ERROR_TOO_MANY_OPEN_FILES, Direction::Other, 4},
      {ERROR_ACCESS_DENIED, Direction::Other, 5},
      {ERROR_SHARING_VIOLATION, Direction::Other, 32},
      {ERROR_FILE_EXISTS, Direction::Other, 80},
      {ERROR_WRITE_PROTECT, Direction::Write, 150},
      {ERROR_NOT_READY, Direction::Read, 152},
      {ERROR_WRITE_FAULT, Direction::Write, 160},
      {ERROR_READ_FAULT, Direction::Read, 161},
      {ERROR_GEN_FAILURE, Direction::Other, 162},
      {ERROR_HANDLE_DISK_FULL, Direction::Write, 101},
      {ERROR_DISK_FULL, Direction::Write, 101},
      {ERROR_DISK_FULL, Direction::Other, 112}, // only a write can be short
      {255, Direction::Other, 255},
      {256, Direction::Other, 162},
      {ERROR_IO_DEVICE, Direction::Read, 162},
      {0, Direction::Other, 162}, // a failure without a code is still one
  };
  for (const Row& row : rows) {
    // The message names only the Win32 code, so for the two ERROR_DISK_FULL rows the expected
    // number, 101 or 112, tells which one failed.
    EXPECT_EQ(windows::DosError(row.win32, row.direction), row.dos) << "Win32 code " << row.win32;
  }
}

// ---- Command tail --------------------------------------------------------------

TEST(WindowsCommandTail, IsWhatFollowsTheProgramName) {
  struct Row {
    const char* commandLine;
    const char* tail;
  };
  // The blank or tab that ends an unquoted name stays at the front of the tail. After a quoted
  // name the tail starts right behind the closing quote, whatever stands there, and a quote that
  // is never closed takes the whole line as the name and leaves an empty tail.
  const Row rows[] = {
      {"lmtpatch SFDOORS.DAT", " SFDOORS.DAT"},
      {"lmtpatch", ""},
      {"C:\\BBS\\LMTPATCH.EXE\tSFMAIN.DAT  more", "\tSFMAIN.DAT  more"},
      {"\"C:\\Program Files\\lmtpatch.exe\" SFDOORS.DAT", " SFDOORS.DAT"},
      {"\"C:\\a b\\lmtpatch.exe\"/?", "/?"}, // the closing quote ends the name
      {"\"unterminated name", ""},
      {"lmtpatch \"quoted words\" stay", " \"quoted words\" stay"},
  };
  for (const Row& row : rows) {
    // The contents are compared here; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(windows::AfterProgramName(row.commandLine), row.tail) << row.commandLine;
  }
}

// The words of what follows the program name, split by the C runtime's
// rules; a line without quotes splits at every character of code 32 or below,
// as the program has always split it. Each but the last word is ended by a
// zero, shown here as "|".
TEST(WindowsCommandWords, AreSplitByTheCRuntimeRules) {
  struct Row {
    const char* tail;
    const char* words;
  };
  const Row rows[] = {
      {" SFDOORS.DAT", "SFDOORS.DAT"},
      {"", ""},
      {"\tSFMAIN.DAT  more\r", "SFMAIN.DAT|more"},
      {" a\001b", "a|b"},
      {" \"my rec.dat\"", "my rec.dat"},
      {" \"C:\\BBS Files\\SFDOORS.DAT\"", "C:\\BBS Files\\SFDOORS.DAT"},
      {" \"\" \"my rec.dat\" x", "|my rec.dat|x"},
      {" \" \"", " "},
      {" \"/?\"", "/?"},
      {" my\" \"rec.dat", "my rec.dat"},
      {" \"unterminated name", "unterminated name"},
      {" C:\\BBS\\", "C:\\BBS\\"},
      {" \"C:\\BBS\\\\\" x", "C:\\BBS\\|x"},
      {" a\\\"b", "a\"b"},
      {" a\\\\\\\"b", "a\\\"b"},
      {" \"a\"\"b\" c", "a\"b|c"},
  };
  for (const Row& row : rows) {
    std::string words = windows::SplitWords(row.tail);
    // The zeros have to go before the comparison, since the expected text is a C string and would
    // count only up to its first zero. The string carries its own length, so the replacement
    // reaches the words behind the first zero as well.
    std::replace(words.begin(), words.end(), '\0', '|');
    EXPECT_EQ(words, row.words) << row.tail;
  }
}

// ---- Break key -----------------------------------------------------------------

TEST(WindowsBreakKey, CtrlCAndCtrlBreakAskForTheBreakOnce) {
  for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    // The request outlives a single call, so this first look shows that nothing is pending from an
    // earlier round or test. Without it the request found below could be an old one.
    EXPECT_FALSE(host::TakeBreakRequest());
    // The handler is called as a plain function; no real console event is raised, so neither the
    // test runner nor other programs on the console are struck.
    EXPECT_TRUE(windows::OnConsoleControl(event)) << "the event is the program's to handle";
    EXPECT_TRUE(host::TakeBreakRequest());
    EXPECT_FALSE(host::TakeBreakRequest()) << "one press, one break";
  }
}

// The events that end a console are left to the system.
TEST(WindowsBreakKey, OtherEventsAreLeftToTheSystem) {
  for (DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    // FALSE tells Windows that the event was not handled, so it goes on to the next handler and at
    // last to the default one, which ends the process.
    EXPECT_FALSE(windows::OnConsoleControl(event));
    EXPECT_FALSE(host::TakeBreakRequest());
  }
}

// ---- Files ---------------------------------------------------------------------

// A fresh folder of its own for every test, removed with whatever is left.
class WindowsFiles : public ::testing::Test {
protected:
  // The process number in the folder's name keeps test programs running at the same time apart,
  // and the test's name keeps the tests of one run apart. GetTempPathA returns a path that ends in
  // a backslash, so none is added. A folder of that name that already exists makes
  // CreateDirectoryA fail, and the test with it.
  void SetUp() override {
    char base[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof base, base), 0u);
    dir_ = std::string(base) + "lmtwin" + std::to_string(GetCurrentProcessId()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
  }

  // Only files are deleted here. A test that makes a folder inside must remove it itself, or
  // RemoveDirectoryA finds dir_ not empty and leaves it behind. The listing is complete before the
  // first deletion, so the search never runs over a changing folder.
  void TearDown() override {
    for (const std::string& name : Names()) {
      std::string path = Path(name);
      // DeleteFileA refuses a file with the read-only attribute, which
      // ReadOnlyAttributeRefusesEveryWrite leaves set.
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
    RemoveDirectoryA(dir_.c_str());
  }

  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

  // Call this before giving the file special attributes: CREATE_ALWAYS is refused on an existing
  // hidden or read-only file. The handle is closed before returning, so it plays no part in later
  // sharing checks. A failed ASSERT leaves only this helper, not the test that called it.
  void Put(const std::string& name, const std::string& bytes) {
    HANDLE file = CreateFileA(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
  }

  // An open that fails for whatever reason gives "<absent>", which no test writes as content, so
  // it cannot be mistaken for an empty file. An ASSERT is not possible here because the method
  // returns a value.
  std::string Get(const std::string& name) const {
    HANDLE file = CreateFileA(Path(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      return "<absent>";
    }
    std::string bytes;
    char buffer[512];
    DWORD got = 0;
    // A successful read of no bytes is the end of the file, so an empty file gives an empty
    // string.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      bytes.append(buffer, got);
    }
    CloseHandle(file);
    return bytes;
  }

  // The names in the folder, to show that no new file was left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    // The pattern also finds hidden files and folders, so a new file left behind shows up whatever
    // its attributes. The names come in the order the system reports them.
    HANDLE search = FindFirstFileA((dir_ + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      return names;
    }
    do {
      std::string name = found.cFileName;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
  }

  // Turns a short write into 101, the number a full disk gives on a write, so that tests check one
  // value. With 10 bytes asked and 4 written the result is 101 even if the host returned 0; an
  // error code from the host goes first. The count is 16 bits wide, so bytes must hold no more
  // than 65535 characters.
  static uint16_t Write(Handle handle, const std::string& bytes) {
    uint16_t written = 0;
    uint16_t code =
        host::WriteBytes(handle, bytes.data(), static_cast<uint16_t>(bytes.size()), written);
    return code != 0 ? code : static_cast<uint16_t>(written == bytes.size() ? 0 : 101);
  }

  std::string dir_;
};

// The open-mode byte's sharing bits decide whether a second open of the same
// file gets in.
TEST_F(WindowsFiles, SharingBitsDecideWhoElseGetsIn) {
  // In the DOS open mode the low bits give the access (0 read, 1 write, 2 both) and the high digit
  // what others may do (1 nothing, 2 not write, 4 everything). Sharing is checked both ways: with
  // 0x41 and then 0x20 the first open allows everything, but the second forbids the writing that
  // the first already does, hence 32.
  struct Row {
    uint8_t first;
    uint8_t second;
    uint16_t code;
  };
  const Row rows[] = {
      {0x20, 0x40, 0},  // others may not write; a reader gets in
      {0x20, 0x41, 32}, // ... a writer does not
      {0x10, 0x40, 32}, // others get no access
      {0x40, 0x42, 0},  // others keep full access
      {0x00, 0x02, 0},  // compatibility lets everyone in
      {0x41, 0x20, 32}, // a reader that forbids writing meets a writer
  };
  Put("SHARED.DAT", "x");
  for (const Row& row : rows) {
    Handle first = 0;
    Handle second = 0;
    // Every row uses the same file, so both handles must be closed before the next row, or an old
    // open would decide the result.
    ASSERT_EQ(host::OpenExisting(Path("SHARED.DAT").c_str(), row.first, first), 0);
    uint16_t code = host::OpenExisting(Path("SHARED.DAT").c_str(), row.second, second);
    EXPECT_EQ(code, row.code) << std::hex << "first " << int(row.first) << ", second "
                              << int(row.second);
    if (code == 0) {
      host::CloseFile(second);
    }
    host::CloseFile(first);
  }
}

TEST_F(WindowsFiles, OpenFailuresGiveDosNumbers) {
  CreateDirectoryA(Path("SUB").c_str(), nullptr);
  Put("DATA.DAT", "x");
  // The path is a std::string because Path returns a temporary; a plain pointer to its characters
  // would dangle once the table is built.
  struct Row {
    std::string path;
    uint8_t mode;
    uint16_t code;
  };
  const Row rows[] = {
      {Path("NOSUCH.DAT"), 0x00, 2},
      {Path("NODIR\\NOSUCH.DAT"), 0x00, 3},
      {Path("SUB"), 0x00, 5},
      {Path("DATA.DAT"), 0x03, 12}, // no such access code
  };
  for (const Row& row : rows) {
    Handle handle = 0;
    EXPECT_EQ(host::OpenExisting(row.path.c_str(), row.mode, handle), row.code) << row.path;
  }
  // TearDown deletes files only, so the folder has to go here.
  RemoveDirectoryA(Path("SUB").c_str());
}

TEST_F(WindowsFiles, ReadOnlyAttributeRefusesEveryWrite) {
  Put("SFDOORS.DAT", "old");
  ASSERT_TRUE(SetFileAttributesA(Path("SFDOORS.DAT").c_str(), FILE_ATTRIBUTE_READONLY));
  std::string path = Path("SFDOORS.DAT");
  Handle handle = 0;
  // 0x01 asks to write and 0x42 to read and write; both are refused, as are truncating and
  // replacing. Of the modes tried here only 0x40, plain reading, gets in.
  EXPECT_EQ(host::OpenExisting(path.c_str(), 0x01, handle), 5);
  EXPECT_EQ(host::OpenExisting(path.c_str(), 0x42, handle), 5);
  EXPECT_EQ(host::CreateTruncate(path.c_str(), handle), 5);
  EXPECT_EQ(host::BeginReplacement(path.c_str(), handle), 5);
  ASSERT_EQ(host::OpenExisting(path.c_str(), 0x40, handle), 0) << "reading is allowed";
  host::CloseFile(handle);
  EXPECT_EQ(Get("SFDOORS.DAT"), "old");
  // BeginReplacement has to refuse before it leaves a new file in the folder; a late refusal would
  // show as a second name.
  EXPECT_EQ(Names(), std::vector<std::string>{"SFDOORS.DAT"});
}

// The position runs through the whole test: six bytes are written, the seek goes to 3 and the
// empty write cuts the file there, leaving "abc". Two back from the new end is 1, so the read
// gives "bc" and the next one nothing. Had the cut not happened, the seek from the end would give
// 4.
TEST_F(WindowsFiles, ReadWriteSeekAndEndTheFile) {
  Handle handle = 0;
  ASSERT_EQ(host::CreateTruncate(Path("NEW.DAT").c_str(), handle), 0);
  EXPECT_FALSE(host::IsCharacterDevice(handle));
  EXPECT_EQ(Write(handle, "abcdef"), 0);
  uint32_t position = 0;
  ASSERT_EQ(host::SeekTo(handle, host::SeekOrigin::Start, 3, position), 0);
  EXPECT_EQ(position, 3u);
  EXPECT_EQ(Write(handle, ""), 0) << "a write of nothing ends the file here";
  ASSERT_EQ(host::SeekTo(handle, host::SeekOrigin::End, -2, position), 0);
  EXPECT_EQ(position, 1u);
  char buffer[8];
  uint16_t got = 0;
  ASSERT_EQ(host::ReadBytes(handle, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "bc");
  ASSERT_EQ(host::ReadBytes(handle, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(got, 0) << "the end of the file reads as no bytes";
  EXPECT_EQ(host::CloseFile(handle), 0);
  // 6 is the DOS number for an invalid handle.
  EXPECT_EQ(host::CloseFile(handle), 6) << "a closed handle is no handle";
  EXPECT_EQ(Get("NEW.DAT"), "abc");
}

TEST_F(WindowsFiles, HandlesRunOutWithTooManyOpenFiles) {
  Put("MANY.DAT", "x");
  std::vector<Handle> handles;
  uint16_t code = 0;
  // The limit of 1000 ends the loop if the host never runs out; code is then still 0 and the check
  // for 4 fails.
  while (code == 0 && handles.size() < 1000) {
    Handle handle = 0;
    // Mode 0x40 reads and lets others do everything, so sharing cannot be what stops the opens.
    code = host::OpenExisting(Path("MANY.DAT").c_str(), 0x40, handle);
    if (code == 0) {
      handles.push_back(handle);
    }
  }
  EXPECT_EQ(code, 4);
  EXPECT_GE(handles.size(), 15u) << "room for the program's few files and more";
  // All of them must be closed, or later tests in this process would find no handles left and
  // TearDown could not remove the file.
  for (Handle handle : handles) {
    EXPECT_EQ(host::CloseFile(handle), 0);
  }
}

// ---- Safe replacement ------------------------------------------------------------

TEST_F(WindowsFiles, CommittedReplacementTakesThePlaceOfTheOldFile) {
  Put("SFDOORS.DAT", "old record");
  // The attribute is set after Put and before the replacement begins, so the new file can only
  // have it by taking it over from the old one.
  ASSERT_TRUE(SetFileAttributesA(Path("SFDOORS.DAT").c_str(), FILE_ATTRIBUTE_HIDDEN));
  Handle handle = 0;
  ASSERT_EQ(host::BeginReplacement(Path("SFDOORS.DAT").c_str(), handle), 0);
  EXPECT_EQ(Write(handle, "new record"), 0);
  EXPECT_EQ(Get("SFDOORS.DAT"), "old record") << "the old file stays whole until the commit";
  EXPECT_EQ(host::CommitReplacement(handle), 0);
  EXPECT_EQ(Get("SFDOORS.DAT"), "new record");
  EXPECT_EQ(Names(), std::vector<std::string>{"SFDOORS.DAT"});
  DWORD attributes = GetFileAttributesA(Path("SFDOORS.DAT").c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u)
      << "the new file keeps the old one's attributes";
}

// The record is loaded, then renamed away and another file put under its
// name: the save refuses with 5 and both files stay as they were.
TEST_F(WindowsFiles, OnlyTheLoadedFileIsReplaced) {
  Put("SFDOORS.DAT", "old record");
  Handle loaded = 0;
  // Opening the record for reading ties a later save to this very file. The host still knows it
  // after the handle is closed, as the refusal below shows.
  ASSERT_EQ(host::OpenExisting(Path("SFDOORS.DAT").c_str(), host::kOpenRead, loaded), 0);
  EXPECT_EQ(host::CloseFile(loaded), 0);
  // Moving the loaded file away first makes the next Put create a different file. Without the
  // move, CREATE_ALWAYS would only empty and refill the loaded one.
  ASSERT_TRUE(MoveFileA(Path("SFDOORS.DAT").c_str(), Path("OLD.DAT").c_str()));
  Put("SFDOORS.DAT", "another file");
  Handle handle = 0;
  EXPECT_EQ(host::BeginReplacement(Path("SFDOORS.DAT").c_str(), handle), host::kErrorAccessDenied);
  EXPECT_EQ(Get("SFDOORS.DAT"), "another file");
  EXPECT_EQ(Get("OLD.DAT"), "old record");
  // The parentheses around the vector keep the preprocessor from splitting the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(Names(), (std::vector<std::string>{"OLD.DAT", "SFDOORS.DAT"}));
}

TEST_F(WindowsFiles, ShorterReplacementLeavesNoTailOfTheOldFile) {
  // The old content has 24 bytes and the new one 5, so writing over it without cutting the file
  // would leave "shorther long old record".
  Put("SFDOORS.DAT", "a rather long old record");
  Handle handle = 0;
  ASSERT_EQ(host::BeginReplacement(Path("SFDOORS.DAT").c_str(), handle), 0);
  EXPECT_EQ(Write(handle, "short"), 0);
  EXPECT_EQ(host::CommitReplacement(handle), 0);
  EXPECT_EQ(Get("SFDOORS.DAT"), "short");
}

TEST_F(WindowsFiles, DiscardedReplacementLeavesTheOldFileAlone) {
  Put("SFDOORS.DAT", "old record");
  Handle handle = 0;
  ASSERT_EQ(host::BeginReplacement(Path("SFDOORS.DAT").c_str(), handle), 0);
  EXPECT_EQ(Write(handle, "half a new"), 0);
  // Discarding takes the place of the commit: it ends the replacement and removes the half-written
  // new file.
  host::DiscardReplacement(handle);
  EXPECT_EQ(Get("SFDOORS.DAT"), "old record");
  EXPECT_EQ(Names(), std::vector<std::string>{"SFDOORS.DAT"});
}

// The old file held open elsewhere cannot be replaced: the commit fails, the
// old content stays and no new file remains.
TEST_F(WindowsFiles, FailedCommitLeavesTheOldFileAndNoNewOne) {
  Put("SFDOORS.DAT", "old record");
  Handle handle = 0;
  ASSERT_EQ(host::BeginReplacement(Path("SFDOORS.DAT").c_str(), handle), 0);
  EXPECT_EQ(Write(handle, "new record"), 0);
  // The holder is opened only after the replacement has begun, so the commit is the step that
  // fails. It shares reading alone, which keeps others from writing, deleting or renaming the
  // record while it is open.
  HANDLE holder = CreateFileA(Path("SFDOORS.DAT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  uint16_t code = host::CommitReplacement(handle);
  CloseHandle(holder);
  // Only failure is asked for; the test does not fix which number it gives.
  EXPECT_NE(code, 0);
  EXPECT_EQ(Get("SFDOORS.DAT"), "old record");
  EXPECT_EQ(Names(), std::vector<std::string>{"SFDOORS.DAT"});
}

TEST_F(WindowsFiles, ReplacementOfAMissingFileCreatesIt) {
  Handle handle = 0;
  ASSERT_EQ(host::BeginReplacement(Path("SFMAIN.DAT").c_str(), handle), 0);
  EXPECT_EQ(Write(handle, "fresh"), 0);
  EXPECT_EQ(host::CommitReplacement(handle), 0);
  EXPECT_EQ(Get("SFMAIN.DAT"), "fresh");
  EXPECT_EQ(Names(), std::vector<std::string>{"SFMAIN.DAT"});
}

TEST_F(WindowsFiles, DeviceIsWrittenInPlace) {
  Handle handle = 0;
  // Win32 takes NUL as the device even with a folder in front of it, so the path needs no file of
  // that name.
  ASSERT_EQ(host::BeginReplacement(Path("NUL").c_str(), handle), 0);
  EXPECT_TRUE(host::IsCharacterDevice(handle));
  EXPECT_EQ(Write(handle, "into nothing"), 0);
  EXPECT_EQ(host::CommitReplacement(handle), 0);
  EXPECT_TRUE(Names().empty()) << "no new file beside a device";
}

// While the record itself is written in place, Ctrl-C and Ctrl-Break only
// ask for the break, once each, and the write goes on to its end.
TEST_F(WindowsFiles, BreakWaitsForAWriteInPlace) {
  Put("SFDOORS.DAT", "old record");
  // The second name is what makes the host write in place, as FileWithSeveralNamesIsWrittenInPlace
  // shows; with one name the save would go through a new file.
  if (!CreateHardLinkA(Path("SECOND.DAT").c_str(), Path("SFDOORS.DAT").c_str(), nullptr)) {
    GTEST_SKIP() << "this file system has no hard links";
  }
  for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    Handle handle = 0;
    ASSERT_EQ(host::BeginReplacement(Path("SFDOORS.DAT").c_str(), handle), 0);
    EXPECT_EQ(Write(handle, "new "), 0);
    EXPECT_FALSE(host::TakeBreakRequest());
    // The event falls between the two halves of the write. Had it stopped the save, the record
    // would be left without its second half.
    EXPECT_TRUE(windows::OnConsoleControl(event)) << "the event is the program's to handle";
    EXPECT_EQ(Write(handle, "record"), 0);
    EXPECT_EQ(host::CommitReplacement(handle), 0);
    EXPECT_TRUE(host::TakeBreakRequest());
    EXPECT_FALSE(host::TakeBreakRequest()) << "one press, one break";
    // Reading through the other name shows that the file itself was written and not replaced by a
    // new one.
    EXPECT_EQ(Get("SECOND.DAT"), "new record");
  }
}

// Closing the console, logging off or shutting down during a save removes
// the new file, and the save can no longer put it in place.
TEST_F(WindowsFiles, ClosingTheConsoleRemovesTheNewFile) {
  for (DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    // Each round starts again from the old content under the same name.
    Put("SFDOORS.DAT", "old record");
    Handle handle = 0;
    ASSERT_EQ(host::BeginReplacement(Path("SFDOORS.DAT").c_str(), handle), 0);
    EXPECT_EQ(Write(handle, "new record"), 0);
    // Two names prove that the new file exists at this point; otherwise finding a single name at
    // the end would say nothing about its removal.
    ASSERT_EQ(Names().size(), 2u) << "the new file beside the record";
    EXPECT_FALSE(windows::OnConsoleControl(event)) << "the system ends the process";
    // In real use the process would be ending by now. Here it lives on, so the test can show that
    // a commit after the event puts nothing in place.
    EXPECT_NE(host::CommitReplacement(handle), 0) << "event " << event;
    EXPECT_EQ(Get("SFDOORS.DAT"), "old record");
    EXPECT_EQ(Names(), std::vector<std::string>{"SFDOORS.DAT"}) << "event " << event;
  }
}

TEST_F(WindowsFiles, FileWithSeveralNamesIsWrittenInPlace) {
  Put("SFDOORS.DAT", "old record");
  if (!CreateHardLinkA(Path("SECOND.DAT").c_str(), Path("SFDOORS.DAT").c_str(), nullptr)) {
    GTEST_SKIP() << "this file system has no hard links";
  }
  Handle handle = 0;
  ASSERT_EQ(host::BeginReplacement(Path("SFDOORS.DAT").c_str(), handle), 0);
  // "new" is shorter than "old record" on purpose: writing over the start alone would leave "new
  // record", so the checks below also show that the file is cut to its new length. A replacement
  // by renaming would leave SECOND.DAT with the old content.
  EXPECT_EQ(Write(handle, "new"), 0);
  EXPECT_EQ(host::CommitReplacement(handle), 0);
  EXPECT_EQ(Get("SFDOORS.DAT"), "new");
  EXPECT_EQ(Get("SECOND.DAT"), "new") << "both names still name one file";
}

// A lock another run holds on the record, past the wait: the load goes on,
// the save fails with 5 and leaves the record alone. Reads and the
// program's own writes are not held off by a lock on that far byte.
TEST_F(WindowsFiles, LockHeldElsewhereRefusesTheSave) {
  Put("SFDOORS.DAT", "old record");
  HANDLE other = CreateFileA(Path("SFDOORS.DAT").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  // The structure carries the start of the locked range as two 32-bit halves. Windows allows a
  // lock beyond the end of the file, so the short record need not reach that byte.
  OVERLAPPED at = {};
  at.Offset = windows::kLockOffsetLow;
  at.OffsetHigh = windows::kLockOffsetHigh;
  // The lock belongs to this handle, so the host's own handles meet it just as they would meet
  // another process's lock. Failing immediately keeps the test from hanging if the byte is already
  // locked.
  ASSERT_TRUE(LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                         windows::kLockLength, 0, &at));
  ULONGLONG started = GetTickCount64();
  Handle loaded = 0;
  ASSERT_EQ(host::OpenExisting(Path("SFDOORS.DAT").c_str(), host::kOpenRead, loaded), 0);
  // The load must have waited for the lock before going on. The 20 milliseconds allow for the
  // coarse steps of GetTickCount64, usually 10 to 16 milliseconds.
  EXPECT_GE(GetTickCount64() - started, windows::kLockWaitMilliseconds - 20);
  char buffer[16];
  uint16_t got = 0;
  EXPECT_EQ(host::ReadBytes(loaded, buffer, sizeof buffer, got), 0);
  EXPECT_EQ(std::string(buffer, got), "old record");
  EXPECT_EQ(host::CloseFile(loaded), 0);
  Handle handle = 0;
  EXPECT_EQ(host::BeginReplacement(Path("SFDOORS.DAT").c_str(), handle), host::kErrorAccessDenied);
  // The lock must last until BeginReplacement has been refused; closing the handle releases it.
  CloseHandle(other);
  EXPECT_EQ(Get("SFDOORS.DAT"), "old record");
  EXPECT_EQ(Names(), std::vector<std::string>{"SFDOORS.DAT"});
}

// ---- Current directory -------------------------------------------------------------

class WindowsCurrentDirectory : public WindowsFiles {
protected:
  void SetUp() override {
    WindowsFiles::SetUp();
    GetCurrentDirectoryA(sizeof saved_, saved_);
  }
  // The old directory has to be restored first, because Windows does not remove a folder that is
  // the current directory of a process.
  void TearDown() override {
    SetCurrentDirectoryA(saved_);
    WindowsFiles::TearDown();
  }

  static std::string Current() {
    uint16_t length = 0;
    const char* dir = host::CurrentDirectory(length);
    // The string is built from the length the host reports, so the checks cover that number as
    // well as the characters.
    return std::string(dir, length);
  }

  char saved_[MAX_PATH] = {};
};

TEST_F(WindowsCurrentDirectory, IsTheSystemsOwnForm) {
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  char expected[MAX_PATH];
  // The expected form is read back from the system instead of taken from dir_, since the temporary
  // path may be spelled differently.
  GetCurrentDirectoryA(sizeof expected, expected);
  EXPECT_EQ(Current(), expected);
  EXPECT_EQ(Current().find('/'), std::string::npos);

  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  EXPECT_EQ(Current(), "C:\\") << "the root keeps its separator";
}

// The run decides what a directory too long for a file name beside it
// becomes; the host gives it whole.
TEST_F(WindowsCurrentDirectory, IsGivenWholeWhateverItsLength) {
  std::string deep = dir_;
  std::vector<std::string> made;
  // Folders made with the ANSI calls stay below 248 characters: end at 245.
  while (deep.size() < 245) {
    // The 1 taken off is for the backslash. From 100 characters the path grows by 41 to 141, 182
    // and 223; then room is 21 and a backslash with 21 letters ends it at exactly 245.
    size_t room = 245 - deep.size() - 1;
    deep += "\\" + std::string(room < 40 ? room : 40, 'D');
    if (!CreateDirectoryA(deep.c_str(), nullptr)) {
      GTEST_SKIP() << "cannot make a folder this deep";
    }
    made.push_back(deep);
  }
  if (!SetCurrentDirectoryA(deep.c_str())) {
    // The folders were noted from the outside in, so walking backwards removes each one after the
    // folder inside it is gone.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      RemoveDirectoryA(it->c_str());
    }
    GTEST_SKIP() << "cannot enter a folder this deep";
  }
  EXPECT_EQ(Current(), deep);
  // The process must leave the deepest folder before it can be removed.
  SetCurrentDirectoryA(saved_);
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    RemoveDirectoryA(it->c_str());
  }
}

// ---- The host contract ------------------------------------------------------------

void Verdict(bool good, const char* name) {
  // An EXPECT lets the contract run on after a failed check, so one run reports every failure by
  // name.
  EXPECT_TRUE(good) << name;
}

TEST_F(WindowsCurrentDirectory, KeepsTheHostContract) {
  // The contract is given bare names such as FOLDER, which are looked up in the current directory,
  // so that has to be the test's own folder.
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.c_str()));
  ASSERT_TRUE(CreateDirectoryA("FOLDER", nullptr));
  ASSERT_TRUE(CreateDirectoryA("FILLED", nullptr));
  Put("FILLED\\FILE.DAT", "inside");
  EXPECT_EQ(contract::CheckHostContract({"FOLDER", "NUL", "FILLED", nullptr, true}, Verdict), 0);
  std::vector<std::string> names = Names();
  // Sorting makes the comparison independent of the order in which the file system lists the
  // names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"CASE.DAT", "DATA.DAT", "FILLED", "FOLDER",
                                             "FRESH.DAT", "MODES.DAT", "PLAIN.DAT", "RECORD.DAT"}))
      << "no new file is left behind";
  EXPECT_EQ(Get("FILLED\\FILE.DAT"), "newer");
  // The file goes before its folder, and both folders before TearDown, which removes files only.
  DeleteFileA("FILLED\\FILE.DAT");
  RemoveDirectoryA("FILLED");
  RemoveDirectoryA("FOLDER");
}

} // namespace
} // namespace lmt::testing
