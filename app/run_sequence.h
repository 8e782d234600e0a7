// The run from start to exit: banner, command line, paths, load, merge,
// save, closing line.
#ifndef LMTPATCH_APP_RUN_SEQUENCE_H
#define LMTPATCH_APP_RUN_SEQUENCE_H

namespace lmt {

// Runs the whole program; ends the process, never returns.
[[noreturn]] void RunLmtPatch();

} // namespace lmt

#endif
