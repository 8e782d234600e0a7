// The command tail of a Windows process: what follows the program name on
// the command line the process was started with.
#ifndef LMTPATCH_PLATFORM_WINDOWS_WIN_COMMAND_LINE_H
#define LMTPATCH_PLATFORM_WINDOWS_WIN_COMMAND_LINE_H

namespace lmt::windows {

// Skips the program name as the system reads it: a name that starts with a
// quote runs to the next quote, any other to the first blank or tab. The
// rest, blanks included, is returned as it stands.
const char* AfterProgramName(const char* commandLine);

} // namespace lmt::windows

#endif
