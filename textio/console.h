// The console: a TextFile open for output for the whole run, whose text goes
// to the screen in the current text attribute at every line end.
#ifndef LMTPATCH_TEXTIO_CONSOLE_H
#define LMTPATCH_TEXTIO_CONSOLE_H

#include "textio/text_file.h"

namespace lmt {

extern TextFile Console;

// The current text attribute: background in bits 4 to 6, foreground in
// bits 0 to 3; the blink bit is always clear.
extern uint8_t TextAttr;

// Opens the console, starting from the attribute under the cursor.
void OpenConsole();

// Empties the console's buffer to the screen and closes it.
void CloseConsole();

// Sets the foreground colour (0 to 15), keeping the background.
void SetTextColour(uint8_t colour);

} // namespace lmt

#endif
