#include "gui/GuiToolStop.h"

#include <cstdio>
#include <unistd.h>

#include <QApplication>
#include <QThread>
#include <QWidget>

#include "device/DeviceOperation.h"
#include "gui/R_MsgBox.h"
#include "gui/R_Main.h"
#include "gui/R_Download.h"
#include "link/SerialPort.h"

namespace {

// How often the stop looks again while something is still finishing.
constexpr int kRetryMs = 50;
constexpr int kLoaderDeadlineMs = 60000;

} // namespace

ToolStopper::ToolStopper(TfrmMain* main, QObject* parent) : QObject(parent), main_(main)
{
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] { Step(); });
    loaderDeadline_.setSingleShot(true);
    loaderDeadline_.setInterval(kLoaderDeadlineMs);
    connect(&loaderDeadline_, &QTimer::timeout, this, [] {
        if (frmDownload)
            frmDownload->Download().GiveUpOnLoader();
    });
}

void ToolStopper::Request()
{
    const bool stranding = frmDownload && frmDownload->Download().Stranding();
    if (requested_) {
        // A second stop while the update runs ends the tool at once, as vqx-cli does.
        if (stranding) {
            static constexpr char kWords[] =
                "vqx-tool: stopped during the firmware update: the device waits in its boot loader "
                "without whole firmware; a new update recovers it\n";
            SerialPort::RestoreOpenPortsForExit();
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, kWords, sizeof kWords - 1);
            ::_exit(1);
        }
        return;
    }
    requested_ = true;
    if (stranding) {
        // The device has left its firmware: the update runs to its end before the tool closes.
        updateLetFinish_ = true;
        loaderDeadline_.start();
        std::fputs("vqx-tool: the firmware update goes on: the device has left its firmware. Stop again to "
                   "end at once; the device then waits in its boot loader until a new update\n",
                   stderr);
    }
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
    if (updateLetFinish_ && frmDownload && frmDownload->Download().Outcome() != DownloadOutcome::Completed)
        exitStatus_ = 1;
    main_->close();
}

bool ToolStopper::CloseModal(QWidget* modal)
{
    if (modal == frmDownload &&
        (frmDownload->Download().Busy() || frmDownload->Download().Stranding()))
        return false;
    if (modal == frmMsgBox) {
        frmMsgBox->reject();
        return true;
    }
    modal->close();
    return true;
}
