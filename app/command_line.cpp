#include "app/command_line.h"

#include "app/console_lines.h"
#include "app/messages.h"
#include "app/run_paths.h"
#include "platform/platform.h"
#include "textio/halt.h"

namespace lmt {

namespace {

constexpr uint8_t kUsageExit = 0;
// The most of the command tail the run reads.
constexpr uint32_t kLongestTail = 65535;

bool IsSeparator(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

bool IsUsageRequest(const Argument& argument) {
  return argument.length == 2 && argument.start[0] == text::kUsageHelp[0] &&
         argument.start[1] == text::kUsageHelp[1];
}

[[noreturn]] void ShowUsage() {
  for (const char* line : text::kUsage) {
    ShowLine(line);
  }
  ShowLine(text::kThanks);
  Halt(kUsageExit);
}

} // namespace

Argument FirstArgument(const char* tail, uint32_t length) {
  uint32_t start = 0;
  while (start < length && IsSeparator(tail[start])) {
    ++start;
  }
  uint32_t end = start;
  while (end < length && !IsSeparator(tail[end])) {
    ++end;
  }
  return Argument{tail + start, end - start};
}

void ParseCommandLine() {
  uint32_t length = 0;
  const char* tail = host::CommandTail(length);
  Argument argument = FirstArgument(tail, length > kLongestTail ? kLongestTail : length);
  if (argument.length == 0 || IsUsageRequest(argument)) {
    ShowUsage();
  }
  DoorPath.Assign(argument.start, argument.length);
}

} // namespace lmt
