#pragma once
// The main window: the transmit table on the left with the terminal log below it, the key table
// with its layout list and keypad on the right, the button bar, the status bar and the file menu.

#include <array>
#include <memory>

#include <QMainWindow>
#include <QString>

#include "editor/KeyTable.h"
#include "editor/TransmitTable.h"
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
class QTableWidget;
class QWidget;

class TfrmMain : public QMainWindow, public ReplyTarget, public LinkView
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
    QTableWidget* sGridTdat = nullptr;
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
    QTableWidget* sGridRdat = nullptr;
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

    bool tableEdited = false;
    bool serviceMode = false;
    // The 200 data records; the grid holds their text columns.
    std::unique_ptr<std::array<TransmitEntry, kTransmitEntryCount>> transmitTable;

    // Window events.
    void FormCreate();
    void FormShow();
    void FormResize();
    void pnlLeftResize();

    // Transmit table.
    void SetupTransmitGrid();
    void FitTransmitColumns();
    void ClearTransmitTable();
    TransmitCells TransmitCellsOf(int entry) const;

    // Key table and layouts.
    void SetupKeyGrid(int keys);
    void FillLayoutList();
    void SelectLayoutFromCount();
    void ArrangeKeypad();
    void FocusKeyButton(int n);
    void SelectKeyCell(int c, int r);
    // False when no key cell is current, so nothing was placed.
    bool PlaceStep(int entry);
    void LayoutSet();
    int ReadWaitField();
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
    QString KeyCell(int c, int r) const;
    void SetKeyCell(int c, int r, const QString& text);
    void SelectKeyRow(int r);
    void SelectKeyColumn(int c);
    void SelectTransmitRow(int entry);
    int CurrentTransmitEntry() const;

    // Table and layout files.
    bool ReadTableFile(const QString& path);
    // The writers report a failure themselves; the result tells the caller whether the file is on disk.
    bool WriteTableFile(const QString& path);
    void ReadLayoutFile(const QString& path);
    bool WriteLayoutFile(const QString& path);

    // File menu.
    void mmCleateClick();
    void mmFileOpenClick();
    void mmFileSaveClick();
    void mmFileComClick();
    void mmFileQuitClick();

    // Status bar.
    void ShowStatus(int panel, const QString& text);
    QString StatusText(int panel) const;
    void ToggleServiceMode();
    void SaveSettingsReported();

    // LinkView.
    void ShowLinkText(const QString& text) override;
    void LinkLost() override;
    void ShowPortBusy(const QString& text) override;

    // ReplyTarget: the modes this window owns and the receive log.
    bool ReadBackRunning() const override;
    bool SetupMode() const override;
    bool DownloadWindowVisible() const override;
    int RecvLogLineCount() const override { return recvLogLines_; }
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
    // The whole file, or "Can't open ... " in panel 1 and false; in service mode the size read.
    bool ReadFileShowingSize(const QString& path, QByteArray* bytes);
    void ApplyTableData(const TransmitTableData& data);
    void ShowFileError(const QString& path);
    void AppendServiceLog(const QStringList& lines);

    bool shown_ = false;
    bool closePending_ = false; // a close waits for the port search to end
    int recvLogLines_ = 0;
};

extern TfrmMain* frmMain;

// The version shown in the caption.
inline constexpr char kToolVersion[] = "Ver.20211120";
