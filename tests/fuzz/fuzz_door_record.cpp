// The record loader and saver: whatever a record file holds, loading it ends
// with the record or with error 106; saving writes the canonical form;
// loading that again gives the same record, and saving it again the same
// bytes. The one exception is a Long32 line of -2147483648, which loads
// from $80000000 but is written in decimal, a form the syntax rejects.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "doorrec/door_record.h"
#include "fuzz_support.h"
#include "tests/check_sites.h"

namespace {

using namespace lmt;

constexpr const char* kOriginal = "C:\\WORK\\SFDOORS.DAT";
constexpr const char* kSaved = "C:\\WORK\\SAVED.DAT";

ShortText gPath;

memhost::Outcome Load(const char* path) {
  gPath.Assign(path);
  return memhost::RunCore([] { LoadDoorRecord(gPath); });
}

memhost::Outcome Save(const char* path) {
  gPath.Assign(path);
  return memhost::RunCore([] { SaveDoorRecord(gPath); });
}

bool SameRecord(const DoorRecord& a, const DoorRecord& b) {
  if (std::memcmp(a.words, b.words, sizeof a.words) != 0 ||
      std::memcmp(a.longs, b.longs, sizeof a.longs) != 0) {
    return false;
  }
  for (uint16_t i = 0; i < kTextLines; ++i) {
    if (a.texts[i].length != b.texts[i].length ||
        std::memcmp(a.texts[i].chars, b.texts[i].chars, a.texts[i].length) != 0) {
      return false;
    }
  }
  return true;
}

bool HoldsMostNegative(const DoorRecord& record) {
  for (Long32 value : record.longs) {
    if (value == INT32_MIN) {
      return true;
    }
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FreshMachine();
  memhost::SetFile(kOriginal, std::string(reinterpret_cast<const char*>(data), size));

  memhost::Outcome loaded = Load(kOriginal);
  if (loaded.exited) {
    // Only a malformed number can stop the load of a file that opens.
    FUZZ_REQUIRE(loaded.exitCode == kInvalidNumber);
    FUZZ_REQUIRE(memhost::StandardOutput() ==
                 lmt::testing::ReportAt(kInvalidNumber, lmt::testing::kRecordLineRead));
    FUZZ_REQUIRE(!memhost::Exists(kSaved));
    return 0;
  }
  FUZZ_REQUIRE(IoError == 0 && memhost::OpenHandles() == 0);
  DoorRecord first = TheDoorRecord;

  FUZZ_REQUIRE(!Save(kSaved).exited);
  std::string saved = *memhost::FileBytes(kSaved);
  FUZZ_REQUIRE(fuzz::IsCanonicalRecord(saved));
  FUZZ_REQUIRE(memhost::Paths().size() == 2); // no new file left behind

  std::memset(&TheDoorRecord, 0, sizeof TheDoorRecord);
  memhost::Outcome reloaded = Load(kSaved);
  if (HoldsMostNegative(first)) {
    // -2147483648 is written in full, but the number syntax takes it only
    // as $80000000: the saved record is refused, untouched, with 106.
    FUZZ_REQUIRE(reloaded.exited && reloaded.exitCode == kInvalidNumber);
    return 0;
  }
  FUZZ_REQUIRE(!reloaded.exited);
  FUZZ_REQUIRE(SameRecord(first, TheDoorRecord));

  FUZZ_REQUIRE(!Save(kSaved).exited);
  FUZZ_REQUIRE(*memhost::FileBytes(kSaved) == saved);
  FUZZ_REQUIRE(memhost::StandardOutput().empty());
  return 0;
}
