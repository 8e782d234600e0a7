#include "platform/windows/win_command_line.h"

namespace lmt::windows {

namespace {

// Outside quotes, every character of code 32 or below ends a word: the C
// runtime's blank and tab, and the control characters the program has always
// taken as separators, so that a command line without quotes gives the words
// it always gave.
bool EndsWord(char c) {
  return c != 0 && static_cast<unsigned char>(c) <= ' ';
}

} // namespace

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

std::string SplitWords(const char* tail) {
  std::string words;
  const char* at = tail;
  bool first = true;
  for (;;) {
    while (EndsWord(*at)) {
      ++at;
    }
    if (*at == 0) {
      return words;
    }
    if (!first) {
      words += '\0';
    }
    first = false;
    bool quoted = false;
    for (;;) {
      size_t backslashes = 0;
      while (*at == '\\') {
        ++at;
        ++backslashes;
      }
      bool kept = true;
      if (*at == '"') {
        if (backslashes % 2 == 0) {
          if (quoted && at[1] == '"') {
            ++at; // two quotes inside a quoted part stand for one
          } else {
            kept = false;
            quoted = !quoted;
          }
        }
        backslashes /= 2;
      }
      words.append(backslashes, '\\');
      if (*at == 0 || (!quoted && EndsWord(*at))) {
        break;
      }
      if (kept) {
        words += *at;
      }
      ++at;
    }
  }
}

} // namespace lmt::windows
