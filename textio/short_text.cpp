/*
 * Builds and compares bounded texts by length, without storing a terminator. The other Assign and
 * Append forms lead to the counted Append, which alone enforces the capacity.
 */
#include "textio/short_text.h"

namespace lmt {

uint32_t TextLength(const char* zeroTerminated) {
  uint32_t n = 0;
  while (zeroTerminated[n] != 0) {
    ++n;
  }
  return n;
}

void ShortText::Clear() {
  length = 0;
  cut = false;
}

void ShortText::Assign(const char* text, uint32_t count) {
  Clear();
  Append(text, count);
}

void ShortText::Assign(const char* zeroTerminated) {
  Assign(zeroTerminated, TextLength(zeroTerminated));
}

void ShortText::Append(const char* text, uint32_t count) {
  // With length 250, room is 5, so appending 10 bytes stores 5, sets length to 255 and marks the
  // cut.
  uint32_t room = kCapacity - length;
  if (count > room) {
    count = room;
    cut = true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    chars[length + i] = text[i];
  }
  length = static_cast<uint8_t>(length + count);
}

void ShortText::Append(const char* zeroTerminated) {
  Append(zeroTerminated, TextLength(zeroTerminated));
}

void ShortText::Append(const ShortText& text) {
  Append(text.chars, text.length);
  // A source that was already cut passes the flag on even when its remaining bytes fit.
  cut = cut || text.cut;
}

void ShortText::Append(char c) {
  Append(&c, 1);
}

int16_t ShortText::Find(char c) const {
  for (uint16_t i = 0; i < length; ++i) {
    if (chars[i] == c) {
      return static_cast<int16_t>(i);
    }
  }
  return -1;
}

bool ShortText::Equals(const char* zeroTerminated) const {
  uint32_t n = TextLength(zeroTerminated);
  // Equal lengths keep the loop within the stored bytes.
  if (n != length) {
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (chars[i] != zeroTerminated[i]) {
      return false;
    }
  }
  return true;
}

} // namespace lmt
