// The entry of LMTPATCH.COM: the host takes over the machine, then the run
// begins; it ends the process itself.
#include "app/run_sequence.h"
#include "platform/dos/dos_calls.h"

int main() {
  lmt::host::StartHost();
  lmt::RunLmtPatch();
}
