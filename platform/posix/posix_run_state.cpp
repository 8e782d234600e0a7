#include "platform/posix/posix_run_state.h"

namespace lmt::posix {

namespace {

LoadedFile spareLoads[kLoadSlots - 1];
Replacement spareSaves[kSaveSlots - 1];

} // namespace

// Given a value, so that it lies in the initialised data.
RunState run = {kNoColourYet, false, false, 0,  kNotWriting, -1, nullptr, {},
                "",           0,     {},    {}, {},          {}, {},      {}};

LoadedFile& LoadSlot(int at) {
  return at == 0 ? run.firstLoad : spareLoads[at - 1];
}

Replacement& SaveSlot(int at) {
  return at == 0 ? run.firstSave : spareSaves[at - 1];
}

} // namespace lmt::posix
