// VDUMP FILE: writes what the text screen shows into FILE, for the DOSBox
// tests. Run it right after the program under test: it first takes that
// program's exit code from DOS (INT 21h 4Dh), then writes
//
//   a header line  "VDUMP <columns> <rows> <cursor row> <cursor column> <exit code>"
//   one line per screen row with its characters, as they are,
//   one line per screen row with its attributes, two hexadecimal digits a cell,
//
// each line ended by CR LF.
//
// Two more forms prepare the screen and the keyboard for a run:
//   VDUMP /SET AA ROW COLUMN   fills the screen with blanks in the attribute AA
//                              (hexadecimal) and puts the cursor at ROW, COLUMN
//   VDUMP /KEY                 puts a Ctrl-C into the keyboard buffer
//   VDUMP /HOLD N              opens files until DOS has no file slot left,
//                              closes N of them and stays resident, so that
//                              later programs find only N free slots
//   VDUMP /RUN N PROGRAM TAIL  opens files until DOS refuses, closes N of them,
//                              runs PROGRAM with TAIL, which inherits the
//                              open handles, and ends with its exit code
#include <stdint.h>

#include "platform/dos/dos_calls.h"

namespace {

using lmt::dos::kBiosDataSegment;
using lmt::dos::Near;
using lmt::dos::PeekByte;
using lmt::dos::PeekWord;

constexpr uint16_t kMaxColumns = 132;

char line[2 * kMaxColumns + 2];
uint16_t handle;

void Put(const char* text, uint16_t length) {
  DosRegs regs{};
  regs.ax = 0x4000;
  regs.bx = handle;
  regs.cx = length;
  regs.dx = Near(text);
  lmt_int21(&regs);
}

char* PutNumber(char* out, uint16_t value) {
  char digits[6];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value = static_cast<uint16_t>(value / 10);
  } while (value != 0);
  while (count > 0) {
    *out++ = digits[--count];
  }
  return out;
}

char* PutEnd(char* out) {
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

// The next word of the command tail, made zero-terminated.
char* NextWord(char*& at) {
  while (*at == ' ') {
    ++at;
  }
  char* word = at;
  while (*at != 0 && *at != ' ' && *at != '\r') {
    ++at;
  }
  if (*at != 0) {
    *at++ = 0;
  }
  return word;
}

uint16_t NumberOf(const char* text, uint16_t base) {
  uint16_t value = 0;
  for (; *text != 0; ++text) {
    char c = *text;
    uint16_t digit =
        c >= 'A' ? static_cast<uint16_t>((c & 0xDF) - 'A' + 10) : static_cast<uint16_t>(c - '0');
    value = static_cast<uint16_t>(value * base + digit);
  }
  return value;
}

bool Same(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

void PrepareScreen(char*& at) {
  uint16_t attribute = NumberOf(NextWord(at), 16);
  uint16_t row = NumberOf(NextWord(at), 10);
  uint16_t column = NumberOf(NextWord(at), 10);
  uint16_t segment = PeekByte(kBiosDataSegment, 0x49) == 7 ? 0xB000 : 0xB800;
  uint16_t start = PeekWord(kBiosDataSegment, 0x4E);
  for (uint16_t cell = 0; cell < 80 * 25; ++cell) {
    lmt::dos::PokeWord(segment, static_cast<uint16_t>(start + 2 * cell),
                       static_cast<uint16_t>(attribute << 8 | ' '));
  }
  uint16_t ax = 0x0200;
  uint16_t bx = static_cast<uint16_t>(PeekByte(kBiosDataSegment, 0x62) << 8);
  uint16_t dx = static_cast<uint16_t>(row << 8 | column);
  asm volatile("int $0x10" : "+a"(ax), "+b"(bx), "+d"(dx) : : "cc");
}

void PutCtrlC() {
  uint16_t ax = 0x0500;
  uint16_t cx = 0x2E03;
  asm volatile("int $0x16" : "+a"(ax), "+c"(cx) : : "cc");
}

// Opens A:\VDUMP.COM, where the FreeDOS tests keep it, until DOS refuses,
// then closes keep of those handles. Each open takes a slot of DOS's file
// table (FILES=) and one of this program's 20 handles, until either runs out.
uint16_t TakeHandles(uint16_t keep) {
  static uint16_t handles[255];
  uint16_t count = 0;
  while (count < 255) {
    DosRegs regs{};
    regs.ax = 0x3D00;
    regs.dx = Near("A:\\VDUMP.COM");
    if (lmt_int21(&regs)) {
      break;
    }
    handles[count++] = regs.ax;
  }
  for (; keep > 0 && count > 0; --keep) {
    DosRegs regs{};
    regs.ax = 0x3E00;
    regs.bx = handles[--count];
    lmt_int21(&regs);
  }
  return count;
}

void HoldFileSlots(char*& at) {
  TakeHandles(NumberOf(NextWord(at), 10));
  // Ends, keeping the whole segment and, unlike an ordinary end, every
  // file it opened.
  asm volatile("int $0x21" : : "a"(0x3100), "d"(0x1000));
}

struct [[gnu::packed]] ExecBlock {
  uint16_t environment; // 0: a copy of this program's
  uint16_t tailOffset, tailSegment;
  uint16_t fcb1Offset, fcb1Segment;
  uint16_t fcb2Offset, fcb2Segment;
};

ExecBlock execBlock;
char childTail[128];
char emptyFcb[16];

// Runs the program named next in the tail with what follows it; the child
// inherits every handle this program holds open. Returns its exit code, or
// 255 when it could not be started.
uint8_t RunWithHandlesLeft(char*& at) {
  uint16_t keep = NumberOf(NextWord(at), 10);
  char* program = NextWord(at);
  uint8_t length = 0;
  childTail[1 + length++] = ' ';
  for (; *at != 0 && length < 125; ++at) {
    childTail[1 + length++] = *at;
  }
  childTail[0] = static_cast<char>(length);
  childTail[1 + length] = '\r';

  uint16_t segment;
  asm("movw %%ds, %0" : "=r"(segment));
  execBlock =
      ExecBlock{0, Near(childTail), segment, Near(emptyFcb), segment, Near(emptyFcb), segment};
  DosRegs regs{};
  regs.ax = 0x4A00; // keep only this program's 64 KiB (ES is its segment)
  regs.bx = 0x1000;
  lmt_int21(&regs);

  TakeHandles(keep);
  regs = DosRegs{};
  regs.ax = 0x4B00;
  regs.dx = Near(program);
  regs.bx = Near(&execBlock);
  if (lmt_int21(&regs)) {
    return 255;
  }
  regs = DosRegs{};
  regs.ax = 0x4D00;
  lmt_int21(&regs);
  return static_cast<uint8_t>(regs.ax);
}

} // namespace

int main() {
  DosRegs regs{};
  regs.ax = 0x4D00;
  lmt_int21(&regs);
  uint8_t exitCode = static_cast<uint8_t>(regs.ax);

  char* tail;
  asm("movl $0x80, %0" : "=r"(tail));
  uint8_t length = static_cast<uint8_t>(tail[0]);
  char* at = tail + 1;
  at[length] = 0;
  char* name = NextWord(at);
  if (Same(name, "/SET")) {
    PrepareScreen(at);
    return 0;
  }
  if (Same(name, "/KEY")) {
    PutCtrlC();
    return 0;
  }
  if (Same(name, "/HOLD")) {
    HoldFileSlots(at);
    return 0;
  }
  if (Same(name, "/RUN")) {
    return RunWithHandlesLeft(at);
  }
  regs = DosRegs{};
  regs.ax = 0x3C00;
  regs.dx = Near(name);
  if (lmt_int21(&regs)) {
    return 1;
  }
  handle = regs.ax;

  uint16_t segment = PeekByte(kBiosDataSegment, 0x49) == 7 ? 0xB000 : 0xB800;
  uint16_t columns = PeekWord(kBiosDataSegment, 0x4A);
  uint16_t rows = static_cast<uint16_t>(PeekByte(kBiosDataSegment, 0x84) + 1);
  rows = rows == 1 ? 25 : rows;
  columns = columns > kMaxColumns ? kMaxColumns : columns;
  uint16_t start = PeekWord(kBiosDataSegment, 0x4E);
  uint8_t page = PeekByte(kBiosDataSegment, 0x62);
  uint16_t cursor = PeekWord(kBiosDataSegment, static_cast<uint16_t>(0x50 + 2 * page));

  char* out = line;
  for (const char* c = "VDUMP "; *c != 0; ++c) {
    *out++ = *c;
  }
  out = PutNumber(out, columns);
  *out++ = ' ';
  out = PutNumber(out, rows);
  *out++ = ' ';
  out = PutNumber(out, static_cast<uint16_t>(cursor >> 8));
  *out++ = ' ';
  out = PutNumber(out, static_cast<uint16_t>(cursor & 0xFF));
  *out++ = ' ';
  out = PutNumber(out, exitCode);
  out = PutEnd(out);
  Put(line, static_cast<uint16_t>(out - line));

  static const char kHex[] = "0123456789ABCDEF";
  for (int pass = 0; pass < 2; ++pass) {
    for (uint16_t row = 0; row < rows; ++row) {
      out = line;
      for (uint16_t column = 0; column < columns; ++column) {
        uint16_t cell = static_cast<uint16_t>(start + (row * columns + column) * 2);
        if (pass == 0) {
          *out++ = static_cast<char>(PeekByte(segment, cell));
        } else {
          uint8_t attribute = PeekByte(segment, static_cast<uint16_t>(cell + 1));
          *out++ = kHex[attribute >> 4];
          *out++ = kHex[attribute & 15];
        }
      }
      out = PutEnd(out);
      Put(line, static_cast<uint16_t>(out - line));
    }
  }
  regs = DosRegs{};
  regs.ax = 0x3E00;
  regs.bx = handle;
  lmt_int21(&regs);
  return exitCode;
}
