// The entry of the Windows program.
#include "app/run_sequence.h"
#include "platform/windows/win_console.h"

int main() {
  lmt::windows::StartConsole();
  lmt::RunLmtPatch();
}
