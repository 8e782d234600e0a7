// DAILYLMT.DAT through a whole run against a fixed record. Whatever the
// limits file holds, the run repairs the record (exit 0, no report), every
// line but 25 and 27 keeps its canonical value, and no negative value is
// left in lines 25 and 27.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using namespace lmt;

constexpr const char* kRecordPath = "C:\\WORK\\SFDOORS.DAT";
constexpr const char* kLimitsPath = "C:\\WORK\\DAILYLMT.DAT";
constexpr uint16_t kFilesLine = 25;
constexpr uint16_t kBytesLine = 27;

// Level 10, daily limits 40 files and 400000 bytes, other lines arbitrary.
std::string FixedRecord() {
  std::string record;
  for (uint16_t line = 1; line <= kDoorLines; ++line) {
    switch (kDoorLayout[line - 1]) {
    case LineKind::Text:
      record += "text line " + std::to_string(line);
      break;
    default:
      record += line == 11 ? "10" : line == kFilesLine ? "40" : line == kBytesLine ? "400000" : "7";
      break;
    }
    record += "\r\n";
  }
  return record;
}

std::vector<std::string> RunWith(const std::string& limits, int& exitCode) {
  fuzz::FreshMachine();
  memhost::SetFile(kRecordPath, FixedRecord());
  memhost::SetFile(kLimitsPath, limits);
  memhost::SetCommandTail("SFDOORS.DAT");
  memhost::Outcome outcome = memhost::RunProgram();
  FUZZ_REQUIRE(outcome.exited);
  exitCode = outcome.exitCode;
  return fuzz::RecordLines(*memhost::FileBytes(kRecordPath));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int baselineExit = -1;
  static const std::vector<std::string> baseline = RunWith("", baselineExit);
  FUZZ_REQUIRE(baselineExit == 0);

  std::string limits(reinterpret_cast<const char*>(data), size);
  int exitCode = -1;
  std::vector<std::string> lines = RunWith(limits, exitCode);
  FUZZ_REQUIRE(exitCode == 0);
  FUZZ_REQUIRE(memhost::StandardOutput().empty());
  FUZZ_REQUIRE(fuzz::IsCanonicalRecord(*memhost::FileBytes(kRecordPath)));
  FUZZ_REQUIRE(*memhost::FileBytes(kLimitsPath) == limits);
  FUZZ_REQUIRE(memhost::Paths().size() == 2);
  for (uint16_t line = 1; line <= kDoorLines; ++line) {
    if (line != kFilesLine && line != kBytesLine) {
      FUZZ_REQUIRE(lines[line - 1] == baseline[line - 1]);
    }
  }
  long files = std::stol(lines[kFilesLine - 1]);
  long long bytes = std::stoll(lines[kBytesLine - 1]);
  FUZZ_REQUIRE(files >= 0 && files <= 32767);
  FUZZ_REQUIRE(bytes >= 0);
  std::vector<memhost::ConsoleLine> console = memhost::ConsoleLines();
  FUZZ_REQUIRE(!console.empty() && console.back().text == "Thank you for using Harrowbyte!");
  return 0;
}
