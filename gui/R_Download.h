#pragma once
// The firmware update window: the HEX file's choice, the one button that starts and cancels an
// update, a progress bar, a status bar and, folded away by default, a terminal pane with the log of
// everything the device sends and a field to send commands by hand. The update itself runs in
// FirmwareDownload; this window shows it and answers its questions.
//
// While it is shown the window also sees the link's reports (it stands in front of the main
// window's LinkView and passes everything on), so its first status panel shows the port, a refused
// start says why in its last panel, and a hung-up port ends a transfer's wait at once. In the same
// way its update takes the reply routing's firmware update mode (FirmwareReplyTarget in front of the
// main window's target), so the update hears every answer of the boot loader.

#include <array>
#include <functional>

#include <QDialog>
#include <QString>

#include "firmware/FirmwareDownload.h"
#include "link/Link.h"

class GuiBatchedLog;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

class TfrmDownload : public QDialog, public FirmwareDownloadView, public LinkView
{
  public:
    explicit TfrmDownload(QWidget* parent = nullptr);
    ~TfrmDownload() override;

    // Designed sizes that the window's rules depend on.
    static constexpr int kClientWidth = 639;
    static constexpr int kTopHeight = 67;
    static constexpr int kStatusBarHeight = 19;
    static constexpr int kUnfoldedHeight = 400;
    static constexpr std::array<int, 4> kPanelWidths = {50, 70, 100, 50};

    QWidget* pnlTop = nullptr;
    QLabel* pnlHex = nullptr;
    QPushButton* btnFile = nullptr;
    QProgressBar* prgBar = nullptr;
    QWidget* sBar = nullptr;
    std::array<QLabel*, 4> sBarPanel{};
    // The glyphs that mark the status bar's two click zones: the port settings and the terminal.
    QLabel* lblComZone = nullptr;
    QLabel* lblFoldZone = nullptr;
    QWidget* pnlRecv = nullptr;
    QPushButton* btnClear = nullptr;
    QPlainTextEdit* memoDownload = nullptr;
    QTimer* tmAutoStart = nullptr;
    QPushButton* btnDownload = nullptr;
    QPushButton* btnSend = nullptr;
    QComboBox* cmbSend = nullptr;
    QLabel* lblMsg = nullptr;
    QLineEdit* edtRstWait = nullptr;
    QLabel* lblRstWait = nullptr;
    QLabel* lblRstWaitUnit = nullptr;
    QFileDialog* dlgOpen = nullptr;

    // The main window's COM settings command, run by a click on the left of the status bar.
    std::function<void()> comSettingsCommand;

    // Event handlers.
    void FormCreate();
    void FormShow();
    void btnFileClick();
    void btnClearClick();
    void btnSendClick();
    // True when the key was taken (Enter moves the focus to "Send").
    bool cmbSendKeyDown(int key);
    void sBarMouseUp(Qt::MouseButton button, int x);
    void btnDownloadClick() { download_.btnDownloadClick(); }
    void tmAutoStartTimer();
    void AddSendHistory();

    int CountErasePages(const QString& path) { return download_.CountErasePages(path); }
    void RunDownload() { download_.RunDownload(); }
    FirmwareDownload& Download() { return download_; }

    // What the reply routing reads and calls while the window is shown.
    int ErasePageCount() const { return download_.ErasePageCount(); }
    void CloseVisibleMsgBox() { download_.CloseVisibleMsgBox(); }
    void ShowDownloadStatus(const QString& text) { download_.ShowDownloadStatus(text); }
    void OnHexRequest() { download_.OnHexRequest(); }
    void SetDownloadFault() { download_.SetDownloadFault(); }
    void AppendDownloadLog(const QString& line) { download_.AppendDownloadLog(line); }

    QString StatusText(int panel) const;
    // What a click at x on the status bar does, as its tooltip says; empty outside the zones.
    QString StatusBarTip(int x) const;
    // Shows the lines the log has collected for its next repaint now.
    void FlushLog();
    // The client height of the window folded: the top panel and the status bar.
    int FoldedHeight() const;

    // FirmwareDownloadView.
    bool CheckConnected() override;
    bool Ask(const QString& caption, const QString& text) override;
    void Tell(const QString& caption, const QString& text) override;
    void EndMsgBox(int result) override;
    void PlayCue(const QString& path) override;
    int DownloadState() const override;
    void SetDownloadState(int state) override;
    QString HexFilePath() const override;
    QString ResetWaitText() const override;
    void ClearMainLog() override;
    void SetButtonCaption(const QString& caption, bool busy) override;
    void ShowErasing(bool shown) override;
    void SetFileButtonEnabled(bool enabled) override;
    void ShowStatus(int panel, const QString& text) override;
    void ShowProgress(bool shown) override;
    void SetProgressMaximum(int maximum) override;
    void SetProgressPosition(int position) override;
    bool TerminalPaneVisible() const override;
    void AppendLog(const QString& line) override;
    void CloseWindow() override;

    // LinkView, passed on to the view the window stands in front of.
    void ShowLinkText(const QString& text) override;
    void LinkLost() override;
    void ShowPortBusy(const QString& text) override;
    void ShowPortError(const QString& text) override;

    // Closing while a transfer runs asks for its cancel instead; the transfer then ends the window.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildTop();
    void BuildTerminal();
    void BuildStatusBar();
    void ArrangeTop();
    void ArrangeTerminal();
    void ArrangeStatusBar();
    void Fold();
    void Unfold();

    FirmwareDownload download_;
    FirmwareReplyTarget replyTarget_{download_};
    GuiBatchedLog* log_ = nullptr;
    LinkView* nextLinkView_ = nullptr;
    bool linkViewInstalled_ = false;
    bool replyTargetInstalled_ = false;
};

// The window the whole tool shares; created at start-up by the application.
extern TfrmDownload* frmDownload;
