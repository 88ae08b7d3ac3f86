#include "support/ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QTimer>

bool AnswerNextModal(const std::function<void(QDialog*)>& answer, const std::function<void()>& action)
{
    bool answered = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (answered)
            return;
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            if (dialog->isVisible()) {
                answered = true;
                QPointer<QDialog> guard(dialog);
                answer(dialog);
            }
        }
    });
    poll.start();
    action();
    poll.stop();
    return answered;
}

bool PressButton(QWidget* dialog, const QString& objectNameOrText)
{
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

bool WaitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}
