// Test entry for the windows: one QApplication for the whole run, offscreen unless told otherwise,
// in the tool's own style. A wait for the device entered while a received frame is being handled
// fails the running test.
#include <gtest/gtest.h>

#include <QApplication>

#include "gui/GuiStyle.h"
#include "link/Link.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The windows are tested in the tool's own style, as it runs.
    TrySetStyle(QStringLiteral("Slate Classico"));
    ::testing::InitGoogleTest(&argc, argv);
    SetHandOverWaitReport([](const char* message) { ADD_FAILURE() << message; });
    return RUN_ALL_TESTS();
}
