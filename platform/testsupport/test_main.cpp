// The main of every test program: a headless Qt application in scripted
// mode, then the tests.
#include <gtest/gtest.h>

#include "platform/testseam.h"

int main(int argc, char** argv) {
    testseam::init(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
