#include "textio/number_syntax.h"

#include <gtest/gtest.h>

TEST(Smoke, Builds) {
  EXPECT_TRUE(lmt::ParseNumber("12", 2).accepted);
}
