#include "gui/TerminalPanel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "device/DeviceOperation.h"
#include "device/ErasingCommands.h"
#include "gui/GuiBatchedLog.h"
#include "gui/GuiFileDialog.h"
#include "gui/GuiLogMenu.h"
#include "gui/LogStamp.h"
#include "gui/MainLook.h"
#include "gui/R_MsgBox.h"
#include "gui/SpokenName.h"
#include "link/PortClaim.h"
#include "link/ReplyRouter.h"

namespace {

const char* const kPresetCommands[] = {
    "RFini",
    "Version:F",
    "Reset",
    "EEPdump:9  RFcnf/DevID Clear",
    "EEPdump:10 Key01-64 Rdat Clear",
    "EEPdump:11 Key65-70 Rdat/DNLFlag Clear",
    "DDK:on",
    "EEPerase:9  RFcnf/DevID Clear",
    "EEPerase:10 Key01-64 Rdat Clear",
    "EEPerase:11 Key65-70 Rdat/DNLFlag Clear",
};

} // namespace

TerminalPanel::TerminalPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlRecv"));
    auto* recvColumn = new QVBoxLayout(this);
    recvColumn->setContentsMargins(0, 0, 0, 0);
    recvColumn->setSpacing(0);
    pnlSend = new QWidget(this);
    pnlSend->setObjectName(QStringLiteral("pnlSend"));
    pnlSend->setFixedHeight(kTopBarHeight);
    auto* sendRow = new QHBoxLayout(pnlSend);
    sendRow->setContentsMargins(4, 4, 4, 4);
    btnSendText = MakeButton(pnlSend, "btnSendText", "Send", 50);
    cmbSendText = new QComboBox(pnlSend);
    cmbSendText->setObjectName(QStringLiteral("cmbSendText"));
    cmbSendText->setEditable(true);
    // The history is kept by AddSendHistory: Enter adds nothing by itself. No completion: what
    // was typed is what goes out ("Ver" must not become "Version:F").
    cmbSendText->setInsertPolicy(QComboBox::NoInsert);
    cmbSendText->setCompleter(nullptr);
    cmbSendText->installEventFilter(this);
    cmbSendText->lineEdit()->installEventFilter(this);
    // Enter on the focused Send button sends, as Space does.
    btnSendText->installEventFilter(this);
    btnRecvClear = MakeButton(pnlSend, "btnRecvClear", "Log Clear");
    sendRow->addWidget(btnSendText);
    sendRow->addWidget(cmbSendText, 1);
    sendRow->addStretch();
    sendRow->addWidget(btnRecvClear);
    memoRecv = new QPlainTextEdit(this);
    memoRecv->setObjectName(QStringLiteral("memoRecv"));
    memoRecv->setReadOnly(true);
    memoRecv->setFont(FixedFont(15));
    memoRecv->setLineWrapMode(QPlainTextEdit::NoWrap);
    recvLog_ = new GuiBatchedLog(memoRecv);
    // The newest lines stay: past the limit the oldest go, so the lines that explain a failure remain.
    recvLog_->SetLineLimit(kRecvLogLineLimit);
    auto* recvLogMenu = new GuiLogMenu(memoRecv, [this] { FlushRecvLog(); });
    recvLogMenu->runFileDialog = RunFileDialog;
    recvColumn->addWidget(pnlSend);
    recvColumn->addWidget(memoRecv, 1);
    connect(btnRecvClear, &QPushButton::clicked, this, [this] { btnRecvClearClick(); });
    connect(btnSendText, &QPushButton::clicked, this, [this] { btnSendTextClick(); });
    // Names a screen reader says for the controls that show a value rather than a caption.
    SetSpokenName(cmbSendText, QStringLiteral("Command to send"));
    SetSpokenName(memoRecv, QStringLiteral("Receive log"));

    ShowSendBox(false);
    for (const char* preset : kPresetCommands)
        cmbSendText->addItem(QLatin1String(preset));
    cmbSendText->setCurrentIndex(0);
}

bool TerminalPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == btnSendText && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnSendText->click();
            return true;
        }
    }
    if ((watched == cmbSendText || watched == cmbSendText->lineEdit()) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            cmbSendTextEnter();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalPanel::ShowSendBox(bool shown)
{
    btnSendText->setVisible(shown);
    cmbSendText->setVisible(shown);
}

void TerminalPanel::AddSendHistory(const QString& text)
{
    if (cmbSendText->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        cmbSendText->addItem(text);
}

bool TerminalPanel::cmbSendTextEnter()
{
    const QString text = cmbSendText->currentText();
    if (text.isEmpty())
        return false;
    AddSendHistory(text);
    btnSendText->setFocus();
    return true;
}

void TerminalPanel::btnSendTextClick()
{
    // A command that erases or resets the device's memory goes out only on an explicit Yes. While
    // another user holds the port the send is refused without a question, as any other send is.
    const QString text = cmbSendText->currentText();
    if (ErasesDeviceMemory(text) && PortHolder().isEmpty() &&
        !AskKeepingByDefault(QString::fromUtf8(kConfirmCaption), ErasingCommandQuestion(text)))
        return;
    emit sendClicked();
}

void TerminalPanel::btnRecvClearClick()
{
    ClearRecvLog();
}

void TerminalPanel::ClearRecvLog()
{
    recvLog_->Clear();
}

void TerminalPanel::AppendRecvLog(const QString& line)
{
    recvLog_->Append(StampLogLine(line));
}

int TerminalPanel::RecvLogLineCount() const
{
    return recvLog_->LineCount();
}

void TerminalPanel::FlushRecvLog()
{
    recvLog_->Flush();
}
