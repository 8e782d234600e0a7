// The repair: the daily-limits pass over DAILYLMT.DAT and the negative check.
#ifndef LMTPATCH_APP_MERGE_LIMITS_H
#define LMTPATCH_APP_MERGE_LIMITS_H

#include "app/limit_items.h"
#include "textio/short_text.h"

namespace lmt {

// Reads DAILYLMT.DAT in the current directory and applies every line whose
// level equals the record's limit level, in file order. A file that cannot
// be opened ends the run with the "Unable to open" line and exit code 2.
void MergeLimits();

// Applies the items of one matching line that the table of limit items
// knows (DLPD= and KB=).
void ApplyItems(const ShortText& line);

// Turns a negative daily file or byte count into its positive counterpart.
void NegativeCheck();

} // namespace lmt

#endif
