// The end of the run: the console is closed, so its last text is shown, and
// the process exits with the code.
#ifndef LMTPATCH_TEXTIO_HALT_H
#define LMTPATCH_TEXTIO_HALT_H

#include <stdint.h>

namespace lmt {

[[noreturn]] void Halt(uint8_t exitCode);

} // namespace lmt

#endif
