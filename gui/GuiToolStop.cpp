#include "gui/GuiToolStop.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

#include "device/DeviceOperation.h"
#include "gui/R_MsgBox.h"
#include "gui/R_Main.h"
#include "gui/R_Download.h"

namespace {

// How often the stop looks again while something is still finishing.
constexpr int kRetryMs = 50;

} // namespace

ToolStopper::ToolStopper(TfrmMain* main, QObject* parent) : QObject(parent), main_(main)
{
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] { Step(); });
}

void ToolStopper::Request()
{
    if (requested_)
        return;
    requested_ = true;
    Step();
}

void ToolStopper::Step()
{
    if (!main_)
        return;
    if (QWidget* modal = QApplication::activeModalWidget()) {
        CloseModal(modal);
        retry_.start();
        return;
    }
    if (DeviceOperationRunning()) {
        StopDeviceOperation();
        retry_.start();
        return;
    }
    // A handler that opened a modal window, or a sequence waiting for the device, is still on the
    // stack below a nested event loop: the main window must outlive it.
    if (QThread::currentThread()->loopLevel() > 1) {
        retry_.start();
        return;
    }
    main_->close();
}

bool ToolStopper::CloseModal(QWidget* modal)
{
    if (modal == frmDownload && frmDownload->Download().Busy())
        return false;
    if (modal == frmMsgBox) {
        frmMsgBox->reject();
        return true;
    }
    modal->close();
    return true;
}
