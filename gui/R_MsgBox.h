#pragma once
// The one message box of the tool: a question (Yes/No), a report (OK) or a waiting notice (no
// button until the caller reveals OK). It sizes itself to its text and its buttons (the text is
// never cut: a long text makes the box taller and moves the buttons down), centres itself
// over the main window and plays a sound cue when shown. exec() gives 1 for OK or Yes and 2 for
// everything else (No, the close box, Escape, closed by code). A question whose Yes loses work
// (quit unsaved, delete) starts on No: Enter, Space and Escape then all keep things as they are.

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
    // The button a question starts on, which Enter presses: Yes, or No where Yes would lose work.
    enum class FirstButton : int { Yes, No };

    explicit TfrmMsgBox(QWidget* parent = nullptr);
    ~TfrmMsgBox() override;

    // Fills the box for the next showing: title, text, buttons, size and place. Leaves it hidden.
    // first only counts for a question; the other kinds start on their OK.
    void Prepare(int kind, const QString& caption, const QString& message,
                 FirstButton first = FirstButton::Yes);
    // Turns a shown waiting notice into one with OK and a new text, sized to that text.
    void RevealOk(const QString& message);

    // Controls; code may reveal btnYes and replace the text of lblMsg while the box is shown.
    QPushButton* btnYes = nullptr;
    QLabel* lblMsg = nullptr;
    QLabel* lblWork = nullptr; // holds the text at its natural width; lies below the client area
    QPushButton* btnNo = nullptr;

    int tag = 0;                                // the kind of the current message
    FirstButton firstButton = FirstButton::Yes; // of the current message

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
    // The button the focus starts on and Enter presses.
    QPushButton* StartButton() const;
};

// The box the whole tool shares; created at start-up by the application.
extern TfrmMsgBox* frmMsgBox;

// Prepares frmMsgBox (creating it when there is none yet) and shows it modally: 1 or 2.
int ShowMsgBox(int kind, const QString& caption, const QString& message,
               TfrmMsgBox::FirstButton first = TfrmMsgBox::FirstButton::Yes);

// A question whose Yes loses work (edits, remotes, the device's memory): it starts on No, so Enter,
// Space and Escape answer No. True only when Yes was pressed.
bool AskKeepingByDefault(const QString& caption, const QString& message);
