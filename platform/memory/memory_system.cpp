// System facts and the exit of the in-memory host, as the test set them.
#include "platform/memory/memory_machine.h"

#include <csetjmp>
#include <cstdlib>

namespace lmt::host {

using namespace memhost;

uint8_t SystemMajorVersion() {
  return M().version;
}
char PathSeparator() {
  return M().separator;
}

const char* CurrentDirectory(uint16_t& length) {
  length = static_cast<uint16_t>(M().currentDir.size());
  return M().currentDir.c_str();
}

const char* CommandTail(uint32_t& length, CommandForm& form) {
  form = M().commandForm;
  length = static_cast<uint32_t>(M().tail.size());
  return M().tail.c_str();
}

void ExitProcess(uint8_t code) {
  M().exitCode = code;
  if (M().exitTarget != nullptr) {
    std::longjmp(*M().exitTarget, 1);
  }
  std::abort();
}

} // namespace lmt::host
