// The number syntax shared by the record file and the daily-limits file:
// an optional sign, then decimal digits or "$" and hexadecimal digits.
#ifndef LMTPATCH_TEXTIO_NUMBER_SYNTAX_H
#define LMTPATCH_TEXTIO_NUMBER_SYNTAX_H

#include "textio/short_text.h"

namespace lmt {

// Eight bytes, so that it comes back in a register.
struct ParsedNumber {
  Long32 value;      // 0 when rejected
  uint16_t consumed; // characters taken; on rejection, where it stopped
  bool accepted;
};

// Converts the number at the start of chars. The number stops at the first
// character that is not one of its digits; the caller decides what any
// remaining characters mean.
ParsedNumber ParseNumber(const char* chars, uint16_t count);

struct TextNumber {
  Long32 value;           // 0 when the text is not a number
  uint16_t errorPosition; // 0, or the 1-based position where conversion stopped
};

// Converts a whole text after skipping leading blanks (code 32 only).
TextNumber NumberOfText(const ShortText& text);

// Writes value in plain decimal into digits, returning the count (at most 11).
uint16_t FormatNumber(Long32 value, char* digits);

} // namespace lmt

#endif
