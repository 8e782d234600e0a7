// The start of the POSIX host.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_SYSTEM_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_SYSTEM_H

#include <cstddef>
#include <cstdint>

namespace lmt::host {

// What the POSIX conventions --version and --help (and their short forms -V
// and -h) give, handed down by the program: the line --version prints, and
// the argument that shows the usage screen.
struct LongOptionTexts {
  const char* versionLine;
  const char* usageTail;
};

// What an exit code (or error number) means when no failed host call
// explains it, for the line on standard error: the run's own refusals and
// checks, handed down by the program in a table that ends with a null text.
struct ExitText {
  uint16_t code;
  const char* text;
};

// Keeps the arguments, the words of the command line, takes the long
// options, keeps what a failed run says on standard error, and starts the
// console and the signals.
void StartHost(int argc, char** argv, const LongOptionTexts& texts, const ExitText* exitTexts);

} // namespace lmt::host

#endif
