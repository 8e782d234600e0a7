// Helpers for tests that run the whole repair on the in-memory host: a door
// record built from chosen values, the two file paths of a run in C:\WORK,
// and the console text of the daily-limits pass.
#ifndef LMTPATCH_TESTS_UNIT_LIMITS_RUN_HELPERS_H
#define LMTPATCH_TESTS_UNIT_LIMITS_RUN_HELPERS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memhost_fixture.h"
#include "platform/memory/memory_platform.h"

namespace lmt::testing {

inline const std::string kRecordPath = "C:\\WORK\\SFDOORS.DAT";
inline const std::string kLimitsPath = "C:\\WORK\\DAILYLMT.DAT";

// The kinds of the 33 record lines, line 1 first: W a 16-bit number, L a
// 32-bit number, T a text. Written out here rather than taken from the code,
// so that a wrong layout there shows up as a wrong record here.
inline constexpr char kRecordKinds[] = "WTTTLWWLTTWWWWLLTTTLTWWWWWLLWWTTW";
static_assert(sizeof(kRecordKinds) - 1 == 33);

// A record whose line 11 (limit level), 25 (daily files) and 27 (daily
// bytes) hold the texts given; every other line holds a canonical value of
// its kind, so a record built from canonical texts is exactly what a save
// writes back.
inline std::string RecordText(const std::string& level, const std::string& files,
                              const std::string& bytes) {
  std::vector<std::string> lines;
  for (int line = 1; line <= 33; ++line) {
    std::string value;
    switch (kRecordKinds[line - 1]) {
    case 'W':
      value = std::to_string(line);
      break;
    case 'L':
      value = std::to_string(100000 + line);
      break;
    default:
      value = "Text of line " + std::to_string(line);
      break;
    }
    if (line == 11) {
      value = level;
    } else if (line == 25) {
      value = files;
    } else if (line == 27) {
      value = bytes;
    }
    lines.push_back(value);
  }
  return CrLfLines(lines);
}

// Sets up a run of "lmtpatch SFDOORS.DAT" in C:\WORK with these files.
inline void PrepareRun(const std::string& record, const std::string& limits) {
  memhost::SetFile(kRecordPath, record);
  memhost::SetFile(kLimitsPath, limits);
  memhost::SetCommandTail("SFDOORS.DAT");
}

inline std::vector<std::string> ConsoleTexts() {
  std::vector<std::string> texts;
  for (const memhost::ConsoleLine& line : memhost::ConsoleLines()) {
    texts.push_back(line.text);
  }
  return texts;
}

// The console lines the daily-limits pass wrote: everything between the
// empty line that follows the "Searching" line and the empty line before
// the "Updating" line. Fails the test when the frame around it is not there.
inline std::vector<std::string> MergeBlock() {
  std::vector<std::string> texts = ConsoleTexts();
  size_t searching = 0;
  while (searching < texts.size() && texts[searching].rfind("LmtPatch Searching:", 0) != 0) {
    ++searching;
  }
  size_t updating = searching;
  while (updating < texts.size() && texts[updating].rfind("LmtPatch Updating :", 0) != 0) {
    ++updating;
  }
  if (updating >= texts.size() || updating < searching + 3) {
    ADD_FAILURE() << "no Searching ... Updating frame on the console";
    return {};
  }
  EXPECT_EQ(texts[searching + 1], "");
  EXPECT_EQ(texts[updating - 1], "");
  return std::vector<std::string>(texts.begin() + static_cast<long>(searching) + 2,
                                  texts.begin() + static_cast<long>(updating) - 1);
}

} // namespace lmt::testing

#endif
