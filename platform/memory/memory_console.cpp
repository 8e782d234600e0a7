// The in-memory host's console, break key and standard output, captured
// for the test.
#include "platform/memory/memory_machine.h"

namespace lmt::host {

using namespace memhost;

uint8_t ConsoleStartAttribute() {
  return M().startAttribute;
}

void ConsoleWrite(const char* text, uint16_t length, uint8_t attribute) {
  M().console.append(text, length);
  for (uint16_t i = 0; i < length; ++i) {
    M().pendingLine.push_back(text[i]);
    std::string& line = M().pendingLine;
    // The end is tested after each byte, so a CR closing one call and the LF opening the next
    // still end the line. The line is stored with the attribute of the call that brought its LF.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
      line.resize(line.size() - 2);
      M().lines.push_back(ConsoleLine{attribute, line});
      line.clear();
    }
  }
}

bool TakeBreakRequest() {
  // With index 0 this turns true once one line has been ended. Going back to -1, which means no
  // break is set, makes it fire once.
  if (M().breakBeforeLine >= 0 && int(M().lines.size()) > M().breakBeforeLine) {
    M().breakBeforeLine = -1;
    return true;
  }
  return false;
}

void StandardOutputWrite(const char* text, uint16_t length) {
  M().standardOutput.append(text, length);
}

} // namespace lmt::host
