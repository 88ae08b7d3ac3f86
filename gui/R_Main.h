#pragma once
// The main window: the transmit panel on the left (transmit table, signal pane and the terminal
// panel below them), the key panel on the right (layout list, keypad and key table), the button
// bar, the status bar and the file menu. The panels show and change the table document; the
// window wires them, runs the menus and the device operations, and is what the link, the reply
// routing and the sequences see of the tool.

#include <array>
#include <functional>
#include <memory>

#include <QMainWindow>
#include <QString>

#include "device/DeviceOperation.h"
#include "editor/KeyTable.h"
#include "editor/TableDocument.h"
#include "link/Link.h"
#include "link/ReplyTarget.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTableView;
class QWidget;
class FocusOutline;
class GuiSignalView;
class KeyPanel;
class MainFiles;
class TerminalPanel;
class TopBar;
class TransmitPanel;

class TfrmMain : public QMainWindow, public ReplyTarget, public LinkView, public DeviceOperationView
{
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // What the user edits: the panels, the Wait field and the files show and change it.
    TableDocument* document = nullptr;
    TransmitPanel* transmitPanel = nullptr;
    TerminalPanel* terminalPanel = nullptr;
    KeyPanel* keyPanel = nullptr;
    TopBar* topBar = nullptr;

    // Top bar.
    QWidget* pnlTop = nullptr;
    QPushButton* btnTableWrite = nullptr;
    QPushButton* btnTdatTest = nullptr;
    QPushButton* btnLayout = nullptr;
    QPushButton* btnWait = nullptr;
    QLineEdit* edtWct = nullptr;
    QLabel* lblWctUnit = nullptr;
    QPushButton* btnRdatTest = nullptr;
    QPushButton* btnTableRead = nullptr;
    // The panels' controls, under the window's names.
    QSplitter* SplitterVertical = nullptr;
    QWidget* pnlLeft = nullptr;
    QSplitter* SplitterHorizontal = nullptr;
    QTableView* sGridTdat = nullptr;
    GuiSignalView* pnlSignal = nullptr;
    QWidget* pnlRecv = nullptr;
    QWidget* pnlSend = nullptr;
    QPushButton* btnSendText = nullptr;
    QComboBox* cmbSendText = nullptr;
    QPushButton* btnRecvClear = nullptr;
    QPlainTextEdit* memoRecv = nullptr;
    QWidget* pnlBase = nullptr;
    QWidget* pnlRemKeyBase = nullptr;
    QComboBox* cmbRemKey = nullptr;
    std::array<QPushButton*, kKeyCount> BitBtn{};
    QTableView* sGridRdat = nullptr;
    QMenu* ppMenu = nullptr;
    QAction* ppLeftDel = nullptr;
    QAction* ppUnderDel = nullptr;
    // Status bar panels 0 (link) and 1 (file and messages), and the signal pane's fold button.
    QStatusBar* sBar = nullptr;
    std::array<QLabel*, 2> sBarPanel{};
    QPushButton* btnSignal = nullptr;
    // Menu.
    QMenu* mmFile = nullptr;
    QAction* mmCleate = nullptr;
    QAction* mmFileOpen = nullptr;
    QAction* mmFileSave = nullptr;
    QAction* mmSetup = nullptr;
    QAction* mmFileCom = nullptr;
    QAction* mmFileUpdate = nullptr;
    QAction* mmFileQuit = nullptr;
    QMenu* mmEdit = nullptr;
    QAction* mmUndo = nullptr;
    QAction* mmRedo = nullptr;
    QMenu* mmHelp = nullptr;
    QAction* mmAbout = nullptr;
    QAction* mmVerifyRegister = nullptr; // the check after a register, on or off
    FocusOutline* focusOutline = nullptr;
    QMenu* mmDevice = nullptr;
    QAction* mmDeviceRegister = nullptr;
    QAction* mmDeviceReadBack = nullptr;
    QAction* mmDeviceEntryTest = nullptr;
    QAction* mmDeviceKeyStepTest = nullptr;
    QAction* mmDeviceSetup = nullptr;  // mirrors mmSetup
    QAction* mmDeviceUpdate = nullptr; // mirrors mmFileUpdate

    bool serviceMode = false;

    // Window events.
    void FormCreate();
    void FormShow();
    // The table file to open when the window first shows, instead of the one used last.
    void SetStartFile(const QString& path) { startFile_ = path; }
    void FormResize();
    void pnlLeftResize();

    // Signal pane (toggled by btnSignal in the status bar).
    void SetSignalFolded(bool folded);

    // Key panel and layouts.
    void SelectLayoutFromCount();
    // Places the keypad for the document's key count; the window's height follows it.
    void ArrangeKeypad();
    void ppLeftDelClick();
    void ppUnderDelClick();

    // While a register or a read back runs, nothing may change the key table: true, with the
    // reason in the status bar, when what (the user's command) is refused for that.
    bool RefusedWhileBusy(const QString& what);
    // Edit menu: the document's undo and redo; the keypad follows a key count taken back.
    void mmUndoClick();
    void mmRedoClick();

    // Layout Set (the button and a double click on the transmit table) and Wait.
    void LayoutSet();
    void ApplyWait();
    void btnLayoutClick();
    void sGridTdatDblClick();
    void btnWaitClick();

    // Table and layout files; see MainFiles.
    bool ReadTableFile(const QString& path);
    bool ReadTableAndLayoutFiles(const QString& tablePath);
    bool WriteTableFile(const QString& path);
    void ReadLayoutFile(const QString& path);
    bool WriteLayoutFile(const QString& path) override;

    // File menu.
    void mmCleateClick();
    void mmFileOpenClick();
    void mmFileSaveClick();
    void mmFileComClick();
    // Remote setup mode: holds the port and shows the remote setup window modally; the mode ends
    // when the window closes.
    void mmSetupClick();
    // Shows the firmware update window modally.
    void mmFileUpdateClick();
    void mmFileQuitClick();

    // Status bar.
    void ShowStatus(int panel, const QString& text);
    QString StatusText(int panel) const;
    // The status bar's double-click: service mode on or off. Leaving it tells the device
    // "Setup:EXIT", so it is refused while another user holds the port.
    void ToggleServiceMode();
    void SaveSettingsReported();

    // Device operations: each button runs its sequence on the document; a second one while the
    // first waits is refused (the status bar says why).
    void btnTableWriteClick();
    void btnTableReadClick();
    void btnTdatTestClick();
    void btnRdatTestClick();
    // Terminal: the send box's text to the device.
    void btnSendTextClick();
    // The chime of a key-and-step notice; tests replace it.
    std::function<void(const QString& path)> playSound;

    // DeviceOperationView.
    bool CheckConnected() override;
    bool Ask(const QString& caption, const QString& text) override;
    void Tell(const QString& caption, const QString& text) override;
    void Log(const QString& line) override;
    void ReportProblem(const QString& text) override;
    void ReportResult(const QString& text) override;
    bool ServiceMode() const override;
    void AddSendHistory(const QString& text) override;

    // LinkView.
    void ShowLinkText(const QString& text) override;
    void LinkLost() override;
    void ShowPortBusy(const QString& text) override;
    // Panel 1: why the port did not open; withdrawn once it opens, unless something else shows.
    void ShowPortError(const QString& text) override;

    // ReplyTarget: the modes this window owns and the receive log.
    bool ReadBackRunning() const override;
    // Read-back mode: a key line from the device into the key table.
    void HandleKeyLine(const QByteArray& line) override;
    // Normal mode: "Dev:" selects the key it names; "DID:" the key and the step, with the chime.
    void HandleKeyNotice(const QByteArray& line) override;
    void HandleKeyStepNotice(const QByteArray& line) override;
    bool SetupMode() const override;
    // Remote setup mode: passed on to the remote setup window.
    void HandleRfStatus(const QByteArray& line) override;
    void HandleSetupReply(const QByteArray& line) override;
    bool DownloadWindowVisible() const override;
    // Firmware update mode: passed on to the firmware update window.
    int DownloadState() const override;
    int ErasePageCount() const override;
    void CloseVisibleMsgBox() override;
    void ShowDownloadStatus(const QString& text) override;
    void OnHexRequest() override;
    void SetDownloadFault() override;
    void AppendDownloadLog(const QString& line) override;
    int RecvLogLineCount() const override;
    // Shows the lines the log has collected for its next repaint now.
    void FlushRecvLog();
    void ClearRecvLog() override;
    void AppendRecvLog(const QString& line) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildTopBar();
    void BuildPanels();
    void BuildStatusBar();
    void BuildMenu();
    void BuildDeviceMenu();
    void UpdateWindowTitle();
    // The Wait field, the buttons' Tags and the settings follow the document.
    void ConnectDocument();
    // The editing controls are off while a register or a read back runs; Undo and Redo follow
    // the history.
    void UpdateEditingControls();
    bool FormCloseQuery();
    void FormClose();
    // Closes the message box a device operation is showing (the window is closing).
    void CloseOperationBoxes();
    // Closes the window once the port search or the device operation it waits for has ended.
    void CloseWhenIdle();

    std::unique_ptr<MainFiles> files_;
    bool shown_ = false;
    QString startFile_;
    bool closePending_ = false; // a close waits for the port search or a device operation to end
    QString shownPortError_;    // the port error panel 1 was last given
};

extern TfrmMain* frmMain;

// The version shown in the caption.
inline constexpr char kToolVersion[] = "Ver.20211120";
