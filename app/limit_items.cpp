/*
 * Ties each limit key to its record line and converts between an item's number and what that line
 * can hold. The line's kind in kDoorLayout, not the key, decides whether a row works on 16 or 32
 * bits. Values are read and set in the record itself, so a change shows at the next read.
 */
#include "app/limit_items.h"

#include "app/messages.h"
#include "doorrec/door_record.h"

namespace lmt {

namespace {

constexpr Long32 kLongMax = 2147483647;
constexpr Long32 kLongMin = -2147483647 - 1;
constexpr Long32 kBytesPerKilobyte = 1000;
constexpr Long32 kInt16Max = 32767;
constexpr Long32 kInt16Min = -32768;

Long32 FilesValue(Long32 number) {
  return FilesOfItem(number);
}

// Record lines count from 1, the layout table from 0.
bool IsWordLine(const LimitItem& item) {
  return kDoorLayout[item.line - 1] == LineKind::Word16;
}

} // namespace

const LimitItem kLimitItems[] = {
    {"KB=", kDailyBytesLine, text::kBytesNow, text::kBytesUnit, text::kBytesPassed,
     text::kBytesFailed, BytesOfItem},
    {"DLPD=", kDailyFilesLine, text::kFilesNow, text::kFilesUnit, text::kFilesPassed,
     text::kFilesFailed, FilesValue},
};
const uint16_t kLimitItemCount = sizeof kLimitItems / sizeof kLimitItems[0];

const LimitItem* FindLimitItem(const ShortText& key) {
  for (const LimitItem& item : kLimitItems) {
    if (key.Equals(item.key)) {
      return &item;
    }
  }
  return nullptr;
}

Long32 ShownValue(const LimitItem& item) {
  return IsWordLine(item) ? Long32{WordLine(item.line)} : LongLine(item.line);
}

// A stored word of 65526 counts as -10 here, while ShownValue gives 65526.
Long32 SignedValue(const LimitItem& item) {
  return IsWordLine(item) ? Long32{static_cast<int16_t>(WordLine(item.line))} : LongLine(item.line);
}

void SetValue(const LimitItem& item, Long32 value) {
  if (IsWordLine(item)) {
    WordLine(item.line) = static_cast<Word16>(value);
  } else {
    LongLine(item.line) = value;
  }
}

Long32 PositiveCounterpart(const LimitItem& item, Long32 negative) {
  Long32 most = IsWordLine(item) ? kInt16Min : kLongMin;
  Long32 largest = IsWordLine(item) ? kInt16Max : kLongMax;
  // Negating -32768 gives 32768, which a word line would read back as negative, so the lowest
  // value is replaced instead.
  return negative == most ? largest : -negative;
}

Word16 FilesOfItem(Long32 value) {
  if (value > kInt16Max) {
    value = kInt16Max;
  } else if (value < kInt16Min) {
    value = kInt16Min;
  }
  return static_cast<Word16>(value);
}

Long32 BytesOfItem(Long32 kilobytes) {
  // The test comes before the multiplication, which could overflow: 2147483 gives 2147483000, but
  // 2147484 gives 2147483647.
  if (kilobytes > kLongMax / kBytesPerKilobyte) {
    return kLongMax;
  }
  if (kilobytes < kLongMin / kBytesPerKilobyte) {
    return kLongMin;
  }
  return kilobytes * kBytesPerKilobyte;
}

} // namespace lmt
