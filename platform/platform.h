// The host seam: every operating-system service the program uses.
//
// The core (textio/, doorrec/, shared/, app/) reaches the machine only through
// these functions. Each host under platform/<host>/ implements all of them, and
// the build links exactly one host; there is no run-time dispatch.
//
// Divisions:
//   1. Files: open with an open-mode byte, create, read, write, seek, close.
//   2. Safe replacement of a file that is being rewritten.
//   3. System facts: version, path separator, current directory, command line.
//   4. Console screen, break key and standard output.
//   5. Process exit.
//
// Every file function returns 0 or a DOS error number (2 file not found,
// 3 path not found, 5 access denied, 150..162 critical errors, ...), named in
// platform/dos_codes.h with the open-mode byte. Hosts translate their own
// error codes into these numbers.
#ifndef LMTPATCH_PLATFORM_PLATFORM_H
#define LMTPATCH_PLATFORM_PLATFORM_H

#include <stdint.h>

#include "platform/dos_codes.h"

namespace lmt::host {

using Handle = uint16_t;

// ---- 1. Files --------------------------------------------------------------

// Opens an existing file. The low three bits of openMode give the access
// (0 read, 1 write, 2 read and write; any other code fails with 12), bits 4
// to 6 the sharing (0 compatibility, 1 others get no access, 2 others may not
// write, 4 others keep full access).
uint16_t OpenExisting(const char* path, uint8_t openMode, Handle& handle);

// Creates a file with normal attributes, or truncates an existing one, and
// opens it for reading and writing.
uint16_t CreateTruncate(const char* path, Handle& handle);

// Reads up to count bytes; got is 0 at the end of the file.
uint16_t ReadBytes(Handle handle, char* buffer, uint16_t count, uint16_t& got);

// Writes count bytes; written may come back smaller when the disk is full.
// A write of zero bytes ends the file at the current position.
uint16_t WriteBytes(Handle handle, const char* buffer, uint16_t count, uint16_t& written);

enum class SeekOrigin : uint8_t { Start, End };

// Moves the file position and reports the new position from the start.
uint16_t SeekTo(Handle handle, SeekOrigin origin, int32_t distance, uint32_t& position);

uint16_t CloseFile(Handle handle);

// True when the handle names a character device rather than a disk file.
bool IsCharacterDevice(Handle handle);

// ---- 2. Safe replacement ---------------------------------------------------

// Starts rewriting the file at path. The handle returned takes the new
// content through WriteBytes. Where it can, the host writes it to a new file
// beside the old one, so that the old content stays whole until
// CommitReplacement puts the new file in its place; where it cannot (a
// device, a file with several names, a folder that takes no new file), the
// file is truncated and written in place. A read-only file fails with 5.
uint16_t BeginReplacement(const char* path, Handle& handle);

// Forces the new content to the disk and puts it in place of the old file.
// On failure the old file is left as it was and no new file remains.
uint16_t CommitReplacement(Handle handle);

// Drops the new content: the old file stays as it was, no new file remains.
void DiscardReplacement(Handle handle);

// ---- 3. System facts -------------------------------------------------------

// The major version of the operating system, as the system reports it. The
// core decides what a version means (sharing modes come with 3).
uint8_t SystemMajorVersion();

// The character that separates directories in a path ('\\' on DOS and
// Windows, '/' on POSIX).
char PathSeparator();

// The current drive and directory in the host's own form ("C:\WORK", "C:\"
// at the root, "/home/bbs" on POSIX), whatever its length; length 0 when the
// host cannot tell. The run decides what to do with a directory that leaves
// no room for a file name.
const char* CurrentDirectory(uint16_t& length);

// How the host's system hands over the command line.
enum class CommandForm : uint8_t {
  // One text, exactly as typed after the program name (DOS): the run splits
  // it into words at blanks and control characters.
  Tail,
  // The words the system or its C runtime already split it into (POSIX's
  // arguments, Windows's command line split by the C runtime's rules), one
  // after the other, each but the last ended by a zero byte. A word may hold
  // blanks.
  Words,
};

// The text after the program name on the command line in the host's form,
// whatever its length.
const char* CommandTail(uint32_t& length, CommandForm& form);

// ---- 4. Console and standard output ----------------------------------------

// The text attribute of the screen at the cursor when the run started:
// background in bits 4 to 6, foreground in bits 0 to 3.
uint8_t ConsoleStartAttribute();

// Shows text on the console screen in the given attribute.
void ConsoleWrite(const char* text, uint16_t length, uint8_t attribute);

// True once after the operator pressed the break key.
bool TakeBreakRequest();

// Writes to the process's standard output, which may be redirected.
void StandardOutputWrite(const char* text, uint16_t length);

// ---- 5. Exit ---------------------------------------------------------------

// Ends the process with the exit code, restoring what the host changed on the
// console.
[[noreturn]] void ExitProcess(uint8_t code);

} // namespace lmt::host

#endif
