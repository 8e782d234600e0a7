// ShortText: a length-counted text of at most 255 bytes.
//
// Every operation that would make it longer keeps the characters that fit and
// drops the rest without error. The cut flag remembers that something was
// dropped, so that a path which did not fit can be refused instead of being
// opened under a shorter name.
#ifndef LMTPATCH_TEXTIO_SHORT_TEXT_H
#define LMTPATCH_TEXTIO_SHORT_TEXT_H

#include <stdint.h>

namespace lmt {

using Word16 = uint16_t;
using Long32 = int32_t;

struct ShortText {
  static constexpr uint16_t kCapacity = 255;

  uint8_t length;
  bool cut;
  char chars[kCapacity];

  void Clear();
  void Assign(const char* text, uint32_t count);
  void Assign(const char* zeroTerminated);
  void Append(const char* text, uint32_t count);
  void Append(const char* zeroTerminated);
  void Append(const ShortText& text);
  void Append(char c);

  // Position of the first occurrence of c, or -1.
  int16_t Find(char c) const;
  bool Contains(char c) const { return Find(c) >= 0; }
  bool Equals(const char* zeroTerminated) const;
};

// Length of a zero-terminated text.
uint32_t TextLength(const char* zeroTerminated);

} // namespace lmt

#endif
