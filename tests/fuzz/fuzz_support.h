// Shared pieces of the fuzz targets: a clean in-memory machine, a check that
// stops the run loudly, and the canonical form of a saved record.
#ifndef LMTPATCH_TESTS_FUZZ_FUZZ_SUPPORT_H
#define LMTPATCH_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "doorrec/door_record.h"
#include "platform/memory/memory_platform.h"
#include "shared/shared_file.h"
#include "textio/console.h"
#include "textio/io_error.h"

namespace lmt::fuzz {

// A failed check is a crash for the fuzzer, with the reason on stderr.
#define FUZZ_REQUIRE(condition)                                                                    \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);           \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)

// A fresh machine and a fresh core, as at the start of a process.
inline void FreshMachine() {
  memhost::Reset();
  IoError = 0;
  ResetShareSettings();
  OpenConsole();
}

inline std::vector<std::string> SplitCrLf(const std::string& bytes, bool& endsWithLineEnd) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  endsWithLineEnd = start == bytes.size();
  return lines;
}

inline bool IsCanonicalNumber(const std::string& text, long long low, long long high) {
  size_t digits = text.size();
  size_t first = 0;
  if (!text.empty() && text[0] == '-') {
    first = 1;
  }
  if (digits == first || digits - first > 10) {
    return false;
  }
  for (size_t i = first; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
  }
  if (text[first] == '0' && (digits - first > 1 || first == 1)) {
    return false; // no leading zeros, no "-0"
  }
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

// Exactly 33 lines, each ending in CR LF and nothing after the last; number
// lines in plain decimal within their kind's range; text lines of at most
// 255 bytes holding no line end and no mark 26.
inline bool IsCanonicalRecord(const std::string& bytes) {
  bool ends = false;
  std::vector<std::string> lines = SplitCrLf(bytes, ends);
  if (!ends || lines.size() != kDoorLines) {
    return false;
  }
  for (uint16_t i = 0; i < kDoorLines; ++i) {
    const std::string& line = lines[i];
    switch (kDoorLayout[i]) {
    case LineKind::Word16:
      if (!IsCanonicalNumber(line, 0, 65535)) {
        return false;
      }
      break;
    case LineKind::Long32:
      if (!IsCanonicalNumber(line, -2147483648LL, 2147483647LL)) {
        return false;
      }
      break;
    case LineKind::Text:
      if (line.size() > 255 ||
          line.find_first_of(std::string("\r\n\x1a", 3)) != std::string::npos) {
        return false;
      }
      break;
    }
  }
  return true;
}

inline std::vector<std::string> RecordLines(const std::string& bytes) {
  bool ends = false;
  return SplitCrLf(bytes, ends);
}

} // namespace lmt::fuzz

#endif
