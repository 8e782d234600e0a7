/*
 * Loads and saves a text record of 33 lines, driven by one layout table that gives the kind of
 * each line. A slot table built at compile time turns a line number into an index in the array for
 * that kind, so both loops and the named accessors reach the same storage in TheDoorRecord.
 * Loading fills that record in place, and saving writes out whatever it holds by then, so a load
 * has to come first.
 */
#include "doorrec/door_record.h"

#include "textio/console.h"
#include "textio/halt.h"
#include "textio/io_error.h"
#include "textio/replace_file.h"
#include "textio/text_file.h"

namespace lmt {

namespace {

constexpr uint16_t kThisModule = kDoorRecordModule;
constexpr uint8_t kUnableToLoadExit = 1;

} // namespace

DoorRecord TheDoorRecord;

namespace {

// Each line's index among the lines of its own kind, worked out once.
struct SlotTable {
  uint8_t slots[kDoorLines];
};

constexpr SlotTable MakeSlotTable() {
  SlotTable table{};
  uint8_t counts[3] = {};
  for (uint16_t i = 0; i < kDoorLines; ++i) {
    table.slots[i] = counts[static_cast<uint8_t>(kDoorLayout[i])]++;
  }
  return table;
}

constexpr SlotTable kSlotTable = MakeSlotTable();

constexpr uint16_t SlotOf(uint16_t line) {
  return kSlotTable.slots[line - 1];
}

constexpr uint16_t CountOf(LineKind kind) {
  uint16_t count = 0;
  for (LineKind k : kDoorLayout) {
    count = static_cast<uint16_t>(count + (k == kind ? 1 : 0));
  }
  return count;
}

// Ties the array sizes to the layout, so that no slot falls outside its array.
static_assert(CountOf(LineKind::Word16) == kWordLines && CountOf(LineKind::Long32) == kLongLines &&
              CountOf(LineKind::Text) == kTextLines);
static_assert(kDoorLayout[kLimitLevelLine - 1] == LineKind::Word16 &&
              kDoorLayout[kDailyFilesLine - 1] == LineKind::Word16 &&
              kDoorLayout[kDailyBytesLine - 1] == LineKind::Long32);

} // namespace

Word16& WordLine(uint16_t line) {
  return TheDoorRecord.words[SlotOf(line)];
}
Long32& LongLine(uint16_t line) {
  return TheDoorRecord.longs[SlotOf(line)];
}
ShortText& TextLine(uint16_t line) {
  return TheDoorRecord.texts[SlotOf(line)];
}

Word16& LimitLevel() {
  return WordLine(kLimitLevelLine);
}
Word16& DailyFiles() {
  return WordLine(kDailyFilesLine);
}
Long32& DailyBytes() {
  return LongLine(kDailyBytesLine);
}

void LoadDoorRecord(const ShortText& path) {
  TextFile file;
  Bind(file, path);
  OpenRead(file);
  // Tested ahead of the general CheckIo, so that a failed open gets its own message and exit code.
  if (TakeIoError() != 0) {
    WriteText(Console, "Unable to load \"");
    WriteText(Console, path);
    WriteText(Console, "\".");
    WriteLine(Console);
    CheckIo();
    Halt(kUnableToLoadExit);
  }
  for (uint16_t line = 1; line <= kDoorLines; ++line) {
    switch (kDoorLayout[line - 1]) {
    case LineKind::Word16:
      WordLine(line) = static_cast<Word16>(ReadNumber(file));
      break;
    case LineKind::Long32:
      LongLine(line) = ReadNumber(file);
      break;
    case LineKind::Text:
      ReadText(file, TextLine(line));
      break;
    }
    SkipLine(file);
    CheckIo();
  }
  Close(file);
  CheckIo();
}

void SaveDoorRecord(const ShortText& path) {
  TextFile file;
  BindReplacement(file, path);
  OpenWrite(file);
  CheckIo();
  for (uint16_t line = 1; line <= kDoorLines; ++line) {
    switch (kDoorLayout[line - 1]) {
    case LineKind::Word16:
      WriteNumber(file, WordLine(line));
      break;
    case LineKind::Long32:
      WriteNumber(file, LongLine(line));
      break;
    case LineKind::Text:
      WriteText(file, TextLine(line));
      break;
    }
    WriteLine(file);
    // Must stay ahead of CheckIo, so the unfinished replacement is dealt with before the error is
    // acted on.
    AbandonOnError(file);
    CheckIo();
  }
  Close(file);
  CheckIo();
}

} // namespace lmt
