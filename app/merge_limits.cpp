#include "app/merge_limits.h"

#include "app/console_lines.h"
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
constexpr char kFilesKey[] = "DLPD=";
constexpr char kBytesKey[] = "KB=";

constexpr Long32 kLongMax = 2147483647;
constexpr Long32 kLongMin = -2147483647 - 1;
constexpr Long32 kBytesPerKilobyte = 1000;
constexpr Long32 kInt16Max = 32767;
constexpr Long32 kInt16Min = -32768;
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
  return level < 0 || level > kLevelMax ? -1 : level;
}

void ApplyFiles(const ShortText& value) {
  Word16 files = FilesOfItem(NumberOfText(value).value);
  Show(text::kFilesNow);
  ShowNumber(DailyFiles());
  Show(text::kFilesUnit);
  EndLine();
  Show(text::kFromLimits);
  ShowNumber(files);
  Show(text::kFilesUnit);
  EndLine();
  if (DailyFiles() != files) {
    ShowLine(text::kValueUpdated);
    DailyFiles() = files;
  }
}

void ApplyBytes(const ShortText& value) {
  Long32 bytes = BytesOfItem(NumberOfText(value).value);
  Show(text::kBytesNow);
  ShowNumber(DailyBytes());
  Show(text::kBytesUnit);
  EndLine();
  Show(text::kFromLimits);
  ShowNumber(bytes);
  Show(text::kBytesUnit);
  EndLine();
  if (DailyBytes() != bytes) {
    ShowLine(text::kValueUpdated);
    DailyBytes() = bytes;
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
  Slice(item, 0, static_cast<uint16_t>(keyEnd + 1), key);
  Slice(item, static_cast<uint16_t>(keyEnd + 1), item.length, value);
  if (key.Equals(kFilesKey)) {
    ApplyFiles(value);
  } else if (key.Equals(kBytesKey)) {
    ApplyBytes(value);
  }
}

} // namespace

Word16 FilesOfItem(Long32 value) {
  if (value > kInt16Max) {
    value = kInt16Max;
  } else if (value < kInt16Min) {
    value = kInt16Min;
  }
  return static_cast<Word16>(value);
}

Long32 BytesOfItem(Long32 kilobytes) {
  if (kilobytes > kLongMax / kBytesPerKilobyte) {
    return kLongMax;
  }
  if (kilobytes < kLongMin / kBytesPerKilobyte) {
    return kLongMin;
  }
  return kilobytes * kBytesPerKilobyte;
}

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

  Long32 bytes = DailyBytes();
  if (bytes >= 0) {
    ShowLine(text::kBytesPassed);
  } else {
    ShowLine(text::kBytesFailed);
    DailyBytes() = bytes == kLongMin ? kLongMax : -bytes;
    Show(text::kUpdatedTo);
    ShowNumber(DailyBytes());
    EndLine();
  }

  Long32 files = static_cast<int16_t>(DailyFiles());
  if (files >= 0) {
    ShowLine(text::kFilesPassed);
  } else {
    ShowLine(text::kFilesFailed);
    DailyFiles() = static_cast<Word16>(files == kInt16Min ? kInt16Max : -files);
    Show(text::kUpdatedTo);
    ShowNumber(DailyFiles());
    EndLine();
  }
}

void MergeLimits() {
  ShortText path;
  ComposeLimitsPath(path);
  TextFile limits;
  AssignShared(limits, path);
  OpenRead(limits);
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
