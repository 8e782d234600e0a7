/*
 * With no command tail set, a run of the program must exit with 0 and leave no file.
 */
#include "memhost_fixture.h"

namespace lmt::testing {
namespace {

using RunSmoke = MemHostTest;

TEST_F(RunSmoke, NoArgumentShowsUsageAndExitsZero) {
  memhost::Outcome outcome = memhost::RunProgram();
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(memhost::Paths().empty());
}

} // namespace
} // namespace lmt::testing
