// The paths of the run, shared by the run sequence, which owns them, the
// command line, which names the record, and the limits merge, which opens
// DAILYLMT.DAT beside CurrentDir.
#ifndef LMTPATCH_APP_RUN_PATHS_H
#define LMTPATCH_APP_RUN_PATHS_H

#include "textio/short_text.h"

namespace lmt {

extern ShortText DoorPath;   // the record file, made a full path
extern ShortText CurrentDir; // the current drive and directory

// The limits file: CurrentDir, the separator and DAILYLMT.DAT.
void ComposeLimitsPath(ShortText& path);

} // namespace lmt

#endif
