/*
 * Isolates the process from the host's session, then runs all tests.
 */
#include <gtest/gtest.h>

#include "HostIsolation.h"

int main(int argc, char** argv)
{
    lirra::testing::isolateFromHost();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
