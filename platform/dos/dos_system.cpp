// The DOS host's system facts and exit, and how it takes over the machine
// at the start.
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

namespace lmt::dos {

namespace {

constexpr uint16_t kTailLengthAt = 0x80;
constexpr uint8_t kLongestTail = 127;

char commandTail[kLongestTail];
uint8_t commandTailLength;
// "C:\" and the 64 bytes the directory query may give.
char currentDir[3 + 64 + 1];

// The command tail in the PSP: a length byte at 80h and the text after it.
// It is copied at once, before anything can overwrite it.
void KeepCommandTail() {
  const uint8_t* psp;
  asm("movl %1, %0" : "=r"(psp) : "i"(kTailLengthAt));
  uint8_t length = psp[0] > kLongestTail ? kLongestTail : psp[0];
  for (uint8_t i = 0; i < length; ++i) {
    commandTail[i] = static_cast<char>(psp[1 + i]);
  }
  commandTailLength = length;
}

} // namespace

} // namespace lmt::dos

namespace lmt::host {

using dos::Call;

uint8_t SystemMajorVersion() {
  return static_cast<uint8_t>(dos::Version() >> 8);
}

char PathSeparator() {
  return '\\';
}

const char* CurrentDirectory(uint16_t& length) {
  DosRegs regs{};
  regs.ax = 0x1900;
  Call(regs);
  char* dir = dos::currentDir;
  dir[0] = static_cast<char>('A' + (regs.ax & 0xFF));
  dir[1] = ':';
  dir[2] = '\\';
  regs = DosRegs{};
  regs.ax = 0x4700; // DL 0: the current drive
  regs.si = dos::Near(dir + 3);
  if (Call(regs) != 0) {
    dir[3] = 0; // refused: the root of the drive stands in
  }
  length = 0;
  while (dir[length] != 0) {
    ++length;
  }
  return dir;
}

const char* CommandTail(uint32_t& length, CommandForm& form) {
  form = CommandForm::Tail;
  length = dos::commandTailLength;
  return dos::commandTail;
}

void ExitProcess(uint8_t code) {
  lmt_restore_vectors();
  asm volatile("int $0x21" : : "a"(0x4C00 | code));
  __builtin_unreachable();
}

void StartHost() {
  dos::KeepCommandTail();
  dos::LearnScreen();
  lmt_hook_vectors();
}

} // namespace lmt::host
