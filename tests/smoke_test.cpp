/*
 * Checks that a table keeps the name its constructor was given.
 */
#include <gtest/gtest.h>

#include "store/table.h"

TEST(Smoke, Builds) { EXPECT_EQ(relrule::Table("r").getName(), "r"); }
