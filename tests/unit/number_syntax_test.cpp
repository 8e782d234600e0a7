// The number syntax of record lines and limits items: ParseNumber on its own
// and NumberOfText with its error positions.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "run_fixture.h"
#include "textio/io_error.h"
#include "textio/number_syntax.h"

namespace lmt::testing {
namespace {

struct ParseCase {
  const char* input;
  bool accepted;
  Long32 value;
  uint16_t consumed; // where the number stopped, accepted or not
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << Shown(c.input);
}

class ParseNumberTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseNumberTable, AcceptsOrRejects) {
  const ParseCase& c = GetParam();
  std::string input = c.input;
  ParsedNumber parsed = ParseNumber(input.data(), static_cast<uint16_t>(input.size()));
  EXPECT_EQ(parsed.accepted, c.accepted) << '"' << input << '"';
  EXPECT_EQ(parsed.value, c.accepted ? c.value : 0) << '"' << input << '"';
  EXPECT_EQ(parsed.consumed, c.consumed) << '"' << input << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Decimal, ParseNumberTable,
    ::testing::Values(ParseCase{"0", true, 0, 1}, ParseCase{"2147483647", true, INT_MAX, 10},
                      ParseCase{"-2147483647", true, -INT_MAX, 11},
                      ParseCase{"00000000002147483647", true, INT_MAX, 20},
                      ParseCase{"+17", true, 17, 3}, ParseCase{"-17", true, -17, 3},
                      // The limit is passed at the last digit, by the addition.
                      ParseCase{"2147483648", false, 0, 9}, ParseCase{"-2147483648", false, 0, 10},
                      // The limit is passed before the multiplication.
                      ParseCase{"9999999999", false, 0, 9}, ParseCase{"12abc", true, 12, 2},
                      ParseCase{"12 ", true, 12, 2}));

INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, ParseNumberTable,
    ::testing::Values(ParseCase{"$1F", true, 31, 3}, ParseCase{"$1f", true, 31, 3},
                      ParseCase{"-$10", true, -16, 4}, ParseCase{"+$10", true, 16, 4},
                      ParseCase{"$7FFFFFFF", true, INT_MAX, 9},
                      ParseCase{"$80000000", true, INT_MIN, 9}, ParseCase{"$FFFFFFFF", true, -1, 9},
                      ParseCase{"-$FFFFFFFF", true, 1, 10},
                      ParseCase{"$000000000000FFFFFFFF", true, -1, 21},
                      // Nine significant digits: the ninth would shift a bit out.
                      ParseCase{"$100000000", false, 0, 9}, ParseCase{"$FFFFFFFFF", false, 0, 9},
                      ParseCase{"$1G", true, 1, 2}, ParseCase{"$ff ", true, 255, 3}));

// Each bound of the digit ranges, and the character just beside it, which is
// no digit: '/' and ':' around the decimal digits, '@' and 'G' around the
// capitals, '`' and 'g' around the small letters. Decimal digits are taken
// up to the first other character, none at all giving 0.
INSTANTIATE_TEST_SUITE_P(
    HexadecimalDigitBounds, ParseNumberTable,
    ::testing::Values(ParseCase{"$a", true, 10, 2}, ParseCase{"$1a", true, 26, 3},
                      ParseCase{"$A", true, 10, 2}, ParseCase{"$0", true, 0, 2},
                      ParseCase{"$9", true, 9, 2}, ParseCase{"$aF", true, 175, 3},
                      ParseCase{"$/", false, 0, 1}, ParseCase{"$:", false, 0, 1},
                      ParseCase{"$@", false, 0, 1}, ParseCase{"$`", false, 0, 1},
                      ParseCase{"$g", false, 0, 1}, ParseCase{"$z", false, 0, 1},
                      ParseCase{"$1:", true, 1, 2}, ParseCase{"$1@", true, 1, 2},
                      ParseCase{"$1`", true, 1, 2}, ParseCase{"$1g", true, 1, 2}));

INSTANTIATE_TEST_SUITE_P(DecimalDigitBounds, ParseNumberTable,
                         ::testing::Values(ParseCase{"9", true, 9, 1}, ParseCase{"09", true, 9, 2},
                                           ParseCase{"1/", true, 1, 1}, ParseCase{"1:", true, 1, 1},
                                           ParseCase{"/", true, 0, 0}, ParseCase{":", true, 0, 0}));

INSTANTIATE_TEST_SUITE_P(Rejected, ParseNumberTable,
                         ::testing::Values(ParseCase{"", false, 0, 0}, ParseCase{"-", false, 0, 1},
                                           ParseCase{"+", false, 0, 1}, ParseCase{"$", false, 0, 1},
                                           ParseCase{"-$", false, 0, 2},
                                           ParseCase{"$G", false, 0, 1},
                                           ParseCase{"$-1", false, 0, 1}));

struct TextCase {
  const char* text;
  Long32 value;
  uint16_t errorPosition;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << Shown(c.text);
}

class NumberOfTextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(NumberOfTextTable, ValueAndErrorPosition) {
  const TextCase& c = GetParam();
  TextNumber number = NumberOfText(Short(c.text));
  EXPECT_EQ(number.value, c.value) << '"' << c.text << '"';
  EXPECT_EQ(number.errorPosition, c.errorPosition) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberOfTextTable,
    ::testing::Values(TextCase{"42", 42, 0}, TextCase{" 42", 42, 0}, TextCase{"   -$1F", -31, 0},
                      TextCase{"2147483647", INT_MAX, 0},
                      // Errors: the value is 0, the position points where
                      // conversion stopped.
                      TextCase{"", 0, 1}, TextCase{"   ", 0, 4}, TextCase{"42 ", 0, 3},
                      TextCase{"\t42", 0, 1}, TextCase{"12abc", 0, 3}, TextCase{" 12x", 0, 4},
                      TextCase{"-", 0, 2}, TextCase{"  +", 0, 4}, TextCase{"$", 0, 2},
                      TextCase{"-$", 0, 3}, TextCase{"2147483648", 0, 10},
                      TextCase{"-2147483648", 0, 11}, TextCase{"$100000000", 0, 10},
                      TextCase{"4 2", 0, 2}));

TEST(NumberOfText, LeavesThePendingErrorAlone) {
  IoError = 5;
  EXPECT_EQ(NumberOfText(Short("x")).errorPosition, 1);
  EXPECT_EQ(IoError, 5);
  IoError = 0;
  EXPECT_EQ(NumberOfText(Short("7")).value, 7);
  EXPECT_EQ(IoError, 0);
}

} // namespace
} // namespace lmt::testing
