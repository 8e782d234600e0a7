// The DOS host's console, break key and standard output: text goes straight
// into the text screen's memory in the attribute given, from the cursor on,
// wrapping at the right edge and scrolling at the bottom line; the cursor
// follows the text. Standard output is left to the run-time error report.
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

namespace lmt::dos {

namespace {

constexpr uint16_t kColourText = 0xB800;
constexpr uint16_t kMonoText = 0xB000;
constexpr uint8_t kMonoMode = 7;
constexpr uint8_t kDefaultRows = 25;
constexpr uint8_t kCtrlC = 3;

// Where the BIOS keeps the screen's state.
constexpr uint16_t kVideoMode = 0x49;
constexpr uint16_t kColumns = 0x4A;
constexpr uint16_t kPageStart = 0x4E;
constexpr uint16_t kCursors = 0x50;
constexpr uint16_t kActivePage = 0x62;
constexpr uint16_t kLastRow = 0x84; // rows less one; 0 before the EGA

struct Screen {
  uint16_t segment;
  uint16_t pageStart;
  uint8_t columns;
  uint8_t rows;
  uint8_t page;
  uint8_t row;
  uint8_t column;
};

Screen screen;

uint16_t CellAt() {
  return static_cast<uint16_t>(screen.pageStart +
                               (screen.row * screen.columns + screen.column) * 2);
}

void MoveCursor() {
  uint16_t ax = 0x0200;
  uint16_t bx = static_cast<uint16_t>(screen.page << 8);
  uint16_t dx = static_cast<uint16_t>((screen.row << 8) | screen.column);
  asm volatile("int $0x10" : "+a"(ax), "+b"(bx), "+d"(dx) : : "cc");
}

// The whole page moves up a line; the new bottom line is blank in the
// attribute of the text being written.
void ScrollUp(uint8_t attribute) {
  uint16_t ax = 0x0601;
  uint16_t bx = static_cast<uint16_t>(attribute << 8);
  uint16_t cx = 0;
  uint16_t dx = static_cast<uint16_t>(((screen.rows - 1) << 8) | (screen.columns - 1));
  // Some BIOSes lose BP on a scroll.
  asm volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
               : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
               :
               : "cc", "memory");
}

void NewLine(uint8_t attribute) {
  if (screen.row + 1 < screen.rows) {
    ++screen.row;
  } else {
    ScrollUp(attribute);
  }
}

// A Ctrl-C the keyboard holds is taken from it here, so that it ends the run
// even when DOS, with BREAK OFF, does not look for it during file calls.
bool TakeWaitingCtrlC() {
  uint16_t key = 0x0100;
  bool none;
  asm volatile("int $0x16" : "=@ccz"(none), "+a"(key));
  if (none || (key & 0xFF) != kCtrlC) {
    return false;
  }
  key = 0;
  asm volatile("int $0x16" : "+a"(key) : : "cc");
  return true;
}

} // namespace

void LearnScreen() {
  uint8_t mode = PeekByte(kBiosDataSegment, kVideoMode);
  uint8_t lastRow = PeekByte(kBiosDataSegment, kLastRow);
  screen.segment = mode == kMonoMode ? kMonoText : kColourText;
  screen.columns = PeekByte(kBiosDataSegment, kColumns);
  screen.rows = lastRow == 0 ? kDefaultRows : static_cast<uint8_t>(lastRow + 1);
  screen.pageStart = PeekWord(kBiosDataSegment, kPageStart);
  screen.page = PeekByte(kBiosDataSegment, kActivePage);
  uint16_t cursor = PeekWord(kBiosDataSegment, static_cast<uint16_t>(kCursors + 2 * screen.page));
  screen.column = static_cast<uint8_t>(cursor);
  screen.row = static_cast<uint8_t>(cursor >> 8);
  if (screen.column >= screen.columns) {
    screen.column = static_cast<uint8_t>(screen.columns - 1);
  }
  if (screen.row >= screen.rows) {
    screen.row = static_cast<uint8_t>(screen.rows - 1);
  }
}

} // namespace lmt::dos

namespace lmt::host {

using dos::Call;
using dos::screen;

uint8_t ConsoleStartAttribute() {
  return dos::PeekByte(screen.segment, static_cast<uint16_t>(dos::CellAt() + 1));
}

void ConsoleWrite(const char* text, uint16_t length, uint8_t attribute) {
  for (uint16_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\r') {
      screen.column = 0;
    } else if (c == '\n') {
      dos::NewLine(attribute);
    } else {
      dos::PokeWord(screen.segment, dos::CellAt(),
                    static_cast<uint16_t>((attribute << 8) | static_cast<uint8_t>(c)));
      if (++screen.column >= screen.columns) {
        screen.column = 0;
        dos::NewLine(attribute);
      }
    }
  }
  dos::MoveCursor();
}

bool TakeBreakRequest() {
  if (dos::TakeWaitingCtrlC()) {
    lmt_break_flag = 1;
  }
  if (lmt_break_flag == 0) {
    return false;
  }
  lmt_break_flag = 0;
  return true;
}

void StandardOutputWrite(const char* text, uint16_t length) {
  DosRegs regs{};
  regs.ax = 0x4000;
  regs.bx = 1;
  regs.cx = length;
  regs.dx = dos::Near(text);
  Call(regs);
}

} // namespace lmt::host
