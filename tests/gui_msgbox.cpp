// The message box: size by kind and text, results of every way out, a fresh layout per message,
// centring over the main window, and rendered screens.

#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "editor/TableFile.h"
#include "gui/R_MsgBox.h"
#include "setup/SetupCommands.h"
#include "support/BoxText.h"
#include "support/ModalAnswerer.h"

namespace {

// Indexed directly by kind, so a kind outside 0 to 2 would read past the array. Each value is the
// narrowest box its kind may have; a message widens the box only when it needs more room.
constexpr int kButtonRowWidth[] = {255, 247, 326}; // by kind, with the designed places
constexpr int kClientHeight = 84;

// The font has to be the one the box measures with, and the lines must already be split and free
// of carriage returns, or the width will not match. An empty list gives 0.
int LongestLineWidth(const QFont& font, const QStringList& lines)
{
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    return width;
}

// Shows the box modally and runs `answer` on it once it is up; the modal result.
int ExecAnswered(TfrmMsgBox& box, const std::function<void(TfrmMsgBox&)>& answer)
{
    // Stays -1 if the box never runs. The ways out tested here give 1 or 2, so -1 cannot pass for
    // an answer.
    int result = -1;
    // exec() blocks until the box closes, so `answer` has to end it by a button, a key, close() or
    // hide(). The dialog passed in is ignored because the caller already holds the box.
    const bool appeared = AnswerNextModal([&](QDialog*) { answer(box); }, [&] { result = box.exec(); });
    EXPECT_TRUE(appeared) << "the box never showed";
    return result;
}

} // namespace

TEST(MsgBoxSize, ShortMessageGivesTheButtonRow)
{
    // One box serves all three kinds, so the width has to shrink from 255 to 247 as well as grow
    // to 326. A size kept from the previous message would fail here.
    TfrmMsgBox box;
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        box.Prepare(kind, QStringLiteral("確認"), QStringLiteral("OK?"));
        EXPECT_EQ(box.width(), kButtonRowWidth[kind]);
        EXPECT_EQ(box.height(), kClientHeight);
        // The label keeps 8 pixels free on both sides, for example 255 - 16 = 239 for kind 0.
        EXPECT_EQ(box.lblMsg->geometry(), QRect(8, 8, kButtonRowWidth[kind] - 16, 40));
        // The place is the same for every kind, even kind 0, where the button starts hidden. It
        // ends at 164 + 75 = 239, which leaves 8 pixels to the right edge of the 247-wide kind 1
        // box.
        EXPECT_EQ(box.btnYes->geometry(), QRect(164, 55, 75, 25));
        // The measuring label lies below the client area.
        EXPECT_GE(box.lblWork->y(), box.height());
    }
}

TEST(MsgBoxSize, WidestLineSetsTheWidth)
{
    TfrmMsgBox box;
    const QString shortLine = QStringLiteral("リモコンのボタンを押してください");
    const QString longLine = QString(QStringLiteral("ペアリングを待っています")).repeated(4);
    // Extends longLine, so it is wider in whatever font the machine supplies. The last check of
    // this test relies on that.
    const QString longer = longLine + QStringLiteral("を待っています");
    // Fonts differ between machines, so the expected widths are measured at run time with the
    // measuring label's own font.
    const QFont font = box.lblWork->font();
    struct Case
    {
        const char* name;
        QString message;
        // The message as the box should split it: CRLF and a bare LF both end a line.
        QStringList lines;
    };
    const Case cases[] = {
        {"crlf, long second", shortLine + "\r\n" + longLine, {shortLine, longLine}},
        {"crlf, long first", longLine + "\r\n" + shortLine, {longLine, shortLine}},
        {"lf only", shortLine + "\n" + longer, {shortLine, longer}},
    };
    for (const Case& c : cases) {
        for (int kind : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << c.name << ", kind " << kind);
            box.Prepare(kind, QStringLiteral("確認"), c.message);
            const int expected = 8 + LongestLineWidth(font, c.lines) + 8;
            // With a very narrow font the button row would decide the width and the formula would
            // no longer apply, so the test stops here instead of reporting a misleading mismatch.
            ASSERT_GT(expected, kButtonRowWidth[kind]) << "the case must exceed the button row";
            EXPECT_EQ(box.width(), expected);
            EXPECT_EQ(box.height(), kClientHeight);
            EXPECT_EQ(box.lblMsg->width(), expected - 16);
            // Both lines are in the visible label, without the carriage return.
            EXPECT_EQ(box.lblMsg->text(), c.lines.join(u'\n'));
            // The buttons keep their places at the left.
            EXPECT_EQ(box.btnYes->x(), 164);
        }
    }
    box.Prepare(1, QString(), shortLine + "\r\n" + longLine);
    const int oneLong = box.width();
    box.Prepare(1, QString(), shortLine + "\r\n" + longer);
    // Compares two boxes with each other and so does not depend on LongestLineWidth. Only the
    // second line differs, which shows that lines after the first count too.
    EXPECT_GT(box.width(), oneLong);
}

// Texts of every shape the tool puts into a box: the remote setup's notices and their follow-ups,
// several lines, a line too long for the screen, a file name with a reason.
TEST(MsgBoxSize, EveryTextShowsWhole)
{
    const QString path = QStringLiteral("/home/technician/現場/2026-12/VQX_テーブル_倉庫入口_最終版.Csv");
    // The order matters: messages[7], the six-line text, is used again below as the follow-up to
    // the one-line "OK?", where the revealed text needs far more height than the notice did.
    const QString messages[] = {
        PairingNotice(),
        PairingFollowUp(),
        ChannelChangeNotice(),
        ChannelChangeFollowUp(),
        QString::fromUtf8(kNotTableFileWarning),
        QStringLiteral("編集内容が保存されていません\n保存せずに終了しますか？"),
        path + QStringLiteral("\nline 12: Tdat: the entry number must be 001 to 200."),
        QStringLiteral("1\n2\n3\n4\n5\n6"),
        QString(QStringLiteral("無線チャンネルを変更します。")).repeated(12),
    };
    TfrmMsgBox box;
    for (const QString& message : messages) {
        for (int kind : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << kind << ": " << message.toStdString());
            box.Prepare(kind, QStringLiteral("確認"), message);
            EXPECT_EQ(BoxTextCut(box), QString());
            // The limit is 916: at most 900 pixels of text plus the two margins of 8.
            EXPECT_LE(box.width(), 8 + 900 + 8) << "a long line wraps instead of widening the box";
        }
    }
    // The text a waiting notice takes on when OK is revealed shows whole as well.
    const std::pair<QString, QString> followUps[] = {{PairingNotice(), PairingFollowUp()},
                                                     {ChannelChangeNotice(), ChannelChangeFollowUp()},
                                                     {QStringLiteral("OK?"), messages[7]}};
    for (const auto& [notice, followUp] : followUps) {
        SCOPED_TRACE(followUp.toStdString());
        box.Prepare(TfrmMsgBox::kNotice, QStringLiteral("Pairing"), notice);
        // The box is not shown in this test, so RevealOk has to fit the new text without help from
        // a show event.
        box.RevealOk(followUp);
        // isVisible() would be false here because the box itself is hidden; isVisibleTo() tells
        // whether the button would appear once the box does.
        EXPECT_TRUE(box.btnYes->isVisibleTo(&box));
        EXPECT_EQ(box.lblMsg->text(), followUp);
        EXPECT_EQ(BoxTextCut(box), QString());
    }
}

TEST(MsgBoxSize, CentredOverTheMainWindowTruncatingTowardZero)
{
    QWidget mainWindow;
    TfrmMsgBox box(&mainWindow);
    struct Case
    {
        QRect main;
        QPoint expected; // for a kind 2 box of 326 x 84
    };
    // Half the size difference is added to the main window's corner. The first case gives 100 +
    // 137 = 237 and 50 + 158 = 208. In the second, the height gives (61 - 84) / 2 = -11, where
    // rounding down would give -12.
    const Case cases[] = {
        {QRect(100, 50, 601, 401), QPoint(100 + 275 / 2, 50 + 317 / 2)},
        // Narrower than the box: -225 / 2 is -112, not -113.
        {QRect(0, 0, 101, 61), QPoint(-112, -11)},
    };
    for (const Case& c : cases) {
        // Set before Prepare, which works out the position from the main window's geometry at that
        // moment.
        mainWindow.setGeometry(c.main);
        box.Prepare(2, QStringLiteral("確認"), QStringLiteral("OK?"));
        // The expected points hold only if the frame adds nothing to the 326 x 84 client area, so
        // this is settled before the position is compared.
        ASSERT_EQ(box.frameGeometry().size(), QSize(326, 84));
        EXPECT_EQ(box.pos(), c.expected) << c.main.x() << "," << c.main.y();
    }
}

TEST(MsgBoxResult, EveryWayOut)
{
    struct Case
    {
        const char* name;
        int kind;
        std::function<void(TfrmMsgBox&)> answer;
        // 1 for Yes or OK, 2 for every other way out. Qt's own code for a rejected dialog is 0, so
        // a plain QDialog result would fail these cases.
        int expected;
    };
    const auto press = [](const char* name) {
        return [name](TfrmMsgBox& box) { EXPECT_TRUE(PressButton(&box, QLatin1String(name))); };
    };
    const auto escape = [](TfrmMsgBox& box) {
        // sendEvent delivers at once and does not take ownership, so an event on the stack is
        // enough. It goes straight to the box, whichever child has the focus.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &key);
    };
    const Case cases[] = {
        {"kind 2 Yes", 2, press("btnYes"), 1},
        {"kind 2 No", 2, press("btnNo"), 2},
        {"kind 2 close box", 2, [](TfrmMsgBox& box) { box.close(); }, 2},
        {"kind 2 Escape", 2, escape, 2},
        {"kind 1 OK", 1, press("btnYes"), 1},
        {"kind 1 close box", 1, [](TfrmMsgBox& box) { box.close(); }, 2},
        {"kind 0 OK revealed while waiting", 0,
         [](TfrmMsgBox& box) {
             // A kind 0 box starts without a visible button, so OK must be revealed before it can
             // be pressed.
             box.RevealOk(QStringLiteral("登録しました"));
             EXPECT_EQ(box.btnYes->text(), QStringLiteral("OK"));
             EXPECT_TRUE(PressButton(&box, QStringLiteral("btnYes")));
         },
         1},
        {"kind 0 closed by code (hide)", 0, [](TfrmMsgBox& box) { box.hide(); }, 2},
        {"kind 0 closed by code (close)", 0, [](TfrmMsgBox& box) { box.close(); }, 2},
        {"kind 0 close box", 0, [](TfrmMsgBox& box) { box.reject(); }, 2},
    };
    // Shared by all cases, so a result left over from the previous answer would show as a wrong
    // value in the next.
    TfrmMsgBox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.Prepare(c.kind, QStringLiteral("確認"), QStringLiteral("登録を開始します。"));
        EXPECT_EQ(ExecAnswered(box, c.answer), c.expected);
        EXPECT_FALSE(box.isVisible());
    }
}

TEST(MsgBoxResult, ButtonsCaptionsAndFocusByKind)
{
    // Filled in while the box is up, because after closing isVisible() is false for every button.
    struct Seen
    {
        bool yesVisible = false;
        bool noVisible = false;
        QString yesText;
        QString noText;
        QString title;
        bool yesFocused = false;
    };
    struct Case
    {
        int kind;
        bool yesVisible;
        bool noVisible;
        const char* yesText;
    };
    // Each box follows one of another kind, so a leftover button would show.
    const Case cases[] = {
        {2, true, true, "Yes"},  {1, true, false, "OK"}, {2, true, true, "Yes"},
        {0, false, false, "OK"}, {1, true, false, "OK"},
    };
    TfrmMsgBox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const QString title = QStringLiteral("caption %1").arg(c.kind);
        box.Prepare(c.kind, title, QStringLiteral("text"));
        box.btnNo->setFocus(); // where a previous answer may have left it
        Seen seen;
        ExecAnswered(box, [&](TfrmMsgBox& shown) {
            // The values are assigned by position and must follow the order of the fields in Seen.
            seen = {shown.btnYes->isVisible(), shown.btnNo->isVisible(), shown.btnYes->text(),
                    shown.btnNo->text(),       shown.windowTitle(),      shown.focusWidget() == shown.btnYes};
            shown.close();
        });
        EXPECT_EQ(seen.yesVisible, c.yesVisible);
        EXPECT_EQ(seen.noVisible, c.noVisible);
        EXPECT_EQ(seen.yesText, QLatin1String(c.yesText));
        // A box without a No button must also clear its caption, not just hide it; the kind 1 and
        // kind 0 boxes that follow a kind 2 box would otherwise still hold "No".
        EXPECT_EQ(seen.noText, c.noVisible ? QStringLiteral("No") : QString());
        EXPECT_EQ(seen.title, title);
        // Kind 0 shows no button, so there is no focus to check.
        if (c.yesVisible) {
            EXPECT_TRUE(seen.yesFocused) << "Enter must answer the box";
        }
        EXPECT_EQ(box.tag, c.kind);
    }
}

TEST(MsgBoxResult, ShowMsgBoxUsesTheSharedBox)
{
    TfrmMsgBox* const before = frmMsgBox;
    TfrmMsgBox own;
    // ShowMsgBox takes no box argument and works on this global. It must be put back before `own`
    // goes out of scope, or it would dangle for later tests; the checks in between are EXPECT, not
    // ASSERT, so the restoring line is always reached.
    frmMsgBox = &own;
    int result = -1;
    AnswerNextModal(
        [](QDialog* d) { EXPECT_TRUE(PressButton(d, QStringLiteral("btnNo"))); },
        [&] { result = ShowMsgBox(2, QStringLiteral("確認"), QStringLiteral("消去しますか？")); });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(own.windowTitle(), QStringLiteral("確認"));
    frmMsgBox = before;
}

TEST(MsgBoxScreens, RenderEachKind)
{
    const QString folder = qEnvironmentVariable("VQX_SCREENS_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VQX_SCREENS_DIR is not set";
    // mkpath also succeeds when the folder already exists, so repeated runs can use the same one
    // and replace the images.
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case
    {
        int kind;
        const char* caption;
        const char* message;
    };
    const Case cases[] = {
        {0, "確認", "ペアリング中です。\r\nリモコンのボタンを押してください。"},
        {1, "Warning", "V-QX-HV55 と未接続です。"},
        {2, "確認", "登録を開始します。"},
    };
    TfrmMsgBox box;
    for (const Case& c : cases) {
        box.Prepare(c.kind, QString::fromUtf8(c.caption), QString::fromUtf8(c.message));
        const QString path = QDir(folder).filePath(QStringLiteral("frmMsgBox-kind%1.png").arg(c.kind));
        // grab() renders the widget without showing it, so Prepare alone must leave the layout
        // complete.
        EXPECT_TRUE(box.grab().save(path)) << qPrintable(path);
    }
}
