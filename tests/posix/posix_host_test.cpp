// The POSIX host on the real system: the host contract, run in a folder of
// its own.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../host/host_contract.h"

namespace lmt::testing {
namespace {

void Verdict(bool good, const char* name) {
  EXPECT_TRUE(good) << name;
}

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
  ASSERT_EQ(mkdir("FOLDER", 0755), 0);
  EXPECT_EQ(contract::CheckHostContract({"FOLDER", "/dev/null"}, Verdict), 0);
  std::vector<std::string> names;
  if (DIR* folder = opendir("."); folder != nullptr) {
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    closedir(folder);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DATA.DAT", "FOLDER", "FRESH.DAT", "MODES.DAT",
                                             "PLAIN.DAT", "RECORD.DAT"}))
      << "no new file is left behind";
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

} // namespace
} // namespace lmt::testing
