// The in-memory host: a whole machine in a test.
//
// Files live in a map from path to bytes; the console, standard output and
// exit code are captured; the version, current directory, command tail and
// break key are set by the test. Any host call can be made to fail: the Nth
// call of a kind, once (transient) or from then on (persistent), with a
// chosen error number, or as a short write.
#ifndef LMTPATCH_PLATFORM_MEMORY_MEMORY_PLATFORM_H
#define LMTPATCH_PLATFORM_MEMORY_MEMORY_PLATFORM_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lmt::memhost {

enum class Call {
  OpenExisting,
  CreateTruncate,
  Read,
  Write,
  Seek,
  Close,
  BeginReplacement,
  CommitReplacement,
};
constexpr int kCallKinds = 8;
const char* CallName(Call call);

struct Fault {
  Call call;
  unsigned nth;   // 1 = the first call of that kind from now on
  uint16_t error; // DOS error number; ignored for a short write
  bool persistent = false;
  bool shortWrite = false; // Write only: half the bytes are taken, no error
};

struct FileEntry {
  std::string bytes;
  bool readOnly = false;
  bool characterDevice = false;
  bool full = false;    // a character device that takes no byte, as /dev/full
  bool folder = false;  // a folder: it cannot be opened or replaced as a file
  uint8_t lockedBy = 0; // sharing bits of another holder: 1 deny all, 2 deny write
};

struct ConsoleLine {
  uint8_t attribute;
  std::string text; // without the line end
};

// Forgets every file, fault and capture and sets the defaults: version 7,
// separator '\\', current directory "C:\WORK", empty command tail, start
// attribute 07h.
void Reset();

void SetFile(const std::string& path, const std::string& bytes);
// A folder is known without one: the current directory, and every folder
// that holds a file. This makes one that holds none.
void SetFolder(const std::string& path);
FileEntry& File(const std::string& path); // must exist
std::optional<std::string> FileBytes(const std::string& path);
bool Exists(const std::string& path);
std::vector<std::string> Paths();
void Remove(const std::string& path);

void SetVersion(uint8_t major);
void SetSeparator(char separator);
void SetCurrentDirectory(const std::string& dir);
// The command line as DOS gives it, one tail (the host's own form).
void SetCommandTail(const std::string& tail);
// The command line as POSIX and Windows give it, split into words.
void SetCommandWords(const std::vector<std::string>& words);
void SetStartAttribute(uint8_t attribute);
// The break key is pressed before the console line with this index (0 = the
// first line) is ended.
void PressBreakBeforeLine(int line);

void InjectFault(const Fault& fault);
unsigned CallCount(Call call);
unsigned TotalCalls();
// The open-mode bytes handed to OpenExisting, in order.
const std::vector<uint8_t>& OpenModes();
// Handles still open.
unsigned OpenHandles();

// Everything shown on the console, as raw bytes and as lines with the
// attribute each was shown in.
const std::string& ConsoleBytes();
std::vector<ConsoleLine> ConsoleLines();
const std::string& StandardOutput();

struct Outcome {
  bool exited;  // false: the function returned without ending the process
  int exitCode; // valid when exited
};

// Runs a piece of core code until it returns or ends the process.
Outcome RunCore(void (*body)());

// Runs the whole program.
Outcome RunProgram();

} // namespace lmt::memhost

#endif
