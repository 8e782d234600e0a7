// The entry of the in-memory host: the whole program, run inside a test.
#include "app/run_sequence.h"
#include "platform/memory/memory_platform.h"

namespace lmt::memhost {

Outcome RunProgram() {
  return RunCore([] { RunLmtPatch(); });
}

} // namespace lmt::memhost
