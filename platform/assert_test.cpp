// QX_ASSERT: on in every build, names what failed and ends the process.
#include <gtest/gtest.h>

#include "platform/qxbase.h"

namespace {

int checked(int v) {
    QX_ASSERT(v > 0);
    return v;
}

TEST(platformAssertDeathTest, NamesExpressionFileAndLineThenAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EQ(checked(3), 3);
    EXPECT_DEATH(checked(-1), "Assertion failed: v > 0, file .*assert_test\\.cpp, line 9");
}

// The interface types' widths are checked where they are compiled.
static_assert(sizeof(Int16) == 2 && sizeof(Uint16) == 2, "short is 16 bits");
static_assert(sizeof(Int32) == 4 && sizeof(Uint32) == 4, "long is 32 bits");

}  // namespace
