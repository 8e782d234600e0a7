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
};

// Told the verdict of each check, with a line that names it.
using Verdict = void (*)(bool good, const char* name);

// Runs every check in the current directory, which holds nothing but the
// folder, and returns how many failed. The files it makes are left behind
// for the host's test to remove.
uint16_t CheckHostContract(const Places& places, Verdict verdict);

// Checks what a host answers for a read-only file (no write permission, or
// the read-only attribute) that its test made at path, holding text: it is
// neither made anew, nor opened for writing, nor replaced (5 each), and keeps
// its content. Returns how many checks failed.
uint16_t CheckReadOnlyFile(const char* path, const char* text, Verdict verdict);

} // namespace lmt::contract

#endif
