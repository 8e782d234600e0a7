// The start of the POSIX host.
#ifndef LMTPATCH_PLATFORM_POSIX_POSIX_SYSTEM_H
#define LMTPATCH_PLATFORM_POSIX_POSIX_SYSTEM_H

namespace lmt::host {

// Keeps the command tail, the arguments joined by blanks as a DOS command
// line would hold them, and starts the console.
void StartHost(int argc, char** argv);

} // namespace lmt::host

#endif
