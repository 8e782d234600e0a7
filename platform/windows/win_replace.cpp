// Safe replacement of the record on the Windows host. The new content goes
// to a new file beside the old one; once it is complete and flushed to the
// disk, one MoveFileEx puts it in the old file's place, so the record is at
// every moment either the old file or the whole new one. A device, a file
// with several names, a file whose final path cannot be had (it may be
// reached through a link) or a folder that takes no new file is written in
// place. The new file and the move use the long path forms, so that any
// record the program can read can be saved, whatever its path's length.
// The console control handler may remove the new file at any moment (see
// win_ending.h): every step that makes, moves or removes it holds the guard.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows/win_ending.h"
#include "platform/windows/win_errors.h"
#include "platform/windows/win_handles.h"
#include "platform/windows/win_loaded.h"
#include "platform/windows/win_paths.h"
#include "platform/windows/win_replacement_book.h"

namespace lmt::host {

using windows::DosError;

namespace {

constexpr int kNameAttempts = 100;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What the new file takes over from the old one; read-only never gets here.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The long form of a path ("\\?\C:\...") has no MAX_PATH limit; names
// up to this many characters are handled.
constexpr DWORD kLongPathRoom = 32768;
// The new file's name: the record's name, cut so that the component stays
// within 255 characters, + ".lmtpatch-" + 12 letters and digits.
constexpr wchar_t kNewFileMark[] = L".lmtpatch-";
constexpr size_t kMarkLength = sizeof kNewFileMark / sizeof kNewFileMark[0] - 1;
constexpr size_t kRandomLength = 12;
constexpr size_t kLongestComponent = 255;
constexpr size_t kLongestKeptName = kLongestComponent - kMarkLength - kRandomLength;
constexpr wchar_t kNameAlphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned kAlphabetSize = sizeof kNameAlphabet / sizeof kNameAlphabet[0] - 1;

using windows::FileIdentity;
using windows::IdentityOf;
using windows::SameFile;

struct Replacement {
  std::wstring newPath; // empty when written in place
  std::wstring target;
  std::string given; // the full path as given, by which the load is known
  bool disk = true;
  bool existed = false;
  FileIdentity identity;
};

ReplacementBook<Replacement>& Replacements() {
  static ReplacementBook<Replacement> book;
  return book;
}

// What is known about the file to be replaced.
struct Existing {
  bool exists = false;
  bool inPlace = false;
  bool disk = true;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  std::string given;   // the full path as given: a write in place opens it
  std::wstring target; // the file itself, a link followed to its target, in the long form
  FileIdentity identity;
};

std::wstring Widened(const std::string& text) {
  int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) {
    return std::wstring();
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}

// The path of the file a handle is open on, in the long form, which holds
// paths of any length; empty when the system cannot give it.
std::wstring FinalPath(HANDLE file) {
  static wchar_t buffer[kLongPathRoom];
  DWORD length = GetFinalPathNameByHandleW(file, buffer, kLongPathRoom, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= kLongPathRoom) {
    return std::wstring();
  }
  return std::wstring(buffer, length);
}

uint16_t Examine(const std::string& full, Existing& existing) {
  existing.given = full;
  HANDLE file = CreateFileA(full.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    uint16_t code = DosError(GetLastError());
    existing.target = Widened(full);
    return code == kErrorFileNotFound ? 0 : code;
  }
  existing.exists = true;
  existing.disk = GetFileType(file) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info;
  if (existing.disk && GetFileInformationByHandle(file, &info)) {
    existing.attributes = info.dwFileAttributes;
    existing.identity = IdentityOf(info);
    existing.inPlace = info.nNumberOfLinks > 1;
    // The handle has followed any symbolic link or junction on the way, so
    // its final path names the file itself: that file is replaced, and a
    // link stays a link. When that path cannot be had, the name may be a
    // link, which must never be replaced: the file is written in place.
    existing.target = FinalPath(file);
    existing.inPlace = existing.inPlace || existing.target.empty();
  }
  CloseHandle(file);
  if ((existing.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return kErrorAccessDenied;
  }
  existing.inPlace = existing.inPlace || !existing.disk;
  return 0;
}

// Letters and digits from the clock, the process and the attempt; CREATE_NEW
// refuses a name that is taken, and another is drawn.
void RandomLetters(wchar_t* into, int attempt) {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  unsigned long long mix = static_cast<unsigned long long>(counter.QuadPart) ^
                           (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                           (static_cast<unsigned long long>(GetTickCount()) << 16) ^
                           static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15ULL;
  for (size_t i = 0; i < kRandomLength; ++i) {
    mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
    into[i] = kNameAlphabet[static_cast<unsigned>(mix >> 33) % kAlphabetSize];
  }
}

std::wstring NewFileName(const std::wstring& target, int attempt) {
  size_t slash = target.find_last_of(L"\\/:");
  size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  size_t keep = target.size() - start;
  if (keep > kLongestKeptName) {
    keep = kLongestKeptName;
  }
  wchar_t letters[kRandomLength];
  RandomLetters(letters, attempt);
  return target.substr(0, start + keep) + kNewFileMark + std::wstring(letters, kRandomLength);
}

// Creates the new file beside the target and notes it for the control
// handler, which may delete it while it is open. Returns the Win32 handle,
// or INVALID_HANDLE_VALUE with the reason in error.
HANDLE CreateNewFile(const Existing& existing, std::wstring& newPath, DWORD& error) {
  DWORD attributes = existing.attributes & kKeptAttributes;
  if (attributes == 0) {
    attributes = FILE_ATTRIBUTE_NORMAL;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    newPath = NewFileName(existing.target, attempt);
    HANDLE file = CreateFileW(newPath.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, attributes, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      windows::NoteNewFile(newPath);
      return file;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  newPath.clear();
  return INVALID_HANDLE_VALUE;
}

// Opens the file to be written where it stands, once it is certain to be the
// file that was examined.
HANDLE OpenInPlace(const Existing& existing, DWORD& error) {
  HANDLE file =
      CreateFileA(existing.given.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return file;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (existing.disk && (!GetFileInformationByHandle(file, &info) ||
                        !SameFile(IdentityOf(info), existing.identity))) {
    error = ERROR_ACCESS_DENIED;
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  // From here on the record itself changes: the control handler waits
  // until it is written.
  windows::BeginWriteInPlace();
  if (existing.disk && !SetEndOfFile(file)) {
    error = GetLastError();
    CloseHandle(file);
    windows::EndWriteInPlace();
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// True when the target still is the file that was examined.
bool StillTheSameFile(const Replacement& replacement) {
  HANDLE file = CreateFileW(replacement.target.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool same =
      GetFileInformationByHandle(file, &info) && SameFile(IdentityOf(info), replacement.identity);
  CloseHandle(file);
  return same;
}

} // namespace

uint16_t BeginReplacement(const char* path, Handle& handle) {
  windows::SaveGuard held;
  Existing existing;
  std::string full = windows::FullPath(path);
  if (uint16_t code = Examine(full, existing); code != 0) {
    return code;
  }
  // Only the file that was loaded is replaced: the name must still lead to
  // it, and no other run may have held it locked past the wait.
  windows::LoadedFile loaded;
  if (windows::FindLoad(full, loaded) &&
      (loaded.lockRefused || !existing.exists || !existing.disk ||
       !SameFile(existing.identity, loaded.identity))) {
    return kErrorAccessDenied;
  }
  Replacement replacement;
  replacement.given = full;
  replacement.target = existing.target;
  replacement.disk = existing.disk;
  replacement.existed = existing.exists;
  replacement.identity = existing.identity;
  DWORD error = 0;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool inPlace = existing.inPlace;
  if (!inPlace) {
    file = CreateNewFile(existing, replacement.newPath, error);
    // A folder that takes no new file: the record is written where it is.
    inPlace = file == INVALID_HANDLE_VALUE && existing.exists && error == ERROR_ACCESS_DENIED;
  }
  if (inPlace) {
    file = OpenInPlace(existing, error);
  }
  if (file == INVALID_HANDLE_VALUE) {
    return DosError(error, Direction::Write);
  }
  if (uint16_t code = windows::AddHandle(file, handle); code != 0) {
    if (!replacement.newPath.empty()) {
      DeleteFileW(replacement.newPath.c_str());
      windows::ForgetNewFile();
    }
    windows::EndWriteInPlace();
    return code;
  }
  Replacements().Keep(handle, replacement);
  return 0;
}

uint16_t CommitReplacement(Handle handle) {
  HANDLE file = windows::Win32Handle(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return kErrorInvalidHandle;
  }
  // A device has nothing to force to a disk. The flush is left outside the
  // guard, so that the control handler can remove a new file that waits on
  // the disk.
  bool flushed = FlushFileBuffers(file) != 0;
  DWORD flushError = GetLastError();
  windows::SaveGuard held;
  Replacement replacement = Replacements().Take(handle);
  windows::ForgetHandle(handle);
  bool inPlace = replacement.newPath.empty();
  uint16_t code = 0;
  if (!flushed && replacement.disk) {
    code = DosError(flushError, Direction::Write);
  }
  if (!CloseHandle(file) && code == 0) {
    code = DosError(GetLastError(), Direction::Write);
  }
  if (inPlace) {
    windows::EndWriteInPlace();
    return code;
  }
  // Only the file that was examined is replaced.
  if (code == 0 && replacement.existed && !StillTheSameFile(replacement)) {
    code = kErrorAccessDenied;
  }
  if (code == 0) {
    windows::ReleaseLoadLock(replacement.given);
    if (!MoveFileExW(replacement.newPath.c_str(), replacement.target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      code = DosError(GetLastError(), Direction::Write);
    }
  }
  if (code != 0) {
    DeleteFileW(replacement.newPath.c_str());
  }
  windows::ForgetNewFile();
  return code;
}

void DiscardReplacement(Handle handle) {
  HANDLE file = windows::Win32Handle(handle);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  windows::SaveGuard held;
  Replacement replacement = Replacements().Take(handle);
  windows::ForgetHandle(handle);
  CloseHandle(file);
  if (!replacement.newPath.empty()) {
    DeleteFileW(replacement.newPath.c_str());
    windows::ForgetNewFile();
  }
  windows::EndWriteInPlace();
}

} // namespace lmt::host
