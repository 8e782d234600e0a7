// Where each check of the core stands: the module and the source line that a
// run-time error report names. A test that sees a report compares it whole,
// so a failure found by another check than the one meant to find it fails the
// test. tests/e2e/test_check_sites.py holds this table to the sources (every
// CheckIo() of the core listed once, at its line, with its file's module) and
// the case runners read it for the {AT name} placeholder: one entry per line,
// in this form.
#ifndef LMTPATCH_TESTS_CHECK_SITES_H
#define LMTPATCH_TESTS_CHECK_SITES_H

#include <stdint.h>

#include <string>

namespace lmt::testing {

struct CheckSite {
  uint16_t module;
  uint16_t line;
  const char* file;
};

// clang-format off
inline constexpr CheckSite kConsoleLineEnd      = {4, 24, "app/console_lines.cpp"};
inline constexpr CheckSite kRecordLoadRefused   = {2, 87, "doorrec/door_record.cpp"};
inline constexpr CheckSite kRecordLineRead      = {2, 103, "doorrec/door_record.cpp"};
inline constexpr CheckSite kRecordLoadClose     = {2, 106, "doorrec/door_record.cpp"};
inline constexpr CheckSite kRecordSaveOpen      = {2, 113, "doorrec/door_record.cpp"};
inline constexpr CheckSite kRecordLineWrite     = {2, 128, "doorrec/door_record.cpp"};
inline constexpr CheckSite kRecordSaveClose     = {2, 131, "doorrec/door_record.cpp"};
inline constexpr CheckSite kLimitsAtEnd         = {5, 143, "app/merge_limits.cpp"};
inline constexpr CheckSite kLimitsLineRead      = {5, 149, "app/merge_limits.cpp"};
inline constexpr CheckSite kLimitsClose         = {5, 156, "app/merge_limits.cpp"};
// clang-format on

inline constexpr CheckSite kCheckSites[] = {
    kConsoleLineEnd,  kRecordLoadRefused, kRecordLineRead, kRecordLoadClose, kRecordSaveOpen,
    kRecordLineWrite, kRecordSaveClose,   kLimitsAtEnd,    kLimitsLineRead,  kLimitsClose,
};

// The report a run ends with when the check at site finds error number code:
// "Runtime error NNN at MMMM:LLLL." and CR LF.
inline std::string ReportAt(unsigned code, const CheckSite& site) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "Runtime error " + std::to_string(1000 + code).substr(1) + " at ";
  for (int shift = 12; shift >= 0; shift -= 4) {
    text += kHex[(site.module >> shift) & 0xF];
  }
  text += ':' + std::to_string(10000 + site.line).substr(1) + ".\r\n";
  return text;
}

} // namespace lmt::testing

#endif
