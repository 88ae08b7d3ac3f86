/*
 * Lets a test act on modal dialogs while the code that opened them is still blocked in their event
 * loops. An event filter records the showings, and a timer that ticks inside the nested loop hands
 * them to the answers in order. RunWhen polls the same way and so needs a running event loop,
 * while WaitUntil spins one itself.
 */
#include "support/ModalAnswerer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include "gui/R_MsgBox.h"
#include "link/RecvThread.h"
#include "support/BoxText.h"

namespace {

// Notes every showing of a modal dialog, so that a box shown again counts as a new showing.
class ShowWatcher : public QObject
{
  public:
    // A QPointer turns null when its dialog is deleted, so a late tick cannot touch a dead box.
    std::vector<QPointer<QDialog>> shown;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog && dialog->isModal())
                shown.emplace_back(dialog);
        }
        return false;
    }
};

} // namespace

int AnswerModals(const std::vector<std::function<void(QDialog*)>>& answers,
                 const std::function<void()>& action)
{
    size_t next = 0;
    ShowWatcher watcher;
    // Installed on the application object, the filter also sees dialogs that are created only
    // while action runs.
    QCoreApplication::instance()->installEventFilter(&watcher);
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (next >= answers.size() || next >= watcher.shown.size())
            return;
        QPointer<QDialog> dialog = watcher.shown[next];
        if (!dialog || !dialog->isVisible() || QApplication::activeModalWidget() != dialog)
            return;
        // Every message box a test meets shows its text whole.
        if (const auto* box = qobject_cast<const TfrmMsgBox*>(dialog.data())) {
            const QString cut = BoxTextCut(*box);
            EXPECT_TRUE(cut.isEmpty()) << cut.toStdString();
        }
        // The index goes up before the answer runs, so a showing is used up even if its answer
        // leaves the box open.
        answers[next++](dialog);
    });
    poll.start();
    action();
    poll.stop();
    QCoreApplication::instance()->removeEventFilter(&watcher);
    return static_cast<int>(next);
}

bool AnswerNextModal(const std::function<void(QDialog*)>& answer, const std::function<void()>& action)
{
    return AnswerModals({answer}, action) == 1;
}

bool PressButton(QWidget* dialog, const QString& objectNameOrText)
{
    // Two passes, so that an object name match on a later button wins over a text match on an
    // earlier one. Mnemonic marks are dropped first: "&Yes" matches "Yes".
    const auto buttons = dialog->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        if (button->isVisible() && button->objectName() == objectNameOrText) {
            button->click();
            return true;
        }
    }
    for (QAbstractButton* button : buttons) {
        if (button->isVisible() && button->text().remove(QLatin1Char('&')) == objectNameOrText) {
            button->click();
            return true;
        }
    }
    return false;
}

void RunWhen(std::function<bool()> predicate, std::function<void()> action)
{
    // Owned by the application object, the timer outlives this call and keeps polling after
    // RunWhen has returned.
    auto* poll = new QTimer(QCoreApplication::instance());
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll,
                     [poll, predicate = std::move(predicate), action = std::move(action)] {
                         // Never act inside a receive hand-over: the receive thread waits for it,
                         // and a test action there (a wait, a modal box) would stall the link.
                         if (InsideHandOver() || !predicate())
                             return;
                         // Stopped before action runs, which may spin events itself, so action
                         // runs once. The deletion is deferred because this lambda belongs to the
                         // timer's connection and is still executing.
                         poll->stop();
                         poll->deleteLater();
                         action();
                     });
    poll->start();
}

bool WaitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        // A last check after the deadline counts what the final round of events achieved. With a
        // timeout of 0 no events are processed.
        if (deadline.hasExpired())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
