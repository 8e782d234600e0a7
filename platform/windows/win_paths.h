// Path helpers of the Windows host.
#ifndef LMTPATCH_PLATFORM_WINDOWS_WIN_PATHS_H
#define LMTPATCH_PLATFORM_WINDOWS_WIN_PATHS_H

#include <string>

namespace lmt::windows {

// True when path names an existing file with the read-only attribute.
bool HasReadOnlyAttribute(const char* path);

// The full path the system makes of path against the current directory
// (the path itself when the system cannot make one).
std::string FullPath(const char* path);

// The directory part of a full path, with its trailing separator
// ("C:\WORK\" of "C:\WORK\SFDOORS.DAT"), and its last component.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

} // namespace lmt::windows

#endif
