/*
 * Ends the run, closing the console first only if it is open.
 */
#include "textio/halt.h"

#include "platform/platform.h"
#include "textio/console.h"

namespace lmt {

void Halt(uint8_t exitCode) {
  CloseConsole();
  host::ExitProcess(exitCode);
}

} // namespace lmt
