// The in-memory host's machine and the test-side controls of
// memory_platform.h.
#include "platform/memory/memory_machine.h"

#include <csetjmp>
#include <cstdlib>

namespace lmt::memhost {

// Both the host calls and the test controls work on this one object, made on first use.
Machine& M() {
  static Machine machine;
  return machine;
}

Injected Enter(Call call) {
  // Counted before the faults are looked at, so the first call is 1 and a call that fails counts
  // as well.
  unsigned n = ++M().counts[static_cast<int>(call)];
  for (const Fault& fault : M().faults) {
    if (fault.call != call) {
      continue;
    }
    // With nth 3, a transient fault hits the third call alone and a persistent one the third and
    // all later ones. If several match, the one injected first wins.
    if (n == fault.nth || (fault.persistent && n > fault.nth)) {
      // A short write carries error 0, so it passes the caller's error check and WriteBytes acts
      // on the flag instead.
      return Injected{fault.shortWrite ? uint16_t{0} : fault.error, fault.shortWrite};
    }
  }
  return Injected{};
}

// The pointer leads into the handle map and holds until that handle is erased; CommitReplacement
// copies the entry before erasing it.
OpenFile* Find(host::Handle handle) {
  auto it = M().handles.find(handle);
  return it == M().handles.end() ? nullptr : &it->second;
}

uint16_t AddHandle(const OpenFile& file, host::Handle& handle) {
  // At the limit the caller's handle is left untouched. Closing a file frees a place but does not
  // step nextHandle back, so the next open gets a new number.
  if (M().handles.size() >= kMostOpenFiles) {
    return host::kErrorTooManyOpenFiles;
  }
  handle = M().nextHandle++;
  M().handles[handle] = file;
  return 0;
}

bool IsFolder(const std::string& folder) {
  if (folder == M().currentDir) {
    return true;
  }
  auto it = M().files.find(folder);
  if (it != M().files.end() && it->second.folder) {
    return true;
  }
  // The separator at the end keeps C:\WORK from matching C:\WORKER\A.
  std::string inside = folder + M().separator;
  // Paths that start with the prefix sort together from this point, so looking at the first one
  // settles it.
  auto next = M().files.lower_bound(inside);
  return next != M().files.end() && next->first.compare(0, inside.size(), inside) == 0;
}

// A path without a separator is in the current directory, which is there;
// any other is in the folder before its last separator.
bool FolderOfPathExists(const std::string& path) {
  // C:\DOORS\A.TXT asks for the folder C:\DOORS, without the separator, which is the form IsFolder
  // expects.
  size_t end = path.rfind(M().separator);
  return end == std::string::npos || IsFolder(path.substr(0, end));
}

// Deny all keeps out reads as well; deny write lets a read-only open through.
bool SharingConflict(const FileEntry& entry, uint8_t access) {
  return entry.lockedBy == host::kShareDenyAll ||
         (entry.lockedBy == host::kShareDenyWrite && access != host::kOpenRead);
}

const char* CallName(Call call) {
  // The order must follow the Call enumerators, as the value is the index. A new kind needs a name
  // here and a larger kCallKinds, which also sizes the call counters.
  static const char* const kNames[kCallKinds] = {
      "OpenExisting",     "CreateTruncate",   "Read", "Write", "Seek", "Close",
      "BeginReplacement", "CommitReplacement"};
  return kNames[static_cast<int>(call)];
}

// This clears exitTarget too, so it belongs between runs: inside a RunCore body, a later
// ExitProcess would abort.
void Reset() {
  M() = Machine{};
}

void SetFile(const std::string& path, const std::string& bytes) {
  // A fresh entry drops flags such as readOnly from an earlier file, so set flags after the bytes.
  M().files[path] = FileEntry{};
  M().files[path].bytes = bytes;
}

void SetFolder(const std::string& path) {
  M().files[path] = FileEntry{};
  M().files[path].folder = true;
}

FileEntry& File(const std::string& path) {
  // at() throws for an unknown path, where indexing would quietly add an empty file.
  return M().files.at(path);
}

std::optional<std::string> FileBytes(const std::string& path) {
  auto it = M().files.find(path);
  if (it == M().files.end()) {
    return std::nullopt;
  }
  return it->second.bytes;
}

bool Exists(const std::string& path) {
  return M().files.count(path) == 1;
}

std::vector<std::string> Paths() {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : M().files) {
    paths.push_back(path);
  }
  return paths;
}

void Remove(const std::string& path) {
  M().files.erase(path);
}

void SetVersion(uint8_t major) {
  M().version = major;
}
void SetSeparator(char separator) {
  M().separator = separator;
}
void SetCurrentDirectory(const std::string& dir) {
  M().currentDir = dir;
}
void SetCommandTail(const std::string& tail) {
  M().tail = tail;
  M().commandForm = host::CommandForm::Tail;
}
void SetCommandWords(const std::vector<std::string>& words) {
  M().tail.clear();
  for (size_t i = 0; i < words.size(); ++i) {
    // The zero byte goes between words only: A and B C become five bytes, with none at the end.
    if (i > 0) {
      M().tail += '\0';
    }
    M().tail += words[i];
  }
  M().commandForm = host::CommandForm::Words;
}
void SetStartAttribute(uint8_t attribute) {
  M().startAttribute = attribute;
}
void PressBreakBeforeLine(int line) {
  M().breakBeforeLine = line;
}

// The fault counts its calls from now on: nth becomes the absolute count of
// calls of that kind at which it fires.
void InjectFault(const Fault& fault) {
  Fault counted = fault;
  // After four writes, nth 1 is stored as 5.
  counted.nth += M().counts[static_cast<int>(fault.call)];
  M().faults.push_back(counted);
}
unsigned CallCount(Call call) {
  return M().counts[static_cast<int>(call)];
}

unsigned TotalCalls() {
  unsigned total = 0;
  for (unsigned count : M().counts) {
    total += count;
  }
  return total;
}

const std::vector<uint8_t>& OpenModes() {
  return M().openModes;
}
unsigned OpenHandles() {
  return static_cast<unsigned>(M().handles.size());
}

const std::string& ConsoleBytes() {
  return M().console;
}

std::vector<ConsoleLine> ConsoleLines() {
  std::vector<ConsoleLine> lines = M().lines;
  if (!M().pendingLine.empty()) {
    // A line not yet ended has no stored attribute, so it is shown with 0.
    lines.push_back(ConsoleLine{0, M().pendingLine});
  }
  return lines;
}

const std::string& StandardOutput() {
  return M().standardOutput;
}

Outcome RunCore(void (*body)()) {
  std::jmp_buf target;
  M().exitTarget = &target;
  // setjmp gives 0 on the first pass. ExitProcess stores the code and jumps back here with 1,
  // which leads to the exited outcome below.
  if (setjmp(target) == 0) {
    body();
    M().exitTarget = nullptr;
    return Outcome{false, 0};
  }
  // The jump buffer dies with this frame, so both ways out clear the pointer to it.
  M().exitTarget = nullptr;
  return Outcome{true, M().exitCode};
}

} // namespace lmt::memhost
