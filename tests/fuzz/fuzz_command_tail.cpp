// The command tail through a whole run. The first run of bytes above 32 is
// the record's name: none, or "/?", gives the usage screen; a name without a
// separator is taken from the current directory; a path that does not fit
// in 255 characters is refused. Whatever the tail, no file but the record
// changes and nothing is created.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace {

using namespace lmt;

constexpr const char* kCurrentDir = "C:\\WORK";
const std::vector<std::string> kFiles = {"C:\\WORK\\SFDOORS.DAT", "C:\\WORK\\DAILYLMT.DAT",
                                         "D:\\BBS\\SFMAIN.DAT"};
const char* const kRecord = "1\r\ntext\r\n\r\n\r\n5\r\n6\r\n7\r\n8\r\n\r\n\r\n10\r\n";
const char* const kLimits = "10,DLPD=3,KB=500\r\n";

bool HasLine(const std::string& text) {
  for (const memhost::ConsoleLine& line : memhost::ConsoleLines()) {
    if (line.text == text) {
      return true;
    }
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) {
    return 0;
  }
  fuzz::FreshMachine();
  for (const std::string& path : kFiles) {
    memhost::SetFile(path, path.find("DAILYLMT") != std::string::npos ? kLimits : kRecord);
  }
  std::string tail(reinterpret_cast<const char*>(data), size);
  memhost::SetCommandTail(tail);
  memhost::Outcome outcome = memhost::RunProgram();
  FUZZ_REQUIRE(outcome.exited);

  // The reference reading of the tail.
  size_t start = 0;
  while (start < size && static_cast<unsigned char>(tail[start]) <= 32) {
    ++start;
  }
  size_t end = start;
  while (end<size&& static_cast<unsigned char>(tail[end])> 32) {
    ++end;
  }
  std::string argument = tail.substr(start, end - start);
  std::string path = argument.find('\\') == std::string::npos
                         ? std::string(kCurrentDir) + "\\" + argument
                         : argument;

  if (argument.empty() || argument == "/?") {
    FUZZ_REQUIRE(outcome.exitCode == 0);
    FUZZ_REQUIRE(HasLine("Usage:     LMTPATCH filename.ext "));
  } else if (path.size() > 255) {
    FUZZ_REQUIRE(outcome.exitCode == 1);
  } else {
    bool known = false;
    for (const std::string& file : kFiles) {
      known = known || file == path;
    }
    if (!known) {
      FUZZ_REQUIRE(outcome.exitCode == 1);
      FUZZ_REQUIRE(HasLine("Unable to load \"" + path + "\"."));
    } else {
      // DAILYLMT.DAT named as the record holds no number on line 1.
      FUZZ_REQUIRE(outcome.exitCode == 0 || outcome.exitCode == kInvalidNumber);
      if (outcome.exitCode == 0) {
        FUZZ_REQUIRE(HasLine("LmtPatch Checking :  " + path));
      }
    }
  }
  FUZZ_REQUIRE(memhost::Paths().size() == kFiles.size());
  for (const std::string& file : kFiles) {
    bool isLimits = file.find("DAILYLMT") != std::string::npos;
    if (file != path) {
      FUZZ_REQUIRE(*memhost::FileBytes(file) == (isLimits ? kLimits : kRecord));
    }
  }
  return 0;
}
