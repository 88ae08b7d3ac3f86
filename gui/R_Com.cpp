#include "gui/R_Com.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QFileInfo>
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>

#include "gui/ElidedField.h"
#include "gui/R_MsgBox.h"
#include "config/DeviceModel.h"
#include "link/DeviceIdentity.h"
#include "link/Framing.h"
#include "link/Link.h"
#include "link/PortCandidates.h"
#include "link/PortClaim.h"
#include "link/PortError.h"
#include "link/PortSearch.h"
#include "link/PortWatcher.h"
#include "config/Rs232c.h"
#include "link/SerialPort.h"

TfrmCom* frmCom = nullptr;

namespace {

const QString kCaption = QStringLiteral("ComPort Setting");
constexpr QSize kClientSize(382, 197);
const QStringList kFontFamilies = {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")};
constexpr int kFontPixelSize = 12;

const QString kCaptionComPara = QStringLiteral("通信条件");
const QString kCaptionPort = QStringLiteral("接続ﾎﾟｰﾄ");
const QString kCaptionBps = QStringLiteral("ﾎﾞｰﾚｰﾄ");
const QString kCaptionDataBit = QStringLiteral("ﾃﾞｰﾀﾋﾞｯﾄ");
const QString kCaptionParity = QStringLiteral("ﾊﾟﾘﾃｨﾁｪｯｸ");
const QString kCaptionStopBit = QStringLiteral("ｽﾄｯﾌﾟﾋﾞｯﾄ");
const QString kCaptionSend = QStringLiteral("送信条件");
const QString kCaptionHead = QStringLiteral("ﾍｯﾀﾞｰ");
const QString kCaptionDlmt = QStringLiteral("ﾃﾞﾘﾐﾀ");
const QString kCaptionRecv = QStringLiteral("受信条件");
const QString kCaptionTout = QStringLiteral("ﾀｲﾑｱｳﾄ");
const QString kUnitHex = QStringLiteral("Hex");
const QString kUnitMsec = QStringLiteral("mSec");
const QString kCaptionOk = QStringLiteral("設定");
const QString kCaptionEsc = QStringLiteral("ｷｬﾝｾﾙ");

const QStringList kPortItems = {QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"),
                                QStringLiteral("COM4"), QStringLiteral("COM5"), QStringLiteral("COM6"),
                                QStringLiteral("COM7"), QStringLiteral("COM8")};
const QStringList kBpsItems = {QStringLiteral("1200"),  QStringLiteral("2400"),  QStringLiteral("4800"),
                               QStringLiteral("9600"),  QStringLiteral("19200"), QStringLiteral("38400"),
                               QStringLiteral("57600"), QStringLiteral("76800"), QStringLiteral("115200")};
const QStringList kDataBitItems = {QStringLiteral("7"), QStringLiteral("8")};
const QStringList kParityItems = {QStringLiteral("NON"), QStringLiteral("ODD"), QStringLiteral("EVEN")};
const QStringList kStopBitItems = {QStringLiteral("1"), QStringLiteral("2")};
const QStringList kHeadItems = {QStringLiteral("無し"), QStringLiteral("STX")};
const QStringList kDlmtItems = {QStringLiteral("無し"), QStringLiteral("ETX"), QStringLiteral("CR"),
                                QStringLiteral("LF"), QStringLiteral("CRLF")};

const QString kWarningCaption = QStringLiteral("Warning");
const QString kNotANumber = QStringLiteral("%1: \"%2\" is not a number");
const QString kSearchCaption = QStringLiteral("COM Port Search");
const QString kSearchQuestion = QStringLiteral("Connect the USB to Serial Cable");
const QString kSearchDoneCaption = QStringLiteral("Completed");
const QString kSearchFound = QStringLiteral("The connection port is ");
const QString kSearchFailed = QStringLiteral("Unknown COM port !");
const QString kNotConnected = QStringLiteral(" と未接続です。");
const QString kPortAnswered = QStringLiteral(":OK");
const QString kNothingSentTo = QStringLiteral("\nThis tool serves %1; nothing was sent to the device.");

constexpr int32_t kDefaultRecvTout = 100;

constexpr int kResultOk = 1;
constexpr int kResultCancel = 2;

// Height of the fields inside the group boxes.
constexpr int kRowHeight = 21;

// The hint shown beside a port in the list (USB product and serial number).
constexpr int kPortHintRole = Qt::UserRole + 1;
const QString kPortHintFormat = QStringLiteral("%1   (%2)");
// Room beside the longest name in the open port list.
constexpr int kPortListMargin = 24;

// Shows each listed port with its hint; the field itself keeps the bare port name.
class PortHintDelegate : public QStyledItemDelegate
{
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString hint = index.data(kPortHintRole).toString();
        if (!hint.isEmpty())
            option->text = kPortHintFormat.arg(option->text, hint);
    }
};

// The device a port name stands for, links resolved where they lead somewhere.
QString PortIdentity(const QString& port)
{
    const QString path = SerialPort::DevicePathFor(port);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(x, y + 3);
    label->adjustSize();
    return label;
}

QComboBox* MakeCombo(QWidget* parent, const char* name, const QStringList& items, QRect place)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->addItems(items);
    combo->setGeometry(place);
    return combo;
}

} // namespace

TfrmCom::TfrmCom(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmCom"));
    setWindowTitle(kCaption);
    QFont font;
    font.setFamilies(kFontFamilies);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kFontPixelSize);
    setFont(font);
    setFixedSize(kClientSize);
    CreateControls();

    connect(btnPort, &QToolButton::clicked, this, [this] { btnPortClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnEsc, &QPushButton::clicked, this, [this] { btnEscClick(); });
}

TfrmCom::~TfrmCom()
{
    if (frmCom == this)
        frmCom = nullptr;
}

void TfrmCom::CreateControls()
{
    gbComPara = new QGroupBox(kCaptionComPara, this);
    gbComPara->setObjectName(QStringLiteral("gbComPara"));
    gbComPara->setGeometry(8, 6, 178, 183);

    btnPort = new QToolButton(gbComPara);
    btnPort->setObjectName(QStringLiteral("btnPort"));
    btnPort->setText(kCaptionPort);
    btnPort->setAutoRaise(true);
    btnPort->setGeometry(8, 24, 72, 23);
    cmbPort = MakeCombo(gbComPara, "cmbPort", kPortItems, QRect(86, 25, 82, kRowHeight));
    cmbPort->setItemDelegate(new PortHintDelegate(cmbPort));
    // A long device path shows its start and its end; the whole path is the tooltip.
    lblPortShown = new ElidedFieldCover(cmbPort->lineEdit(), cmbPort);
    lblPortShown->setObjectName(QStringLiteral("lblPortShown"));

    lblBps = MakeLabel(gbComPara, "lblBps", kCaptionBps, 12, 62);
    cmbBps = MakeCombo(gbComPara, "cmbBps", kBpsItems, QRect(86, 62, 82, kRowHeight));
    lblDataBit = MakeLabel(gbComPara, "lblDataBit", kCaptionDataBit, 12, 92);
    cmbDataBit = MakeCombo(gbComPara, "cmbDataBit", kDataBitItems, QRect(86, 92, 82, kRowHeight));
    lblParity = MakeLabel(gbComPara, "lblParity", kCaptionParity, 12, 122);
    cmbParity = MakeCombo(gbComPara, "cmbParity", kParityItems, QRect(86, 122, 82, kRowHeight));
    lblStopBit = MakeLabel(gbComPara, "lblStopBit", kCaptionStopBit, 12, 152);
    cmbStopBit = MakeCombo(gbComPara, "cmbStopBit", kStopBitItems, QRect(86, 152, 82, kRowHeight));

    gbSend = new QGroupBox(kCaptionSend, this);
    gbSend->setObjectName(QStringLiteral("gbSend"));
    gbSend->setGeometry(194, 6, 180, 74);
    lblSendHead = MakeLabel(gbSend, "lblSendHead", kCaptionHead, 10, 22);
    cmbSendHead = MakeCombo(gbSend, "cmbSendHead", kHeadItems, QRect(66, 22, 72, kRowHeight));
    lblSendHeadUnit = MakeLabel(gbSend, "lblSendHeadUnit", kUnitHex, 144, 22);
    lblSendDlmt = MakeLabel(gbSend, "lblSendDlmt", kCaptionDlmt, 10, 47);
    cmbSendDlmt = MakeCombo(gbSend, "cmbSendDlmt", kDlmtItems, QRect(66, 47, 72, kRowHeight));
    lblSendDlmtUnit = MakeLabel(gbSend, "lblSendDlmtUnit", kUnitHex, 144, 47);

    gbRecv = new QGroupBox(kCaptionRecv, this);
    gbRecv->setObjectName(QStringLiteral("gbRecv"));
    gbRecv->setGeometry(194, 84, 180, 74);
    lblRecvDlmt = MakeLabel(gbRecv, "lblRecvDlmt", kCaptionDlmt, 10, 22);
    cmbRecvDlmt = MakeCombo(gbRecv, "cmbRecvDlmt", kDlmtItems, QRect(66, 22, 72, kRowHeight));
    lblRecvDlmtUnit = MakeLabel(gbRecv, "lblRecvDlmtUnit", kUnitHex, 144, 22);
    lblRecvTout = MakeLabel(gbRecv, "lblRecvTout", kCaptionTout, 10, 47);
    edtRecvTout = new QLineEdit(gbRecv);
    edtRecvTout->setObjectName(QStringLiteral("edtRecvTout"));
    edtRecvTout->setGeometry(66, 47, 72, kRowHeight);
    lblRecvToutUnit = MakeLabel(gbRecv, "lblRecvToutUnit", kUnitMsec, 144, 47);

    btnOk = new QPushButton(kCaptionOk, this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(218, 164, 75, 25);
    btnOk->setDefault(true);
    btnEsc = new QPushButton(kCaptionEsc, this);
    btnEsc->setObjectName(QStringLiteral("btnEsc"));
    btnEsc->setGeometry(299, 164, 75, 25);
}

void TfrmCom::FillFromSettings()
{
    cmbPort->setCurrentText(rs232c.PortName);
    cmbBps->setCurrentText(QString::number(rs232c.BaudRate));
    cmbDataBit->setCurrentText(QString::number(rs232c.ByteSize));
    cmbStopBit->setCurrentText(QString::number(rs232c.StopBits));
    cmbParity->setCurrentText(rs232c.Parity);
    cmbSendHead->setCurrentIndex(HeadIndex(rs232c.SendHead));
    cmbSendDlmt->setCurrentIndex(DelimiterIndex(rs232c.SendDlmt));
    cmbRecvDlmt->setCurrentIndex(DelimiterIndex(rs232c.RecvDlmt));
    edtRecvTout->setText(QString::number(rs232c.RecvTout));
}

void TfrmCom::FormShow()
{
    FillFromSettings();
    SetDetailsEnabled(false);
    if (tag != 0)
        return;
    tag = 1;
    if (rs232c.portOpen)
        ClosePort();
    else
        SearchOwnPort();
}

// The dialog's own searches: settings taken with OK while one runs would be put back by the
// search at its end, so OK waits for it.
bool TfrmCom::SearchOwnPort()
{
    btnOk->setEnabled(false);
    const bool found = SearchPort();
    btnOk->setEnabled(true);
    // The search listed what it found; ports that came or went meanwhile follow now.
    if (portsChangedDuringSearch_)
        RefreshPortList();
    return found;
}

void TfrmCom::AddPortItem(const QString& port)
{
    cmbPort->addItem(port);
    const QString hint = PortHint(port);
    if (!hint.isEmpty()) {
        cmbPort->setItemData(cmbPort->count() - 1, hint, kPortHintRole);
        cmbPort->setItemData(cmbPort->count() - 1, hint, Qt::ToolTipRole);
    }
    QAbstractItemView* list = cmbPort->view();
    list->setMinimumWidth(std::max(list->minimumWidth(), list->sizeHintForColumn(0) + kPortListMargin));
}

void TfrmCom::RefreshPortList()
{
    if (SearchPortRunning()) {
        portsChangedDuringSearch_ = true;
        return;
    }
    portsChangedDuringSearch_ = false;
    // Removing the current item would replace the text in the field: it is kept as typed.
    const QString text = cmbPort->currentText();
    QStringList listed;
    for (int i = cmbPort->count() - 1; i >= 0; --i) {
        if (QFileInfo::exists(SerialPort::DevicePathFor(cmbPort->itemText(i))))
            listed.prepend(PortIdentity(cmbPort->itemText(i)));
        else
            cmbPort->removeItem(i);
    }
    for (const QString& port : AvailableSerialPorts()) {
        const QString identity = PortIdentity(port);
        if (!listed.contains(identity)) {
            listed << identity;
            AddPortItem(port);
        }
    }
    cmbPort->setCurrentText(text);
    ShowWhenNoPortFound();
}

void TfrmCom::ShowWhenNoPortFound()
{
    if (cmbPort->count() != 0 || !NoSerialPortFound())
        return;
    // Adding the first entry would put it into the field: the field keeps its text.
    const QString text = cmbPort->currentText();
    cmbPort->addItem(QLatin1String(kNoSerialPortFound));
    if (auto* model = qobject_cast<QStandardItemModel*>(cmbPort->model()))
        model->item(0)->setEnabled(false);
    cmbPort->setCurrentText(text);
}

void TfrmCom::FormClose()
{
    tag = 0;
}

void TfrmCom::FormDblClick()
{
    SetDetailsEnabled(!cmbDataBit->isEnabled());
}

void TfrmCom::SetDetailsEnabled(bool enabled)
{
    for (QWidget* detail : {static_cast<QWidget*>(cmbDataBit), static_cast<QWidget*>(cmbStopBit),
                            static_cast<QWidget*>(cmbParity), static_cast<QWidget*>(cmbSendHead),
                            static_cast<QWidget*>(cmbSendDlmt), static_cast<QWidget*>(cmbRecvDlmt),
                            static_cast<QWidget*>(edtRecvTout)})
        detail->setEnabled(enabled);
}

// A field that must hold a whole number: false, after telling the user, when it does not.
bool TfrmCom::TakeWholeNumber(const QLabel* label, const QComboBox* field, int32_t& value)
{
    bool ok = false;
    const int32_t number = field->currentText().trimmed().toInt(&ok);
    if (!ok) {
        ShowMsgBox(TfrmMsgBox::kReport, kWarningCaption,
                   kNotANumber.arg(label->text(), field->currentText()));
        return false;
    }
    value = number;
    return true;
}

// A search already runs: this one would only report its own refusal as "not found".
bool TfrmCom::RefusedDuringSearch()
{
    if (!SearchPortRunning())
        return false;
    if (LinkView* view = CurrentLinkView())
        view->ShowPortBusy(PortBusyText(kSearchCaption, QLatin1String(kPortSearchUser)));
    return true;
}

void TfrmCom::btnOkClick()
{
    if (SearchPortRunning())
        return;
    const RS232C snapshot = rs232c;
    rs232c.PortName = cmbPort->currentText();
    // A field that is not a number stops here; the fields taken before it keep their new values.
    if (!TakeWholeNumber(lblBps, cmbBps, rs232c.BaudRate) ||
        !TakeWholeNumber(lblDataBit, cmbDataBit, rs232c.ByteSize) ||
        !TakeWholeNumber(lblStopBit, cmbStopBit, rs232c.StopBits))
        return;
    rs232c.Parity = cmbParity->currentText();
    rs232c.SendHead = cmbSendHead->currentText();
    rs232c.SendDlmt = cmbSendDlmt->currentText();
    rs232c.RecvDlmt = cmbRecvDlmt->currentText();
    bool toutOk = false;
    const int32_t tout = edtRecvTout->text().trimmed().toInt(&toutOk);
    rs232c.RecvTout = toutOk ? tout : kDefaultRecvTout;

    if (OpenPort()) {
        done(kResultOk);
        return;
    }
    rs232c = snapshot;
    FormShow();
}

void TfrmCom::btnEscClick()
{
    done(kResultCancel);
}

void TfrmCom::btnPortClick()
{
    if (RefusedDuringSearch())
        return;
    if (ShowMsgBox(TfrmMsgBox::kQuestion, kSearchCaption, kSearchQuestion) != kResultOk)
        return;
    // The dialog's first search may still run when the question is answered.
    if (RefusedDuringSearch())
        return;
    QString result = SearchOwnPort() ? kSearchFound + rs232c.PortName : kSearchFailed;
    if (result == kSearchFailed) {
        // Why the ports that are there did not open, when the system told.
        QList<FailedOpen> failures;
        for (const PortOpenFailure& failure : PortOpenFailures())
            failures.append({SerialPort::DevicePathFor(failure.port), failure.errnoValue, failure.problem});
        const QString why = SearchFailureText(failures);
        if (!why.isEmpty())
            result += QLatin1Char('\n') + why;
    }
    ShowMsgBox(TfrmMsgBox::kReport, kSearchDoneCaption, result);
}

void TfrmCom::done(int result)
{
    QDialog::done(result == kResultOk ? kResultOk : kResultCancel);
}

void TfrmCom::reject()
{
    done(kResultCancel);
}

void TfrmCom::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    setResult(kResultCancel);
    // The settings are in view at once; the search (or the closing of the port) runs from the
    // dialog's own event loop, so that a click on Cancel during it ends the dialog normally.
    FillFromSettings();
    SetDetailsEnabled(false);
    // The port list follows adapters plugged in and pulled out while the dialog is open.
    if (!portWatcher_) {
        portWatcher_ = new PortWatcher(PortWatchFolders(), this);
        connect(portWatcher_, &PortWatcher::PortsChanged, this, [this] { RefreshPortList(); });
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (isVisible())
                FormShow();
        },
        Qt::QueuedConnection);
}

void TfrmCom::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    if (!event->spontaneous()) {
        delete portWatcher_;
        portWatcher_ = nullptr;
        FormClose();
    }
}

void TfrmCom::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        FormDblClick();
    QDialog::mouseDoubleClickEvent(event);
}

bool SearchPort()
{
    PortSearchHooks hooks;
    bool ran = false; // a search refused because one already runs leaves the field alone
    hooks.started = [&ran] {
        ran = true;
        ForgetPortOpenFailures();
        if (frmCom)
            frmCom->cmbPort->clear();
    };
    hooks.opened = [](const QString& port) {
        if (frmCom)
            frmCom->AddPortItem(port);
    };
    hooks.answered = [](const QString& port) {
        if (LinkView* view = CurrentLinkView())
            view->ShowLinkText(port + kPortAnswered);
    };
    const bool answered = SearchPortWith(hooks);
    if (ran && frmCom) {
        frmCom->cmbPort->setCurrentText(rs232c.PortName);
        frmCom->ShowWhenNoPortFound();
    }
    return answered;
}

namespace {

// Asks the device on the open port who it is, when the port came back from a hang-up since it was
// last identified: the search's rule (an answer that names the model, or its boot loader where that
// is wanted). Open: the device may be written. Refused: another model or the boot loader answered;
// the port is closed and the user told. Silent: nothing answered that names either; the port is
// closed for the search.
enum class Identified { Open, Refused, Silent };

Identified IdentifyAfterHangUp(bool loaderAccepted)
{
    if (!DeviceIdentityUnconfirmed())
        return Identified::Open;
    const QString port = SerialPort::DevicePathFor(rs232c.PortName);
    const DeviceIdentity identity = ReadDeviceIdentity();
    switch (identity.answer) {
    case DeviceIdentity::Answer::Silent:
    case DeviceIdentity::Answer::Unknown:
        ClosePort();
        return Identified::Silent;
    case DeviceIdentity::Answer::OtherModel:
        ClosePort();
        ShowMsgBox(TfrmMsgBox::kReport, kWarningCaption,
                   OtherModelAdvice(identity, port) + kNothingSentTo.arg(QString::fromLatin1(deviceName)));
        return Identified::Refused;
    case DeviceIdentity::Answer::Loader:
        if (!loaderAccepted) {
            ClosePort();
            ShowMsgBox(TfrmMsgBox::kReport, kWarningCaption, IdentityProblem(identity, port, false) + QLatin1Char('.'));
            return Identified::Refused;
        }
        break;
    case DeviceIdentity::Answer::Expected:
        break;
    }
    ConfirmDeviceIdentity();
    return Identified::Open;
}

} // namespace

bool CheckConnected(bool loaderAccepted)
{
    if (OpenPort()) {
        const Identified identified = IdentifyAfterHangUp(loaderAccepted);
        if (identified != Identified::Silent)
            return identified == Identified::Open;
    }
    if (SearchPort() && OpenPort())
        return true;
    QString text = QString::fromLatin1(deviceName) + kNotConnected;
    for (const OtherModelHeard& heard : OtherModelsHeard())
        text += QLatin1Char('\n') + OtherModelAdvice(heard.identity, SerialPort::DevicePathFor(heard.port));
    ShowMsgBox(TfrmMsgBox::kReport, kWarningCaption, text);
    return false;
}
