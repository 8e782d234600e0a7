#include "textio/console.h"

#include "platform/platform.h"
#include "textio/halt.h"

namespace lmt {

TextFile Console;
uint8_t TextAttr = 7;

namespace {

constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t kBackgroundBits = 0x70;
constexpr uint8_t kForegroundBits = 0x0F;
constexpr uint8_t kBreakExitCode = 255;

uint16_t ScreenWrite(TextFile& file) {
  host::ConsoleWrite(file.bufPtr, file.bufPos, TextAttr);
  file.bufPos = 0;
  return 0;
}

// The break key is honoured at the end of a console line: the line is shown,
// then "^C" and the run ends.
uint16_t ScreenFlush(TextFile& file) {
  ScreenWrite(file);
  if (host::TakeBreakRequest()) {
    host::ConsoleWrite("^C\r\n", 4, TextAttr);
    Halt(kBreakExitCode);
  }
  return 0;
}

uint16_t ScreenClose(TextFile&) {
  return 0;
}

} // namespace

void OpenConsole() {
  ShortText noName;
  noName.Clear();
  BindName(Console, noName, 1);
  Console.mode = FileMode::Output;
  Console.inOutFunc = ScreenWrite;
  Console.flushFunc = ScreenFlush;
  Console.closeFunc = ScreenClose;
  TextAttr = static_cast<uint8_t>(host::ConsoleStartAttribute() & ~kBlinkBit);
}

void CloseConsole() {
  if (Console.mode == FileMode::Output) {
    Close(Console);
  }
}

void SetTextColour(uint8_t colour) {
  TextAttr = static_cast<uint8_t>((TextAttr & kBackgroundBits) | (colour & kForegroundBits));
}

} // namespace lmt
