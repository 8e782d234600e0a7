// TextFile: a buffered text file or the console.
//
// A TextFile carries four routines, chosen when it is bound or opened: open,
// transfer (refill the buffer on input, empty it on output), flush and close.
// Each returns 0 or an error number, which becomes IoError. The plain routines
// are in plain_file.cpp; the shared binding and the replacement binding install
// their own. The operations below are the same whatever the routines are.
//
// Reading: a line ends at CR, CR LF or a lone LF; the byte 26 ends the file
// and is never consumed. Writing: every line ends in CR LF.
#ifndef LMTPATCH_TEXTIO_TEXT_FILE_H
#define LMTPATCH_TEXTIO_TEXT_FILE_H

#include "textio/short_text.h"

namespace lmt {

enum class FileMode : uint16_t { Closed, Input, Output, Append };

struct TextFile;
using FileRoutine = uint16_t (*)(TextFile& file);

constexpr char kEndOfFileMark = 26;
constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;

struct TextFile {
  static constexpr uint16_t kBufferSize = 128;
  static constexpr uint16_t kNameCapacity = ShortText::kCapacity;
  static constexpr uint16_t kNoHandle = 65535;

  uint16_t handle;
  FileMode mode;
  uint16_t bufSize;
  uint16_t bufPos;
  uint16_t bufEnd;
  char* bufPtr;
  FileRoutine openFunc;
  FileRoutine inOutFunc;
  FileRoutine flushFunc;
  FileRoutine closeFunc;
  bool nameRefused; // the path was longer than a name can hold
  char name[kNameCapacity + 1];
  char buffer[kBufferSize];
};

// Sets the name and the fields every binding shares: mode closed, buffer of
// 128 bytes, positions 0, no routines. A path that was cut is refused: its
// open fails with 3.
void BindName(TextFile& file, const ShortText& path, uint16_t handle);

// The plain binding: handle 0 and the plain open routine.
void Bind(TextFile& file, const ShortText& path);

void OpenRead(TextFile& file);
void OpenWrite(TextFile& file);
void OpenAppend(TextFile& file);
void Close(TextFile& file);

bool AtEnd(TextFile& file);
void ReadText(TextFile& file, ShortText& text, uint16_t capacity = ShortText::kCapacity);
void SkipLine(TextFile& file);

// Reads the number on the current line: blanks and control bytes before it
// are skipped up to the line end, an empty line gives 0, and a malformed
// token sets 106.
Long32 ReadNumber(TextFile& file);

void WriteText(TextFile& file, const ShortText& text);
void WriteText(TextFile& file, const char* zeroTerminated);
void WriteNumber(TextFile& file, Long32 value);
void WriteLine(TextFile& file);

} // namespace lmt

#endif
