// The windows on the screen they open on. These tests run on the test run's wide screen and again
// on a 1024 x 600 screen and on 1366 x 768 at scale 2 (683 x 384 logical), each a screen of Qt's
// offscreen platform: every top-bar button and the status bar of the main window are on the
// screen, clear of each other, and every dialog opens inside the screen with its buttons.

#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include "gui/R_Com.h"
#include "gui/R_Download.h"
#include "gui/R_Main.h"
#include "gui/R_MsgBox.h"
#include "gui/TopBar.h"
#include "support/ModalAnswerer.h"
#include "support/ToolWindows.h"

namespace {

class SmallScreenTest : public ToolWindowsFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        StayOffline();
        CreateToolWindows(QStringLiteral("VESKAL V-QX-HV55 Tool"));
        frmMain->show();
        // The start-up work the window queues when it first shows sizes it to its keypad.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    static QRect Available() { return frmMain->screen()->availableGeometry(); }

    static QRect OnScreen(const QWidget* widget) { return {widget->mapToGlobal(QPoint(0, 0)), widget->size()}; }

    static std::string Describe(const QRect& r)
    {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    }

    // The window and the controls named are inside the screen's available area.
    static void ExpectOnScreen(const QWidget* window, const std::vector<const QWidget*>& controls)
    {
        EXPECT_TRUE(Available().contains(window->frameGeometry()))
            << window->objectName().toStdString() << " " << Describe(window->frameGeometry()) << " on "
            << Describe(Available());
        for (const QWidget* control : controls) {
            EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
            EXPECT_TRUE(Available().contains(OnScreen(control)))
                << control->objectName().toStdString() << " " << Describe(OnScreen(control));
            EXPECT_TRUE(window->geometry().contains(OnScreen(control))) << control->objectName().toStdString();
        }
    }

    static void ExpectTopBarOnScreen()
    {
        TfrmMain& main = *frmMain;
        std::vector<const QWidget*> bar = {main.btnTableWrite, main.btnLayout, main.btnWait, main.edtWct,
                                           main.lblWctUnit,    main.btnRdatTest, main.btnTableRead};
        if (main.btnTdatTest->isVisible())
            bar.push_back(main.btnTdatTest);
        ExpectOnScreen(&main, bar);
        ExpectOnScreen(&main, {main.sBar, main.sBarPanel[0]});
        for (size_t i = 0; i < bar.size(); ++i) {
            for (size_t j = i + 1; j < bar.size(); ++j)
                EXPECT_FALSE(OnScreen(bar[i]).intersects(OnScreen(bar[j])))
                    << bar[i]->objectName().toStdString() << " and " << bar[j]->objectName().toStdString();
        }
    }
};

} // namespace

TEST_F(SmallScreenTest, TheTopBarAndTheStatusBarAreOnTheScreen)
{
    ExpectTopBarOnScreen();
    // In service mode the entry test button joins the left of the bar.
    QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(4, 4), frmMain->sBar->mapToGlobal(QPointF(4, 4)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frmMain->sBar, &click);
    ASSERT_TRUE(frmMain->serviceMode);
    ExpectTopBarOnScreen();
    // The keypad sizing itself again keeps the window on the screen.
    frmMain->ArrangeKeypad();
    ExpectTopBarOnScreen();
}

TEST_F(SmallScreenTest, EveryDialogOpensInsideTheScreenWithItsButtons)
{
    // The COM dialog.
    EXPECT_TRUE(AnswerNextModal(
        [](QDialog* dialog) {
            ExpectOnScreen(dialog, {frmCom->btnOk, frmCom->btnEsc});
            frmCom->btnEsc->click();
        },
        [] { frmCom->exec(); }));
    // A message box with a long text.
    EXPECT_TRUE(AnswerNextModal(
        [](QDialog* dialog) {
            ExpectOnScreen(dialog, {});
            dialog->reject();
        },
        [] {
            ShowMsgBox(TfrmMsgBox::kQuestion, QStringLiteral("Warning"),
                       QStringLiteral("/dev/serial/by-id/usb-VESKAL_V-QX-PLNW_0001-if00-port0 answers as "
                                      "V-QX-PLNW: run vqx-tool-plnw\nThis tool serves V-QX-HV55; nothing was sent "
                                      "to the device."));
        }));
    // The firmware window, from the menu.
    EXPECT_TRUE(AnswerNextModal(
        [](QDialog* dialog) {
            ExpectOnScreen(dialog, {frmDownload->btnDownload});
            dialog->reject();
        },
        [] { frmMain->mmFileUpdate->trigger(); }));
}
