// The texts a run must show, written out for the tests on their own, so
// that a changed text in the program shows up as a failing test.
#ifndef LMTPATCH_TESTS_UNIT_EXPECTED_TEXTS_H
#define LMTPATCH_TESTS_UNIT_EXPECTED_TEXTS_H

#include <string>
#include <vector>

namespace lmt::testing::expected {

inline const std::string kTitle = "LmtPatch: Verifies\\Updates SFDOORS.DAT with DAILYLMT.DAT";
inline const std::string kNotice = "Copyright (C) Harrowbyte. All rights reserved.";
inline const std::string kAbout =
    "Copies the daily download limits of DAILYLMT.DAT into lines 25 and 27.";
inline const std::string kThanks = "Thank you for using Harrowbyte!";

// The four lines every run starts with.
inline const std::vector<std::string> kBanner = {kTitle, kNotice, kAbout, ""};

// What follows the banner when there is no argument or it is "/?".
inline const std::vector<std::string> kUsageScreen = {
    "Usage:     LMTPATCH filename.ext ",
    "Where:     filename.ext = SFDOORS.DAT, SFMESS.DAT, SFMAIN.DAT, or SFFILE.DAT",
    "",
    "This program fixes the problem of lines 25 and 27 in the SFDOORS.DAT",
    "that some copies of Spitfire 3.2 seem to have.  This program will search",
    "SFDOORS.DAT (or its variants), and insert the information found in",
    "DAILYLMT.DAT in the appropriate places.  If a negative number is found",
    "in one of these two lines after the insertion, the number is turned to",
    "its positive counterpart.",
    "",
    "Make sure your executing this program from the same directory as the",
    "DAILYLMT.DAT file is located.",
    "",
    kThanks,
};

} // namespace lmt::testing::expected

#endif
