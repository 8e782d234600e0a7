// The items of a DAILYLMT.DAT line that the repair applies: one row each,
// with its key, the record line it sets, the texts shown for it and the
// clamp that keeps its value from wrapping. The merge, the item chain and
// the Negative Check all work from this table.
#ifndef LMTPATCH_APP_LIMIT_ITEMS_H
#define LMTPATCH_APP_LIMIT_ITEMS_H

#include "textio/short_text.h"

namespace lmt {

struct LimitItem {
  const char* key;    // up to and including its "=", compared byte for byte
  uint16_t line;      // the record line it sets: a Word16 or a Long32 line
  const char* now;    // "Daily Download Files=", before the line's value
  const char* unit;   // " File(s)", after a value
  const char* passed; // the Negative Check's line for a value of 0 or more
  const char* failed; // ... and for a negative one
  // The value the item's number gives, as the line will hold it.
  Long32 (*valueOf)(Long32 number);
};

// The items in the order the Negative Check takes them.
extern const LimitItem kLimitItems[];
extern const uint16_t kLimitItemCount;

// The row of a key, or nullptr.
const LimitItem* FindLimitItem(const ShortText& key);

// The item's record line as it is shown (a Word16 line without sign), as it
// counts for the Negative Check (a Word16 line with sign), and set.
Long32 ShownValue(const LimitItem& item);
Long32 SignedValue(const LimitItem& item);
void SetValue(const LimitItem& item, Long32 value);

// The positive counterpart of a negative value of the item's line; the
// most negative value becomes the largest positive one.
Long32 PositiveCounterpart(const LimitItem& item, Long32 negative);

// The values an item gives once applied; they never wrap.
Word16 FilesOfItem(Long32 value);     // held within -32768..32767, then as a Word16
Long32 BytesOfItem(Long32 kilobytes); // times 1000, held within the Long32 range

} // namespace lmt

#endif
