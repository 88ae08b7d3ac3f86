#include "gui/R_Download.h"

// What the firmware download sequence and the link see of the firmware update window: its
// questions and reports, its state, the controls the sequence changes, the log and the link's
// reports.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "gui/GuiStyle.h"
#include "config/Settings.h"
#include "gui/GuiBatchedLog.h"
#include "gui/GuiSound.h"
#include "gui/LogStamp.h"
#include "gui/R_Com.h"
#include "gui/R_MsgBox.h"
#include "link/ReplyRouter.h"

// ---- FirmwareDownloadView ----

bool TfrmDownload::CheckConnected()
{
    // The device may be waiting in its boot loader: that is what the update is for.
    return ::CheckConnected(true);
}

bool TfrmDownload::Ask(const QString& caption, const QString& text)
{
    return ShowMsgBox(TfrmMsgBox::kQuestion, caption, text) == 1;
}

void TfrmDownload::Tell(const QString& caption, const QString& text)
{
    ShowMsgBox(TfrmMsgBox::kReport, caption, text);
}

void TfrmDownload::EndMsgBox(int result)
{
    if (frmMsgBox && frmMsgBox->isVisible())
        frmMsgBox->done(result);
}

void TfrmDownload::PlayCue(const QString& path)
{
    PlaySound(path);
}

int TfrmDownload::DownloadState() const
{
    return btnDownload->property("Tag").toInt();
}

void TfrmDownload::SetDownloadState(int state)
{
    btnDownload->setProperty("Tag", state);
}

QString TfrmDownload::HexFilePath() const
{
    return pnlHex->text();
}

QString TfrmDownload::ResetWaitText() const
{
    return edtRstWait->text();
}

void TfrmDownload::ClearMainLog()
{
    // The main window keeps memoRecv; while this window is shown its target stands in front.
    if (ReplyTarget* target = replyTargetInstalled_ ? replyTarget_.next : CurrentReplyTarget())
        target->ClearRecvLog();
}

void TfrmDownload::SetButtonCaption(const QString& caption, bool busy)
{
    btnDownload->setText(caption);
    QPalette palette = btnDownload->palette();
    palette.setColor(QPalette::ButtonText,
                     busy ? QColor(kAccentTextColour) : this->palette().color(QPalette::WindowText));
    btnDownload->setPalette(palette);
}

void TfrmDownload::ShowErasing(bool shown)
{
    lblMsg->setText(QString::fromUtf8(kNowErasing));
    lblMsg->adjustSize();
    lblMsg->setVisible(shown);
}

void TfrmDownload::SetFileButtonEnabled(bool enabled)
{
    btnFile->setEnabled(enabled);
}

void TfrmDownload::ShowStatus(int panel, const QString& text)
{
    if (panel < 0 || panel >= static_cast<int>(sBarPanel.size()))
        return;
    sBarPanel[static_cast<size_t>(panel)]->setText(text);
    if (panel == 0)
        ArrangeStatusBar();
}

void TfrmDownload::ShowProgress(bool shown)
{
    prgBar->setVisible(shown);
}

void TfrmDownload::SetProgressMaximum(int maximum)
{
    prgBar->setRange(0, maximum);
}

void TfrmDownload::SetProgressPosition(int position)
{
    prgBar->setValue(position);
}

bool TfrmDownload::TerminalPaneVisible() const
{
    return !pnlRecv->isHidden();
}

void TfrmDownload::AppendLog(const QString& line)
{
    log_->Append(StampLogLine(line));
}

void TfrmDownload::CloseWindow()
{
    done(QDialog::Accepted);
}

// ---- LinkView ----

void TfrmDownload::ShowLinkText(const QString& text)
{
    ShowStatus(0, text);
    if (nextLinkView_)
        nextLinkView_->ShowLinkText(text);
}

void TfrmDownload::LinkLost()
{
    download_.LinkLost();
    if (nextLinkView_)
        nextLinkView_->LinkLost();
}

void TfrmDownload::ShowPortError(const QString& text)
{
    // The main window's status bar says it; this window shows the link state only.
    if (nextLinkView_)
        nextLinkView_->ShowPortError(text);
}

void TfrmDownload::ShowPortBusy(const QString& text)
{
    ShowStatus(3, text);
    if (nextLinkView_)
        nextLinkView_->ShowPortBusy(text);
}
