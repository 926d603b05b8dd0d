// Entry point of every GoogleTest binary: the private home is set up before the first test.
#include "u_testenv.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tsr::test::SetUpRunRoot();
    const int rc = RUN_ALL_TESTS();
    tsr::test::TearDownRunRoot();
    return rc;
}
