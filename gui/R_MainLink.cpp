#include "gui/R_Main.h"

// The main window's side of the link and the device operations: the menu items that enter remote
// setup, the COM settings and the firmware update, what the link, the reply routing and the device
// sequences see of the window, and the buttons that start the sequences.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "config/Rs232c.h"
#include "config/Settings.h"
#include "device/DeviceLines.h"
#include "gui/GuiSound.h"
#include "gui/LogStamp.h"
#include "gui/R_Download.h"
#include "gui/R_Com.h"
#include "gui/R_MsgBox.h"
#include "gui/R_Setup.h"
#include "gui/TerminalPanel.h"
#include "link/Link.h"
#include "link/PortClaim.h"
#include "setup/SetupCommands.h"

// ---- Device modes: remote setup, COM settings, firmware update ----

void TfrmMain::mmSetupClick()
{
    const PortClaim claim{QLatin1String(kRemoteSetupUser)};
    if (!claim || !CheckConnected())
        return;
    if (!frmSetup)
        frmSetup = new TfrmSetup(this);
    frmSetup->serviceMode = serviceMode;
    frmSetup->appendMainLog = [this](const QString& line) { AppendRecvLog(line); };
    frmSetup->ClearDeviceList();
    ClearRecvLog();
    mmSetup->setChecked(true);
    SendCommand(kVersionFull);
    WaitReply(kVersionWaitMs);
    frmSetup->exec();
    SendCommand(kSetupExitCommand);
    mmSetup->setChecked(false);
}

void TfrmMain::mmFileComClick()
{
    // During the start-up search (or a device operation) the dialog would close the port in use.
    const PortClaim claim{QLatin1String(kComSettingsUser)};
    if (!claim)
        return;
    ClosePort();
    if (!frmCom)
        frmCom = new TfrmCom(this);
    frmCom->exec();
    SaveSettingsReported();
    if (rs232c.portOpen)
        SendCommand("Version");
}

void TfrmMain::mmFileUpdateClick()
{
    if (!frmDownload)
        return;
    frmDownload->comSettingsCommand = [this] { mmFileComClick(); };
    frmDownload->exec();
}

// ---- Link ----

void TfrmMain::ShowLinkText(const QString& text)
{
    ShowStatus(0, text);
}

void TfrmMain::ShowPortBusy(const QString& text)
{
    ShowStatus(1, text);
}

void TfrmMain::ShowPortError(const QString& text)
{
    // Withdrawn only while still shown: a file name or message shown since stays.
    if (!text.isEmpty() || StatusText(1) == shownPortError_)
        ShowStatus(1, text);
    shownPortError_ = text;
}

void TfrmMain::LinkLost()
{
    // The port went away under us (cable pulled, adapter removed), the stand-in for the system's
    // device-removed message: log it in service mode, probe the port once and close it when the
    // fault stays, so the status shows the link as off and the next operation reopens or searches.
    // A receive thread running again means the port has been reopened since; the probe is then
    // skipped. The running device operation hears of it last, and names the unplugged adapter.
    if (serviceMode)
        AppendRecvLog(PortHungUpLogLine(rs232c.PortName));
    if (rs232c.portOpen && !rs232c.recvRunning) {
        SendCommand(QByteArray());
        if (rs232c.linkFault)
            ClosePort();
    }
    DeviceLinkLost();
}

bool TfrmMain::ReadBackRunning() const
{
    return document->ReadBackRunning();
}

bool TfrmMain::SetupMode() const
{
    return mmSetup->isChecked();
}

void TfrmMain::HandleRfStatus(const QByteArray& line)
{
    if (frmSetup)
        frmSetup->HandleRfStatus(line);
}

void TfrmMain::HandleSetupReply(const QByteArray& line)
{
    if (frmSetup)
        frmSetup->HandleSetupReply(line);
}

bool TfrmMain::DownloadWindowVisible() const
{
    return frmDownload && frmDownload->isVisible();
}

int TfrmMain::DownloadState() const
{
    return frmDownload ? frmDownload->DownloadState() : 0;
}

int TfrmMain::ErasePageCount() const
{
    return frmDownload ? frmDownload->ErasePageCount() : 0;
}

void TfrmMain::CloseVisibleMsgBox()
{
    if (frmDownload)
        frmDownload->CloseVisibleMsgBox();
}

void TfrmMain::ShowDownloadStatus(const QString& text)
{
    if (frmDownload)
        frmDownload->ShowDownloadStatus(text);
}

void TfrmMain::OnHexRequest()
{
    if (frmDownload)
        frmDownload->OnHexRequest();
}

void TfrmMain::SetDownloadFault()
{
    if (frmDownload)
        frmDownload->SetDownloadFault();
}

void TfrmMain::AppendDownloadLog(const QString& line)
{
    if (frmDownload)
        frmDownload->AppendDownloadLog(line);
}

void TfrmMain::ClearRecvLog()
{
    terminalPanel->ClearRecvLog();
}

void TfrmMain::AppendRecvLog(const QString& line)
{
    terminalPanel->AppendRecvLog(line);
}

int TfrmMain::RecvLogLineCount() const
{
    return terminalPanel->RecvLogLineCount();
}

void TfrmMain::FlushRecvLog()
{
    terminalPanel->FlushRecvLog();
}

// ---- Device operations, terminal and notices ----

void TfrmMain::btnTableWriteClick()
{
    RegisterOptions options;
    options.verify = appSettings.VerifyRegister;
    RegisterToDevice(*this, *document, options);
}

void TfrmMain::btnTableReadClick()
{
    ReadBackFromDevice(*this, *document);
}

void TfrmMain::btnTdatTestClick()
{
    FireEntryTest(*this, *document);
}

void TfrmMain::btnRdatTestClick()
{
    FireKeyStepTest(*this, *document);
}

void TfrmMain::btnSendTextClick()
{
    const QString text = cmbSendText->currentText();
    if (SendTypedCommand(*this, text) == DeviceOutcome::Completed && serviceMode)
        AppendRecvLog(SentLogLine(text));
}


bool TfrmMain::CheckConnected()
{
    return ::CheckConnected();
}

bool TfrmMain::Ask(const QString& caption, const QString& text)
{
    return ShowMsgBox(TfrmMsgBox::kQuestion, caption, text) == 1;
}

void TfrmMain::Tell(const QString& caption, const QString& text)
{
    ShowMsgBox(TfrmMsgBox::kReport, caption, text);
}

void TfrmMain::Log(const QString& line)
{
    // Sent lines: marked apart from the replies in service mode.
    AppendRecvLog(serviceMode ? SentLogLine(line) : line);
}

void TfrmMain::ReportProblem(const QString& text)
{
    ShowStatus(1, text);
    AppendRecvLog(text);
}

void TfrmMain::ReportResult(const QString& text)
{
    ShowStatus(1, text);
    AppendRecvLog(text);
}

bool TfrmMain::ServiceMode() const
{
    return serviceMode;
}

void TfrmMain::AddSendHistory(const QString& text)
{
    terminalPanel->AddSendHistory(text);
}

void TfrmMain::HandleKeyLine(const QByteArray& line)
{
    ::HandleKeyLine(line);
}

void TfrmMain::HandleKeyNotice(const QByteArray& line)
{
    if (const std::optional<int> key = ParseKeyNotice(line))
        document->SelectKeyRow(*key);
}

void TfrmMain::HandleKeyStepNotice(const QByteArray& line)
{
    const std::optional<KeyStepNotice> notice = ParseKeyStepNotice(line);
    if (!notice)
        return;
    document->SelectKeyRow(notice->key);
    if (!notice->step)
        return;
    document->SelectKeyColumn(*notice->step);
    if (playSound)
        playSound(soundCues.soundChimes);
}
