#pragma once
// The one message box of the tool: a question (Yes/No), a report (OK) or a waiting notice (no
// button until the caller reveals OK). It sizes itself to its text and its buttons (the text is
// never cut: a long text makes the box taller and moves the buttons down), centres itself
// over the main window and plays a sound cue when shown. exec() gives 1 for OK or Yes and 2 for
// everything else (No, the close box, Escape, closed by code).

#include <QDialog>
#include <QString>

class QCloseEvent;
class QLabel;
class QPushButton;
class QShowEvent;

class TfrmMsgBox : public QDialog
{
    Q_OBJECT

  public:
    // Message kinds, kept in tag.
    enum Kind : int { kNotice = 0, kReport = 1, kQuestion = 2 };

    explicit TfrmMsgBox(QWidget* parent = nullptr);
    ~TfrmMsgBox() override;

    // Fills the box for the next showing: title, text, buttons, size and place. Leaves it hidden.
    void Prepare(int kind, const QString& caption, const QString& message);
    // Turns a shown waiting notice into one with OK and a new text, sized to that text.
    void RevealOk(const QString& message);

    // Controls; code may reveal btnYes and replace the text of lblMsg while the box is shown.
    QPushButton* btnYes = nullptr;
    QLabel* lblMsg = nullptr;
    QLabel* lblWork = nullptr; // holds the text at its natural width; lies below the client area
    QPushButton* btnNo = nullptr;

    int tag = 0; // the kind of the current message

    void FormShow();
    void btnYesClick();
    void btnNoClick();

    void done(int result) override;
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void FormCreate();
    // Places the text and the buttons of kind (a notice with OK revealed lays out as a report).
    void Layout(int kind, const QString& message);
    void SizeWorkLabel(const QString& message);
    void CentreOverMainWindow();
};

// The box the whole tool shares; created at start-up by the application.
extern TfrmMsgBox* frmMsgBox;

// Prepares frmMsgBox (creating it when there is none yet) and shows it modally: 1 or 2.
int ShowMsgBox(int kind, const QString& caption, const QString& message);
