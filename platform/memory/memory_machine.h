// The in-memory host's machine, shared by the files of the host: its state,
// the faults that fire on a call, and the handle table. Not for tests: they
// use memory_platform.h.
#ifndef LMTPATCH_PLATFORM_MEMORY_MEMORY_MACHINE_H
#define LMTPATCH_PLATFORM_MEMORY_MEMORY_MACHINE_H

#include <csetjmp>
#include <map>
#include <string>
#include <vector>

#include "platform/memory/memory_platform.h"
#include "platform/platform.h"

namespace lmt::memhost {

struct OpenFile {
  std::string path;
  uint32_t position = 0;
  uint8_t access = host::kOpenRead;
  bool replacing = false; // writes go to a new file, put in place on commit
  std::string target;     // the file being replaced
};

inline constexpr const char* kNewFileSuffix = ".$$$";
// As many files as DOS lets a program keep open by default, less its five
// standard devices.
inline constexpr size_t kMostOpenFiles = 15;

struct Machine {
  std::map<std::string, FileEntry> files;
  std::map<uint16_t, OpenFile> handles;
  uint16_t nextHandle = host::kFirstFileHandle;
  uint8_t version = 7;
  char separator = '\\';
  std::string currentDir = "C:\\WORK";
  std::string tail;
  host::CommandForm commandForm = host::CommandForm::Tail;
  uint8_t startAttribute = 0x07;
  int breakBeforeLine = -1;
  std::vector<Fault> faults;
  unsigned counts[kCallKinds] = {};
  std::vector<uint8_t> openModes;
  std::string console;
  std::vector<ConsoleLine> lines;
  std::string pendingLine;
  std::string standardOutput;
  std::jmp_buf* exitTarget = nullptr;
  int exitCode = 0;
};

struct Injected {
  uint16_t error = 0;
  bool shortWrite = false;
};

Machine& M();

// Counts the call and says whether a fault applies to it.
Injected Enter(Call call);

// The open file of a handle, or nullptr.
OpenFile* Find(host::Handle handle);

// Gives an open file a handle; 4 when too many are open.
uint16_t AddHandle(const OpenFile& file, host::Handle& handle);

// Whether the path names a folder: the current directory, one made as a
// folder, or one that holds a file.
bool IsFolder(const std::string& path);

// Whether the folder a path names its file in is there.
bool FolderOfPathExists(const std::string& path);

// Whether another holder's sharing keeps out an open with this access.
bool SharingConflict(const FileEntry& entry, uint8_t access);

} // namespace lmt::memhost

#endif
