// The pop-up action panel: its sizes and frame, and the result of each way out.

#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "gui/R_PopupMenu.h"
#include "support/ModalAnswerer.h"

namespace {

// Shows the panel for the device-ID group with one radio button preset and answers it.
int ExecAnswered(TfrmPopupMenu& panel, QRadioButton* TfrmPopupMenu::*preset,
                 const std::function<void(TfrmPopupMenu&)>& answer)
{
    // Must be set before exec(), because the panel decides which group to show from the tag when
    // it appears.
    panel.tag = TfrmPopupMenu::kDeviceIdGroup;
    (panel.*preset)->setChecked(true);
    int result = -1;
    EXPECT_TRUE(AnswerNextModal([&](QDialog*) { answer(panel); }, [&] { result = panel.exec(); }));
    return result;
}

// Sends only the press, without a release, directly to the target, so the result does not depend
// on which window the platform has made active.
void Key(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

} // namespace

TEST(PopupPanel, DeviceIdGroupSizesByCode)
{
    TfrmPopupMenu panel;
    panel.tag = TfrmPopupMenu::kDeviceIdGroup;
    panel.show();
    EXPECT_EQ(panel.size(), QSize(121, 161));
    // Inset by 2 pixels on each side: 121 - 4 = 117 and 161 - 4 = 157. The strip left free is the
    // frame whose colour is checked below.
    EXPECT_EQ(panel.pnlBase->geometry(), QRect(2, 2, 117, 157));
    EXPECT_EQ(panel.gboxDev->geometry(), QRect(8, 20, 101, 129));
    EXPECT_TRUE(panel.gboxDev->isVisible());
    // "X" keeps to the panel's top right corner.
    EXPECT_EQ(panel.btnClose->geometry(), QRect(117 - 3 - 18, 2, 18, 18));
    EXPECT_EQ(panel.btnClose->text(), QStringLiteral("X"));
    EXPECT_TRUE(panel.btnClose->font().bold());
    EXPECT_EQ(panel.btnDevID->geometry(), QRect(12, 96, 75, 25));
    EXPECT_EQ(panel.rbResume->pos(), QPoint(12, 44));
    EXPECT_TRUE(panel.windowFlags() & Qt::FramelessWindowHint);
    // The blue window shows as a 2-pixel frame around the sky-blue panel.
    const QImage image = panel.grab().toImage();
    // The first and last pixels of the 121 x 161 image are frame; (60, 10) lies inside the panel,
    // above the group box.
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(Qt::blue));
    EXPECT_EQ(QColor(image.pixel(120, 160)), QColor(Qt::blue));
    EXPECT_NE(QColor(image.pixel(60, 10)), QColor(Qt::blue));
    panel.hide();

    // Another group hides the device-ID choices.
    panel.tag = 0;
    // The tag changed while the panel was hidden, so this show() has to apply it afresh and take
    // away the group shown before.
    panel.show();
    EXPECT_FALSE(panel.gboxDev->isVisible());
    panel.hide();
}

TEST(PopupPanel, ResultOfEachWayOut)
{
    struct Case
    {
        const char* name;
        QRadioButton* TfrmPopupMenu::*preset;
        std::function<void(TfrmPopupMenu&)> answer;
        int result;
        // The choice expected after closing. Leaving by X or Escape does not restore an earlier
        // choice, so a caller must look at the result before it reads the radio buttons.
        QRadioButton* TfrmPopupMenu::*chosen;
    };
    const std::vector<Case> cases = {
        {"Set with Pause preset", &TfrmPopupMenu::rbPause, [](TfrmPopupMenu& p) { p.btnDevID->click(); }, 1,
         &TfrmPopupMenu::rbPause},
        {"Set after choosing Delete", &TfrmPopupMenu::rbPause,
         [](TfrmPopupMenu& p) {
             // The radio buttons exclude each other, so this click also clears the Pause preset.
             p.rbDelete->click();
             p.btnDevID->click();
         },
         1, &TfrmPopupMenu::rbDelete},
        {"Enter right away confirms the preset", &TfrmPopupMenu::rbResume,
         [](TfrmPopupMenu& p) { Key(&p, Qt::Key_Return); }, 1, &TfrmPopupMenu::rbResume},
        {"X with Delete chosen", &TfrmPopupMenu::rbDelete, [](TfrmPopupMenu& p) { p.btnClose->click(); }, 2,
         &TfrmPopupMenu::rbDelete},
        {"Escape", &TfrmPopupMenu::rbPause, [](TfrmPopupMenu& p) { Key(&p, Qt::Key_Escape); }, 2,
         &TfrmPopupMenu::rbPause},
        {"hidden by code", &TfrmPopupMenu::rbPause, [](TfrmPopupMenu& p) { p.hide(); }, 2,
         &TfrmPopupMenu::rbPause},
    };
    // Reused for all cases; ExecAnswered sets the preset again each time, so the choice left by
    // one case does not reach the next.
    TfrmPopupMenu panel;
    for (const Case& c : cases) {
        EXPECT_EQ(ExecAnswered(panel, c.preset, c.answer), c.result) << c.name;
        // The member access binds first, so this reads as panel.*(c.chosen).
        EXPECT_TRUE((panel.*c.chosen)->isChecked()) << c.name;
    }
}

TEST(PopupPanel, RendersToPng)
{
    const QString folder = qEnvironmentVariable("VQX_SCREENS_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VQX_SCREENS_DIR is not set";
    TfrmPopupMenu panel;
    panel.tag = TfrmPopupMenu::kDeviceIdGroup;
    // Shown before grabbing because the tag takes effect on show(); otherwise the picture might
    // lack the device-ID group.
    panel.show();
    // Saving an image does not create missing folders, so the path is made first.
    QDir().mkpath(folder);
    EXPECT_TRUE(panel.grab().save(folder + "/popup-panel.png"));
}
