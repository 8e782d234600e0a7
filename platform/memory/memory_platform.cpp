// The in-memory host. Divisions: state, faults, the host services in the
// order of platform.h, then the test-side controls.
#include "platform/memory/memory_platform.h"

#include <csetjmp>
#include <cstdlib>

#include "platform/platform.h"

namespace lmt::memhost {

namespace {

// ---- State -----------------------------------------------------------------

struct OpenFile {
  std::string path;
  uint32_t position = 0;
  uint8_t access = host::kOpenRead;
  bool replacing = false; // writes go to a new file, put in place on commit
  std::string target;     // the file being replaced
};

constexpr const char* kNewFileSuffix = ".$$$";
// As many files as DOS lets a program keep open by default, less its five
// standard devices.
constexpr size_t kMostOpenFiles = 15;

struct Machine {
  std::map<std::string, FileEntry> files;
  std::map<uint16_t, OpenFile> handles;
  uint16_t nextHandle = host::kFirstFileHandle;
  uint8_t version = 7;
  char separator = '\\';
  std::string currentDir = "C:\\WORK";
  std::string tail;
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

Machine& M() {
  static Machine machine;
  return machine;
}

// ---- Faults ----------------------------------------------------------------

struct Injected {
  uint16_t error = 0;
  bool shortWrite = false;
};

// Counts the call and says whether a fault applies to it.
Injected Enter(Call call) {
  unsigned n = ++M().counts[static_cast<int>(call)];
  for (const Fault& fault : M().faults) {
    if (fault.call != call) {
      continue;
    }
    if (n == fault.nth || (fault.persistent && n > fault.nth)) {
      return Injected{fault.shortWrite ? uint16_t{0} : fault.error, fault.shortWrite};
    }
  }
  return Injected{};
}

OpenFile* Find(host::Handle handle) {
  auto it = M().handles.find(handle);
  return it == M().handles.end() ? nullptr : &it->second;
}

uint16_t AddHandle(const OpenFile& file, host::Handle& handle) {
  if (M().handles.size() >= kMostOpenFiles) {
    return host::kErrorTooManyOpenFiles;
  }
  handle = M().nextHandle++;
  M().handles[handle] = file;
  return 0;
}

// A path without a separator is in the current directory, which is there;
// any other is in the folder before its last separator, which is there when
// it is the current directory, was made as a folder or holds a file.
bool FolderOfPathExists(const std::string& path) {
  size_t end = path.rfind(M().separator);
  if (end == std::string::npos) {
    return true;
  }
  std::string folder = path.substr(0, end);
  if (folder == M().currentDir) {
    return true;
  }
  auto it = M().files.find(folder);
  if (it != M().files.end() && it->second.folder) {
    return true;
  }
  std::string inside = folder + M().separator;
  auto next = M().files.lower_bound(inside);
  return next != M().files.end() && next->first.compare(0, inside.size(), inside) == 0;
}

bool SharingConflict(const FileEntry& entry, uint8_t access) {
  return entry.lockedBy == host::kShareDenyAll ||
         (entry.lockedBy == host::kShareDenyWrite && access != host::kOpenRead);
}

} // namespace

const char* CallName(Call call) {
  static const char* const kNames[kCallKinds] = {
      "OpenExisting",     "CreateTruncate",   "Read", "Write", "Seek", "Close",
      "BeginReplacement", "CommitReplacement"};
  return kNames[static_cast<int>(call)];
}

} // namespace lmt::memhost

// ---- Host services ---------------------------------------------------------

namespace lmt::host {

using namespace memhost;

uint16_t OpenExisting(const char* path, uint8_t openMode, Handle& handle) {
  M().openModes.push_back(openMode);
  if (Injected f = Enter(Call::OpenExisting); f.error != 0) {
    return f.error;
  }
  auto it = M().files.find(path);
  if (it == M().files.end()) {
    return FolderOfPathExists(path) ? kErrorFileNotFound : kErrorPathNotFound;
  }
  if (uint16_t code = AccessError(openMode); code != 0) {
    return code;
  }
  uint8_t access = AccessOf(openMode);
  if (it->second.folder || (access != kOpenRead && it->second.readOnly) ||
      SharingConflict(it->second, access)) {
    return kErrorAccessDenied;
  }
  OpenFile file;
  file.path = path;
  file.access = access;
  return AddHandle(file, handle);
}

uint16_t CreateTruncate(const char* path, Handle& handle) {
  if (Injected f = Enter(Call::CreateTruncate); f.error != 0) {
    return f.error;
  }
  auto it = M().files.find(path);
  if (it != M().files.end() && (it->second.readOnly || it->second.folder)) {
    return kErrorAccessDenied;
  }
  M().files[path].bytes.clear();
  OpenFile file;
  file.path = path;
  file.access = kOpenReadWrite;
  return AddHandle(file, handle);
}

uint16_t ReadBytes(Handle handle, char* buffer, uint16_t count, uint16_t& got) {
  got = 0;
  if (Injected f = Enter(Call::Read); f.error != 0) {
    return f.error;
  }
  OpenFile* file = Find(handle);
  if (file == nullptr || file->access == kOpenWrite) {
    return file == nullptr ? kErrorInvalidHandle : kErrorAccessDenied;
  }
  const std::string& bytes = M().files[file->path].bytes;
  while (got < count && file->position < bytes.size()) {
    buffer[got++] = bytes[file->position++];
  }
  return 0;
}

uint16_t WriteBytes(Handle handle, const char* buffer, uint16_t count, uint16_t& written) {
  written = 0;
  Injected f = Enter(Call::Write);
  if (f.error != 0) {
    return f.error;
  }
  OpenFile* file = Find(handle);
  if (file == nullptr || file->access == kOpenRead) {
    return file == nullptr ? kErrorInvalidHandle : kErrorAccessDenied;
  }
  std::string& bytes = M().files[file->path].bytes;
  uint16_t take = f.shortWrite ? count / 2 : count;
  if (count == 0) {
    bytes.resize(file->position);
  }
  if (bytes.size() < file->position + take) {
    bytes.resize(file->position + take);
  }
  bytes.replace(file->position, take, buffer, take);
  file->position += take;
  written = take;
  return 0;
}

uint16_t SeekTo(Handle handle, SeekOrigin origin, int32_t distance, uint32_t& position) {
  if (Injected f = Enter(Call::Seek); f.error != 0) {
    return f.error;
  }
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    return kErrorInvalidHandle;
  }
  int64_t base = origin == SeekOrigin::End ? int64_t(M().files[file->path].bytes.size()) : 0;
  int64_t target = base + distance;
  file->position = target < 0 ? 0 : uint32_t(target);
  position = file->position;
  return 0;
}

uint16_t CloseFile(Handle handle) {
  if (Injected f = Enter(Call::Close); f.error != 0) {
    M().handles.erase(handle);
    return f.error;
  }
  return M().handles.erase(handle) == 1 ? 0 : kErrorInvalidHandle;
}

bool IsCharacterDevice(Handle handle) {
  OpenFile* file = Find(handle);
  return file != nullptr && M().files[file->path].characterDevice;
}

uint16_t BeginReplacement(const char* path, Handle& handle) {
  if (Injected f = Enter(Call::BeginReplacement); f.error != 0) {
    return f.error;
  }
  auto it = M().files.find(path);
  if (it != M().files.end() && (it->second.readOnly || it->second.folder)) {
    return kErrorAccessDenied;
  }
  OpenFile file;
  file.access = kOpenWrite;
  if (it != M().files.end() && it->second.characterDevice) {
    file.path = path;
    it->second.bytes.clear();
  } else {
    file.path = std::string(path) + kNewFileSuffix;
    file.replacing = true;
    file.target = path;
    M().files[file.path] = FileEntry{};
  }
  uint16_t code = AddHandle(file, handle);
  if (code != 0 && file.replacing) {
    M().files.erase(file.path);
  }
  return code;
}

uint16_t CommitReplacement(Handle handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    return kErrorInvalidHandle;
  }
  OpenFile closing = *file;
  M().handles.erase(handle);
  Injected f = Enter(Call::CommitReplacement);
  if (closing.replacing) {
    if (f.error != 0) {
      M().files.erase(closing.path);
      return f.error;
    }
    M().files[closing.target].bytes = M().files[closing.path].bytes;
    M().files.erase(closing.path);
  }
  return f.error;
}

void DiscardReplacement(Handle handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) {
    return;
  }
  if (file->replacing) {
    M().files.erase(file->path);
  }
  M().handles.erase(handle);
}

uint8_t SystemMajorVersion() {
  return M().version;
}
char PathSeparator() {
  return M().separator;
}

const char* CurrentDirectory(uint16_t& length) {
  length = static_cast<uint16_t>(M().currentDir.size());
  return M().currentDir.c_str();
}

const char* CommandTail(uint32_t& length) {
  length = static_cast<uint32_t>(M().tail.size());
  return M().tail.c_str();
}

uint8_t ConsoleStartAttribute() {
  return M().startAttribute;
}

void ConsoleWrite(const char* text, uint16_t length, uint8_t attribute) {
  M().console.append(text, length);
  for (uint16_t i = 0; i < length; ++i) {
    M().pendingLine.push_back(text[i]);
    std::string& line = M().pendingLine;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
      line.resize(line.size() - 2);
      M().lines.push_back(ConsoleLine{attribute, line});
      line.clear();
    }
  }
}

bool TakeBreakRequest() {
  if (M().breakBeforeLine >= 0 && int(M().lines.size()) > M().breakBeforeLine) {
    M().breakBeforeLine = -1;
    return true;
  }
  return false;
}

void StandardOutputWrite(const char* text, uint16_t length) {
  M().standardOutput.append(text, length);
}

void ExitProcess(uint8_t code) {
  M().exitCode = code;
  if (M().exitTarget != nullptr) {
    std::longjmp(*M().exitTarget, 1);
  }
  std::abort();
}

} // namespace lmt::host

// ---- Test-side controls ----------------------------------------------------

namespace lmt::memhost {

void Reset() {
  M() = Machine{};
}

void SetFile(const std::string& path, const std::string& bytes) {
  M().files[path] = FileEntry{};
  M().files[path].bytes = bytes;
}

void SetFolder(const std::string& path) {
  M().files[path] = FileEntry{};
  M().files[path].folder = true;
}

FileEntry& File(const std::string& path) {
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
  if (setjmp(target) == 0) {
    body();
    M().exitTarget = nullptr;
    return Outcome{false, 0};
  }
  M().exitTarget = nullptr;
  return Outcome{true, M().exitCode};
}

} // namespace lmt::memhost
