/*
 * Finds the record file's name on the command line and copies it into DoorPath. FirstArgument
 * chooses a scanner by the form the host reports, and either scanner returns a view into the
 * host's own text, with length 0 when it finds nothing. ParseCommandLine ends the run on such a
 * result, so the steps after it can count on a name.
 */
#include "app/command_line.h"

#include "app/console_lines.h"
#include "app/messages.h"
#include "app/run_paths.h"
#include "platform/platform.h"
#include "textio/halt.h"

namespace lmt {

namespace {

constexpr uint8_t kUsageExit = 0;
// The most of the command line the run reads, in either form.
constexpr uint32_t kLongestTail = 65535;

// Without the cast, a byte of 128 or more in a signed char would be negative and count as a
// separator.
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

Argument FirstOfTail(const char* tail, uint32_t length) {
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

// For a word of one blank, then "A B", each ended by a 0 byte, start moves from 0 to 2 and the
// result has length 3.
Argument FirstOfWords(const char* words, uint32_t length) {
  uint32_t start = 0;
  while (start < length) {
    uint32_t end = start;
    bool named = false;
    while (end < length && words[end] != 0) {
      named = named || !IsSeparator(words[end]);
      ++end;
    }
    if (named) {
      return Argument{words + start, end - start};
    }
    // Steps over the 0 byte, so an empty word still moves the scan on.
    start = end + 1;
  }
  return Argument{words + length, 0};
}

} // namespace

Argument FirstArgument(const char* text, uint32_t length, host::CommandForm form) {
  return form == host::CommandForm::Words ? FirstOfWords(text, length) : FirstOfTail(text, length);
}

void ParseCommandLine() {
  uint32_t length = 0;
  host::CommandForm form = host::CommandForm::Tail;
  const char* text = host::CommandTail(length, form);
  Argument argument = FirstArgument(text, length > kLongestTail ? kLongestTail : length, form);
  if (argument.length == 0 || IsUsageRequest(argument)) {
    ShowUsage();
  }
  DoorPath.Assign(argument.start, argument.length);
}

} // namespace lmt
