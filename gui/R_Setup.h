#pragma once
// The remote setup window: at the top the device's RF status (model and own ID, RF channel, the
// Ack and Chk options, the PID) with the pairing and channel buttons; below it the device-ID list,
// one row for each of the device's 100 slots, with a comment per remote kept in a list file beside
// the executable. While it is shown every reply line comes here (HandleRfStatus, HandleSetupReply).
// Parsing, formatting, commands and the list file are in the GUI-free units beside it.

#include <array>
#include <functional>
#include <optional>

#include <QDialog>
#include <QString>
#include <QStringList>

#include "setup/DeviceListFile.h"
#include "setup/SetupCheck.h"

class QCheckBox;
class QComboBox;
class QEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class QStatusBar;
class QTableWidget;
class QToolButton;

class TfrmSetup : public QDialog
{
    Q_OBJECT

  public:
    // Grid columns; grid rows 1 to 100 are the device's slots 0 to 99.
    enum Column { kColRNo = 0, kColCondition = 1, kColDeviceId = 2, kColRch = 3, kColComments = 4 };
    static constexpr int kRows = 100;

    explicit TfrmSetup(QWidget* parent = nullptr);
    ~TfrmSetup() override;

    QFrame* pnlRF = nullptr;
    QToolButton* btnRFch = nullptr;
    QComboBox* cmbRFch = nullptr;
    QTableWidget* sGrid = nullptr;
    QToolButton* btnPairing = nullptr;
    QLabel* lblMyDevID = nullptr;
    QPushButton* btnCloseRF = nullptr;
    QToolButton* btnPID = nullptr;
    QLineEdit* edtPID = nullptr;
    QCheckBox* ckRFack = nullptr;
    QCheckBox* ckRFchk = nullptr;
    QStatusBar* sBar = nullptr;

    // What the window uses of the main window, set before it is shown: the service mode and the
    // main window's log memoRecv.
    bool serviceMode = false;
    std::function<void(const QString& line)> appendMainLog;
    // Plays a sound cue (the path of one of the cue files); tests may listen in.
    std::function<void(const QString& path)> playSound;

    // Tags: pnlRF 1 while the PID row shows; the check boxes 1 while a status line sets them.
    int RfPanelTag() const;
    int CheckBoxTag(const QCheckBox* box) const;

    // Window events.
    void FormCreate();
    void FormShow();
    void FormClose();
    void btnCloseClick();
    void pnlRFDblClick();
    void FitRfPanel();
    // Places the panel, the grid and the status bar for the window's size.
    void ArrangeWindow();
    void PlaceMsgBox();

    // Reply lines while remote setup mode is on (from the reply routing).
    void HandleRfStatus(const QByteArray& line);
    void HandleSetupReply(const QByteArray& line);

    // Pairing, channel, PID and options.
    void btnPairingClick();
    void btnRFchClick();
    void btnPIDClick();
    void ckRFackClick();
    void ckRFchkClick();
    void PairRemotes();
    void ChangeRemoteChannel();

    // The device-ID list.
    void sGridSelectCell(int ACol, int ARow);
    void sGridMouseDown(Qt::MouseButton button);
    void PauseDevice();
    void ResumeDevice();
    void DeleteDevice();
    bool GetListFileName(QString& path);
    // Empties the list (columns 1 to 4) at the start of remote setup mode, before the device is
    // asked for its slots, so that slot lines arriving before the window shows are kept.
    void ClearDeviceList();
    void LoadDeviceList();
    void SaveDeviceList();

    // The list's cells by column 0 to 4 and row 1 to 100; the current row (0 when none).
    QString Cell(int c, int r) const;
    void SetCell(int c, int r, const QString& text);
    int CurrentRow() const;
    void SelectCell(int c, int r);
    // The status bar's text.
    QString StatusText() const;

    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildRfPanel();
    void BuildGrid();
    void ShowStatus(const QString& text);
    void Log(const QByteArray& line);
    void Play(const QString& path);
    void SetCheckedQuietly(QCheckBox* box, bool checked);
    void RevealFollowUp(const QString& text);
    void ClearListCells(int fromColumn);
    void CommitTypedComment();
    // Reads the list file into the comments and the records kept for unreported rows; a file that
    // is there but cannot be read is reported and leaves listFileReadable_ false.
    void RestoreComments(const QString& path);
    void ShowFileError(const char* what, const QString& path);
    void CentreOverMainWindow();
    bool ConfirmAndSend(const QString& caption, const QString& question, const QByteArray& command,
                        const SlotCommand& slot);

    // Commands whose outcome is read back from the device (R_SetupCheck.cpp).
    void ApplySlotReport(const SlotReport& slot, const QByteArray& line);
    void NoteRereadStatus(const RfStatus& status);
    void RunSlotCommand(const SlotCommand& command, const QByteArray& line);
    void RereadDevice(int deletedRow = 0);
    void CheckChannel(int asked);
    void CheckOption(const QCheckBox* box, const QString& option);
    void ShowOutcome(const QString& outcome);

    QLabel* sBarPanel_ = nullptr;
    // The list file whose comments the grid holds; a status line naming another device reloads them.
    QString listFileShown_;
    bool listFileReadable_ = false; // listFileShown_ was read in (or did not exist yet)
    // Rows the device has reported since the mode started, and the list file's records: a row not
    // reported yet keeps its record when the file is written.
    std::array<bool, kRows> reported_{};
    DeviceListRows fileRows_;
    // Rows whose comment the user typed since the window opened: reading the list file (again)
    // keeps them.
    std::array<bool, kRows> commentTyped_{};
    bool settingCell_ = false; // SetCell is changing a cell
    // The slot command waiting for its answer, and whether the answer came.
    std::optional<SlotCommand> pendingSlot_;
    bool slotAnswered_ = false;
    // A re-read of the device's status and list is running; the lines it has brought so far.
    bool rereading_ = false;
    int rereadLines_ = 0;
    ListReread reread_;
};

// The window the whole tool shares; created at start-up by the application.
extern TfrmSetup* frmSetup;
