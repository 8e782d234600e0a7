// Shared text files: a second binding of a TextFile that opens it with an
// explicit access and sharing mode, so that other programs may keep the file
// open while this one reads it. Once bound, the file is opened, read, written
// and closed with the usual TextFile operations.
#ifndef LMTPATCH_SHARED_SHARED_FILE_H
#define LMTPATCH_SHARED_SHARED_FILE_H

#include "textio/text_file.h"

namespace lmt {

// Access and sharing combinations, as SetShareMode knows them.
enum ShareType : uint8_t {
  kReadDenyWrite = 0,   // read only, others may not write
  kWriteDenyAll = 1,    // write only, others get no access
  kReadWriteCompat = 2, // read and write, compatibility sharing
  kReadDenyNone = 3,    // read only, others keep full access
  kWriteDenyNone = 4,   // write only, others keep full access
};

// The byte handed to the system's open-existing-file service: access in bits
// 0 to 2, sharing in bits 4 to 6. It is 2 whenever no shared open is in
// progress.
extern uint8_t OpenModeByte;

extern uint8_t InputShareType;  // used when a shared file is opened for reading
extern uint8_t AppendShareType; // used when a shared file is opened for appending

// The system's error code of the last failing open or create made here.
extern uint16_t SharedError;

// Sets OpenModeByte for a share type, asking the system for its version:
// systems before 3 know no sharing bits. Other values leave it unchanged.
void SetShareMode(uint8_t shareType);

// Puts OpenModeByte and the two share types back to their starting values.
void ResetShareSettings();

void AssignShared(TextFile& file, const ShortText& path);

uint16_t SharedOpen(TextFile& file);
uint16_t SharedRead(TextFile& file);
uint16_t SharedWrite(TextFile& file);
uint16_t SharedFlush(TextFile& file);
uint16_t SharedClose(TextFile& file);

// Places the position of an open file so that appended text replaces a
// trailing mark 26 in the file's last 128-byte block.
uint16_t SeekEndMarker(uint16_t handle);

} // namespace lmt

#endif
