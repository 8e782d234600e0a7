// The repair: the daily-limits pass over DAILYLMT.DAT and the negative check.
#ifndef LMTPATCH_APP_MERGE_LIMITS_H
#define LMTPATCH_APP_MERGE_LIMITS_H

#include "textio/short_text.h"

namespace lmt {

// Reads DAILYLMT.DAT in the current directory and applies every line whose
// level equals the record's limit level, in file order. A file that cannot
// be opened ends the run with the "Unable to open" line and exit code 2.
void MergeLimits();

// Applies the DLPD= and KB= items of one matching line.
void ApplyItems(const ShortText& line);

// Turns a negative daily file or byte count into its positive counterpart.
void NegativeCheck();

// The values an item gives once applied; they never wrap.
Word16 FilesOfItem(Long32 value);     // held within -32768..32767, then as a Word16
Long32 BytesOfItem(Long32 kilobytes); // times 1000, held within the Long32 range

} // namespace lmt

#endif
