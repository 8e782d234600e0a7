// The entry of the POSIX program: the host starts with the texts of its long
// options and of the failures the run finds itself, then the run.
#include "app/messages.h"
#include "app/run_sequence.h"
#include "platform/posix/posix_system.h"
#include "textio/io_error.h"

namespace {

// What the line on standard error says of a run that ends without a failed
// host call behind it: the run's own refusals and checks.
constexpr lmt::host::ExitText kExitTexts[] = {
    // The record's load ends with 1; without a failed open, its path was
    // refused before any open, for its length.
    {1, "the path is longer than 255 characters"},
    {lmt::kDiskFull, "the disk is full"},
    {lmt::kFileNotAssigned, "a file was opened before it was named"},
    {lmt::kFileNotOpen, "a file that was not open was closed"},
    {lmt::kNotOpenForInput, "a file not open for reading was read"},
    {lmt::kNotOpenForOutput, "a file not open for writing was written"},
    {lmt::kInvalidNumber, "a number line holds a malformed or out-of-range number"},
    {0, nullptr},
};

} // namespace

int main(int argc, char** argv) {
  static constexpr lmt::host::LongOptionTexts kLongOptions = {"lmtpatch " LMT_VERSION "\n",
                                                              lmt::text::kUsageHelp};
  lmt::host::StartHost(argc, argv, kLongOptions, kExitTexts);
  lmt::RunLmtPatch();
}
