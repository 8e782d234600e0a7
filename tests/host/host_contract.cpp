/*
 * Runs a host's file calls through a fixed series of small scenarios and passes each result, good
 * or bad, to the caller's verdict function, counting the failures. The two entry points at the end
 * set the shared verdict function and counter before any check runs, so two runs must not overlap.
 * The scenarios work on real files, named relative to the current directory or reached through the
 * places the caller supplies. Some build on what an earlier one left behind, so their order
 * matters.
 */
#include "host_contract.h"

#include "platform/platform.h"

namespace lmt::contract {

namespace {

using host::Handle;
using host::SeekOrigin;

// Every text that Holds compares must be shorter than this, or a longer file with the same
// beginning could not be told apart. Path buffers are twice this size.
constexpr uint16_t kBufferSize = 32;

// Expect calls this without a test for null, so an entry point must set it first.
Verdict report;
uint16_t failures;

// A failed check is counted and reported but does not stop the run; a scenario that cannot go on
// without its handle has to return by itself.
void Expect(bool good, const char* name) {
  if (!good) {
    ++failures;
  }
  report(good, name);
}

bool Same(const char* a, const char* b, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

uint16_t LengthOf(const char* text) {
  uint16_t length = 0;
  while (text[length] != 0) {
    ++length;
  }
  return length;
}

// Makes a file holding text; true when every call succeeded.
bool MakeFile(const char* path, const char* text) {
  Handle handle = 0;
  uint16_t written = 0;
  uint16_t length = LengthOf(text);
  if (host::CreateTruncate(path, handle) != 0) {
    return false;
  }
  // A short write counts as a failure even when the call itself returns 0.
  bool good = host::WriteBytes(handle, text, length, written) == 0 && written == length;
  // The close stands first so that it runs even after a failed write; with the operands swapped,
  // the handle would stay open.
  return host::CloseFile(handle) == 0 && good;
}

// True when the file at path holds exactly text. A read in compatibility
// mode is a load, which a host may hold until the run ends (the POSIX host
// holds four), so checks past the first four files read with others keeping
// full access.
bool Holds(const char* path, const char* text, uint8_t openMode = host::kOpenRead) {
  Handle handle = 0;
  if (host::OpenExisting(path, openMode, handle) != 0) {
    return false;
  }
  char buffer[kBufferSize];
  uint16_t got = 0;
  // The whole buffer is asked for, not just the length of text, so that extra bytes at the end of
  // the file show up in got.
  bool good = host::ReadBytes(handle, buffer, sizeof buffer, got) == 0;
  host::CloseFile(handle);
  // The lengths are compared before the bytes, so Same looks only at bytes that were read and that
  // text has. For "old", a file holding "older" gives got 5 against 3 and fails.
  return good && got == LengthOf(text) && Same(buffer, text, got);
}

// "NAME" inside folder, in the host's own form.
void InFolder(const char* folder, const char* name, char* path) {
  // Nothing here checks the size of path: it must have room for both names, the separator and the
  // closing zero. In a 64-byte buffer, "NOSUCH.DAT" leaves 52 characters for the folder.
  uint16_t at = 0;
  for (const char* c = folder; *c != 0; ++c) {
    path[at++] = *c;
  }
  path[at++] = host::PathSeparator();
  for (const char* c = name; *c != 0; ++c) {
    path[at++] = *c;
  }
  path[at] = 0;
}

// ---- Error numbers -----------------------------------------------------------

void CheckErrorNumbers(const Places& places) {
  Handle handle = 0;
  Expect(host::OpenExisting("NOSUCH.DAT", host::kOpenRead, handle) == host::kErrorFileNotFound,
         "a missing file gives 2");
  // A path that goes on through a plain file: every host gives 3. (A folder
  // that is not there gives 3 on DOS and Windows but 2 on POSIX, where the
  // system does not tell it from a missing file.)
  MakeFile("PLAIN.DAT", "");
  char path[kBufferSize * 2];
  InFolder("PLAIN.DAT", "FILE.DAT", path);
  Expect(host::OpenExisting(path, host::kOpenRead, handle) == host::kErrorPathNotFound,
         "a path through a plain file gives 3");
  InFolder(places.folder, "NOSUCH.DAT", path);
  Expect(host::OpenExisting(path, host::kOpenRead, handle) == host::kErrorFileNotFound,
         "a missing file in a folder that is there gives 2");
  Expect(host::OpenExisting(places.folder, host::kOpenRead, handle) == host::kErrorAccessDenied,
         "a folder opened as a file gives 5");
  Expect(host::BeginReplacement(places.folder, handle) == host::kErrorAccessDenied,
         "a folder is not replaced: 5");
}

// ---- Open modes ----------------------------------------------------------------

void CheckOpenModes() {
  Expect(MakeFile("MODES.DAT", "0123456789"), "a file is made, written and closed");
  Handle handle = 0;
  // Starts at a value no call here would give, so the count of 0 after the refused write must have
  // been set by that call.
  uint16_t count = 99;
  char buffer[kBufferSize];

  bool readOnly = host::OpenExisting("MODES.DAT", host::kOpenRead, handle) == 0;
  // Nothing is written unless the open succeeded, since handle would otherwise name no open file.
  // A failed open makes the check fail too.
  bool refused =
      readOnly && host::WriteBytes(handle, "x", 1, count) == host::kErrorAccessDenied && count == 0;
  if (readOnly) {
    host::CloseFile(handle);
  }
  Expect(refused, "a handle opened for reading refuses a write with 5");

  bool writeOnly = host::OpenExisting("MODES.DAT", host::kOpenWrite, handle) == 0;
  refused = writeOnly &&
            host::ReadBytes(handle, buffer, sizeof buffer, count) == host::kErrorAccessDenied &&
            count == 0;
  if (writeOnly) {
    host::CloseFile(handle);
  }
  Expect(refused, "a handle opened for writing refuses a read with 5");

  // The sharing mode goes above the low four bits and the access code below, so only the access
  // code is at fault in these opens. The loop ends at 7, the largest code three bits hold.
  for (uint8_t access = host::kOpenReadWrite + 1; access <= 7; ++access) {
    uint8_t mode = static_cast<uint8_t>(host::kShareDenyNone << 4 | access);
    uint16_t code = host::OpenExisting("MODES.DAT", mode, handle);
    if (code == 0) {
      host::CloseFile(handle);
    }
    Expect(code == host::kErrorInvalidAccess, "an access code above 2 gives 12");
  }
  // This also covers the write refused on the read-only handle above: had it gone through, the
  // first byte would be "x".
  Expect(Holds("MODES.DAT", "0123456789"), "refused opens leave the file as it was");

  bool shared =
      host::OpenExisting("MODES.DAT", host::kShareDenyNone << 4 | host::kOpenRead, handle) == 0;
  if (shared) {
    host::CloseFile(handle);
  }
  Expect(shared, "a read that lets others keep full access opens");
}

// ---- Read, write, seek -----------------------------------------------------------

void CheckTransfers() {
  // One handle serves most of this scenario, and each step starts at the position the one before
  // left, so the steps cannot be reordered on their own.
  Handle handle = 0;
  uint16_t count = 0;
  uint32_t position = 99;
  char buffer[kBufferSize];
  MakeFile("DATA.DAT", "0123456789");
  bool opened = host::OpenExisting("DATA.DAT", host::kOpenReadWrite, handle) == 0;
  Expect(opened, "a file opens for reading and writing");
  // The later steps all need the open handle, so they are skipped, not reported as failures.
  if (!opened) {
    return;
  }
  Expect(!host::IsCharacterDevice(handle), "a disk file is no character device");
  Expect(host::SeekTo(handle, SeekOrigin::Start, 4, position) == 0 && position == 4 &&
             host::ReadBytes(handle, buffer, 3, count) == 0 && count == 3 && Same(buffer, "456", 3),
         "a seek from the start, then a read from there");
  // The read of 3 bytes from 4 left the position at 7, so "ab" replaces "78" and the file becomes
  // "0123456ab9", still 10 bytes long.
  Expect(host::WriteBytes(handle, "ab", 2, count) == 0 && count == 2 &&
             host::SeekTo(handle, SeekOrigin::End, 0, position) == 0 && position == 10,
         "a write goes on where the read ended; a seek to the end gives the size");
  Expect(host::ReadBytes(handle, buffer, sizeof buffer, count) == 0 && count == 0,
         "a read at the end gives no bytes");
  // One byte before the end is position 9. The empty write cuts the file there and drops the "9",
  // leaving "0123456ab", which the check after the close expects.
  Expect(host::SeekTo(handle, SeekOrigin::End, -1, position) == 0 && position == 9 &&
             host::WriteBytes(handle, "", 0, count) == 0 && count == 0 &&
             host::SeekTo(handle, SeekOrigin::End, 0, position) == 0 && position == 9,
         "a write of no bytes ends the file at the position");
  Expect(host::SeekTo(handle, SeekOrigin::Start, 0, position) == 0 && position == 0 &&
             host::ReadBytes(handle, buffer, 2, count) == 0 && count == 2 && Same(buffer, "01", 2),
         "a seek back to the start, then a read of the first bytes");
  Expect(host::CloseFile(handle) == 0 && Holds("DATA.DAT", "0123456ab"),
         "what was written is there after the close");
  // The file still holds 9 bytes here, so an empty result shows that the create itself cut it.
  bool made = host::CreateTruncate("DATA.DAT", handle) == 0;
  Expect(made && host::CloseFile(handle) == 0 && Holds("DATA.DAT", ""),
         "a file made again over another is empty, with nothing written");
}

// ---- Replacement -------------------------------------------------------------------

void CheckReplacement(const Places& places) {
  Handle handle = 0;
  uint16_t count = 0;
  MakeFile("RECORD.DAT", "old");
  bool begun = host::BeginReplacement("RECORD.DAT", handle) == 0;
  Expect(begun, "a replacement begins");
  if (begun) {
    host::WriteBytes(handle, "new!", 4, count);
    // Read by name while the replacement is still open and already written to, so a host that
    // writes straight into the old file fails here.
    Expect(Holds("RECORD.DAT", "old"), "the old content stays until the commit");
    Expect(host::CommitReplacement(handle) == 0 && Holds("RECORD.DAT", "new!"),
           "a commit puts the new content in place");
  }

  // Starts from the "new!" that the commit above put in place; "lost" must not show up anywhere.
  begun = host::BeginReplacement("RECORD.DAT", handle) == 0;
  if (begun) {
    host::WriteBytes(handle, "lost", 4, count);
    host::DiscardReplacement(handle);
  }
  Expect(begun && Holds("RECORD.DAT", "new!"), "a discarded replacement leaves the old content");

  // FRESH.DAT must not exist before the run, or this would only repeat the replacement of an
  // existing file.
  begun = host::BeginReplacement("FRESH.DAT", handle) == 0;
  if (begun) {
    host::WriteBytes(handle, "first", 5, count);
  }
  Expect(begun && host::CommitReplacement(handle) == 0 && Holds("FRESH.DAT", "first"),
         "a file that was not there is made by the commit");

  // The handle has to be the device itself. A temporary file standing in for it would not pass as
  // a character device.
  begun = host::BeginReplacement(places.device, handle) == 0;
  Expect(begun && host::IsCharacterDevice(handle) && host::WriteBytes(handle, "x", 1, count) == 0 &&
             count == 1 && host::CommitReplacement(handle) == 0,
         "a device is written in place");
  begun = host::BeginReplacement(places.device, handle) == 0;
  if (begun) {
    host::WriteBytes(handle, "y", 1, count);
    host::DiscardReplacement(handle);
  }
  Expect(begun, "a device's replacement begins again and is discarded");
  // Catches a commit or discard that put a plain file where the device was: the open would
  // succeed, but IsCharacterDevice would be false.
  bool device = host::OpenExisting(places.device, host::kOpenWrite, handle) == 0;
  Expect(device && host::IsCharacterDevice(handle) && host::CloseFile(handle) == 0,
         "the device written in place is still the device");
}

// A device that takes nothing: the save's failure shows, at the write that
// takes nothing or at the commit with 101; the device stays.
void CheckFullDevice(const char* device) {
  Handle handle = 0;
  // Not 0 at the start, so a count of 0 below has to come from the write.
  uint16_t count = 99;
  bool begun = host::BeginReplacement(device, handle) == 0;
  Expect(begun && host::IsCharacterDevice(handle), "a full device's replacement begins in place");
  if (!begun) {
    return;
  }
  bool taken = host::WriteBytes(handle, "full", 4, count) == 0 && count == 4;
  // Called whether or not the write was taken, so that the replacement is ended either way; its
  // code matters only when all 4 bytes were taken.
  uint16_t code = host::CommitReplacement(handle);
  // A host may accept the bytes and fail later, or refuse them at once. A partial write, say 2 of
  // 4, is neither and fails the check.
  Expect(taken ? code == host::kErrorDiskFull : count == 0,
         "a full device takes nothing: the write is short, or the commit gives 101");
  bool still = host::OpenExisting(device, host::kOpenWrite, handle) == 0;
  Expect(still && host::IsCharacterDevice(handle) && host::CloseFile(handle) == 0,
         "the full device is still the device");
}

// ---- A folder that holds a file ------------------------------------------------

// A folder with a file in it is no file, whichever call names it, and what it
// holds is found and replaced through it.
void CheckFilledFolder(const char* folder) {
  // The caller must have put FILE.DAT with the text "inside" into the folder. The scenario leaves
  // "newer" in it, so the folder has to be set up again before another run.
  Handle handle = 0;
  uint16_t count = 0;
  Expect(host::OpenExisting(folder, host::kOpenRead, handle) == host::kErrorAccessDenied,
         "a folder that holds a file, opened as a file, gives 5");
  // (A file made over it is CheckRefusedCreates's, which DOSBox fails.)
  uint16_t code = host::BeginReplacement(folder, handle);
  // A replacement that should have been refused is discarded, so that it neither stays open nor
  // touches the folder.
  if (code == 0) {
    host::DiscardReplacement(handle);
  }
  Expect(code == host::kErrorAccessDenied, "a folder that holds a file is not replaced: 5");
  char path[kBufferSize * 2];
  InFolder(folder, "FILE.DAT", path);
  // MODES.DAT, DATA.DAT, RECORD.DAT and FRESH.DAT have already been read in compatibility mode,
  // which makes four; a fifth such load could fail for want of room and not for its content.
  constexpr uint8_t kSharedRead = host::kShareDenyNone << 4 | host::kOpenRead;
  Expect(Holds(path, "inside", kSharedRead), "the file in the folder holds what it held");
  InFolder(folder, "NOSUCH.DAT", path);
  Expect(host::OpenExisting(path, host::kOpenRead, handle) == host::kErrorFileNotFound,
         "a missing file in a folder that holds another gives 2");
  InFolder(folder, "FILE.DAT", path);
  bool begun = host::BeginReplacement(path, handle) == 0;
  if (begun) {
    host::WriteBytes(handle, "newer", 5, count);
  }
  Expect(begun && host::CommitReplacement(handle) == 0 && Holds(path, "newer", kSharedRead),
         "the file in the folder is replaced through it");
}

// ---- Names in another case -----------------------------------------------------

// text with its ASCII letters in lower case, into out.
void LowerCase(const char* text, char* out) {
  // Bytes outside A to Z are copied as they are, including separators and digits. out needs room
  // for the text and its closing zero.
  for (; *text != 0; ++text) {
    *out++ = *text >= 'A' && *text <= 'Z' ? static_cast<char>(*text - 'A' + 'a') : *text;
  }
  *out = 0;
}

// A name that is not there as given is found in any case, in a folder named
// in another case too, and a replacement through it replaces the file
// itself. (Reads with others keeping full access: these files are no loads.)
void CheckNamesInAnotherCase(const char* filled) {
  constexpr uint8_t kSharedRead = host::kShareDenyNone << 4 | host::kOpenRead;
  MakeFile("CASE.DAT", "case");
  Expect(Holds("case.dat", "case", kSharedRead) && Holds("Case.Dat", "case", kSharedRead),
         "a file is found by its name in another case");
  // Holds the lower-case copy of the folder's name, which may therefore have at most 31
  // characters.
  char folder[kBufferSize];
  char path[kBufferSize * 2];
  LowerCase(filled, folder);
  InFolder(folder, "file.dat", path);
  // The text "newer" was written by CheckFilledFolder, which must have run before on the same
  // folder.
  Expect(Holds(path, "newer", kSharedRead), "a file is found in a folder named in another case");
  Handle handle = 0;
  uint16_t count = 0;
  bool begun = host::BeginReplacement("case.dat", handle) == 0;
  if (begun) {
    host::WriteBytes(handle, "CASE", 4, count);
  }
  // Read back under the first name on purpose: a host that made a separate "case.dat" beside the
  // file would leave "case" in CASE.DAT and fail.
  Expect(begun && host::CommitReplacement(handle) == 0 && Holds("CASE.DAT", "CASE", kSharedRead),
         "a replacement through another case replaces the file");
}

} // namespace

// Needs a folder and a read-only file at path that holds text, both prepared by the caller. The
// count starts anew, so the result covers these checks alone and is not added to that of
// CheckHostContract.
uint16_t CheckRefusedCreates(const char* folder, const char* path, const char* text,
                             Verdict verdict) {
  report = verdict;
  failures = 0;
  Handle handle = 0;
  uint16_t code = host::CreateTruncate(folder, handle);
  // Here and below, a call that wrongly succeeds has its handle ended at once, so that the
  // following checks do not meet a file still open.
  if (code == 0) {
    host::CloseFile(handle);
  }
  Expect(code == host::kErrorAccessDenied, "a file is not made over a folder: 5");
  // Had the create put a file in the folder's place, this open would succeed and give 0.
  Expect(host::OpenExisting(folder, host::kOpenRead, handle) == host::kErrorAccessDenied,
         "the folder is still a folder");
  code = host::CreateTruncate(path, handle);
  if (code == 0) {
    host::CloseFile(handle);
  }
  Expect(code == host::kErrorAccessDenied, "a read-only file is not made anew: 5");
  code = host::OpenExisting(path, host::kOpenWrite, handle);
  if (code == 0) {
    host::CloseFile(handle);
  }
  Expect(code == host::kErrorAccessDenied, "a read-only file does not open for writing: 5");
  code = host::BeginReplacement(path, handle);
  if (code == 0) {
    host::DiscardReplacement(handle);
  }
  Expect(code == host::kErrorAccessDenied, "a read-only file is not replaced: 5");
  // Comes last so that it covers all three attempts above: a create that emptied the file before
  // refusing would show here.
  Expect(Holds(path, text), "the read-only file holds what it held");
  return failures;
}

// Returns the number of failed checks, 0 when the host keeps the whole contract. The current
// directory must be writable and free of NOSUCH.DAT.
uint16_t CheckHostContract(const Places& places, Verdict verdict) {
  report = verdict;
  failures = 0;
  CheckErrorNumbers(places);
  CheckOpenModes();
  CheckTransfers();
  CheckReplacement(places);
  // A host without such a device passes null, and the scenario is left out without a verdict.
  if (places.fullDevice != nullptr) {
    CheckFullDevice(places.fullDevice);
  }
  CheckFilledFolder(places.filled);
  // Only for hosts that find names in any case. It has to follow CheckFilledFolder, whose replaced
  // file it reads.
  if (places.namesBlindToCase) {
    CheckNamesInAnotherCase(places.filled);
  }
  return failures;
}

} // namespace lmt::contract
