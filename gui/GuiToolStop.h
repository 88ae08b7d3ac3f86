#pragma once
// Ends the tool on a stop signal (SIGTERM, SIGINT, SIGHUP) the way a careful user would, one step
// at a time: a running device operation is asked to stop and ends by its own rules; the open modal
// window is closed by its own rules (remote setup saves its list file and sends "Setup:EXIT"; a
// firmware update is let finish once the device has left its firmware, an update that has not
// is given up, and a boot loader that never asks for the file is given up after a minute; a
// message box ends with its cancel result); and the main window is closed only once every handler
// that opened a modal window, or waits for the device, has returned. Until then it tries again
// after a short time. Nothing is deleted while a handler that uses it is on the stack.

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;
class TfrmMain;

class ToolStopper : public QObject
{
  public:
    explicit ToolStopper(TfrmMain* main, QObject* parent = nullptr);

    // A stop signal arrived; later ones change nothing.
    void Request();
    bool Requested() const { return requested_; }
    // The status the tool ends with: 1 when a firmware update the stop let finish did not complete.
    int ExitStatus() const { return exitStatus_; }
    // How long a boot loader that has not asked for the file is waited for after the stop (tests).
    void SetLoaderDeadlineMs(int ms) { loaderDeadline_.setInterval(ms); }

  private:
    void Step();
    // True when the modal window was asked to close now; false while it must be left to finish.
    static bool CloseModal(QWidget* modal);

    QPointer<TfrmMain> main_;
    QTimer retry_;
    // A stop that lets an update finish while its boot loader has not asked for the file gives the
    // loader this long (as vqx-cli does by default), then gives up, so the tool always ends.
    QTimer loaderDeadline_;
    bool requested_ = false;
    bool updateLetFinish_ = false; // the stop came while a firmware update had the device in its loader
    int exitStatus_ = 0;
};
