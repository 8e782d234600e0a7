// The replacements the Windows host has begun and not yet committed or
// discarded, by the handle that takes the new content: what the commit or the
// discard of that handle needs to know (the new file, the file it replaces).
#ifndef LMTPATCH_PLATFORM_WINDOWS_WIN_REPLACEMENT_BOOK_H
#define LMTPATCH_PLATFORM_WINDOWS_WIN_REPLACEMENT_BOOK_H

#include <map>

#include "platform/platform.h"

namespace lmt::host {

template <typename Replacement> class ReplacementBook {
public:
  void Keep(Handle handle, const Replacement& replacement) { entries_[handle] = replacement; }

  // The replacement of handle, taken out of the book; an empty one for a
  // handle that began none.
  Replacement Take(Handle handle) {
    Replacement replacement{};
    if (auto it = entries_.find(handle); it != entries_.end()) {
      replacement = it->second;
      entries_.erase(it);
    }
    return replacement;
  }

private:
  std::map<Handle, Replacement> entries_;
};

} // namespace lmt::host

#endif
