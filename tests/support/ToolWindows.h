#pragma once
// The program's windows and its folder for window tests: a temporary program folder with its
// settings file and Dat/ folder, and the windows created as the program creates them.

#include <functional>

#include <QString>

#include "support/SimHarness.h"

class QDialog;
class QWidget;

// Points the program folder, the settings file (vqx-tool.ini) and Dat/ at folder, with the
// settings in memory back to their fresh-start state.
void UseProgramFolder(const QString& folder);
// Back to the real program folder and settings file.
void ForgetProgramFolder();

// Sets the application title and creates the main window with the firmware window, the message
// box and the COM dialog, as the program does; the main window is not shown yet.
void CreateToolWindows(const QString& title);
// Deletes the main window (which owns the others) without its unsaved-edits question, and forgets
// every window.
void DestroyToolWindows();

// Writes one key of the settings file the windows will read.
bool RememberSetting(const QString& section, const QString& key, const QString& value);

// A window test with the test's temporary folder as the program folder. TearDown destroys the
// windows, closes the port, and puts the program folder and the port search back.
class ToolWindowsFixture : public SimFixture
{
  protected:
    // The program folder is folder (the temporary folder when empty); the link starts fresh on the
    // simulator's port, which the settings file names and which is the only port the search tries.
    void UseSimulatedDevice(const QString& folder = QString());
    // The program folder is the temporary folder, with no port to open and none to find.
    void StayOffline();
    void TearDown() override;
};

// Wraps an answer to a modal box so that it runs once no received frame is being handled: the
// box's loop also runs inside the reply routing, where a wait for the device's next line cannot end.
std::function<void(QDialog*)> OutsideHandOver(std::function<void(QDialog*)> answer);

// Enters remote setup mode through the main window's menu handler and runs body once the setup
// window is the modal box on top, ready() holds and no received frame is being handled; then closes
// the window with its button (unless body did). False when body never ran.
bool InRemoteSetup(const std::function<bool()>& ready, const std::function<void()>& body);

// A right-button press near the top-left corner of target, as a context menu is asked for.
void RightClick(QWidget* target);
