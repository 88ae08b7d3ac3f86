#pragma once
// The main window: the transmit table on the left with the terminal log below it, the key table
// with its layout list and keypad on the right, the button bar, the status bar and the file menu.

#include <array>
#include <functional>
#include <memory>

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "device/DeviceOperation.h"
#include "editor/KeyTable.h"
#include "editor/TableDocument.h"
#include "editor/TransmitTable.h"
#include "link/Link.h"
#include "link/ReplyTarget.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class GuiBatchedLog;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTableView;
class KeyTableModel;
class TransmitTableModel;
class QWidget;
class GuiSignalView;

class TfrmMain : public QMainWindow, public ReplyTarget, public LinkView, public DeviceOperationView
{
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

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
    // Left area: transmit table and terminal pane.
    QSplitter* SplitterVertical = nullptr;
    QWidget* pnlLeft = nullptr;
    QSplitter* SplitterHorizontal = nullptr;
    QTableView* sGridTdat = nullptr;
    QWidget* pnlRecv = nullptr;
    QWidget* pnlSend = nullptr;
    QPushButton* btnSendText = nullptr;
    QComboBox* cmbSendText = nullptr;
    QPushButton* btnRecvClear = nullptr;
    QPlainTextEdit* memoRecv = nullptr;
    // Right area: layout list, keypad, key table.
    QWidget* pnlBase = nullptr;
    QWidget* pnlRemKeyBase = nullptr;
    QComboBox* cmbRemKey = nullptr;
    std::array<QPushButton*, kKeyCount> BitBtn{};
    QTableView* sGridRdat = nullptr;
    // Status bar panels 0 (link) and 1 (file and messages).
    QStatusBar* sBar = nullptr;
    std::array<QLabel*, 2> sBarPanel{};
    // Menu and pop-up menu.
    QMenu* mmFile = nullptr;
    QAction* mmCleate = nullptr;
    QAction* mmFileOpen = nullptr;
    QAction* mmFileSave = nullptr;
    QAction* mmSetup = nullptr;
    QAction* mmFileCom = nullptr;
    QAction* mmFileUpdate = nullptr;
    QAction* mmFileQuit = nullptr;
    QMenu* ppMenu = nullptr;
    QAction* ppLeftDel = nullptr;
    QAction* ppUnderDel = nullptr;

    bool serviceMode = false;
    // What the user edits: the grids, the Wait field and the signal pane show it.
    TableDocument* document = nullptr;

    // Window events.
    void FormCreate();
    void FormShow();
    void FormResize();
    void pnlLeftResize();

    // Transmit table.
    void SetupTransmitGrid();
    void FitTransmitColumns();

    // Signal view: a foldable pane under the transmit table (toggled by btnSignal in the status
    // bar) that draws the selected entry, and a second one marked by Ctrl+click for comparison.
    GuiSignalView* pnlSignal = nullptr;
    QPushButton* btnSignal = nullptr;
    void ShowSelectedSignal();
    // Marks entry for comparison; the marked one, or the selected one, ends the comparison.
    void MarkSignalComparison(int entry);
    int SignalComparedEntry() const { return signalCompared_; }
    void SetSignalFolded(bool folded);

    // Key table and layouts.
    void SetupKeyGrid(int keys);
    void FillLayoutList();
    void SelectLayoutFromCount();
    void ArrangeKeypad();
    void FocusKeyButton(int n);
    void LayoutSet();
    void ApplyWait();
    void BitBtn01Click(int tag);
    void btnLayoutClick();
    void sGridTdatDblClick();
    void btnWaitClick();
    void sGridRdatSelectCell(int c, int r);
    void cmbRemKeyCloseUp();
    void ppLeftDelClick();
    void ppUnderDelClick();
    int SelectedLayoutCount() const;

    // Table and layout files. A read that fails changes neither table nor the file name.
    bool ReadTableFile(const QString& path);
    // Start-up and Open: the table file and the layout file beside it (found in any letter case),
    // both read and checked before either is applied. False, with nothing changed, when the table
    // file cannot be used; a layout file that cannot be used only leaves the key table as it was.
    bool ReadTableAndLayoutFiles(const QString& tablePath);
    // The writers report a failure themselves; the result tells the caller whether the file is on disk.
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

    // Device operations: each button runs its sequence; a second one while the first waits is
    // refused (the status bar says why).
    void btnTableWriteClick();
    void btnTableReadClick();
    void btnTdatTestClick();
    void btnRdatTestClick();
    // Terminal.
    void btnSendTextClick();
    // Enter in cmbSendText: the text goes to the history and the focus to btnSendText; nothing is
    // sent. False when there was no text.
    bool cmbSendTextEnter();
    void btnRecvClearClick();
    // The chime of a key-and-step notice; tests replace it.
    std::function<void(const QString& path)> playSound;

    // DeviceOperationView.
    bool CheckConnected() override;
    bool Ask(const QString& caption, const QString& text) override;
    void Tell(const QString& caption, const QString& text) override;
    void Log(const QString& line) override;
    void ReportProblem(const QString& text) override;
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
    void BuildLeftArea();
    void BuildRightArea();
    void BuildStatusBar();
    void BuildMenu();
    bool FormCloseQuery();
    void FormClose();
    // In service mode, the size read of a file.
    void ShowSizeRead(qint64 bytesRead, qint64 fileSize);
    // The table file read, or null after telling the user why it cannot be used.
    std::unique_ptr<TransmitTableData> ReadTableFileReported(const QString& path);
    // Puts a layout read into the key table and RemKey, or reports why it cannot be used.
    void ApplyLayoutReported(const LayoutFileRead& read);
    // The grids, the Wait field, the keypad and the settings follow the document.
    void ConnectDocument();
    void ShowFileError(const QString& path);
    void AppendServiceLog(const QStringList& lines);
    // Closes the message box a device operation is showing (the window is closing).
    void CloseOperationBoxes();
    // Closes the window once the port search or the device operation it waits for has ended.
    void CloseWhenIdle();

    bool shown_ = false;
    bool closePending_ = false; // a close waits for the port search or a device operation to end
    GuiBatchedLog* recvLog_ = nullptr;
    QString shownPortError_; // the port error panel 1 was last given
    int signalCompared_ = 0;  // entry marked for comparison, 0 for none
};

extern TfrmMain* frmMain;

// The version shown in the caption.
inline constexpr char kToolVersion[] = "Ver.20211120";
