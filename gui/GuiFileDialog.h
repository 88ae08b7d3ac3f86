#pragma once
// Runs a file dialog, or takes the next answer that a test has queued instead of asking a person.

#include <functional>
#include <optional>

#include <QString>

class QFileDialog;

// The chosen path, or no value when the user cancelled. The dialog is always Qt's own: it matches
// the name filters in any letter case ("*.Csv" lists x.csv and X.CSV too), where a desktop's native
// dialog would match them exactly.
std::optional<QString> RunFileDialog(QFileDialog& dialog);

// Tests: the next RunFileDialog returns this answer without showing anything (no value: cancel).
void QueueFileDialogAnswer(const std::optional<QString>& answer);

// Tests: the next RunFileDialog hands the prepared dialog to inspect, which may show it, look at
// it and close it, and returns its answer.
void QueueFileDialogInspection(std::function<std::optional<QString>(QFileDialog&)> inspect);
