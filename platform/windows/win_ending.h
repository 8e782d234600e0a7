// What a run ended from outside must not leave behind. The console control
// handler runs on a thread of its own, so the save and the handler take
// turns through one guard: the save holds it while it makes its new file,
// puts it in place or removes it, and the handler takes it before it removes
// the new file that is noted here. A record written in place is never cut
// short: the handler waits until such a write has ended.
#ifndef LMTPATCH_PLATFORM_WINDOWS_WIN_ENDING_H
#define LMTPATCH_PLATFORM_WINDOWS_WIN_ENDING_H

#include <string>

namespace lmt::windows {

// Takes and gives back the guard; the same thread may take it again.
void EnterSaveGuard();
void LeaveSaveGuard();

// Holds the guard for as long as it lives.
class SaveGuard {
public:
  SaveGuard() { EnterSaveGuard(); }
  ~SaveGuard() { LeaveSaveGuard(); }
  SaveGuard(const SaveGuard&) = delete;
  SaveGuard& operator=(const SaveGuard&) = delete;
};

// The new file of the save under way, not yet in place (the guard held).
void NoteNewFile(const std::wstring& path);
void ForgetNewFile();

// Removes the noted new file (the guard held). The file may still be open:
// it goes when its last handle is closed, at the latest when the process
// ends.
void RemoveNewFile();

// The record itself is being written where it stands, from its truncation
// to the end of the save (the guard held).
void BeginWriteInPlace();
void EndWriteInPlace();

// Takes the guard once no record is being written in place, and keeps it:
// from then on no save can put anything in place.
void HoldOffSaves();

} // namespace lmt::windows

#endif
