// The replacement binding of a TextFile: written like any output file, but
// the old file keeps its content until Close puts the new one in its place.
// If an error is pending when the file is closed, the new content is dropped
// and the old file stays exactly as it was.
#ifndef LMTPATCH_TEXTIO_REPLACE_FILE_H
#define LMTPATCH_TEXTIO_REPLACE_FILE_H

#include "textio/text_file.h"

namespace lmt {

void BindReplacement(TextFile& file, const ShortText& path);

// Closes the file when an error is pending, which drops the new content;
// a following CheckIo then reports the error.
void AbandonOnError(TextFile& file);

} // namespace lmt

#endif
