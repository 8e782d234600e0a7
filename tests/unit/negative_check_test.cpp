#include <cstdint>

#include "app/merge_limits.h"
#include "doorrec/door_record.h"
#include "run_fixture.h"

namespace lmt::testing {
namespace {

using NegativeCheckTest = MemHostTest;

TEST_F(NegativeCheckTest, RepairsEachNegativeValue) {
  struct Row {
    Word16 files;
    Long32 bytes;
    std::vector<std::string> shown;
    Word16 filesAfter;
    Long32 bytesAfter;
  };
  const Row rows[] = {
      {0,
       0,
       {"", "Negative Check: ", "Daily Download Bytes: Passed!", "Daily Download Files: Passed!"},
       0,
       0},
      {32767,
       INT32_MAX,
       {"", "Negative Check: ", "Daily Download Bytes: Passed!", "Daily Download Files: Passed!"},
       32767,
       INT32_MAX},
      {65535,
       -1,
       {"", "Negative Check: ", "Daily Download Bytes: Failed!", "Updated to: 1",
        "Daily Download Files: Failed!", "Updated to: 1"},
       1,
       1},
      {40000,
       -2147483647,
       {"", "Negative Check: ", "Daily Download Bytes: Failed!", "Updated to: 2147483647",
        "Daily Download Files: Failed!", "Updated to: 25536"},
       25536,
       2147483647},
      // The most negative values have no positive counterpart: they become
      // the largest positive ones.
      {32768,
       INT32_MIN,
       {"", "Negative Check: ", "Daily Download Bytes: Failed!", "Updated to: 2147483647",
        "Daily Download Files: Failed!", "Updated to: 32767"},
       32767,
       INT32_MAX},
      {32769,
       5,
       {"", "Negative Check: ", "Daily Download Bytes: Passed!", "Daily Download Files: Failed!",
        "Updated to: 32767"},
       32767,
       5},
  };
  for (const Row& row : rows) {
    memhost::Reset();
    OpenConsole();
    DailyFiles() = row.files;
    DailyBytes() = row.bytes;
    NegativeCheck();
    EXPECT_EQ(ConsoleTexts(), row.shown) << row.files << " / " << row.bytes;
    EXPECT_EQ(DailyFiles(), row.filesAfter) << row.files;
    EXPECT_EQ(DailyBytes(), row.bytesAfter) << row.bytes;
  }
}

// Every file count comes out of the check within 0..32767: a negative one
// (32768 and above, read as signed) becomes its positive counterpart, or
// 32767 for the one that has none, and is never called passed.
TEST_F(NegativeCheckTest, LeavesNoFileCountNegative) {
  for (uint32_t files = 0; files <= 65535; ++files) {
    memhost::Reset();
    OpenConsole();
    DailyFiles() = static_cast<Word16>(files);
    DailyBytes() = 0;
    NegativeCheck();
    bool negative = files >= 32768;
    uint32_t expected = !negative ? files : files == 32768 ? 32767 : 65536 - files;
    ASSERT_EQ(DailyFiles(), expected) << files;
    ASSERT_EQ(memhost::ConsoleBytes().find("Daily Download Files: Failed!") != std::string::npos,
              negative)
        << files;
  }
}

} // namespace
} // namespace lmt::testing
