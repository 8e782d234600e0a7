// The plain routines of a TextFile: opened with compatibility sharing for
// reading, created or truncated for writing.
#ifndef LMTPATCH_TEXTIO_PLAIN_FILE_H
#define LMTPATCH_TEXTIO_PLAIN_FILE_H

#include "textio/text_file.h"

namespace lmt {

uint16_t PlainOpen(TextFile& file);
uint16_t PlainRead(TextFile& file);
uint16_t PlainWrite(TextFile& file);
uint16_t PlainDeviceWrite(TextFile& file);
uint16_t PlainClose(TextFile& file);

// Chooses the output transfer and flush routines for a freshly opened handle:
// a character device gets its text at every line end, a disk file in
// 128-byte blocks and at Close.
void InstallOutputRoutines(TextFile& file);

} // namespace lmt

#endif
