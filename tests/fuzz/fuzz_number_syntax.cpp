// The number syntax against a plain reference written with 64-bit
// arithmetic: ParseNumber, NumberOfText, and ReadNumber on a file of the
// in-memory host, whose 128-byte buffer refills the token may straddle.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "textio/number_syntax.h"
#include "textio/text_file.h"

namespace {

using namespace lmt;

// When accepted is false, consumed only marks where the reading stopped, and no check compares it.
struct Reference {
  bool accepted;
  int32_t value;
  size_t consumed;
};

bool IsDecimal(char c) {
  return c >= '0' && c <= '9';
}

// The -1 lets one call both test and convert: 'f' and 'F' give 15, 'g' gives -1.
int HexValue(char c) {
  if (IsDecimal(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Reads the longest number at the front and leaves the rest to the caller: "12x" gives 12 with 2
// consumed. A decimal without digits is accepted as 0, so "x" consumes 0; a caller that wants the
// whole text to be a number must compare consumed with the length.
Reference ReferenceParse(const char* s, size_t n) {
  size_t i = 0;
  if (n == 0) {
    return {false, 0, 0};
  }
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    if (++i == n) {
      return {false, 0, i};
    }
  }
  uint64_t value = 0;
  if (s[i] == '$') {
    ++i;
    if (i == n || HexValue(s[i]) < 0) {
      return {false, 0, i};
    }
    for (; i < n && HexValue(s[i]) >= 0; ++i) {
      value = value * 16 + static_cast<uint64_t>(HexValue(s[i]));
      // Tested after each digit, so value is at most 0xFFFFFFFF before the next multiplication and
      // the 64-bit sum cannot wrap.
      if (value > 0xFFFFFFFFu) {
        return {false, 0, i};
      }
    }
  } else {
    for (; i < n && IsDecimal(s[i]); ++i) {
      value = value * 10 + static_cast<uint64_t>(s[i] - '0');
      // The limit holds for the magnitude, before the sign is applied, so "-2147483648" is refused
      // just as "2147483648" is.
      if (value > 2147483647u) {
        return {false, 0, i};
      }
    }
  }
  uint32_t bits = static_cast<uint32_t>(value);
  if (negative) {
    // Unsigned negation wraps modulo 2^32: -$1 becomes $FFFFFFFF, which reads as -1, and
    // -$80000000 stays $80000000.
    bits = 0u - bits;
  }
  return {true, static_cast<int32_t>(bits), i};
}

void CheckParseNumber(const char* chars, uint16_t count) {
  ParsedNumber got = ParseNumber(chars, count);
  Reference want = ReferenceParse(chars, count);
  FUZZ_REQUIRE(got.accepted == want.accepted);
  FUZZ_REQUIRE(got.consumed <= count);
  if (!got.accepted) {
    FUZZ_REQUIRE(got.value == 0);
    return;
  }
  FUZZ_REQUIRE(got.value == want.value);
  FUZZ_REQUIRE(got.consumed == want.consumed);
  // What is written reads back the same; only the most negative value has
  // no decimal form that the syntax accepts.
  if (got.value != INT32_MIN) {
    // The longest text expected here, "-2147483647", takes 11 characters.
    char digits[12];
    uint16_t length = FormatNumber(got.value, digits);
    ParsedNumber again = ParseNumber(digits, length);
    FUZZ_REQUIRE(again.accepted && again.value == got.value && again.consumed == length);
  }
}

void CheckNumberOfText(const char* chars, size_t size) {
  ShortText text;
  text.Assign(chars, static_cast<uint32_t>(size));
  TextNumber got = NumberOfText(text);
  size_t start = 0;
  while (start < text.length && text.chars[start] == ' ') {
    ++start;
  }
  // The reference reads the stored text, not the input, so whatever Assign keeps is what both
  // sides judge.
  Reference want = ReferenceParse(text.chars + start, text.length - start);
  // Leading spaces are allowed but trailing ones are not: "12 " consumes 2 of 3 and needs an error
  // position.
  bool whole = want.accepted && start + want.consumed == text.length;
  FUZZ_REQUIRE((got.errorPosition == 0) == whole);
  FUZZ_REQUIRE(got.errorPosition <= text.length + 1);
  FUZZ_REQUIRE(got.value == (whole ? want.value : 0));
}

// ReadNumber: blanks and control bytes are skipped up to the line end, the
// token is every byte above 32, its first 32 characters are converted.
void CheckReadNumber(const char* chars, size_t size) {
  fuzz::FreshMachine();
  const char* path = "C:\\WORK\\NUMBER.DAT";
  memhost::SetFile(path, std::string(chars, size));
  ShortText name;
  name.Assign(path);
  TextFile file;
  Bind(file, name);
  OpenRead(file);
  FUZZ_REQUIRE(IoError == 0);
  Long32 got = ReadNumber(file);

  size_t i = 0;
  auto byte = [&](size_t at) { return static_cast<unsigned char>(chars[at]); };
  while (i < size && byte(i) <= 32 && byte(i) != 26 && byte(i) != 13 && byte(i) != 10) {
    ++i;
  }
  std::string token;
  while (i < size && byte(i) > 32) {
    if (token.size() < 32) {
      token.push_back(chars[i]);
    }
    ++i;
  }
  if (token.empty()) {
    // A line end, a mark 26 or the end of the file before any token gives 0 without an error.
    FUZZ_REQUIRE(IoError == 0 && got == 0);
  } else {
    Reference want = ReferenceParse(token.data(), token.size());
    bool ok = want.accepted && want.consumed == token.size();
    FUZZ_REQUIRE(IoError == (ok ? 0 : kInvalidNumber));
    FUZZ_REQUIRE(got == (ok ? want.value : 0));
  }
  // Cleared so that the next check sees only what Close reports.
  IoError = 0;
  Close(file);
  FUZZ_REQUIRE(IoError == 0 && memhost::OpenHandles() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* chars = reinterpret_cast<const char*>(data);
  // The cap keeps the count within 16 bits; a size of 65536 would otherwise be cast to 0.
  CheckParseNumber(chars, static_cast<uint16_t>(size > 1024 ? 1024 : size));
  CheckNumberOfText(chars, size);
  CheckReadNumber(chars, size);
  return 0;
}
