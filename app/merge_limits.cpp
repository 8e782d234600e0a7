/*
 * Streams the limits file and changes the loaded door record in memory wherever a line's level
 * matches. ApplyItems cuts such a line into items, ApplyItem splits each into key and value, and
 * ApplyValue sets the record line. NegativeCheck then runs before the next line is read, so a
 * later match works on what the earlier one left. The record must be loaded first, and saving it
 * is left to the caller.
 */
#include "app/merge_limits.h"

#include "app/console_lines.h"
#include "app/limit_items.h"
#include "app/messages.h"
#include "app/run_paths.h"
#include "doorrec/door_record.h"
#include "shared/shared_file.h"
#include "textio/halt.h"
#include "textio/io_error.h"
#include "textio/number_syntax.h"
#include "textio/text_file.h"

namespace lmt {

namespace {

constexpr uint16_t kThisModule = kMergeModule;
constexpr uint8_t kUnableToOpenExit = 2;

constexpr char kFieldSeparator = ',';
constexpr char kKeyEnd = '=';
constexpr uint16_t kShortestItem = 3;
constexpr Long32 kLevelMax = 65535;

// The text of source from first up to (not including) last.
void Slice(const ShortText& source, uint16_t first, uint16_t last, ShortText& out) {
  out.Assign(source.chars + first, last > first ? last - first : 0);
}

void TextBefore(const ShortText& source, char c, ShortText& out) {
  int16_t at = source.Find(c);
  Slice(source, 0, at < 0 ? source.length : static_cast<uint16_t>(at), out);
}

// The level of a line: its text before the first ",", or -1 when that text
// names no level a record can hold.
Long32 LevelOfLine(const ShortText& line) {
  ShortText field;
  if (line.Find(kFieldSeparator) < 0) {
    field.Clear();
  } else {
    TextBefore(line, kFieldSeparator, field);
  }
  Long32 level = NumberOfText(field).value;
  // The range is tested on the full Long32, so 65536 gives -1 and is not narrowed to level 0.
  return level < 0 || level > kLevelMax ? -1 : level;
}

// Shows the item's line and the value the item gives, and sets the line
// when they differ.
void ApplyValue(const LimitItem& item, const ShortText& text) {
  // The value comes back in the form ShownValue uses, so -10 files is 65526 on both sides of the
  // comparison below.
  Long32 value = item.valueOf(NumberOfText(text).value);
  Show(item.now);
  ShowNumber(ShownValue(item));
  Show(item.unit);
  EndLine();
  Show(text::kFromLimits);
  ShowNumber(value);
  Show(item.unit);
  EndLine();
  if (ShownValue(item) != value) {
    ShowLine(text::kValueUpdated);
    SetValue(item, value);
  }
}

void ApplyItem(const ShortText& item) {
  if (item.length < kShortestItem) {
    return;
  }
  int16_t keyEnd = item.Find(kKeyEnd);
  if (keyEnd < 0) {
    return;
  }
  ShortText key;
  ShortText value;
  // The "=" stays with the key because the table's keys include it: "KB=2000" splits into "KB="
  // and "2000".
  Slice(item, 0, static_cast<uint16_t>(keyEnd + 1), key);
  Slice(item, static_cast<uint16_t>(keyEnd + 1), item.length, value);
  if (const LimitItem* row = FindLimitItem(key); row != nullptr) {
    ApplyValue(*row, value);
  }
}

// One half of the Negative Check: a negative value fails and becomes its
// positive counterpart.
void CheckSign(const LimitItem& item) {
  Long32 value = SignedValue(item);
  if (value >= 0) {
    ShowLine(item.passed);
    return;
  }
  ShowLine(item.failed);
  SetValue(item, PositiveCounterpart(item, value));
  // Read back after the change, so the number shown is the one the line now holds.
  Show(text::kUpdatedTo);
  ShowNumber(ShownValue(item));
  EndLine();
}

} // namespace

// Each pass first drops the text up to the next comma, which removes the level on the first pass.
// "10,DLPD=5,KB=20" yields "DLPD=5", then "KB=20", where no comma is left and the loop ends.
void ApplyItems(const ShortText& line) {
  ShortText rest = line;
  ShortText item;
  bool more = false;
  do {
    int16_t comma = rest.Find(kFieldSeparator);
    if (comma >= 0) {
      ShortText after;
      Slice(rest, static_cast<uint16_t>(comma + 1), rest.length, after);
      rest = after;
    }
    TextBefore(rest, kFieldSeparator, item);
    ApplyItem(item);
    more = rest.Contains(kFieldSeparator);
  } while (more);
}

void NegativeCheck() {
  EndLine();
  ShowLine(text::kNegativeCheck);
  for (uint16_t i = 0; i < kLimitItemCount; ++i) {
    CheckSign(kLimitItems[i]);
  }
}

void MergeLimits() {
  ShortText path;
  ComposeLimitsPath(path);
  TextFile limits;
  AssignShared(limits, path);
  OpenRead(limits);
  // Taking the error here, not through CheckIo, lets this failure have its own message and exit
  // code.
  if (TakeIoError() != 0) {
    Show(text::kUnableToOpen);
    Show(path);
    Show(text::kQuoteEnd);
    EndLine();
    Halt(kUnableToOpenExit);
  }
  EndLine();
  ShortText line;
  for (;;) {
    // The answer is held until CheckIo has run, so a failed read is not taken for the end of the
    // file.
    bool atEnd = AtEnd(limits);
    CheckIo();
    if (atEnd) {
      break;
    }
    ReadText(limits, line);
    SkipLine(limits);
    CheckIo();
    if (LevelOfLine(line) == LimitLevel()) {
      ApplyItems(line);
      NegativeCheck();
    }
  }
  Close(limits);
  CheckIo();
}

} // namespace lmt
