// Every text the program shows, in one place.
#ifndef LMTPATCH_APP_MESSAGES_H
#define LMTPATCH_APP_MESSAGES_H

namespace lmt::text {

// Supplies the wording of the console output, and two of its constants also steer the run:
// kUsageHelp is compared with the argument, and kLimitsFileName becomes part of a path. Some
// constants are whole lines, while others are pieces that callers join around a number or a path,
// so their blanks and quotes matter. Being inline, they can be included by several source files
// and still have one definition.
inline constexpr char kTitle[] = "LmtPatch: Verifies\\Updates SFDOORS.DAT with DAILYLMT.DAT";
inline constexpr char kNotice[] = "Copyright (C) Harrowbyte. All rights reserved.";
inline constexpr char kAbout[] =
    "Copies the daily download limits of DAILYLMT.DAT into lines 25 and 27.";

// IsUsageRequest compares exactly two characters, so a longer text here would not be matched in
// full.
inline constexpr char kUsageHelp[] = "/?";
// Shown in this order, one line per entry; an empty entry gives a blank line.
inline constexpr const char* kUsage[] = {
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
};

// The blank before the colon pads this label to the width of kSearching, so the paths line up.
inline constexpr char kChecking[] = "LmtPatch Checking :  ";
inline constexpr char kSearching[] = "LmtPatch Searching:  ";
inline constexpr char kUpdating[] = "LmtPatch Updating :  ";
inline constexpr char kThanks[] = "Thank you for using Harrowbyte!";

// Must stay an array: CaptureCurrentDir takes its sizeof to reserve room for these 12 characters.
inline constexpr char kLimitsFileName[] = "DAILYLMT.DAT";
inline constexpr char kUnableToOpen[] = "Unable to open \"";
inline constexpr char kQuoteEnd[] = "\".";

inline constexpr char kFilesNow[] = "Daily Download Files=";
inline constexpr char kBytesNow[] = "Daily Download Bytes=";
// Eight leading blanks bring this to 21 characters, like the two labels above, so the values line
// up.
inline constexpr char kFromLimits[] = "        DAILYLMT.DAT=";
inline constexpr char kFilesUnit[] = " File(s)";
inline constexpr char kBytesUnit[] = " Byte(s)";
inline constexpr char kValueUpdated[] = "Value Updated.";

inline constexpr char kNegativeCheck[] = "Negative Check: ";
inline constexpr char kBytesPassed[] = "Daily Download Bytes: Passed!";
inline constexpr char kBytesFailed[] = "Daily Download Bytes: Failed!";
inline constexpr char kFilesPassed[] = "Daily Download Files: Passed!";
inline constexpr char kFilesFailed[] = "Daily Download Files: Failed!";
inline constexpr char kUpdatedTo[] = "Updated to: ";

} // namespace lmt::text

#endif
