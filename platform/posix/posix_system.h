// The start of the POSIX host.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_SYSTEM_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_SYSTEM_H

namespace lmt::host {

// What the POSIX conventions --version and --help (and their short forms -V
// and -h) give, handed down by the program: the line --version prints, and
// the argument that shows the usage screen.
struct LongOptionTexts {
  const char* versionLine;
  const char* usageTail;
};

// Keeps the arguments, the words of the command line, takes the long
// options, and starts the console and the signals.
void StartHost(int argc, char** argv, const LongOptionTexts& texts);

} // namespace lmt::host

#endif
