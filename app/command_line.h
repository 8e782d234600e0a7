// The command line: one argument, the record file; none, or "/?", shows the
// usage screen.
#ifndef LMTPATCH_APP_COMMAND_LINE_H
#define LMTPATCH_APP_COMMAND_LINE_H

#include "platform/platform.h"
#include "textio/short_text.h"

namespace lmt {

struct Argument {
  const char* start;
  uint32_t length; // 0 when there is none
};

// The first argument of a command line in the host's form. Of a tail, it is
// the first run of characters above code 32; there is no quoting. Of words,
// it is the first word that holds a character above code 32, taken whole,
// blanks included; words of blanks and control characters before it are
// passed over.
Argument FirstArgument(const char* text, uint32_t length, host::CommandForm form);

// Sets DoorPath from the first argument, or shows the usage screen and ends
// the run with exit code 0.
void ParseCommandLine();

} // namespace lmt

#endif
