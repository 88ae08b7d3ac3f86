// Every text of the windows stands out from what lies under it by at least 4.5:1 in the tool's own
// style: labels, buttons, check boxes, edit boxes, grid cells and headers, the colours named in rich
// text, and what the signal picture paints. The windows are walked in the states that colour their
// texts (busy, erasing, a compared pair of entries, the remote setup's exchange buttons).

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>

#include "gui/Contrast.h"
#include "gui/GuiSignalView.h"
#include "gui/GuiStyle.h"
#include "gui/R_Com.h"
#include "gui/R_Download.h"
#include "gui/R_Main.h"
#include "gui/R_MsgBox.h"
#include "gui/R_PopupMenu.h"
#include "gui/R_Setup.h"
#include "support/ToolWindows.h"

namespace {

// Reads text and background colours out of widget palettes, rich text and item models rather than
// from drawn pixels, so a window can be checked without being shown. A test puts a window into a
// state and calls ExpectReadable; TextColours then walks its widgets, passing item views to
// CheckCells, and gathers one Finding per text and background. Pairs below kMinTextContrast are
// reported through Describe. Colours that belong to no widget, such as those the signal picture
// paints, are checked straight from their tables.
struct Finding
{
    QString where;
    QColor text;
    QColor background;
};

std::string Describe(const Finding& f)
{
    return QStringLiteral("%1: %2 on %3 is %4:1")
        .arg(f.where, f.text.name(), f.background.name())
        .arg(ContrastRatio(f.text, f.background), 0, 'f', 2)
        .toStdString();
}

QString NameOf(const QWidget* widget)
{
    QString name = widget->objectName();
    // An unnamed widget goes by its class name, so a failure can still be traced to a kind of
    // control.
    if (name.isEmpty())
        name = QString::fromLatin1(widget->metaObject()->className());
    // A child is prefixed with its window's name, as in window/child; a window stands alone
    // because window() returns the widget itself.
    if (const QWidget* window = widget->window(); window != widget)
        name = window->objectName() + u'/' + name;
    return name;
}

// What lies under widget: the background of the nearest widget that paints one (or the window).
QColor BackgroundUnder(const QWidget* widget)
{
    // The walk starts at the widget itself, so a label that fills its own background is judged
    // against that fill and not its parent's.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->autoFillBackground() || w->isWindow())
            return w->palette().color(w->backgroundRole());
    }
    // Reached when widget is null, as when a check box without a parent passes its parentWidget().
    return QApplication::palette().color(QPalette::Window);
}

// The colours rich text names: <font color=#rrggbb> and color: #rrggbb.
std::vector<QColor> ColoursInRichText(const QString& html)
{
    // Six-digit hex colours are collected, quoted or not: both color="#c00000" and color: #c00000
    // yield #c00000. Colours given by name or by three digits are not.
    static const QRegularExpression colour(QStringLiteral(R"(color\s*[=:]\s*["']?(#[0-9a-fA-F]{6}))"));
    std::vector<QColor> colours;
    for (auto it = colour.globalMatch(html); it.hasNext();)
        colours.emplace_back(it.next().captured(1));
    return colours;
}

// The cells of view as its model colours them, over the view's palette.
void CheckCells(const QAbstractItemView* view, std::vector<Finding>& pairs)
{
    const QAbstractItemModel* model = view->model();
    if (!model)
        return;
    const QPalette& p = view->palette();
    // At most the first 60 rows are read, which bounds the work on a long table.
    for (int r = 0; r < std::min(model->rowCount(), 60); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            const QModelIndex index = model->index(r, c);
            // An empty cell shows no text, so its colours do not matter.
            if (model->data(index, Qt::DisplayRole).toString().isEmpty())
                continue;
            const QVariant fg = model->data(index, Qt::ForegroundRole);
            const QVariant bg = model->data(index, Qt::BackgroundRole);
            // A model that sets no colour for a role leaves the cell to the palette. The two roles
            // fall back separately, so a coloured background may be paired with the palette's text
            // colour.
            const QColor text = fg.isValid() ? fg.value<QBrush>().color() : p.color(QPalette::Text);
            const QColor under = bg.isValid() ? bg.value<QBrush>().color() : p.color(QPalette::Base);
            pairs.push_back({NameOf(view) + QStringLiteral(" cell %1,%2").arg(r).arg(c), text, under});
        }
    }
    // Added once per view that has a model, even with no filled cell, since selected cells are
    // drawn in these colours instead of their own.
    pairs.push_back({NameOf(view) + QStringLiteral(" selection"), p.color(QPalette::HighlightedText),
                     p.color(QPalette::Highlight)});
}

// Every text of window (shown or about to be) with what lies under it.
std::vector<Finding> TextColours(QWidget* window)
{
    std::vector<Finding> pairs;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // findChildren returns descendants but not the window itself.
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        // isVisibleTo asks whether the widget would show once the window does, which is what lets
        // hidden windows be walked. The window is exempt because it may itself be hidden. Disabled
        // widgets are left out, so dimmed text is not held to the limit.
        if ((w != window && !w->isVisibleTo(window)) || !w->isEnabled())
            continue;
        const QPalette& p = w->palette();
        const QString name = NameOf(w);
        // The order of the branches matters: check boxes and radio buttons are also
        // QAbstractButtons, and a QHeaderView is also a QAbstractItemView, so the derived types
        // must be tested first or they would be judged by the wrong colours.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty())
                continue;
            const QColor under = BackgroundUnder(label);
            pairs.push_back({name, p.color(label->foregroundRole()), under});
            for (const QColor& named : ColoursInRichText(label->text()))
                pairs.push_back({name + QStringLiteral(" (rich text)"), named, under});
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            // The caption lies on whatever the parent shows, so the search for a background begins
            // there.
            pairs.push_back({name, p.color(QPalette::WindowText), BackgroundUnder(w->parentWidget())});
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (!button->text().isEmpty())
                pairs.push_back({name, p.color(QPalette::ButtonText), p.color(QPalette::Button)});
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (!group->title().isEmpty())
                pairs.push_back({name, p.color(QPalette::WindowText), BackgroundUnder(group)});
        } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)) {
            // Taken even when the field is empty, because text may be typed into it later.
            pairs.push_back({name, p.color(QPalette::Text), p.color(QPalette::Base)});
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // An editable combo box holds its text in a child QLineEdit, which the walk meets by
            // itself.
            if (!combo->isEditable())
                pairs.push_back({name, p.color(QPalette::ButtonText), p.color(QPalette::Button)});
        } else if (qobject_cast<QHeaderView*>(w)) {
            pairs.push_back({name, p.color(QPalette::ButtonText), p.color(QPalette::Button)});
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
            CheckCells(view, pairs);
        }
    }
    return pairs;
}

void ExpectReadable(QWidget* window)
{
    const std::vector<Finding> pairs = TextColours(window);
    // Without this, a window in which nothing was found would pass, as the loop below would check
    // nothing.
    EXPECT_FALSE(pairs.empty()) << "no text found in " << window->objectName().toStdString();
    for (const Finding& f : pairs)
        EXPECT_GE(ContrastRatio(f.text, f.background), kMinTextContrast) << Describe(f);
}

class ContrastTest : public ToolWindowsFixture
{
  protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up returns from that function alone; the wrapper makes
        // this one stop too.
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        StayOffline();
        CreateToolWindows(QStringLiteral("VESKAL V-QX-HV55 Tool"));
        // Both windows take frmMain, so they come after CreateToolWindows.
        frmSetup = new TfrmSetup(frmMain);
        frmPopupMenu = new TfrmPopupMenu(frmMain);
    }
};

} // namespace

// Pins down the measure the other tests rely on. The tolerance of 0.01 covers expected values
// rounded to two decimals.
TEST(ContrastRatio, KnownPairs)
{
    struct Case
    {
        QColor a, b;
        double expected;
    };
    const Case cases[] = {
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::black, 21.0}, // the order does not matter
        {QColor(0x4a, 0x55, 0x62), QColor(0x4a, 0x55, 0x62), 1.0},
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48}, // the well-known grey just below 4.5
        {Qt::blue, QColor(0x55, 0x62, 0x70), 1.38},  // pure blue on the slate button
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ContrastRatio(c.a, c.b), c.expected, 0.01) << c.a.name().toStdString() << " on "
                                                              << c.b.name().toStdString();
}

TEST_F(ContrastTest, TheStylesOwnPairs)
{
    const QPalette p = QApplication::palette();
    // Includes pairs the window walk does not collect, such as tool tips, placeholder text and
    // alternate rows.
    const std::pair<QPalette::ColorRole, QPalette::ColorRole> roles[] = {
        {QPalette::WindowText, QPalette::Window},       {QPalette::Text, QPalette::Base},
        {QPalette::Text, QPalette::AlternateBase},      {QPalette::ButtonText, QPalette::Button},
        {QPalette::HighlightedText, QPalette::Highlight}, {QPalette::ToolTipText, QPalette::ToolTipBase},
        {QPalette::PlaceholderText, QPalette::Base},
    };
    for (const auto& [text, under] : roles) {
        // The roles appear in the message as their enum numbers.
        const Finding f{QStringLiteral("palette %1 on %2").arg(text).arg(under), p.color(text), p.color(under)};
        EXPECT_GE(ContrastRatio(f.text, f.background), kMinTextContrast) << Describe(f);
    }
    // Each accent must hold on both backgrounds, which makes four checks.
    for (const QRgb accent : {kAccentTextColour, kWarningTextColour}) {
        for (const auto under : {QPalette::Window, QPalette::Button}) {
            const Finding f{QStringLiteral("accent"), QColor(accent), p.color(under)};
            EXPECT_GE(ContrastRatio(f.text, f.background), kMinTextContrast) << Describe(f);
        }
    }
    // Painted text is no widget, so TextColours could not find it.
    for (const auto& [text, under] : SignalPlotTextColours()) {
        const Finding f{QStringLiteral("signal picture"), text, under};
        EXPECT_GE(ContrastRatio(f.text, f.background), kMinTextContrast) << Describe(f);
    }
}

TEST_F(ContrastTest, MainWindowWithTwoEntriesCompared)
{
    TransmitEntry first;
    first.Twc = 38;
    first.Twb = 4;
    first.Twr = 2;
    first.TwpFirst[0] = 560;
    first.TwpSecond[0] = 1690;
    first.Twd[0] = 1;
    // The copy differs from the first in Twd[0] alone, 2 against 1, so the comparison has a
    // difference to show.
    TransmitEntry second = first;
    second.Twd[0] = 2;
    frmMain->show();
    frmMain->pnlSignal->show();
    frmMain->pnlSignal->ShowEntries(SignalSource{1, &first, QStringLiteral("A")},
                                    SignalSource{2, &second, QStringLiteral("A")});
    // Makes sure the figures really carry colours; otherwise the check below could pass without
    // having seen the compared state.
    ASSERT_TRUE(frmMain->pnlSignal->lblSignalFigures->text().contains(QStringLiteral("color")));
    ExpectReadable(frmMain);
}

TEST_F(ContrastTest, FirmwareWindowBusyAndErasing)
{
    frmDownload->SetButtonCaption(QStringLiteral("Busy"), true);
    frmDownload->ShowErasing(true);
    ExpectReadable(frmDownload);
    // The same window is checked again after leaving the busy state, so colours set for one state
    // are also judged after the change back.
    frmDownload->SetButtonCaption(QStringLiteral("Download"), false);
    frmDownload->ShowErasing(false);
    ExpectReadable(frmDownload);
}

TEST_F(ContrastTest, TheOtherWindows)
{
    ExpectReadable(frmSetup);
    ExpectReadable(frmPopupMenu);
    ExpectReadable(frmCom);
    // The box is given its texts first, since empty labels and buttons are skipped by the walk.
    frmMsgBox->Prepare(TfrmMsgBox::kQuestion, QStringLiteral("確認"), QStringLiteral("登録を開始します。"));
    ExpectReadable(frmMsgBox);
}
