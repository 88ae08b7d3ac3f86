/*
 * Answers wait in a first-in, first-out queue shared by both functions; while one is left it is
 * used up and the dialog stays closed.
 */
#include "editor/GuiFileDialog.h"

#include <deque>

#include <QFileDialog>

namespace {

struct QueuedAnswer
{
    bool chosen = false;
    QString path;
};

std::deque<QueuedAnswer> queuedAnswers;

} // namespace

std::optional<QString> RunFileDialog(QFileDialog& dialog)
{
    if (!queuedAnswers.empty()) {
        // Copied, because pop_front destroys the element.
        const QueuedAnswer answer = queuedAnswers.front();
        queuedAnswers.pop_front();
        if (!answer.chosen)
            return std::nullopt;
        return answer.path;
    }
    // constFirst needs a non-empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void QueueFileDialogAnswer(std::optional<QString> answer)
{
    queuedAnswers.push_back(answer ? QueuedAnswer{true, *answer} : QueuedAnswer{});
}
