// The host contract on the in-memory host, which the other tests take for
// the machine: it must answer every call as the real hosts do.
#include "../host/host_contract.h"

#include "run_fixture.h"

namespace lmt::testing {
namespace {

void Verdict(bool good, const char* name) {
  EXPECT_TRUE(good) << name;
}

TEST_F(MemHostTest, KeepsTheHostContract) {
  memhost::SetFolder("FOLDER");
  memhost::SetFile("DEVICE", "");
  memhost::File("DEVICE").characterDevice = true;
  memhost::SetFile("FULL", "");
  memhost::File("FULL").characterDevice = true;
  memhost::File("FULL").full = true;
  // A folder known only by the file it holds.
  memhost::SetFile("FILLED\\FILE.DAT", "inside");
  EXPECT_EQ(contract::CheckHostContract({"FOLDER", "DEVICE", "FILLED", "FULL", false}, Verdict), 0);
  EXPECT_EQ(memhost::OpenHandles(), 0u);
  EXPECT_FALSE(memhost::Exists("FILLED")) << "no file is made over the folder";
}

TEST_F(MemHostTest, MakesNoFileOverAFolderOrAReadOnlyFile) {
  memhost::SetFolder("FOLDER");
  memhost::SetFile("LOCKED.DAT", "kept");
  memhost::File("LOCKED.DAT").readOnly = true;
  EXPECT_EQ(contract::CheckRefusedCreates("FOLDER", "LOCKED.DAT", "kept", Verdict), 0);
  // A folder known only by the file it holds is a folder all the same.
  memhost::SetFile("FILLED\\FILE.DAT", "inside");
  EXPECT_EQ(contract::CheckRefusedCreates("FILLED", "LOCKED.DAT", "kept", Verdict), 0);
  EXPECT_FALSE(memhost::Exists("FILLED"));
  EXPECT_EQ(memhost::OpenHandles(), 0u);
}

} // namespace
} // namespace lmt::testing
