#include "platform/windows/win_command_line.h"

namespace lmt::windows {

const char* AfterProgramName(const char* commandLine) {
  const char* at = commandLine;
  if (*at == '"') {
    ++at;
    while (*at != 0 && *at != '"') {
      ++at;
    }
    if (*at == '"') {
      ++at;
    }
    return at;
  }
  while (*at != 0 && *at != ' ' && *at != '\t') {
    ++at;
  }
  return at;
}

} // namespace lmt::windows
