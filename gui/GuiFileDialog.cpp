/*
 * Takes the oldest queued answer if there is one, else shows the dialog and returns the first
 * chosen path.
 */
#include "gui/GuiFileDialog.h"

#include <deque>

#include <QFileDialog>

namespace {

using Inspection = std::function<std::optional<QString>(QFileDialog&)>;

std::deque<Inspection> queuedAnswers;

} // namespace

std::optional<QString> RunFileDialog(QFileDialog& dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!queuedAnswers.empty()) {
        // Copied and removed before the call, so an inspection that runs another dialog itself
        // takes the next answer in the queue.
        const Inspection answer = queuedAnswers.front();
        queuedAnswers.pop_front();
        return answer(dialog);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void QueueFileDialogAnswer(const std::optional<QString>& answer)
{
    queuedAnswers.push_back([answer](QFileDialog&) { return answer; });
}

void QueueFileDialogInspection(Inspection inspect)
{
    queuedAnswers.push_back(std::move(inspect));
}
