#pragma once
// Answers modal boxes in tests: finds the visible modal dialog and presses a button or closes it,
// once the box shows up. A message box met on the way must show its text whole (a test failure
// otherwise).

#include <functional>
#include <vector>

#include <QString>

class QDialog;
class QWidget;

// Runs `answer` on the first modal dialog that becomes visible while `action` runs.
// Returns false when no dialog appeared before action returned.
bool AnswerNextModal(const std::function<void(QDialog*)>& answer, const std::function<void()>& action);

// Answers the modal dialogs that show up while `action` runs, one answer per showing, in order
// (the same box shown twice counts twice). Returns how many were answered.
int AnswerModals(const std::vector<std::function<void(QDialog*)>>& answers, const std::function<void()>& action);

// Presses the visible button named objectName (or, failing that, whose text is text) in dialog.
bool PressButton(QWidget* dialog, const QString& objectNameOrText);

// Runs action once, from inside whatever event loop is running, as soon as predicate holds
// (checked every few milliseconds). For acting in the middle of a wait that keeps events running.
void RunWhen(std::function<bool()> predicate, std::function<void()> action);

// Processes events until predicate holds or timeoutMs passes; returns the predicate's value.
bool WaitUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);
