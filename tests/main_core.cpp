// Test entry for the logic units and the link: one QCoreApplication for the whole run. A wait for the
// device entered while a received frame is being handled fails the running test.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "link/Link.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    SetHandOverWaitReport([](const char* message) { ADD_FAILURE() << message; });
    return RUN_ALL_TESTS();
}
