// The one fixture of the unit tests on the in-memory host: a clean machine
// and core before every test, the paths of a run in C:\WORK, a door record
// built from chosen values, the console as lines, and conversions between
// test-side strings and the core's bounded texts. The texts the program must
// show are in expected_texts.h, written out apart from the program's own.
#ifndef LMTPATCH_TESTS_UNIT_RUN_FIXTURE_H
#define LMTPATCH_TESTS_UNIT_RUN_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/memory/memory_platform.h"
#include "shared/shared_file.h"
#include "textio/console.h"
#include "textio/io_error.h"
#include "textio/short_text.h"
#include "textio/text_file.h"

namespace lmt::testing {

class MemHostTest : public ::testing::Test {
protected:
  void SetUp() override {
    memhost::Reset();
    IoError = 0;
    ResetShareSettings();
    OpenConsole();
  }
};

// ---- Paths of a run -----------------------------------------------------------

inline const std::string kRecordPath = "C:\\WORK\\SFDOORS.DAT";
inline const std::string kLimitsPath = "C:\\WORK\\DAILYLMT.DAT";

// ---- Texts ------------------------------------------------------------------

// A ShortText holding s; more than 255 bytes sets its cut flag.
inline ShortText Short(const std::string& s) {
  ShortText text;
  text.Assign(s.data(), static_cast<uint32_t>(s.size()));
  return text;
}

inline std::string Str(const ShortText& text) {
  return std::string(text.chars, text.length);
}

// Joins lines with CR LF after each, as the program writes them.
inline std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line + "\r\n";
  }
  return out;
}

// A short printable view of test bytes, for the names of parameterised
// cases: control bytes and bytes above 126 as \xNN, long texts shortened.
inline std::string Shown(const std::string& bytes) {
  constexpr size_t kShown = 24;
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 32 || c > 126 || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "\"";
  if (bytes.size() > kShown) {
    out += "... (" + std::to_string(bytes.size()) + " bytes)";
  }
  return out;
}

// Puts bytes into the file at path and opens it for reading through file.
inline void OpenInput(TextFile& file, const std::string& path, const std::string& bytes) {
  memhost::SetFile(path, bytes);
  Bind(file, Short(path));
  OpenRead(file);
}

// ---- The door record ---------------------------------------------------------

// The kinds of the 33 record lines, line 1 first: W a 16-bit number, L a
// 32-bit number, T a text. Written out here rather than taken from the code,
// so that a wrong layout there shows up as a wrong record here.
inline constexpr char kRecordKinds[] = "WTTTLWWLTTWWWWLLTTTLTWWWWWLLWWTTW";
static_assert(sizeof(kRecordKinds) - 1 == 33);

// A record in canonical form whose every line holds a value of its own:
// 16-bit lines 1000 + line, 32-bit lines -100000 * line, texts "Line N
// text". It takes three 128-byte blocks when written.
inline std::vector<std::string> SampleLines() {
  std::vector<std::string> lines;
  for (int line = 1; line <= 33; ++line) {
    switch (kRecordKinds[line - 1]) {
    case 'W':
      lines.push_back(std::to_string(1000 + line));
      break;
    case 'L':
      lines.push_back(std::to_string(-100000L * line));
      break;
    default:
      lines.push_back("Line " + std::to_string(line) + " text");
      break;
    }
  }
  return lines;
}

// The sample record with line 11 (limit level), 25 (daily files) and 27
// (daily bytes) holding the texts given, as lines and as the file.
inline std::vector<std::string> RecordLines(const std::string& level, const std::string& files,
                                            const std::string& bytes) {
  std::vector<std::string> lines = SampleLines();
  lines[10] = level;
  lines[24] = files;
  lines[26] = bytes;
  return lines;
}

inline std::string RecordText(const std::string& level, const std::string& files,
                              const std::string& bytes) {
  return CrLfLines(RecordLines(level, files, bytes));
}

// Sets up a run of "lmtpatch SFDOORS.DAT" in C:\WORK with these files.
inline void PrepareRun(const std::string& record, const std::string& limits) {
  memhost::SetFile(kRecordPath, record);
  memhost::SetFile(kLimitsPath, limits);
  memhost::SetCommandTail("SFDOORS.DAT");
}

// ---- The console ---------------------------------------------------------------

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
