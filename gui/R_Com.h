#pragma once
// The COM settings dialog, the search for the port the device answers on, and the connection
// check that every device operation runs first.

#include <cstdint>

#include <QDialog>

#include "link/PortSearch.h"

class ElidedFieldCover;
class PortWatcher;
class QComboBox;
class QGroupBox;
class QHideEvent;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPushButton;
class QShowEvent;
class QToolButton;

// Edits the port settings of rs232c directly. Each showing starts a port search; OK opens the port
// with the new settings (exec() gives 1) or, when it does not open, puts the old settings back and
// stays open. Cancel and the close box give 2.
class TfrmCom : public QDialog
{
    Q_OBJECT

  public:
    explicit TfrmCom(QWidget* parent = nullptr);
    ~TfrmCom() override;

    QGroupBox* gbComPara = nullptr;
    QToolButton* btnPort = nullptr;
    QComboBox* cmbPort = nullptr;
    ElidedFieldCover* lblPortShown = nullptr; // the port's path elided in the middle
    QLabel* lblBps = nullptr;
    QComboBox* cmbBps = nullptr;
    QLabel* lblDataBit = nullptr;
    QComboBox* cmbDataBit = nullptr;
    QLabel* lblParity = nullptr;
    QComboBox* cmbParity = nullptr;
    QLabel* lblStopBit = nullptr;
    QComboBox* cmbStopBit = nullptr;

    QGroupBox* gbSend = nullptr;
    QLabel* lblSendHead = nullptr;
    QComboBox* cmbSendHead = nullptr;
    QLabel* lblSendHeadUnit = nullptr;
    QLabel* lblSendDlmt = nullptr;
    QComboBox* cmbSendDlmt = nullptr;
    QLabel* lblSendDlmtUnit = nullptr;

    QGroupBox* gbRecv = nullptr;
    QLabel* lblRecvDlmt = nullptr;
    QComboBox* cmbRecvDlmt = nullptr;
    QLabel* lblRecvDlmtUnit = nullptr;
    QLabel* lblRecvTout = nullptr;
    QLineEdit* edtRecvTout = nullptr;
    QLabel* lblRecvToutUnit = nullptr;

    QPushButton* btnOk = nullptr;
    QPushButton* btnEsc = nullptr;

    // 1 while the dialog is showing after its first FormShow, 0 otherwise.
    int tag = 0;

    void FormShow();
    void FormClose();
    void FormDblClick();
    void btnOkClick();
    void btnEscClick();
    void btnPortClick();
    // Data bits, stop bits, parity, head, delimiters and time-out, together.
    void SetDetailsEnabled(bool enabled);
    // Adds a port to the port list, with its USB product and serial number as a hint.
    void AddPortItem(const QString& port);
    // The port list after adapters came or went: ports whose device is gone leave it, ports now
    // present join it; the text in the field stays. Waits for a running search to end.
    void RefreshPortList();
    // With no serial port on the machine, an empty list says so in one entry that cannot be chosen.
    void ShowWhenNoPortFound();

    // Anything but OK (Cancel, the close box, Escape, hidden by code) ends with 2.
    void done(int result) override;
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void CreateControls();
    void FillFromSettings();
    bool TakeWholeNumber(const QLabel* label, const QComboBox* field, int32_t& value);
    bool SearchOwnPort();
    bool RefusedDuringSearch();

    PortWatcher* portWatcher_ = nullptr; // while the dialog is showing
    bool portsChangedDuringSearch_ = false;
};

// The dialog the whole tool shares; created at start-up by the application.
extern TfrmCom* frmCom;

// The port search (SearchPortWith) that lists the ports that opened in frmCom's port field and
// shows the answering one in the main window's status bar. False when no port answered, or at once
// when a search is already running. Leaves the port closed.
bool SearchPort();

// Reopens the port, searching for it when it does not open; warns the user and returns false when
// the link cannot be brought up. A port that hung up since its device was last identified is asked
// "V" first, and a device of another model (or the boot loader, unless loaderAccepted) is refused
// with both names before anything else reaches it.
bool CheckConnected(bool loaderAccepted = false);
