// The contract every host keeps, checked through platform/platform.h alone:
// the same checks run on the in-memory host, the POSIX host, the Windows
// host under Wine and the DOS host in DOSBox, so that where two hosts answer
// the same call differently one of them fails here.
//
// Freestanding like the core (no heap, no library), so that it builds into
// the 16-bit DOS test program too.
#ifndef LMTPATCH_TESTS_HOST_HOST_CONTRACT_H
#define LMTPATCH_TESTS_HOST_HOST_CONTRACT_H

#include <stdint.h>

namespace lmt::contract {

// What the host's own test prepares in the current directory, by its own
// means, before the checks run there.
struct Places {
  const char* folder; // an existing, empty folder
  const char* device; // a character device that takes writes ("NUL", "/dev/null")
  // An existing folder that holds one file, FILE.DAT, holding "inside", and
  // nothing else.
  const char* filled;
  // A character device that takes no byte, as a full disk takes none
  // ("/dev/full"); nullptr on a host that has none.
  const char* fullDevice;
  // Whether the host finds a name whatever its ASCII case, as DOS does (DOS,
  // Windows and POSIX do; the in-memory host keeps names as they are set).
  bool namesBlindToCase;
};

// Told the verdict of each check, with a line that names it.
using Verdict = void (*)(bool good, const char* name);

// Runs every check in the current directory, which holds nothing but the
// folder, and returns how many failed. The files it makes are left behind
// for the host's test to remove.
uint16_t CheckHostContract(const Places& places, Verdict verdict);

// Checks that a file is made neither over a folder (an existing one, empty
// or holding files) nor over a read-only file (no write permission, or the read-only
// attribute) that the host's test made at path, holding text: 5 each, and a
// read-only file is not opened for writing or replaced either and keeps its
// content. Returns how many checks failed. Not part of CheckHostContract:
// under DOSBox, where the DOS host's contract runs, a create over a folder
// does not give 5.
uint16_t CheckRefusedCreates(const char* folder, const char* path, const char* text,
                             Verdict verdict);

} // namespace lmt::contract

#endif
