// A door record in canonical form whose every line holds a value of its own:
// Word16 lines 1000 + line, Long32 lines -100000 * line, texts "Line N text".
// It takes three 128-byte blocks when written.
#ifndef LMTPATCH_TESTS_UNIT_DOOR_RECORD_SAMPLE_H
#define LMTPATCH_TESTS_UNIT_DOOR_RECORD_SAMPLE_H

#include <string>
#include <vector>

#include "doorrec/door_record.h"

namespace lmt::testing::doorsample {

inline std::vector<std::string> SampleLines() {
  std::vector<std::string> lines;
  for (uint16_t line = 1; line <= kDoorLines; ++line) {
    switch (kDoorLayout[line - 1]) {
    case LineKind::Word16:
      lines.push_back(std::to_string(1000 + line));
      break;
    case LineKind::Long32:
      lines.push_back(std::to_string(-100000L * line));
      break;
    case LineKind::Text:
      lines.push_back("Line " + std::to_string(line) + " text");
      break;
    }
  }
  return lines;
}

} // namespace lmt::testing::doorsample

#endif
