// The POSIX host on the real system: the host contract, run in a folder of
// its own.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../host/host_contract.h"
#include "platform/platform.h"
#include "platform/posix/posix_system.h"

namespace lmt::testing {
namespace {

void Verdict(bool good, const char* name) {
  EXPECT_TRUE(good) << name;
}

// The contract's one check that needs a device, left out where no device
// could be made (the test then says it was skipped); whether it failed is
// counted, so that the contract's count of failures can still be checked.
constexpr const char* kDeviceCheck = "a device is written in place";
uint16_t device_check_failed = 0;

void VerdictWithoutDevice(bool good, const char* name) {
  if (std::strcmp(name, kDeviceCheck) == 0) {
    device_check_failed += good ? 0 : 1;
  } else {
    EXPECT_TRUE(good) << name;
  }
}

// Whether the kernel starts this program itself, as a death test of the
// threadsafe style needs: it starts the program again. A program of another
// architecture, run under a user-mode emulator, it refuses (ENOEXEC).
bool KernelStartsThisProgram() {
  pid_t child = fork();
  if (child == 0) {
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
      dup2(quiet, STDOUT_FILENO);
    }
    execl("/proc/self/exe", "probe", "--gtest_list_tests", "--gtest_filter=-*",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Skips a test whose check runs in a fresh start of this program where the
// kernel does not start it.
#define LMT_SKIP_WITHOUT_A_FRESH_START()                                                           \
  if (!KernelStartsThisProgram()) {                                                                \
    GTEST_SKIP() << "the kernel does not start this program again (a program of another "          \
                    "architecture, run under an emulator), as the fresh run of the check needs";   \
  }

// Makes a null device at path with the numbers of the system's own, which
// stat reads without opening it, and opens it once: a file system mounted
// nodev makes the node but opens no device through it. Gives why no device
// could be had there, or nothing; refused tells that mknod itself was
// refused, as it would be anywhere.
std::string MakeDeviceLike(const char* system, const std::string& path, bool& refused) {
  refused = true;
  struct stat system_null;
  if (stat(system, &system_null) != 0 || !S_ISCHR(system_null.st_mode)) {
    return std::string("the system has no ") + system + " to copy";
  }
  if (mknod(path.c_str(), S_IFCHR | 0666, system_null.st_rdev) != 0) {
    return "mknod " + path + " is refused (" + std::strerror(errno) + ")";
  }
  refused = false;
  // The mode the system's device has, whatever the umask took from it, so
  // that a host which narrows a device's rights is seen doing it.
  if (chmod(path.c_str(), system_null.st_mode & 07777) != 0) {
    return "chmod " + path + ": " + std::strerror(errno);
  }
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    std::string why = "a device made at " + path + " does not open (" + std::strerror(errno) +
                      "; its file system may be mounted nodev)";
    unlink(path.c_str());
    return why;
  }
  close(fd);
  return {};
}

std::string MakeNullDevice(const std::string& path, bool& refused) {
  return MakeDeviceLike("/dev/null", path, refused);
}

// Lists a folder's names but "." and "..", sorted.
std::vector<std::string> NamesIn(const char* path) {
  std::vector<std::string> names;
  if (DIR* folder = opendir(path); folder != nullptr) {
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    closedir(folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of the test's own beside the test program, for a device where the
// temporary folder takes none; removed with what it holds when the test ends.
struct FolderBesideProgram {
  std::string path;
  bool Make() {
    char program[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
      return false;
    }
    program[length] = '\0';
    std::string pattern = program;
    pattern = pattern.substr(0, pattern.rfind('/') + 1) + "lmt-posix-device-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      return false;
    }
    path = pattern;
    return true;
  }
  ~FolderBesideProgram() {
    if (!path.empty()) {
      std::string command = "rm -rf '" + path + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  }
};

// The verdict in a child process: a failed check is told on standard error.
void Told(bool good, const char* name) {
  if (!good) {
    std::fprintf(stderr, "failed: %s\n", name);
  }
}

class PosixHost : public ::testing::Test {
protected:
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    saved_ = here;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/lmt-posix-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved_.c_str()), 0);
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  std::string saved_;
  std::string dir_;
};

TEST_F(PosixHost, KeepsTheHostContract) {
  // The device the contract writes is a null device of this test's own, so
  // that a host that harms a device harms this copy and never the system's.
  // It lies outside the folder the contract runs in, which must hold nothing
  // but FOLDER, as the system's device lies outside the current directory.
  std::string device = dir_ + "/NULL";
  bool refused = false;
  std::string no_device = MakeNullDevice(device, refused);
  FolderBesideProgram beside;
  if (!no_device.empty() && !refused && beside.Make()) {
    std::string other = beside.path + "/NULL";
    if (MakeNullDevice(other, refused).empty()) {
      device = other;
      no_device.clear();
    }
  }
  struct stat made {};
  if (no_device.empty()) {
    ASSERT_EQ(lstat(device.c_str(), &made), 0);
  }
  // A full device beside the null one, where one can be made there.
  std::string full;
  if (no_device.empty()) {
    full = device.substr(0, device.rfind('/') + 1) + "FULL";
    if (!MakeDeviceLike("/dev/full", full, refused).empty()) {
      full.clear();
    }
  }
  ASSERT_EQ(mkdir("RUN", 0755), 0);
  ASSERT_EQ(chdir("RUN"), 0);
  ASSERT_EQ(mkdir("FOLDER", 0755), 0);
  ASSERT_EQ(mkdir("FILLED", 0755), 0);
  FILE* inside = std::fopen("FILLED/FILE.DAT", "w");
  ASSERT_NE(inside, nullptr);
  ASSERT_GE(std::fputs("inside", inside), 0);
  ASSERT_EQ(std::fclose(inside), 0);
  device_check_failed = 0;
  uint16_t failed = contract::CheckHostContract(
      {"FOLDER", device.c_str(), "FILLED", full.empty() ? nullptr : full.c_str(), true},
      no_device.empty() ? Verdict : VerdictWithoutDevice);
  EXPECT_EQ(failed, device_check_failed);
  if (no_device.empty()) {
    struct stat after {};
    EXPECT_TRUE(lstat(device.c_str(), &after) == 0 && S_ISCHR(after.st_mode) &&
                after.st_rdev == made.st_rdev && after.st_mode == made.st_mode &&
                after.st_uid == made.st_uid)
        << device << " is still the device it was, with its mode and owner";
  }
  EXPECT_EQ(NamesIn("."),
            (std::vector<std::string>{"CASE.DAT", "DATA.DAT", "FILLED", "FOLDER", "FRESH.DAT",
                                      "MODES.DAT", "PLAIN.DAT", "RECORD.DAT"}))
      << "no new file is left behind";
  EXPECT_EQ(NamesIn("FILLED"), std::vector<std::string>{"FILE.DAT"}) << "nor in the folder";
  if (!full.empty()) {
    struct stat after {};
    EXPECT_TRUE(lstat(full.c_str(), &after) == 0 && S_ISCHR(after.st_mode)) << full;
  } else {
    std::printf("the full device's checks did not run: no device like /dev/full could be made\n");
  }
  if (!no_device.empty()) {
    GTEST_SKIP() << "every check ran but the one of a device (" << kDeviceCheck
                 << "): " << no_device;
  }
}

TEST_F(PosixHost, MakesNoFileOverAFolderOrAReadOnlyFile) {
  ASSERT_EQ(mkdir("FOLDER", 0755), 0);
  FILE* file = std::fopen("LOCKED.DAT", "w");
  ASSERT_NE(file, nullptr);
  std::fputs("kept", file);
  ASSERT_EQ(std::fclose(file), 0);
  ASSERT_EQ(chmod("LOCKED.DAT", 0444), 0);
  // The host keeps the few files one run loads, and this test process has
  // loaded others already: the check runs in a fresh run of this program
  // (the threadsafe style starts it again), which removes its own folder.
  LMT_SKIP_WITHOUT_A_FRESH_START();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [this] {
    uint16_t failed = contract::CheckRefusedCreates("FOLDER", "LOCKED.DAT", "kept", Told);
    TearDown();
    std::_Exit(failed);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
  struct stat st;
  ASSERT_EQ(stat("LOCKED.DAT", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// A read or a write a descriptor was not opened for is refused with 5, as
// DOS refuses it, and one on a number that is no open descriptor with 6. The
// ends of a pipe are descriptors whose flags are those of their direction
// alone (no O_LARGEFILE, which every open adds on Linux).
TEST(PosixTransfers, RefuseTheWrongDirectionWith5AndNoDescriptorWith6) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  int gone = dup(ends[0]);
  ASSERT_GE(gone, 0);
  ASSERT_EQ(close(gone), 0);
  struct Case {
    const char* what;
    int fd;
    bool write;
    uint16_t code;
  };
  const Case cases[] = {
      {"a write to a pipe's reading end", ends[0], true, host::kErrorAccessDenied},
      {"a read from a pipe's writing end", ends[1], false, host::kErrorAccessDenied},
      {"a write to a closed descriptor", gone, true, host::kErrorInvalidHandle},
      {"a read from a closed descriptor", gone, false, host::kErrorInvalidHandle},
  };
  for (const Case& c : cases) {
    char buffer[8];
    uint16_t count = 99;
    auto handle = static_cast<host::Handle>(c.fd);
    uint16_t code = c.write ? host::WriteBytes(handle, "x", 1, count)
                            : host::ReadBytes(handle, buffer, sizeof buffer, count);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(count, 0u) << c.what;
  }
  close(ends[0]);
  close(ends[1]);
}

// ---- Names found as DOS finds them ---------------------------------------------

void Put(const std::string& path, const char* text) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_GE(std::fputs(text, file), 0);
  ASSERT_EQ(std::fclose(file), 0);
}

// What the file at path holds, read through the host with others keeping
// full access (a read in compatibility mode would be a load, of which the
// host keeps few); "<N>" for the error number N of a refused open.
std::string ThroughHost(const std::string& path) {
  host::Handle handle = 0;
  uint16_t code =
      host::OpenExisting(path.c_str(), host::kShareDenyNone << 4 | host::kOpenRead, handle);
  if (code != 0) {
    return "<" + std::to_string(code) + ">";
  }
  char buffer[64];
  uint16_t got = 0;
  code = host::ReadBytes(handle, buffer, sizeof buffer, got);
  host::CloseFile(handle);
  return code != 0 ? "<read " + std::to_string(code) + ">" : std::string(buffer, got);
}

// path with the ASCII letters of its first part in the other case, or ""
// when that part has none or is of mixed case.
std::string FirstPartInOtherCase(const std::string& path) {
  size_t end = path.find('/', 1);
  std::string first = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  bool upper = std::any_of(first.begin(), first.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  bool lower = std::any_of(first.begin(), first.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  if (upper == lower) {
    return "";
  }
  for (char& c : first) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return "/" + first + (end == std::string::npos ? "" : path.substr(end));
}

// How many names of the root folder match name without regard to case.
int RootNamesLike(const std::string& name) {
  int count = 0;
  for (const std::string& entry : NamesIn("/")) {
    count += strcasecmp(entry.c_str(), name.c_str()) == 0 ? 1 : 0;
  }
  return count;
}

// A part of a path that is not there as given is the one entry of its folder
// that matches it without regard to case: a one-letter folder, every part
// of a relative path, the first part of an absolute one; a part that two
// entries match stays as given, and so is not found.
TEST_F(PosixHost, FindsEachPartOfAPathWhateverItsCase) {
  ASSERT_EQ(mkdir("A", 0755), 0);
  Put("A/ONE.DAT", "one");
  ASSERT_EQ(mkdir("BBS", 0755), 0);
  ASSERT_EQ(mkdir("BBS/DOOR", 0755), 0);
  Put("BBS/DOOR/TWO.DAT", "two");
  ASSERT_EQ(mkdir("TWIN", 0755), 0);
  ASSERT_EQ(mkdir("twin", 0755), 0);
  Put("TWIN/T.DAT", "upper");
  Put("twin/T.DAT", "lower");
  struct Row {
    const char* asked;
    const char* holds;
  };
  const Row rows[] = {
      {"a/one.dat", "one"},
      {"A/One.Dat", "one"},
      {"bbs/door/two.dat", "two"},
      {"Bbs/DOOR/two.DAT", "two"},
      {"./bbs/./door/Two.dat", "two"},
      {"twin/T.DAT", "lower"},
      {"Twin/T.DAT", "<2>"},
      {"a/nosuch.dat", "<2>"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ThroughHost(row.asked), row.holds) << row.asked;
  }
  // A name made or replaced through a path of another case goes into the
  // folder found; no folder of the path's own spelling is made.
  host::Handle handle = 0;
  uint16_t count = 0;
  ASSERT_EQ(host::CreateTruncate("a/new.dat", handle), 0);
  EXPECT_EQ(host::WriteBytes(handle, "new", 3, count), 0);
  EXPECT_EQ(host::CloseFile(handle), 0);
  EXPECT_EQ(NamesIn("A"), (std::vector<std::string>{"ONE.DAT", "new.dat"}));
  ASSERT_EQ(host::BeginReplacement("bbs/door/two.dat", handle), 0);
  EXPECT_EQ(host::WriteBytes(handle, "2", 1, count), 0);
  EXPECT_EQ(host::CommitReplacement(handle), 0);
  EXPECT_EQ(ThroughHost("BBS/DOOR/TWO.DAT"), "2");
  EXPECT_EQ(NamesIn("BBS/DOOR"), std::vector<std::string>{"TWO.DAT"});
  EXPECT_EQ(NamesIn("."), (std::vector<std::string>{"A", "BBS", "TWIN", "twin"}));
}

// The first part of an absolute path, looked up in the root folder. The test
// spells its own folder's path with its first part in the other case, so it
// reads the root folder and touches nothing outside its folder; where that
// spelling is there too, or the root holds two names like it, it cannot.
TEST_F(PosixHost, FindsTheFirstPartOfAnAbsolutePathWhateverItsCase) {
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  std::string other = FirstPartInOtherCase(here);
  if (other.empty()) {
    GTEST_SKIP() << "the first part of " << here << " has no case to change";
  }
  std::string first = other.substr(1, other.find('/', 1) - 1);
  struct stat st;
  if (lstat(("/" + first).c_str(), &st) == 0 || RootNamesLike(first) != 1) {
    GTEST_SKIP() << "the root folder holds /" << first << " or two names like it";
  }
  ASSERT_EQ(mkdir("A", 0755), 0);
  Put("A/ONE.DAT", "one");
  EXPECT_EQ(ThroughHost(other + "/a/one.dat"), "one") << other;
  host::Handle handle = 0;
  uint16_t count = 0;
  ASSERT_EQ(host::BeginReplacement((other + "/A/ONE.DAT").c_str(), handle), 0);
  EXPECT_EQ(host::WriteBytes(handle, "1", 1, count), 0);
  EXPECT_EQ(host::CommitReplacement(handle), 0);
  EXPECT_EQ(ThroughHost("A/ONE.DAT"), "1");
  EXPECT_EQ(NamesIn("A"), std::vector<std::string>{"ONE.DAT"});
}

// A file this run did not load, saved by its name, is replaced by a new file
// that took its mode: the name then leads to another file, which holds the
// new content alone.
TEST_F(PosixHost, ReplacesAFileItDidNotLoadByANewOneWithItsMode) {
  Put("SAVED.DAT", "old content");
  ASSERT_EQ(chmod("SAVED.DAT", 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat("SAVED.DAT", &before), 0);
  host::Handle handle = 0;
  uint16_t count = 0;
  ASSERT_EQ(host::BeginReplacement("SAVED.DAT", handle), 0);
  EXPECT_EQ(host::WriteBytes(handle, "new", 3, count), 0);
  EXPECT_EQ(host::CommitReplacement(handle), 0);
  struct stat after {};
  ASSERT_EQ(stat("SAVED.DAT", &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the file was written where it stands";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(ThroughHost("SAVED.DAT"), "new");
  EXPECT_EQ(NamesIn("."), std::vector<std::string>{"SAVED.DAT"});
}

// Whether a lock that conflicts with a write lock over the whole file is
// held on path by another open file: asked through a description of its
// own, which the holder's locks conflict with, whoever holds them.
bool LockedAgainstWriters(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  bool locked = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return locked;
}

// A record loaded as the program loads it (a read in compatibility mode,
// then closed) stays locked against other programs' record locks until the
// run ends, whatever descriptor of it closes; written meanwhile by a program
// that takes no lock (one byte, the size kept), it is refused with 5 and
// left as that program left it.
TEST_F(PosixHost, HoldsTheLoadedRecordAgainstWritersAndRefusesItOnceChanged) {
  FILE* file = std::fopen("RECORD.DAT", "w");
  ASSERT_NE(file, nullptr);
  std::fputs("1\r\nrecord\r\n", file);
  ASSERT_EQ(std::fclose(file), 0);
  LMT_SKIP_WITHOUT_A_FRESH_START();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [this] {
    uint16_t failed = 0;
    host::Handle handle = 0;
    failed += host::OpenExisting("RECORD.DAT", host::kOpenRead | (host::kShareCompatibility << 4),
                                 handle) != 0;
    failed += host::CloseFile(handle) != 0;
    failed += !LockedAgainstWriters("RECORD.DAT");
    int other = open("RECORD.DAT", O_WRONLY | O_CLOEXEC);
    failed += other < 0 || pwrite(other, "7", 1, 0) != 1;
    close(other);
    failed += host::BeginReplacement("RECORD.DAT", handle) != host::kErrorAccessDenied;
    char kept[16] = {};
    int again = open("RECORD.DAT", O_RDONLY | O_CLOEXEC);
    failed += again < 0 || read(again, kept, sizeof kept - 1) != 11 ||
              std::strcmp(kept, "7\r\nrecord\r\n") != 0;
    close(again);
    TearDown();
    std::_Exit(failed);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

// The host hands the run its arguments as words, each but the last ended by
// a zero, blanks kept, whether the system laid them out one after the other
// (as exec does) or apart. StartHost runs in a child, which reports the words
// through a pipe, since it also starts the console and the signals.
TEST(PosixArguments, AreHandedOnAsWordsWithTheirBlanks) {
  const std::string expected("\0my rec.dat\0 \0SFDOORS.DAT", 25);
  char laidOut[] = "lmtpatch\0\0my rec.dat\0 \0SFDOORS.DAT";
  char* adjacent[] = {laidOut, laidOut + 9, laidOut + 10, laidOut + 21, laidOut + 23, nullptr};
  std::string program = "lmtpatch", empty, name = "my rec.dat", blank = " ", last = "SFDOORS.DAT";
  char* apart[] = {last.data(), blank.data(), name.data(), empty.data(), program.data(), nullptr};
  std::reverse(apart, apart + 5);
  static constexpr host::LongOptionTexts kTexts = {"version\n", "/?"};
  for (char** argv : {adjacent, apart}) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      host::StartHost(5, argv, kTexts, nullptr);
      uint32_t length = 0;
      host::CommandForm form = host::CommandForm::Tail;
      const char* words = host::CommandTail(length, form);
      bool sent = form == host::CommandForm::Words &&
                  write(pipeEnds[1], words, length) == static_cast<ssize_t>(length);
      _exit(sent ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::string got;
    char buffer[64];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
      got.append(buffer, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, expected) << (argv == adjacent ? "laid out" : "apart");
  }
}

} // namespace
} // namespace lmt::testing
