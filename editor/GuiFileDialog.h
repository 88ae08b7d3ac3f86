#pragma once
// Runs a file dialog, or takes the next answer that a test has queued instead of asking a person.

#include <optional>

#include <QString>

class QFileDialog;

// The chosen path, or no value when the user cancelled.
std::optional<QString> RunFileDialog(QFileDialog& dialog);

// Tests: the next RunFileDialog returns this answer without showing anything (no value: cancel).
void QueueFileDialogAnswer(std::optional<QString> answer);
