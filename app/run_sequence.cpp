#include "app/run_sequence.h"

#include "app/command_line.h"
#include "app/console_lines.h"
#include "app/merge_limits.h"
#include "app/messages.h"
#include "app/run_paths.h"
#include "doorrec/door_record.h"
#include "platform/platform.h"
#include "shared/shared_file.h"
#include "textio/console.h"
#include "textio/halt.h"
#include "textio/io_error.h"

namespace lmt {

ShortText DoorPath;
ShortText CurrentDir;

namespace {

constexpr uint8_t kTitleColour = 15;
constexpr uint8_t kTextColour = 7;
constexpr uint8_t kDoneExit = 0;
constexpr char kRelativeCurrentDir[] = ".";

// Every piece of run state starts afresh, so a run never depends on what an
// earlier one in the same process left behind.
void StartRun() {
  IoError = 0;
  ResetShareSettings();
  DoorPath.Clear();
  CurrentDir.Clear();
  OpenConsole();
}

void ShowBanner() {
  SetTextColour(kTitleColour);
  ShowLine(text::kTitle);
  ShowLine(text::kNotice);
  SetTextColour(kTextColour);
  ShowLine(text::kAbout);
  EndLine();
}

// A directory the host cannot tell, or one that leaves no room for the
// separator and DAILYLMT.DAT within a path's 255 characters, is the relative
// ".", so that the files are still found.
void CaptureCurrentDir() {
  constexpr uint16_t kLongestCurrentDir =
      ShortText::kCapacity - 1 - (sizeof text::kLimitsFileName - 1);
  uint16_t length = 0;
  const char* dir = host::CurrentDirectory(length);
  if (length == 0 || length > kLongestCurrentDir) {
    CurrentDir.Assign(kRelativeCurrentDir);
  } else {
    CurrentDir.Assign(dir, length);
  }
}

// A bare name is taken from the current directory; a path that holds a
// separator anywhere is used as it stands.
void ResolveDoorPath() {
  char separator = host::PathSeparator();
  if (DoorPath.Contains(separator)) {
    return;
  }
  ShortText name = DoorPath;
  DoorPath = CurrentDir;
  DoorPath.Append(separator);
  DoorPath.Append(name);
}

} // namespace

void ComposeLimitsPath(ShortText& path) {
  path = CurrentDir;
  path.Append(host::PathSeparator());
  path.Append(text::kLimitsFileName);
}

void RunLmtPatch() {
  StartRun();
  ShowBanner();
  ParseCommandLine();
  CaptureCurrentDir();
  ResolveDoorPath();
  LoadDoorRecord(DoorPath);

  ShortText limitsPath;
  ComposeLimitsPath(limitsPath);
  Show(text::kChecking);
  Show(DoorPath);
  EndLine();
  Show(text::kSearching);
  Show(limitsPath);
  EndLine();

  MergeLimits();

  EndLine();
  Show(text::kUpdating);
  Show(DoorPath);
  EndLine();
  SaveDoorRecord(DoorPath);

  EndLine();
  ShowLine(text::kThanks);
  Halt(kDoneExit);
}

} // namespace lmt
