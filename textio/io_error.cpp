#include "textio/io_error.h"

#include "platform/platform.h"
#include "textio/console.h"
#include "textio/halt.h"

namespace lmt {

uint16_t IoError = 0;

uint16_t TakeIoError() {
  uint16_t code = IoError;
  IoError = 0;
  return code;
}

namespace {

char* PutDigits(char* out, uint16_t value, uint16_t count, uint16_t base) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (uint16_t i = count; i > 0; --i) {
    out[i - 1] = kDigits[value % base];
    value = static_cast<uint16_t>(value / base);
  }
  return out + count;
}

char* PutText(char* out, const char* text) {
  while (*text != 0) {
    *out++ = *text++;
  }
  return out;
}

} // namespace

// The module is shown as four hexadecimal digits and the line as the four
// decimal digits of the source line, so that the report reads like a
// location ("0002:0041" is line 41 of the record module).
uint16_t FormatRuntimeError(uint16_t code, uint16_t module, uint16_t line, char* text) {
  char* out = PutText(text, "Runtime error ");
  out = PutDigits(out, code, 3, 10);
  out = PutText(out, " at ");
  out = PutDigits(out, module, 4, 16);
  *out++ = ':';
  out = PutDigits(out, static_cast<uint16_t>(line % 10000), 4, 10);
  out = PutText(out, ".\r\n");
  return static_cast<uint16_t>(out - text);
}

void CheckIoAt(uint16_t module, uint16_t line) {
  if (IoError == 0) {
    return;
  }
  uint16_t code = IoError;
  // Console text still in its buffer comes first, so the screen keeps its
  // order; the report goes to standard output, never through the console.
  CloseConsole();
  char report[40];
  uint16_t length = FormatRuntimeError(code, module, line, report);
  host::StandardOutputWrite(report, length);
  host::ExitProcess(static_cast<uint8_t>(code));
}

} // namespace lmt
