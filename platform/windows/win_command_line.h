// The command line of a Windows process: what follows the program name, and
// the words the C runtime's rules split it into.
#ifndef LMTPATCH_PLATFORM_WINDOWS_WIN_COMMAND_LINE_H
#define LMTPATCH_PLATFORM_WINDOWS_WIN_COMMAND_LINE_H

#include <string>

namespace lmt::windows {

// Skips the program name as the system reads it: a name that starts with a
// quote runs to the next quote, any other to the first blank or tab. The
// rest, blanks included, is returned as it stands.
const char* AfterProgramName(const char* commandLine);

// Splits what follows the program name into words by the C runtime's rules:
// blanks outside quotes separate words (here every character of code 32 or
// below, as the program has always split a command line); a double quote
// starts or ends a quoted part, whose blanks belong to the word; inside one,
// two quotes stand for one; 2n backslashes before a quote are n backslashes
// and the quote does its work, 2n+1 are n backslashes and a quote that
// belongs to the word; other backslashes stand for themselves. The words
// come one after the other, each but the last ended by a zero byte.
std::string SplitWords(const char* tail);

} // namespace lmt::windows

#endif
