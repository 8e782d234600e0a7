// Shared set-up for unit tests on the in-memory host: a clean machine and a
// clean core before every test.
#ifndef LMTPATCH_TESTS_UNIT_MEMHOST_FIXTURE_H
#define LMTPATCH_TESTS_UNIT_MEMHOST_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory/memory_platform.h"
#include "shared/shared_file.h"
#include "textio/console.h"
#include "textio/io_error.h"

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

// Joins lines with CR LF after each, as the program writes them.
inline std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line + "\r\n";
  }
  return out;
}

} // namespace lmt::testing

#endif
