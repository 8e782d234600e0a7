// The entry of the Windows program.
#include "app/run_sequence.h"
#include "platform/windows/win_system.h"

int main() {
  lmt::host::StartHost();
  lmt::RunLmtPatch();
}
