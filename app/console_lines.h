// Console lines are written as pieces, then ended; an empty line is the end
// alone. Ending a line shows it and checks for a pending error.
#ifndef LMTPATCH_APP_CONSOLE_LINES_H
#define LMTPATCH_APP_CONSOLE_LINES_H

#include "textio/short_text.h"

namespace lmt {

void Show(const char* piece);
void Show(const ShortText& piece);
void ShowNumber(Long32 value);
void EndLine();

inline void ShowLine(const char* text) {
  Show(text);
  EndLine();
}

} // namespace lmt

#endif
