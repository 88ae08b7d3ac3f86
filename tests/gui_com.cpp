// The COM settings dialog, the port search and the connection check, against the device simulator
// on pseudo-terminals. Candidate ports are injected; no real serial port is touched.

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "gui/R_MsgBox.h"
#include "config/DeviceModel.h"
#include "link/Link.h"
#include "link/PortCandidates.h"
#include "link/SerialPort.h"
#include "gui/ElidedField.h"
#include "gui/R_Com.h"
#include "config/Rs232c.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"

namespace {

// Records what the link shows in the main window's first status panel.
struct RecordingLinkView : LinkView
{
    QStringList texts;
    // Filled when a request is turned down because the port is in use, for instance by a running
    // search.
    QStringList busy;
    // Receives the advice about a device of another model.
    QStringList errors;
    void ShowLinkText(const QString& text) override { texts << text; }
    void ShowPortBusy(const QString& text) override { busy << text; }
    void ShowPortError(const QString& text) override { errors << text; }
};

// What a message box showed, and how it was answered.
struct ShownBox
{
    // The box's tag: the tests expect 2 for the question before a search and 1 for warnings and
    // reports. -1 means not filled in.
    int kind = -1;
    QString caption;
    QString text;
};

// Answers the message boxes that show up while `action` runs, one answer per showing, in order;
// each answer names the button to press. Returns what each box showed.
std::vector<ShownBox> AnswerMsgBoxes(const QStringList& buttons, const std::function<void()>& action)
{
    // Answers without a box to match are left over without complaint, so a caller may offer more
    // than it expects and judge by the size of the result.
    std::vector<ShownBox> shown;
    // A box can stay up over several ticks. Only the change from hidden to visible counts as a
    // showing, otherwise one box would use up two answers.
    bool wasVisible = false;
    // The action blocks inside the box's own event loop, so the answer has to come from a timer
    // that this loop also serves.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<TfrmMsgBox*>(QApplication::activeModalWidget());
        const bool visible = box && box->isVisible();
        // Once the answers are used up a further box is left alone; the size check also keeps the
        // index into the buttons in range.
        if (visible && !wasVisible && shown.size() < static_cast<size_t>(buttons.size())) {
            // Recorded before the press, because the press may close the box and let the next one
            // change its text.
            shown.push_back({box->tag, box->windowTitle(), box->lblMsg->text()});
            EXPECT_TRUE(PressButton(box, buttons[static_cast<qsizetype>(shown.size() - 1)]));
        }
        // Read again after the press, not copied from above: a box closed by its button counts as
        // hidden at once, so a second box that opens before the next tick is seen as new.
        wasVisible = box && box->isVisible();
    });
    poll.start();
    action();
    poll.stop();
    return shown;
}

// The link settings, the view, the candidates and frmCom are global, so every test gets them in a
// known state: a configured port that does not open, no candidates and a fresh dialog that is not
// yet shown. A test that wants a search to find something sets the candidates before it shows the
// dialog.
class ComFixture : public SimFixture
{
  protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        // A fatal failure in the base set-up only returns from that function, so it has to be
        // checked here before going on without a simulator.
        if (HasFatalFailure())
            return;
        SetDeviceModelFromCaption(QStringLiteral("VESKAL V-QX-HV55 Tool"));
        ResetLinkState(MissingPort());
        SetLinkView(&view_);
        // An empty list is an injected one: the search at the first showing then has no port to
        // try. Without it the search would look at the machine's own ports.
        SetPortCandidatesForTesting(QStringList());
        dialog_ = std::make_unique<TfrmCom>();
        // SearchPort fills the port box through this pointer, also when a test calls it without
        // showing the dialog.
        frmCom = dialog_.get();
    }

    void TearDown() override
    {
        // The pointer is null when the set-up stopped early.
        if (dialog_)
            dialog_->hide();
        dialog_.reset();
        // The port is closed while the silent simulator still exists, since a test may have left
        // that one open.
        ClosePort();
        silent_.reset();
        // No value, unlike an empty list, takes the injection away again.
        SetPortCandidatesForTesting(std::nullopt);
        // view_ goes with the fixture, so the link must let go of it here.
        SetLinkView(nullptr);
        // One test sets this flag by hand and leaves it set; carried over, it would make later
        // searches refuse to start.
        portSearching = false;
        rs232c.linkFault = false;
        SetDeviceModelFromCaption(QString());
        SimFixture::TearDown();
    }

    QString MissingPort() const { return TempPath(QStringLiteral("no-such-port")); }

    // A second simulator that opens like a device but never answers.
    QString SilentPort()
    {
        // Started on first use and kept, so repeated calls give the same path and tests can
        // compare against it.
        if (!silent_) {
            DeviceSimulator::Options options;
            options.linkPath = TempPath(QStringLiteral("dev-silent"));
            silent_ = std::make_unique<DeviceSimulator>(options);
            EXPECT_TRUE(silent_->Start()) << qPrintable(silent_->ErrorString());
            // Opening succeeds and lines are received, but no reply comes, so a search has to wait
            // out its time on this port.
            silent_->SetSilent(true);
        }
        return silent_->LinkPath();
    }

    // Shows the dialog without a modal loop and waits for its first FormShow (and search) to end.
    void ShowDialog()
    {
        dialog_->show();
        // show() returns before the search is over. Waiting for both the tag and the flag keeps a
        // test from changing fields that the search is still about to write.
        ASSERT_TRUE(WaitUntil([&] { return dialog_->tag == 1 && !portSearching; }));
    }

    static QStringList Items(const QComboBox* combo)
    {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items;
    }

    // The fields that a double click on the background unlocks. The port, the speed and the
    // buttons are left out because they stay usable throughout.
    QList<QWidget*> Details() const
    {
        return {dialog_->cmbDataBit,  dialog_->cmbStopBit,  dialog_->cmbParity,  dialog_->cmbSendHead,
                dialog_->cmbSendDlmt, dialog_->cmbRecvDlmt, dialog_->edtRecvTout};
    }

    void DoubleClickBackground()
    {
        const QPoint background(100, dialog_->height() - 3);
        // The event goes straight to the dialog whatever lies at the point, so it matches a real
        // click only where no child covers the background.
        ASSERT_EQ(dialog_->childAt(background), nullptr) << "the point must be on the dialog itself";
        QMouseEvent event(QEvent::MouseButtonDblClick, background, dialog_->mapToGlobal(background),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog_.get(), &event);
    }

    RecordingLinkView view_;
    std::unique_ptr<TfrmCom> dialog_;
    std::unique_ptr<DeviceSimulator> silent_;
};

} // namespace

TEST_F(ComFixture, OkWithPortThatDoesNotOpenKeepsPreviousValuesAndStaysOpen)
{
    ShowDialog();
    const QString previous = rs232c.PortName;
    // Differs from the configured port, which does not open either, so the values that come back
    // can be told from the ones tried.
    dialog_->cmbPort->setCurrentText(TempPath(QStringLiteral("gone")));
    dialog_->cmbBps->setCurrentText(QStringLiteral("9600"));
    dialog_->btnOk->click();

    EXPECT_TRUE(dialog_->isVisible());
    EXPECT_EQ(dialog_->cmbPort->currentText(), previous);
    // The fields return to the previous settings as well as the globals; otherwise the next OK
    // would try the rejected speed again.
    EXPECT_EQ(dialog_->cmbBps->currentText(), QStringLiteral("115200"));
    EXPECT_EQ(rs232c.PortName, previous);
    EXPECT_EQ(rs232c.BaudRate, 115200);
    EXPECT_FALSE(rs232c.portOpen);
    EXPECT_FALSE(rs232c.linkFault) << "the link flags go back too";
    ASSERT_FALSE(view_.texts.isEmpty());
    // The status names the port that was tried, although the settings have gone back to the
    // previous one.
    EXPECT_EQ(view_.texts.last(), TempPath(QStringLiteral("gone")) + QStringLiteral(":OFF"));
    EXPECT_EQ(dialog_->tag, 1);
    EXPECT_TRUE(Sim().ReceivedLines().isEmpty()) << "no search after a failed OK";
}

TEST_F(ComFixture, OkWithSimulatorPortOpensItAndEndsWithOne)
{
    int result = -1;
    // exec() does not return until the dialog closes, so the input is given from the callback. An
    // ASSERT in there leaves only the callback, which is why the outcome is checked again below.
    const bool appeared = AnswerNextModal(
        [&](QDialog*) {
            // The fields are filled in while the dialog is being shown; text set earlier could be
            // overwritten.
            ASSERT_TRUE(WaitUntil([&] { return dialog_->tag == 1; }));
            // The parity read from the file is not in the list and is kept as written.
            EXPECT_EQ(dialog_->cmbParity->currentText(), QStringLiteral("NONE"));
            dialog_->cmbPort->setCurrentText(SimLink());
            // A bad time-out falls back to 100 without a message, unlike the speed, data bits and
            // stop bits, which are reported and keep the dialog open.
            dialog_->edtRecvTout->setText(QStringLiteral("zz"));
            dialog_->cmbBps->setCurrentText(QStringLiteral("9600"));
            dialog_->btnOk->click();
        },
        [&] { result = dialog_->exec(); });
    ASSERT_TRUE(appeared);
    // 1 stands for OK and 2 for every other way out.
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(rs232c.portOpen);
    EXPECT_EQ(rs232c.PortName, SimLink());
    EXPECT_EQ(rs232c.Parity, QStringLiteral("NONE"));
    EXPECT_EQ(rs232c.BaudRate, 9600);
    EXPECT_EQ(rs232c.SendDlmt, QStringLiteral("CRLF"));
    EXPECT_EQ(rs232c.RecvTout, 100) << "a time-out that is not a number reads as 100";
    EXPECT_EQ(dialog_->tag, 0);

    // The link works with what was set.
    SendCommand("Ver");
    EXPECT_TRUE(WaitReply(3000));
    ASSERT_TRUE(Sim().WaitForLines(1, 3000));
    EXPECT_EQ(Sim().ReceivedLines().last(), QByteArray("Ver"));
}

// A device path longer than the port box shows its start and its end, the whole path in the
// tooltip; typing sees the whole path, and OK takes it whole.
TEST_F(ComFixture, ALongPortPathShowsElidedInTheMiddleAndIsTakenWhole)
{
    int result = -1;
    const QString path = SimLink();
    // The path depends on the temporary folder, and a short one would fit the box and make the
    // checks below meaningless.
    ASSERT_GT(path.size(), 20) << "the case needs a path wider than the box";
    const bool appeared = AnswerNextModal(
        [&](QDialog*) {
            ASSERT_TRUE(WaitUntil([&] { return dialog_->tag == 1 && !portSearching; }));
            dialog_->cmbPort->setCurrentText(path);
            const QLabel* shown = dialog_->lblPortShown;
            EXPECT_TRUE(shown->isVisible());
            // U+2026 is the ellipsis. Together with the three characters compared at either end it
            // shows that the cut is in the middle.
            EXPECT_TRUE(shown->text().contains(QChar(0x2026))) << shown->text().toStdString();
            EXPECT_TRUE(shown->text().startsWith(path.left(3)));
            EXPECT_TRUE(shown->text().endsWith(path.right(3)));
            EXPECT_LE(shown->fontMetrics().horizontalAdvance(shown->text()), dialog_->cmbPort->lineEdit()->width());
            EXPECT_EQ(dialog_->cmbPort->toolTip(), path);
            // Typing shows the field itself.
            dialog_->activateWindow();
            // A widget gets the keyboard focus only in the active window, so the activation comes
            // before setFocus().
            QApplication::setActiveWindow(dialog_.get());
            dialog_->cmbPort->lineEdit()->setFocus();
            // The focus change may arrive through the event loop, so this is waited for; the
            // changes by setCurrentText() further down show at once.
            EXPECT_TRUE(WaitUntil([&] { return !shown->isVisible(); }));
            EXPECT_EQ(dialog_->cmbPort->lineEdit()->text(), path);
            // A short name fits and needs no cover.
            dialog_->btnOk->setFocus();
            dialog_->cmbPort->setCurrentText(QStringLiteral("COM3"));
            EXPECT_FALSE(shown->isVisible());
            dialog_->cmbPort->setCurrentText(path);
            EXPECT_TRUE(shown->isVisible());
            // Pressed while the shortened label is covering the field, so a dialog that read the
            // label would take a path with an ellipsis in it.
            dialog_->btnOk->click();
        },
        [&] { result = dialog_->exec(); });
    ASSERT_TRUE(appeared);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(rs232c.PortName, path);
    EXPECT_TRUE(rs232c.portOpen);
}

TEST_F(ComFixture, ShowingSearchesAndCancelKeepsTheFoundPort)
{
    // The port that does not open comes first, so the search has to carry on past a failure.
    SetPortCandidatesForTesting(QStringList{MissingPort(), SimLink()});
    // Not the usual 115200, so a speed left behind by the search would show.
    rs232c.BaudRate = 38400;
    ShowDialog();

    EXPECT_EQ(Items(dialog_->cmbPort), QStringList{SimLink()}) << "only the ports that opened";
    EXPECT_EQ(dialog_->cmbPort->currentText(), SimLink());
    EXPECT_TRUE(view_.texts.contains(SimLink() + QStringLiteral(":OK")));

    dialog_->btnEsc->click();
    EXPECT_FALSE(dialog_->isVisible());
    EXPECT_EQ(dialog_->result(), 2);
    EXPECT_EQ(dialog_->tag, 0);
    // Cancel drops edits in the fields, but the port name was set by the search itself and stays.
    EXPECT_EQ(rs232c.PortName, SimLink());
    EXPECT_EQ(rs232c.BaudRate, 38400);
    EXPECT_FALSE(rs232c.portOpen) << "the search leaves the port closed";
}

TEST_F(ComFixture, EveryWayOutButOkEndsWithTwo)
{
    // Sent as a key event, so it takes the dialog's own key handling and not a direct call to a
    // close function.
    const auto escape = [](QDialog* d) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(d, &key);
    };
    const std::pair<const char*, std::function<void(QDialog*)>> cases[] = {
        {"cancel", [](QDialog* d) { EXPECT_TRUE(PressButton(d, QStringLiteral("btnEsc"))); }},
        {"close box", [](QDialog* d) { d->close(); }},
        {"escape", escape},
        {"hidden by code", [](QDialog* d) { d->hide(); }},
    };
    // One dialog is run four times in a row, so each run also shows that the previous one left it
    // fit to be shown again.
    for (const auto& [name, answer] : cases) {
        SCOPED_TRACE(name);
        int result = -1;
        ASSERT_TRUE(AnswerNextModal(answer, [&] { result = dialog_->exec(); }));
        EXPECT_EQ(result, 2);
        EXPECT_EQ(dialog_->tag, 0);
    }
}

TEST_F(ComFixture, ShowingWithThePortOpenClosesItInsteadOfSearching)
{
    rs232c.PortName = SimLink();
    // The port must be open before the dialog appears, because the showing decides between closing
    // it and searching.
    ASSERT_TRUE(OpenPort());
    SetPortCandidatesForTesting(QStringList{SimLink()});
    ShowDialog();
    EXPECT_FALSE(rs232c.portOpen);
    // The simulator is the only candidate, so a search would have left a "V" here.
    EXPECT_TRUE(Sim().ReceivedLines().isEmpty()) << "no probe was sent";
}

TEST_F(ComFixture, DoubleClickTogglesTheDetailsAndEachShowingStartsDisabled)
{
    ShowDialog();
    // Asks whether all detail fields are in the given state. A mixed state is false for either
    // argument, so a partly switched set fails both ways.
    const auto allEnabled = [&](bool enabled) {
        for (QWidget* w : Details())
            if (w->isEnabled() != enabled)
                return false;
        return true;
    };
    EXPECT_TRUE(allEnabled(false));
    DoubleClickBackground();
    EXPECT_TRUE(allEnabled(true));
    DoubleClickBackground();
    EXPECT_TRUE(allEnabled(false));
    for (QWidget* w : {static_cast<QWidget*>(dialog_->cmbPort), static_cast<QWidget*>(dialog_->cmbBps),
                       static_cast<QWidget*>(dialog_->btnPort), static_cast<QWidget*>(dialog_->btnOk),
                       static_cast<QWidget*>(dialog_->btnEsc)})
        EXPECT_TRUE(w->isEnabled()) << qPrintable(w->objectName());

    // The details are left enabled on closing, so the second showing has something to reset.
    DoubleClickBackground();
    ASSERT_TRUE(allEnabled(true));
    dialog_->btnEsc->click();
    ShowDialog();
    EXPECT_TRUE(allEnabled(false));
}

// OK takes the fields in order, port, speed, data bits, stop bits, and stops at the first that is
// no whole number. What was taken before it stays in the settings, unlike after a failed open,
// where everything goes back.
TEST_F(ComFixture, FieldThatIsNotAWholeNumberIsReportedAndTheDialogStaysOpen)
{
    struct Case
    {
        const char* field;
        const char* text;
        // With "8x" as data bits the 9600 before it is already taken while the size stays 8; with
        // empty stop bits both 9600 and 7 are taken.
        int32_t baudRate; // expected afterwards
        int32_t byteSize;
    };
    const Case cases[] = {
        {"cmbBps", "abc", 115200, 8},
        {"cmbDataBit", "8x", 9600, 8},
        {"cmbStopBit", "", 9600, 7},
    };
    ShowDialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // The previous row leaves some of its values behind, so the starting point is set again
        // for each.
        rs232c.BaudRate = 115200;
        rs232c.ByteSize = 8;
        rs232c.StopBits = 1;
        rs232c.PortName = MissingPort();
        dialog_->cmbPort->setCurrentText(SimLink());
        dialog_->cmbBps->setCurrentText(QStringLiteral("9600"));
        dialog_->cmbDataBit->setCurrentText(QStringLiteral("7"));
        dialog_->cmbStopBit->setCurrentText(QStringLiteral("2"));
        auto* bad = dialog_->findChild<QComboBox*>(QLatin1String(c.field));
        ASSERT_NE(bad, nullptr);
        // Overwrites one of the good values set above, so exactly one field is wrong in each row.
        bad->setCurrentText(QString::fromUtf8(c.text));

        const auto boxes = AnswerMsgBoxes({QStringLiteral("btnYes")}, [&] { dialog_->btnOk->click(); });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, 1);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("Warning"));
        // The warning is to name the field by the label the user sees, so the expected word is
        // read from the dialog.
        const QString label = bad == dialog_->cmbBps       ? dialog_->lblBps->text()
                              : bad == dialog_->cmbDataBit ? dialog_->lblDataBit->text()
                                                           : dialog_->lblStopBit->text();
        EXPECT_TRUE(boxes[0].text.contains(label)) << qPrintable(boxes[0].text);
        // The quotes make empty input visible too: the stop bits row looks for "" in the message.
        EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("\"%1\"").arg(QString::fromUtf8(c.text))))
            << qPrintable(boxes[0].text);

        EXPECT_TRUE(dialog_->isVisible());
        EXPECT_FALSE(rs232c.portOpen);
        EXPECT_EQ(rs232c.PortName, SimLink()) << "taken before the bad field";
        EXPECT_EQ(rs232c.BaudRate, c.baudRate);
        EXPECT_EQ(rs232c.ByteSize, c.byteSize);
        EXPECT_EQ(rs232c.StopBits, 1) << "nothing from the bad field on";
    }
}

TEST_F(ComFixture, PortButtonAsksSearchesAndReports)
{
    struct Case
    {
        const char* name;
        QStringList candidates;
        QString answer;
        // The question comes first, then the report. A single entry means that no report may
        // follow.
        QStringList expectedTexts;
        QString expectedPort;
    };
    ShowDialog();
    const QString start = rs232c.PortName;
    const Case cases[] = {
        {"found",
         {MissingPort(), SimLink()},
         QStringLiteral("btnYes"),
         {QStringLiteral("Connect the USB to Serial Cable"),
          QStringLiteral("The connection port is ") + SimLink()},
         SimLink()},
        {"nothing answers",
         {MissingPort()},
         QStringLiteral("btnYes"),
         {QStringLiteral("Connect the USB to Serial Cable"), QStringLiteral("Unknown COM port !")},
         start},
        {"declined",
         {SimLink()},
         QStringLiteral("btnNo"),
         {QStringLiteral("Connect the USB to Serial Cable")},
         start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "found" row changes the port name, so it is put back before the next row.
        rs232c.PortName = start;
        SetPortCandidatesForTesting(c.candidates);
        // The second answer is for the report and stays unused when the question is declined.
        const auto boxes =
            AnswerMsgBoxes({c.answer, QStringLiteral("btnYes")}, [&] { dialog_->btnPortClick(); });
        // Has to stop here on a mismatch, since the loop below indexes the expected texts by box.
        ASSERT_EQ(boxes.size(), static_cast<size_t>(c.expectedTexts.size()));
        EXPECT_EQ(boxes[0].kind, 2);
        EXPECT_EQ(boxes[0].caption, QStringLiteral("COM Port Search"));
        for (size_t i = 0; i < boxes.size(); ++i)
            EXPECT_EQ(boxes[i].text, c.expectedTexts[static_cast<qsizetype>(i)]);
        if (boxes.size() > 1) {
            EXPECT_EQ(boxes[1].kind, 1);
            EXPECT_EQ(boxes[1].caption, QStringLiteral("Completed"));
        }
        EXPECT_EQ(rs232c.PortName, c.expectedPort);
        EXPECT_TRUE(dialog_->isVisible());
    }
}

TEST_F(ComFixture, SearchFindsTheDeviceAndPutsBackEverythingButThePortName)
{
    const QString silent = SilentPort();
    // The candidates cover three outcomes in turn: does not open, opens without an answer,
    // answers.
    SetPortCandidatesForTesting(QStringList{MissingPort(), silent, SimLink()});
    // None of these are the usual settings, so whatever the search sets for its probe has to be
    // undone to pass.
    rs232c.BaudRate = 9600;
    rs232c.StopBits = 2;
    rs232c.RecvTout = 250;
    rs232c.linkFault = true; // as left by an earlier failed open
    // A copy, taken before the search starts changing the global settings.
    RS232C before = rs232c;

    EXPECT_TRUE(SearchPort());

    EXPECT_EQ(rs232c.PortName, SimLink());
    before.PortName = SimLink();
    EXPECT_EQ(rs232c.BaudRate, before.BaudRate);
    EXPECT_EQ(rs232c.ByteSize, before.ByteSize);
    EXPECT_EQ(rs232c.StopBits, before.StopBits);
    EXPECT_EQ(rs232c.Parity, before.Parity);
    EXPECT_EQ(rs232c.SendHead, before.SendHead);
    EXPECT_EQ(rs232c.SendDlmt, before.SendDlmt);
    EXPECT_EQ(rs232c.RecvDlmt, before.RecvDlmt);
    EXPECT_EQ(rs232c.RecvTout, before.RecvTout);
    EXPECT_FALSE(rs232c.portOpen);
    EXPECT_FALSE(rs232c.recvRunning);
    // The flag comes back as it was, even though the search has just opened a port without
    // trouble.
    EXPECT_TRUE(rs232c.linkFault);
    EXPECT_FALSE(portSearching);

    // The box lists the ports that opened, whether or not they answered; only the answering one is
    // selected.
    EXPECT_EQ(Items(frmCom->cmbPort), (QStringList{silent, SimLink()}));
    EXPECT_EQ(frmCom->cmbPort->currentText(), SimLink());
    ASSERT_FALSE(view_.texts.isEmpty());
    EXPECT_EQ(view_.texts.last(), SimLink() + QStringLiteral(":OK"));
    // Exactly one line each: a port is asked once and not probed again after its silence.
    EXPECT_EQ(silent_->ReceivedLines(), QList<QByteArray>{"V"}) << "the silent port was probed";
    EXPECT_EQ(Sim().ReceivedLines(), QList<QByteArray>{"V"});
}

TEST_F(ComFixture, SearchWithoutAnswerKeepsThePortNameAndShowsItOff)
{
    struct Case
    {
        const char* name;
        bool lastFails;
    };
    // This name is not among the candidates, so the kept name cannot be confused with the last
    // port tried.
    const QString start = rs232c.PortName = TempPath(QStringLiteral("configured"));
    // Both orders are run because the outcome must not depend on whether the last candidate could
    // be opened.
    for (const Case& c : {Case{"last opens", false}, Case{"last fails", true}}) {
        SCOPED_TRACE(c.name);
        view_.texts.clear();
        SetPortCandidatesForTesting(c.lastFails ? QStringList{SilentPort(), MissingPort()}
                                                : QStringList{MissingPort(), SilentPort()});
        EXPECT_FALSE(SearchPort());
        EXPECT_EQ(rs232c.PortName, start);
        // The silent port is offered in the list, but the current text stays the configured port.
        EXPECT_EQ(Items(frmCom->cmbPort), QStringList{SilentPort()});
        EXPECT_EQ(frmCom->cmbPort->currentText(), start);
        // A single text for the whole search: the ports tried on the way are not shown one by one.
        EXPECT_EQ(view_.texts, QStringList{start + QStringLiteral(":OFF")});
    }
}

TEST_F(ComFixture, SearchDoesNotStartWhileOneIsRunning)
{
    SetPortCandidatesForTesting(QStringList{SimLink()});
    // A search that did start would replace this text, so it serves as a trace.
    frmCom->cmbPort->setCurrentText(QStringLiteral("typed"));
    // Set by hand to stand for a search under way, which spares the test a real one.
    portSearching = true;
    EXPECT_FALSE(SearchPort());
    // A refused call must not clear the flag, or a third call could start beside the first search.
    EXPECT_TRUE(portSearching) << "the running search still owns the flag";
    EXPECT_EQ(rs232c.PortName, MissingPort());
    EXPECT_EQ(frmCom->cmbPort->currentText(), QStringLiteral("typed"));
    EXPECT_TRUE(Sim().ReceivedLines().isEmpty());
}

TEST_F(ComFixture, OkWaitsUntilTheDialogsOwnSearchHasEnded)
{
    // The silent port comes first and keeps the search going long enough for the action below to
    // run in the middle of it.
    SetPortCandidatesForTesting(QStringList{SilentPort(), SimLink()});
    bool pressedDuringSearch = false;
    // Registered before show(), because the showing is what starts the search.
    RunWhen([] { return SearchPortRunning(); },
            [&] {
                pressedDuringSearch = true;
                EXPECT_FALSE(dialog_->btnOk->isEnabled());
                dialog_->cmbBps->setCurrentText(QStringLiteral("9600"));
                // The handler is called directly, since click() does nothing on a disabled button.
                // The refusal therefore has to be in the handler too.
                dialog_->btnOkClick();
                EXPECT_TRUE(dialog_->isVisible());
            });
    dialog_->show();
    ASSERT_TRUE(WaitUntil([&] { return pressedDuringSearch && !SearchPortRunning(); }));
    EXPECT_EQ(rs232c.PortName, SimLink());
    EXPECT_EQ(rs232c.BaudRate, 115200) << "nothing was taken while the search ran";
    EXPECT_FALSE(rs232c.portOpen);
    ASSERT_TRUE(dialog_->btnOk->isEnabled());
    dialog_->btnOk->click();
    EXPECT_TRUE(rs232c.portOpen);
    // The speed typed during the search is still in its field afterwards and is taken by this OK.
    EXPECT_EQ(rs232c.BaudRate, 9600);
}

TEST_F(ComFixture, SearchAdoptsOnlyAPeerThatNamesThisModel)
{
    // A sibling model answers "V" with its own name; a bare peer only acknowledges the line.
    // Neither is this build's device, so the search goes on to the real one.
    DeviceSimulator::Options sibling;
    // Only the model differs from the usual simulator, so it replies to the probe in full, but
    // with the wrong name.
    sibling.model = modelNames[1];
    sibling.linkPath = TempPath(QStringLiteral("dev-plnw"));
    DeviceSimulator plnw(sibling);
    ASSERT_TRUE(plnw.Start()) << qPrintable(plnw.ErrorString());

    DeviceSimulator::Options bare;
    bare.linkPath = TempPath(QStringLiteral("dev-ack-only"));
    DeviceSimulator ackOnly(bare);
    ASSERT_TRUE(ackOnly.Start()) << qPrintable(ackOnly.ErrorString());
    ackOnly.SetSilent(true);
    // The ordinary replies are switched off and the observer sends the single byte 0x06 for each
    // line, so the port is alive yet names no model.
    ackOnly.SetLineObserver([&ackOnly](const QByteArray&) { ackOnly.SendRaw(QByteArray(1, '\x06')); });

    struct Case
    {
        const char* name;
        QStringList candidates;
        bool found;
    };
    const Case cases[] = {
        {"sibling model only", {plnw.LinkPath()}, false},
        {"acknowledging peer only", {ackOnly.LinkPath()}, false},
        {"both before the device", {plnw.LinkPath(), ackOnly.LinkPath(), SimLink()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row adopts a port, and the peers keep their received lines, so everything a row
        // checks is set back first.
        rs232c.PortName = MissingPort();
        plnw.ClearReceived();
        ackOnly.ClearReceived();
        SetPortCandidatesForTesting(c.candidates);
        EXPECT_EQ(SearchPort(), c.found);
        // When no peer qualifies the configured name has to come back, even though ports were
        // opened and replied.
        EXPECT_EQ(rs232c.PortName, c.found ? SimLink() : MissingPort());
        // Both peers were really asked.
        EXPECT_EQ(plnw.ReceivedLines().value(0), c.candidates.contains(plnw.LinkPath()) ? QByteArray("V") : QByteArray());
        // value(0) gives an empty array when nothing was received, so a peer outside the
        // candidates is checked to have been left alone.
        EXPECT_EQ(ackOnly.ReceivedLines().value(0),
                  c.candidates.contains(ackOnly.LinkPath()) ? QByteArray("V") : QByteArray());
    }
    // The observer refers to ackOnly, so it is removed while that still exists.
    ackOnly.SetLineObserver(nullptr);
}

TEST_F(ComFixture, PortButtonDuringTheDialogsSearchIsRefusedWithoutAFalseResult)
{
    SetPortCandidatesForTesting(QStringList{SilentPort(), SimLink()});
    std::vector<ShownBox> boxes;
    bool pressed = false;
    RunWhen([] { return SearchPortRunning(); },
            [&] {
                pressed = true;
                // Two answers are offered although no box is expected: one that did appear would
                // be closed and recorded and not block the test.
                boxes = AnswerMsgBoxes({QStringLiteral("btnYes"), QStringLiteral("btnYes")},
                                       [&] { dialog_->btnPortClick(); });
            });
    dialog_->show();
    ASSERT_TRUE(WaitUntil([&] { return pressed && !SearchPortRunning(); }));
    EXPECT_TRUE(boxes.empty()) << "neither the question nor a \"Unknown COM port !\" report";
    // The refusal goes to the status panel once. A report that no port was found would be wrong
    // here, since the search has not finished.
    ASSERT_EQ(view_.busy.size(), 1);
    EXPECT_TRUE(view_.busy[0].contains(QStringLiteral("port search"))) << qPrintable(view_.busy[0]);
    // The dialog's own search was not disturbed.
    EXPECT_EQ(rs232c.PortName, SimLink());
    // The refused press must not end the wait early or leave OK disabled for good.
    EXPECT_TRUE(dialog_->btnOk->isEnabled());
}

TEST_F(ComFixture, SearchesThatAreNotTheDialogsLeaveItsOkAlone)
{
    SetPortCandidatesForTesting(QStringList{SilentPort(), SimLink()});
    // Starts as false, so the test also fails if the action does not run during the search.
    bool okEnabledDuringSearch = false;
    RunWhen([] { return SearchPortRunning(); }, [&] { okEnabledDuringSearch = dialog_->btnOk->isEnabled(); });
    // Called directly with the dialog not shown, so this search belongs to somebody else and must
    // not touch the dialog's OK.
    EXPECT_TRUE(SearchPort());
    EXPECT_TRUE(okEnabledDuringSearch);
    EXPECT_TRUE(dialog_->btnOk->isEnabled());
}

TEST_F(ComFixture, CheckConnectedFindsTheDeviceOnAnotherPort)
{
    SetPortCandidatesForTesting(QStringList{MissingPort(), SimLink()});
    // The configured port does not open, so a search follows. It leaves the port closed, so the
    // open port checked below was opened again afterwards.
    EXPECT_TRUE(CheckConnected());
    EXPECT_EQ(rs232c.PortName, SimLink());
    EXPECT_TRUE(rs232c.portOpen);
    EXPECT_FALSE(portSearching);
}

TEST_F(ComFixture, CheckConnectedOnlyTestsThatTheConfiguredPortOpens)
{
    // This port opens but would fail a probe, which separates an open test from a real question to
    // the device.
    rs232c.PortName = SilentPort();
    // A search would find the simulator and change the port name, so both checks below would
    // notice it.
    SetPortCandidatesForTesting(QStringList{SimLink()});
    EXPECT_TRUE(CheckConnected());
    EXPECT_EQ(rs232c.PortName, SilentPort());
    EXPECT_TRUE(rs232c.portOpen);
    EXPECT_TRUE(Sim().ReceivedLines().isEmpty()) << "no search ran";
}

TEST_F(ComFixture, CheckConnectedWarnsWhenNothingAnswers)
{
    SetPortCandidatesForTesting(QStringList{MissingPort()});
    // Starts as true, so the false has to come from the call.
    bool connected = true;
    const auto boxes = AnswerMsgBoxes({QStringLiteral("btnYes")}, [&] { connected = CheckConnected(); });
    EXPECT_FALSE(connected);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Warning"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("V-QX-HV55 と未接続です。"));
    EXPECT_FALSE(rs232c.portOpen);
    // The failed search leaves the configured name alone, so a later attempt starts from the same
    // port.
    EXPECT_EQ(rs232c.PortName, MissingPort());
}

// A device of the other model answers the search: the search passes over it, names it and the
// program that serves it in the status bar, in the search's report and in the connection warning,
// and sends it nothing but the probe.
TEST_F(ComFixture, TheOtherModelIsNamedWithItsProgramAndGetsOnlyTheProbe)
{
    DeviceSimulator::Options plnw;
    plnw.model = modelNames[1];
    // From here on the port at SimLink() belongs to a device of the other model.
    ASSERT_TRUE(StartSim(plnw));
    // The message gives the path that SerialPort derives from the link, so the expected text is
    // built through the same function.
    const QString advice =
        QStringLiteral("%1 answers as V-QX-PLNW: run vqx-tool-plnw").arg(SerialPort::DevicePathFor(SimLink()));
    SetPortCandidatesForTesting(QStringList{SimLink()});

    EXPECT_FALSE(SearchPort());
    ASSERT_FALSE(view_.errors.isEmpty());
    // Compared by its beginning, which leaves room for further words after the advice; the
    // connection warning below has to match in full.
    EXPECT_TRUE(view_.errors.last().startsWith(advice)) << qPrintable(view_.errors.last());

    const auto searched = AnswerMsgBoxes({QStringLiteral("btnYes"), QStringLiteral("btnYes")},
                                         [&] { dialog_->btnPortClick(); });
    ASSERT_EQ(searched.size(), 2u);
    // The usual report stays as the first line and the advice follows on the next.
    EXPECT_TRUE(searched[1].text.startsWith(QStringLiteral("Unknown COM port !\n") + advice))
        << qPrintable(searched[1].text);

    bool connected = true;
    const auto warned = AnswerMsgBoxes({QStringLiteral("btnYes")}, [&] { connected = CheckConnected(); });
    EXPECT_FALSE(connected);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].text, QStringLiteral("V-QX-HV55 と未接続です。\n") + advice);
    EXPECT_FALSE(rs232c.portOpen);
    const QList<QByteArray> wire = Sim().ReceivedLines();
    // Builds a list of "V" as long as the one received, so a single other line makes the
    // comparison fail.
    EXPECT_EQ(wire, QList<QByteArray>(wire.size(), "V")) << wire.join(' ').constData();
    // Three searches were run: the direct call, the port button and the connection check.
    EXPECT_EQ(wire.size(), 3) << "one probe a search";
}

TEST_F(ComFixture, RenderScreen)
{
    // Writes a picture of the dialog and is skipped unless the variable names a folder.
    const QString folder = qEnvironmentVariable("VQX_SCREENS_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VQX_SCREENS_DIR is not set";
    ASSERT_TRUE(QDir().mkpath(folder));
    // A fixed short name keeps the temporary path out of the picture. With no candidates the
    // search at showing leaves it in place.
    rs232c.PortName = QStringLiteral("COM3");
    ShowDialog();
    const QString path = QDir(folder).filePath(QStringLiteral("frmCom.png"));
    EXPECT_TRUE(dialog_->grab().save(path)) << qPrintable(path);
}
