// The run from start to exit: banner, command line, paths, load, merge,
// save, closing line.
#ifndef LMTPATCH_APP_RUN_SEQUENCE_H
#define LMTPATCH_APP_RUN_SEQUENCE_H

#include "textio/short_text.h"

namespace lmt {

extern ShortText DoorPath;   // the record file, made a full path
extern ShortText CurrentDir; // the current drive and directory

// The limits file: CurrentDir, the separator and DAILYLMT.DAT.
void ComposeLimitsPath(ShortText& path);

// Runs the whole program; ends the process, never returns.
[[noreturn]] void RunLmtPatch();

} // namespace lmt

#endif
