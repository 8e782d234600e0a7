// The start of the Windows host.
#ifndef LMTPATCH_PLATFORM_WINDOWS_WIN_SYSTEM_H
#define LMTPATCH_PLATFORM_WINDOWS_WIN_SYSTEM_H

namespace lmt::host {

// Starts the console; the command tail is read from the system when asked.
void StartHost();

} // namespace lmt::host

#endif
