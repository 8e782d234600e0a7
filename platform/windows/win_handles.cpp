/*
 * Hands out the lowest free slot of a fixed array as a file's number; a null entry marks a slot as
 * free.
 */
#include "platform/windows/win_handles.h"

namespace lmt::windows {

namespace {

constexpr int kSlots = 20;

HANDLE slots[kSlots] = {};

// Gives -1 for a number outside the table: with 20 slots, kFirstFileHandle + 19 is the last that
// fits.
int SlotOf(host::Handle handle) {
  int slot = static_cast<int>(handle) - host::kFirstFileHandle;
  return slot >= 0 && slot < kSlots ? slot : -1;
}

} // namespace

uint16_t AddHandle(HANDLE file, host::Handle& handle) {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (slots[slot] == nullptr) {
      slots[slot] = file;
      handle = static_cast<host::Handle>(host::kFirstFileHandle + slot);
      return 0;
    }
  }
  CloseHandle(file);
  return host::kErrorTooManyOpenFiles;
}

HANDLE Win32Handle(host::Handle handle) {
  int slot = SlotOf(handle);
  return slot >= 0 && slots[slot] != nullptr ? slots[slot] : INVALID_HANDLE_VALUE;
}

void ForgetHandle(host::Handle handle) {
  int slot = SlotOf(handle);
  if (slot >= 0) {
    slots[slot] = nullptr;
  }
}

} // namespace lmt::windows
