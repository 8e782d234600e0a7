/*
 * Routes output to a replacement that ReplaceClose commits or discards by the pending IoError.
 */
#include "textio/replace_file.h"

#include "platform/platform.h"
#include "textio/io_error.h"
#include "textio/plain_file.h"

namespace lmt {

namespace {

uint16_t ReplaceClose(TextFile& file) {
  // Close sends the last buffered text before this, so a failure there also discards the
  // replacement.
  if (IoError != 0) {
    host::DiscardReplacement(file.handle);
    return 0;
  }
  return host::CommitReplacement(file.handle);
}

uint16_t ReplaceOpen(TextFile& file) {
  if (file.nameRefused) {
    return kPathNotFound;
  }
  if (file.mode != FileMode::Output) {
    return kAccessDenied;
  }
  uint16_t code = host::BeginReplacement(file.name, file.handle);
  if (code == 0) {
    InstallOutputRoutines(file);
  }
  file.closeFunc = ReplaceClose;
  return code;
}

} // namespace

void BindReplacement(TextFile& file, const ShortText& path) {
  BindName(file, path, 0);
  file.openFunc = ReplaceOpen;
}

void AbandonOnError(TextFile& file) {
  // A file already closed is skipped, since Close would overwrite the pending error with
  // kFileNotOpen.
  if (IoError != 0 && file.mode == FileMode::Output) {
    Close(file);
  }
}

} // namespace lmt
