// The command line: one argument, the record file; none, or "/?", shows the
// usage screen.
#ifndef LMTPATCH_APP_COMMAND_LINE_H
#define LMTPATCH_APP_COMMAND_LINE_H

#include "textio/short_text.h"

namespace lmt {

struct Argument {
  const char* start;
  uint32_t length; // 0 when there is none
};

// The first argument of a command tail: a run of characters above code 32.
// There is no quoting.
Argument FirstArgument(const char* tail, uint32_t length);

// Sets DoorPath from the first argument, or shows the usage screen and ends
// the run with exit code 0.
void ParseCommandLine();

} // namespace lmt

#endif
