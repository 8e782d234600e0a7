// How a host writes a buffer whose system may take less than all of it at
// once: call after call until every byte is taken, one call takes none (a
// full disk: the write comes back short) or one fails.
#ifndef LMTPATCH_PLATFORM_COMMON_WRITE_WHOLE_H
#define LMTPATCH_PLATFORM_COMMON_WRITE_WHOLE_H

#include <stdint.h>

namespace lmt::host {

// writeOnce(target, part, size, taken) hands part to the system once and
// returns 0 with the bytes it took in taken, or the error number of a
// failure.
template <typename Target>
uint16_t WriteWhole(Target target, const char* buffer, uint16_t count, uint16_t& written,
                    uint16_t (*writeOnce)(Target, const char*, uint16_t, uint16_t&)) {
  written = 0;
  while (written < count) {
    uint16_t taken = 0;
    uint16_t code =
        writeOnce(target, buffer + written, static_cast<uint16_t>(count - written), taken);
    if (code != 0) {
      return code;
    }
    if (taken == 0) {
      break;
    }
    written = static_cast<uint16_t>(written + taken);
  }
  return 0;
}

} // namespace lmt::host

#endif
