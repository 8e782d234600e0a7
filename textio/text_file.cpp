#include "textio/text_file.h"

#include "textio/io_error.h"
#include "textio/number_syntax.h"
#include "textio/plain_file.h"

namespace lmt {

namespace {

constexpr uint16_t kStoredTokenLength = 32;

void SetError(uint16_t code) {
  if (code != 0) {
    IoError = code;
  }
}

// Runs the open routine with the mode the operation asks for; the file goes
// back to closed when the routine fails.
void OpenAs(TextFile& file, FileMode mode) {
  if (file.openFunc == nullptr) {
    IoError = kFileNotAssigned;
    return;
  }
  if (file.mode != FileMode::Closed) {
    Close(file);
  }
  file.mode = mode;
  file.bufPos = 0;
  file.bufEnd = 0;
  uint16_t code = file.openFunc(file);
  if (code != 0) {
    IoError = code;
    file.mode = FileMode::Closed;
  }
}

// The next input byte without consuming it; the mark 26 once the data runs
// out or the system fails the read.
char Peek(TextFile& file) {
  if (file.bufPos >= file.bufEnd) {
    SetError(file.inOutFunc(file));
    if (file.bufPos >= file.bufEnd) {
      return kEndOfFileMark;
    }
  }
  return file.bufPtr[file.bufPos];
}

bool ReadyForInput(TextFile& file) {
  if (IoError != 0) {
    return false;
  }
  if (file.mode != FileMode::Input) {
    IoError = kNotOpenForInput;
    return false;
  }
  return true;
}

bool ReadyForOutput(TextFile& file) {
  if (IoError != 0) {
    return false;
  }
  if (file.mode != FileMode::Output) {
    IoError = kNotOpenForOutput;
    return false;
  }
  return true;
}

bool IsLineEnd(char c) {
  return c == kCarriageReturn || c == kLineFeed;
}

void Flush(TextFile& file) {
  if (IoError == 0 && file.flushFunc != nullptr) {
    SetError(file.flushFunc(file));
  }
}

// Fills the buffer a part at a time, handing it on each time it is full, as
// a character at a time would, and stops at the first error.
void PutChars(TextFile& file, const char* chars, uint32_t count) {
  while (count > 0 && IoError == 0) {
    uint32_t room = file.bufPos < file.bufSize ? file.bufSize - file.bufPos : 0;
    uint32_t part = count < room ? count : room;
    char* to = file.bufPtr + file.bufPos;
    for (uint32_t i = 0; i < part; ++i) {
      to[i] = chars[i];
    }
    file.bufPos = static_cast<uint16_t>(file.bufPos + part);
    chars += part;
    count -= part;
    if (file.bufPos >= file.bufSize) {
      SetError(file.inOutFunc(file));
    }
  }
}

} // namespace

void BindName(TextFile& file, const ShortText& path, uint16_t handle) {
  file.handle = handle;
  file.mode = FileMode::Closed;
  file.bufSize = TextFile::kBufferSize;
  file.bufPos = 0;
  file.bufEnd = 0;
  file.bufPtr = file.buffer;
  file.openFunc = nullptr;
  file.inOutFunc = nullptr;
  file.flushFunc = nullptr;
  file.closeFunc = nullptr;
  file.nameRefused = path.cut;
  for (uint16_t i = 0; i < path.length; ++i) {
    file.name[i] = path.chars[i];
  }
  file.name[path.length] = 0;
}

void Bind(TextFile& file, const ShortText& path) {
  BindName(file, path, 0);
  file.openFunc = PlainOpen;
}

void OpenRead(TextFile& file) {
  OpenAs(file, FileMode::Input);
}
void OpenWrite(TextFile& file) {
  OpenAs(file, FileMode::Output);
}
void OpenAppend(TextFile& file) {
  OpenAs(file, FileMode::Append);
}

void Close(TextFile& file) {
  if (file.mode != FileMode::Input && file.mode != FileMode::Output) {
    IoError = kFileNotOpen;
    return;
  }
  if (file.mode == FileMode::Output) {
    SetError(file.inOutFunc(file));
  }
  SetError(file.closeFunc(file));
  file.mode = FileMode::Closed;
}

bool AtEnd(TextFile& file) {
  if (!ReadyForInput(file)) {
    return false;
  }
  return Peek(file) == kEndOfFileMark;
}

void ReadText(TextFile& file, ShortText& text, uint16_t capacity) {
  text.Clear();
  if (!ReadyForInput(file)) {
    return;
  }
  // The line is taken a buffered run at a time: each run ends at a line
  // end, the mark 26, the end of the buffered data or the capacity. The
  // buffer's bounds are held in locals, since every byte read through the
  // buffer pointer could otherwise be the file's own fields.
  while (text.length < capacity) {
    if (Peek(file) == kEndOfFileMark) {
      break;
    }
    const char* buffer = file.bufPtr;
    uint16_t start = file.bufPos;
    uint16_t room = static_cast<uint16_t>(capacity - text.length);
    uint16_t limit = file.bufEnd - start > room ? static_cast<uint16_t>(start + room) : file.bufEnd;
    uint16_t stop = start;
    while (stop < limit) {
      char c = buffer[stop];
      if (c == kEndOfFileMark || IsLineEnd(c)) {
        break;
      }
      ++stop;
    }
    text.Append(buffer + start, stop - start);
    file.bufPos = stop;
    if (stop < limit) {
      break; // a line end or the mark 26 follows
    }
  }
}

void SkipLine(TextFile& file) {
  if (!ReadyForInput(file)) {
    return;
  }
  for (;;) {
    char c = Peek(file);
    if (c == kEndOfFileMark) {
      break;
    }
    ++file.bufPos;
    if (c == kLineFeed) {
      break;
    }
    if (c == kCarriageReturn) {
      if (Peek(file) == kLineFeed) {
        ++file.bufPos;
      }
      break;
    }
  }
  Flush(file);
}

Long32 ReadNumber(TextFile& file) {
  if (!ReadyForInput(file)) {
    return 0;
  }
  char c = Peek(file);
  while (static_cast<unsigned char>(c) <= ' ' && c != kEndOfFileMark && !IsLineEnd(c)) {
    ++file.bufPos;
    c = Peek(file);
  }
  char token[kStoredTokenLength];
  uint16_t stored = 0;
  while (static_cast<unsigned char>(c) > ' ') {
    if (stored < kStoredTokenLength) {
      token[stored++] = c;
    }
    ++file.bufPos;
    c = Peek(file);
  }
  if (stored == 0) {
    return 0;
  }
  ParsedNumber parsed = ParseNumber(token, stored);
  if (!parsed.accepted || parsed.consumed != stored) {
    IoError = kInvalidNumber;
    return 0;
  }
  return parsed.value;
}

void WriteText(TextFile& file, const ShortText& text) {
  if (ReadyForOutput(file)) {
    PutChars(file, text.chars, text.length);
  }
}

void WriteText(TextFile& file, const char* zeroTerminated) {
  if (ReadyForOutput(file)) {
    PutChars(file, zeroTerminated, TextLength(zeroTerminated));
  }
}

void WriteNumber(TextFile& file, Long32 value) {
  if (ReadyForOutput(file)) {
    char digits[12];
    PutChars(file, digits, FormatNumber(value, digits));
  }
}

void WriteLine(TextFile& file) {
  if (ReadyForOutput(file)) {
    static const char kLineEnd[2] = {kCarriageReturn, kLineFeed};
    PutChars(file, kLineEnd, 2);
    Flush(file);
  }
}

} // namespace lmt
