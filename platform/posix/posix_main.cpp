// The entry of the POSIX program: the host starts with the texts of its long
// options, then the run.
#include "app/messages.h"
#include "app/run_sequence.h"
#include "platform/posix/posix_system.h"

int main(int argc, char** argv) {
  static constexpr lmt::host::LongOptionTexts kLongOptions = {"lmtpatch " LMT_VERSION "\n",
                                                              lmt::text::kUsageHelp};
  lmt::host::StartHost(argc, argv, kLongOptions);
  lmt::RunLmtPatch();
}
