// Small conversions between test-side strings and the core's bounded texts,
// and a quick way to open a file of the in-memory host through a TextFile.
#ifndef LMTPATCH_TESTS_UNIT_CORE_TEXT_HELPERS_H
#define LMTPATCH_TESTS_UNIT_CORE_TEXT_HELPERS_H

#include <cstdio>
#include <string>

#include "platform/memory/memory_platform.h"
#include "textio/short_text.h"
#include "textio/text_file.h"

namespace lmt::testing::coretext {

// A ShortText holding s; more than 255 bytes sets its cut flag.
inline ShortText Short(const std::string& s) {
  ShortText text;
  text.Assign(s.data(), static_cast<uint32_t>(s.size()));
  return text;
}

inline std::string Str(const ShortText& text) {
  return std::string(text.chars, text.length);
}

// Puts bytes into the file at path and opens it for reading through file.
inline void OpenInput(TextFile& file, const std::string& path, const std::string& bytes) {
  memhost::SetFile(path, bytes);
  Bind(file, Short(path));
  OpenRead(file);
}

// A short printable view of test bytes, for the names of parameterised
// cases: control bytes and bytes above 126 as \xNN, long texts shortened.
inline std::string Shown(const std::string& bytes) {
  constexpr size_t kShown = 24;
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 32 || c > 126 || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "\"";
  if (bytes.size() > kShown) {
    out += "... (" + std::to_string(bytes.size()) + " bytes)";
  }
  return out;
}

} // namespace lmt::testing::coretext

#endif
