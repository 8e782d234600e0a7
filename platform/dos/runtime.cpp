// The few library routines the compiler calls on its own (structure copies
// and clears), written with string instructions so that they cannot be
// turned back into calls to themselves. ES equals DS throughout.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void* memset(void* dest, int value, size_t count) {
  void* at = dest;
  asm volatile("rep stosb" : "+D"(at), "+c"(count) : "a"(value) : "memory");
  return dest;
}

void* memcpy(void* dest, const void* src, size_t count) {
  void* to = dest;
  asm volatile("rep movsb" : "+D"(to), "+S"(src), "+c"(count) : : "memory");
  return dest;
}

void* memmove(void* dest, const void* src, size_t count) {
  if (dest <= src) {
    return memcpy(dest, src, count);
  }
  // From the end backwards, so that an overlap is copied before it is hit.
  void* to = static_cast<char*>(dest) + count - 1;
  const void* from = static_cast<const char*>(src) + count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
  return dest;
}

int memcmp(const void* a, const void* b, size_t count) {
  if (count == 0) {
    return 0;
  }
  const uint8_t* left = static_cast<const uint8_t*>(a);
  const uint8_t* right = static_cast<const uint8_t*>(b);
  // REPE CMPSB stops one past the first byte that differs, or past the end.
  asm volatile("repe cmpsb" : "+S"(left), "+D"(right), "+c"(count) : : "memory", "cc");
  return left[-1] - right[-1];
}

} // extern "C"
