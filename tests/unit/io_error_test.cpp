// The run-time error report: its text, the console emptied before it, and
// the exit code that carries the error number.
#include <ostream>
#include <string>

#include "run_fixture.h"

namespace lmt::testing {
namespace {

// One call of FormatRuntimeError and the exact bytes it must give: code and line in decimal,
// module in hexadecimal, so 162, 0x1A, 9999 ends in "162 at 001A:9999." and CR LF.
struct ReportCase {
  uint16_t code;
  uint16_t module;
  uint16_t line;
  const char* text;
};

// The module is shown in decimal here, so 0x1A appears as 26 in a case's name, not as the report's
// 001A.
void PrintTo(const ReportCase& c, std::ostream* os) {
  *os << c.code << " at " << c.module << ":" << c.line;
}

class RuntimeErrorFormat : public ::testing::TestWithParam<ReportCase> {};

TEST_P(RuntimeErrorFormat, ThreeDigitNumberAndLocation) {
  const ReportCase& c = GetParam();
  // Each expected report takes 33 bytes, its CR LF included.
  char report[40];
  uint16_t length = FormatRuntimeError(c.code, c.module, c.line, report);
  // The returned length alone bounds the text, so the test needs no closing zero and a wrong
  // length fails it.
  EXPECT_EQ(std::string(report, length), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeErrorFormat,
    ::testing::Values(ReportCase{5, 2, 41, "Runtime error 005 at 0002:0041.\r\n"},
                      ReportCase{106, 2, 41, "Runtime error 106 at 0002:0041.\r\n"},
                      ReportCase{2, 5, 7, "Runtime error 002 at 0005:0007.\r\n"},
                      ReportCase{162, 0x1A, 9999, "Runtime error 162 at 001A:9999.\r\n"},
                      ReportCase{255, 0xBEEF, 0, "Runtime error 255 at BEEF:0000.\r\n"}));

using CheckIoTest = MemHostTest;

// RunCore is given a function without arguments, so the place travels through these two; set them
// before each run.
uint16_t checkModule = 0;
uint16_t checkLine = 0;

void CheckAtTheGivenPlace() {
  CheckIoAt(checkModule, checkLine);
}

TEST_F(CheckIoTest, NothingPendingReturns) {
  checkModule = 2;
  checkLine = 41;
  memhost::Outcome outcome = memhost::RunCore(CheckAtTheGivenPlace);
  EXPECT_FALSE(outcome.exited);
  EXPECT_EQ(memhost::StandardOutput(), "");
}

TEST_F(CheckIoTest, PendingNumberEndsTheRunAfterTheConsoleIsEmptied) {
  for (uint16_t code : {uint16_t{5}, uint16_t{101}, uint16_t{106}, uint16_t{162}}) {
    memhost::Reset();
    IoError = 0;
    OpenConsole();
    WriteText(Console, "shown ");
    WriteText(Console, "before");
    // Set only after both writes, so that the number is first pending when the check runs.
    IoError = code;
    checkModule = 4;
    checkLine = 123;
    memhost::Outcome outcome = memhost::RunCore(CheckAtTheGivenPlace);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, code);
    char expected[40];
    // The arguments are evaluated before the constructor copies, so the buffer is already filled
    // when it is read.
    std::string report(expected, FormatRuntimeError(code, 4, 123, expected));
    EXPECT_EQ(memhost::StandardOutput(), report);
    EXPECT_EQ(memhost::ConsoleBytes(), "shown before")
        << "console text still buffered is shown, and the report is not on the console";
  }
}

} // namespace
} // namespace lmt::testing
