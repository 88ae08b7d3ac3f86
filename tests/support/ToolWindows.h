#pragma once
// The program's windows and its folder for window tests: a temporary program folder with its
// settings file and Dat/ folder, and the windows created as the program creates them.

#include <QString>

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
