// The pending input/output error of the run and how it ends the run.
//
// File operations return nothing: a failure leaves its number in IoError.
// A caller that reports a failure itself takes the number with TakeIoError;
// everywhere else CheckIo follows the statement and turns a pending number
// into the run-time error report and the end of the run.
#ifndef LMTPATCH_TEXTIO_IO_ERROR_H
#define LMTPATCH_TEXTIO_IO_ERROR_H

#include <stdint.h>

#include "platform/dos_codes.h"

namespace lmt {

// Error numbers this program sets itself; any other number is the system's.
// Those a host gives too are the host seam's.
enum IoCode : uint16_t {
  kNoError = 0,
  kFileNotFound = host::kErrorFileNotFound,
  kPathNotFound = host::kErrorPathNotFound,
  kAccessDenied = host::kErrorAccessDenied,
  kDiskFull = host::kErrorDiskFull,
  kFileNotAssigned = 102,
  kFileNotOpen = 103,
  kNotOpenForInput = 104,
  kNotOpenForOutput = 105,
  kInvalidNumber = 106,
};

// The numbers that name a module in the report's location "MMMM:LLLL".
enum ModuleNumber : uint16_t {
  kTextIoModule = 1,
  kDoorRecordModule = 2,
  kSharedFileModule = 3,
  kRunSequenceModule = 4,
  kMergeModule = 5,
};

extern uint16_t IoError;

// Returns the pending number and clears it.
uint16_t TakeIoError();

// Ends the run with the report when a number is pending. module and line say
// where the check stands; use the CheckIo macro, which fills in the line.
void CheckIoAt(uint16_t module, uint16_t line);

// Writes "Runtime error NNN at MMMM:LLLL." and CR LF into text, returning
// its length.
uint16_t FormatRuntimeError(uint16_t code, uint16_t module, uint16_t line, char* text);

} // namespace lmt

// Each core source file defines kThisModule before using CheckIo.
#define CheckIo() ::lmt::CheckIoAt(kThisModule, static_cast<uint16_t>(__LINE__))

#endif
