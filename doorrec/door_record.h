// The door record: the 33 lines of SFDOORS.DAT and its variants, loaded
// whole at the start of a run and written back whole at its end.
#ifndef LMTPATCH_DOORREC_DOOR_RECORD_H
#define LMTPATCH_DOORREC_DOOR_RECORD_H

#include "textio/short_text.h"

namespace lmt {

enum class LineKind : uint8_t { Word16, Long32, Text };

constexpr uint16_t kDoorLines = 33;
constexpr uint16_t kWordLines = 15;
constexpr uint16_t kLongLines = 7;
constexpr uint16_t kTextLines = 11;

// The kind of each line, line 1 first.
inline constexpr LineKind kDoorLayout[kDoorLines] = {
    LineKind::Word16, LineKind::Text,   LineKind::Text,   LineKind::Text,   LineKind::Long32, //  1
    LineKind::Word16, LineKind::Word16, LineKind::Long32, LineKind::Text,   LineKind::Text,   //  6
    LineKind::Word16, LineKind::Word16, LineKind::Word16, LineKind::Word16, LineKind::Long32, // 11
    LineKind::Long32, LineKind::Text,   LineKind::Text,   LineKind::Text,   LineKind::Long32, // 16
    LineKind::Text,   LineKind::Word16, LineKind::Word16, LineKind::Word16, LineKind::Word16, // 21
    LineKind::Word16, LineKind::Long32, LineKind::Long32, LineKind::Word16, LineKind::Word16, // 26
    LineKind::Text,   LineKind::Text,   LineKind::Word16,                                     // 31
};

struct DoorRecord {
  Word16 words[kWordLines];
  Long32 longs[kLongLines];
  ShortText texts[kTextLines];
};

// The one record of the run.
extern DoorRecord TheDoorRecord;

// The three lines the repair works with.
constexpr uint16_t kLimitLevelLine = 11;
constexpr uint16_t kDailyFilesLine = 25;
constexpr uint16_t kDailyBytesLine = 27;
Word16& LimitLevel(); // line 11: selects the DAILYLMT.DAT lines that apply
Word16& DailyFiles(); // line 25: daily download file count
Long32& DailyBytes(); // line 27: daily download byte count

// Line access by number (1 to 33) and kind.
Word16& WordLine(uint16_t line);
Long32& LongLine(uint16_t line);
ShortText& TextLine(uint16_t line);

// Reads the record; a file that cannot be opened ends the run with the
// "Unable to load" line and exit code 1.
void LoadDoorRecord(const ShortText& path);

// Writes the record back in canonical form; the old file stays whole until
// the new content is complete.
void SaveDoorRecord(const ShortText& path);

} // namespace lmt

#endif
