/*
 * Pieces go to the shared Console unchecked; only EndLine calls CheckIo, after the line end, so
 * one check covers the whole line.
 */
#include "app/console_lines.h"

#include "textio/console.h"
#include "textio/io_error.h"

namespace lmt {

namespace {
constexpr uint16_t kThisModule = kRunSequenceModule;
} // namespace

void Show(const char* piece) {
  WriteText(Console, piece);
}
void Show(const ShortText& piece) {
  WriteText(Console, piece);
}
void ShowNumber(Long32 value) {
  WriteNumber(Console, value);
}

void EndLine() {
  WriteLine(Console);
  CheckIo();
}

} // namespace lmt
