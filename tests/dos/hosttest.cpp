// HOSTTEST: the DOS host layer's own checks, run in DOSBox from an empty
// current directory. What DOSBox cannot bring about (a critical error, a
// break key) is raised here by calling the interrupt itself. Each check
// writes "ok NAME" or "FAIL NAME" to standard output; the last line is
// "HOSTTEST N failed" and the exit code is N.
#include <stdint.h>

#include "../host/host_contract.h"
#include "platform/dos/dos_calls.h"
#include "platform/platform.h"

namespace {

using lmt::host::Handle;
using lmt::host::SeekOrigin;

uint8_t failures;

void Say(const char* text) {
  uint16_t length = 0;
  while (text[length] != 0) {
    ++length;
  }
  lmt::host::StandardOutputWrite(text, length);
}

void Expect(bool good, const char* name) {
  Say(good ? "ok " : "FAIL ");
  Say(name);
  Say("\r\n");
  if (!good) {
    ++failures;
  }
}

bool Same(const char* a, const char* b, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

uint32_t Vector(uint8_t number) {
  uint16_t offset = lmt::dos::PeekWord(0, static_cast<uint16_t>(number * 4));
  uint16_t segment = lmt::dos::PeekWord(0, static_cast<uint16_t>(number * 4 + 2));
  return static_cast<uint32_t>(segment) << 16 | offset;
}

uint16_t OurSegment() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

void MakeFile(const char* path, const char* text, uint16_t length) {
  Handle handle = 0;
  uint16_t written = 0;
  lmt::host::CreateTruncate(path, handle);
  lmt::host::WriteBytes(handle, text, length, written);
  lmt::host::CloseFile(handle);
}

bool Exists(const char* path) {
  Handle handle = 0;
  if (lmt::host::OpenExisting(path, 0, handle) != 0) {
    return false;
  }
  lmt::host::CloseFile(handle);
  return true;
}

// The whole content of a small file, or -1 when it cannot be read.
int16_t ReadAll(const char* path, char* buffer, uint16_t size) {
  Handle handle = 0;
  if (lmt::host::OpenExisting(path, 0, handle) != 0) {
    return -1;
  }
  uint16_t got = 0;
  lmt::host::ReadBytes(handle, buffer, size, got);
  lmt::host::CloseFile(handle);
  return static_cast<int16_t>(got);
}

void MakeFolder(const char* path) {
  DosRegs regs{};
  regs.ax = 0x3900;
  regs.dx = lmt::dos::Near(path);
  lmt::dos::Call(regs);
}

// ---- Handlers ----------------------------------------------------------------

void CheckVectors(uint32_t before1b, uint32_t before23, uint32_t before24) {
  uint16_t ours = OurSegment();
  Expect(Vector(0x1B) >> 16 == ours && Vector(0x23) >> 16 == ours && Vector(0x24) >> 16 == ours,
         "the break and critical-error vectors point into the program");
  lmt_restore_vectors();
  Expect(Vector(0x1B) == before1b && Vector(0x23) == before23 && Vector(0x24) == before24,
         "the vectors are put back as they were");
  lmt_hook_vectors();
}

void CheckBreakKeys() {
  Expect(!lmt::host::TakeBreakRequest(), "no break request at the start");
  asm volatile("int $0x1b" : : : "memory");
  Expect(lmt::host::TakeBreakRequest(), "Ctrl-Break (INT 1Bh) asks for a break");
  Expect(!lmt::host::TakeBreakRequest(), "a break request is taken once");
  asm volatile("int $0x23" : : : "memory");
  Expect(lmt::host::TakeBreakRequest(), "Ctrl-C (INT 23h) asks for a break");
  // A Ctrl-C waiting in the keyboard buffer counts as well, and is taken.
  uint16_t ax = 0x0500;
  uint16_t cx = 0x2E03;
  asm volatile("int $0x16" : "+a"(ax), "+c"(cx) : : "cc");
  Expect(lmt::host::TakeBreakRequest() && !lmt::host::TakeBreakRequest(),
         "a Ctrl-C key in the buffer asks for a break");
}

// The handler fails the call (AL 3) and keeps the code; the call's error
// then becomes 150 plus that code.
void CheckCriticalErrors() {
  struct Row {
    uint16_t code;   // in DI when INT 24h is raised
    uint16_t dosErr; // what the failed call returns in AX
    uint16_t number; // what the program reports
  };
  static const Row kRows[] = {
      {0x0000, 83, 150}, // write-protected disk
      {0x0002, 83, 152}, // drive not ready
      {0x000A, 83, 160}, // write fault
      {0x000C, 83, 162}, // general failure
      {0x000F, 83, 162}, // a later DOS's invalid disk change: general failure
      {0xFF0B, 83, 161}, // only the low byte of DI holds the code
  };
  bool good = true;
  for (const Row& row : kRows) {
    lmt_critical_code = 0xFFFF;
    uint16_t ax = 0x0000;
    uint16_t di = row.code;
    asm volatile("int $0x24" : "+a"(ax), "+D"(di) : : "memory", "cc");
    good = good && (ax & 0xFF) == 3 && lmt::dos::ErrorNumber(row.dosErr) == row.number;
  }
  Expect(good, "a critical error fails the call with 150 plus its code");
  lmt_critical_code = 0xFFFF;
  Expect(lmt::dos::ErrorNumber(21) == 152 && lmt::dos::ErrorNumber(19) == 150 &&
             lmt::dos::ErrorNumber(31) == 162 && lmt::dos::ErrorNumber(5) == 5 &&
             lmt::dos::ErrorNumber(32) == 32,
         "DOS's critical error numbers 19..31 become 150..162, others stay");
}

// DOSBox reports DOS 5.0 unless told otherwise.
void CheckVersion() {
  Expect(lmt::host::SystemMajorVersion() == 5 && lmt::dos::Version() == 0x0500,
         "the DOS version, major first");
}

// ---- Files -------------------------------------------------------------------

void CheckPlainFiles() {
  Handle handle = 0;
  Expect(lmt::host::OpenExisting("NOSUCH.DAT", 0, handle) == 2, "a missing file gives 2");
  Expect(lmt::host::OpenExisting("NOSUCH\\X.DAT", 0, handle) == 3, "a missing folder gives 3");

  MakeFile("PLAIN.DAT", "0123456789", 10);
  uint16_t written = 99;
  bool refused = lmt::host::OpenExisting("PLAIN.DAT", 0x40, handle) == 0 &&
                 lmt::host::WriteBytes(handle, "x", 1, written) == 5 && written == 0;
  lmt::host::CloseFile(handle);
  Expect(refused, "the open-mode byte reaches DOS: a read-only open refuses writes");

  uint32_t position = 0;
  bool cut = lmt::host::OpenExisting("PLAIN.DAT", 0x42, handle) == 0 &&
             lmt::host::SeekTo(handle, SeekOrigin::Start, 4, position) == 0 && position == 4 &&
             lmt::host::WriteBytes(handle, "", 0, written) == 0 &&
             lmt::host::SeekTo(handle, SeekOrigin::End, 0, position) == 0 && position == 4;
  lmt::host::CloseFile(handle);
  Expect(cut, "a write of no bytes ends the file at the position");

  // Positions beyond 64 KiB need both halves of the distance.
  bool far = lmt::host::OpenExisting("PLAIN.DAT", 0x02, handle) == 0 &&
             lmt::host::SeekTo(handle, SeekOrigin::Start, 70000, position) == 0 &&
             position == 70000 && lmt::host::WriteBytes(handle, "z", 1, written) == 0 &&
             lmt::host::SeekTo(handle, SeekOrigin::End, 0, position) == 0 && position == 70001;
  lmt::host::CloseFile(handle);
  Expect(far, "seeks and sizes beyond 64 KiB");

  bool device =
      lmt::host::OpenExisting("NUL", 0x01, handle) == 0 && lmt::host::IsCharacterDevice(handle);
  lmt::host::CloseFile(handle);
  bool file =
      lmt::host::OpenExisting("PLAIN.DAT", 0, handle) == 0 && !lmt::host::IsCharacterDevice(handle);
  lmt::host::CloseFile(handle);
  Expect(device && file, "a device is told from a disk file");
}

// The new content goes to the record's name with the extension $$$ until it
// is committed.
void CheckReplacement() {
  MakeFolder("A.B");
  struct Row {
    const char* record;
    const char* fresh;
  };
  static const Row kRows[] = {
      {"REC.DAT", "REC.$$$"},
      {"A.B\\REC", "A.B\\REC.$$$"},
      {"REC.$$$", "REC.$$_"},
  };
  for (const Row& row : kRows) {
    MakeFile(row.record, "old", 3);
    Handle handle = 0;
    uint16_t written = 0;
    Say(row.record);
    Say(": ");
    Expect(lmt::host::BeginReplacement(row.record, handle) == 0 && Exists(row.fresh),
           "the new content is written beside the record as $$$");
    lmt::host::WriteBytes(handle, "new!", 4, written);
    char content[8];
    Say(row.record);
    Say(": ");
    Expect(lmt::host::CommitReplacement(handle) == 0 && !Exists(row.fresh) &&
               ReadAll(row.record, content, sizeof content) == 4 && Same(content, "new!", 4),
           "a commit puts the new content in the record's place");
  }

  MakeFile("KEEP.DAT", "old", 3);
  Handle handle = 0;
  uint16_t written = 0;
  char content[8];
  lmt::host::BeginReplacement("KEEP.DAT", handle);
  lmt::host::WriteBytes(handle, "new!", 4, written);
  lmt::host::DiscardReplacement(handle);
  Expect(!Exists("KEEP.$$$") && ReadAll("KEEP.DAT", content, sizeof content) == 3 &&
             Same(content, "old", 3),
         "a discarded replacement leaves the record and no new file");

  Expect(lmt::host::BeginReplacement("A.B", handle) == 5, "a folder is not replaced: 5");
  bool inPlace = lmt::host::BeginReplacement("NUL", handle) == 0 &&
                 lmt::host::IsCharacterDevice(handle) &&
                 lmt::host::WriteBytes(handle, "x", 1, written) == 0 &&
                 lmt::host::CommitReplacement(handle) == 0;
  Expect(inPlace, "a device is written in place");
}

} // namespace

int main() {
  uint32_t before1b = Vector(0x1B);
  uint32_t before23 = Vector(0x23);
  uint32_t before24 = Vector(0x24);
  lmt::host::StartHost();
  CheckVectors(before1b, before23, before24);
  CheckBreakKeys();
  CheckCriticalErrors();
  CheckVersion();
  CheckPlainFiles();
  CheckReplacement();
  MakeFolder("FOLDER");
  MakeFolder("FILLED");
  MakeFile("FILLED\\FILE.DAT", "inside", 6);
  lmt::contract::CheckHostContract({"FOLDER", "NUL", "FILLED", nullptr, true}, Expect);
  Say("HOSTTEST ");
  char count[4] = {static_cast<char>('0' + failures / 10 % 10),
                   static_cast<char>('0' + failures % 10), 0, 0};
  Say(count);
  Say(" failed\r\n");
  lmt::host::ExitProcess(failures);
}
