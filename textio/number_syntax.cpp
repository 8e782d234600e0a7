/*
 * Turns text into signed 32-bit numbers and back. NumberOfText strips leading blanks and hands the
 * rest to ParseNumber, which works on unsigned values and applies the sign last. A caller of
 * ParseNumber must compare consumed with its own count to detect trailing characters.
 */
#include "textio/number_syntax.h"

namespace lmt {

namespace {

constexpr uint32_t kDecimalLimit = 2147483648u; // first value too large
constexpr uint32_t kMultiplyLimit = 268435456u; // value * 10 would leave 32 bits
constexpr uint32_t kHexTopNibble = 0xF0000000u; // set bits a shift would lose

ParsedNumber Reject(uint16_t at) {
  return ParsedNumber{0, at, false};
}

int HexDigit(char c) {
  if (c >= 'a' && c <= 'z') {
    c = static_cast<char>(c - 'a' + 'A');
  }
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

} // namespace

ParsedNumber ParseNumber(const char* chars, uint16_t count) {
  uint16_t at = 0;
  if (count == 0) {
    return Reject(0);
  }
  bool negative = false;
  if (chars[at] == '+' || chars[at] == '-') {
    negative = chars[at] == '-';
    ++at;
    if (at == count) {
      return Reject(at);
    }
  }
  uint32_t value = 0;
  if (chars[at] == '$') {
    ++at;
    if (at == count || HexDigit(chars[at]) < 0) {
      return Reject(at);
    }
    for (; at < count; ++at) {
      int digit = HexDigit(chars[at]);
      if (digit < 0) {
        break;
      }
      // Tests significant bits, not the digit count: $00000000F is accepted, and $FFFFFFFF comes
      // out as -1.
      if ((value & kHexTopNibble) != 0) {
        return Reject(at);
      }
      value = (value << 4) | static_cast<uint32_t>(digit);
    }
  } else {
    for (; at < count && chars[at] >= '0' && chars[at] <= '9'; ++at) {
      if (value >= kMultiplyLimit) {
        return Reject(at);
      }
      value = value * 10 + static_cast<uint32_t>(chars[at] - '0');
      // The limit holds before the sign is applied, so -2147483648 is rejected at its last digit,
      // while $80000000 yields that value.
      if (value >= kDecimalLimit) {
        return Reject(at);
      }
    }
  }
  if (negative) {
    value = 0u - value;
  }
  return ParsedNumber{static_cast<Long32>(value), at, true};
}

TextNumber NumberOfText(const ShortText& text) {
  uint16_t start = 0;
  while (start < text.length && text.chars[start] == ' ') {
    ++start;
  }
  ParsedNumber parsed = ParseNumber(text.chars + start, static_cast<uint16_t>(text.length - start));
  uint16_t stop = static_cast<uint16_t>(start + parsed.consumed);
  if (!parsed.accepted || stop != text.length) {
    // Positions count from 1 and include skipped blanks: two blanks and then 12x give start 2,
    // stop 4 and position 5.
    return TextNumber{0, static_cast<uint16_t>(stop + 1)};
  }
  return TextNumber{parsed.value, 0};
}

uint16_t FormatNumber(Long32 value, char* digits) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  uint16_t count = 0;
  if (value < 0) {
    digits[count++] = '-';
    // Unsigned negation gives -2147483648 its magnitude, 2147483648, which no Long32 can hold.
    magnitude = 0u - magnitude;
  }
  char reversed[10];
  uint16_t n = 0;
  // Runs at least once so that 0 gives one digit.
  do {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) {
    digits[count++] = reversed[--n];
  }
  return count;
}

} // namespace lmt
