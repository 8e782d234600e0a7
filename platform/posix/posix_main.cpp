// The entry of the POSIX program.
#include "app/run_sequence.h"
#include "platform/posix/posix_system.h"

int main(int argc, char** argv) {
  lmt::host::StartHost(argc, argv);
  lmt::RunLmtPatch();
}
