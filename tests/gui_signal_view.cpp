// The signal view in the offscreen platform: the pane alone (figures, pair table, wheel zoom around
// the cursor, drag to pan, fit), the pane in the main window (fold button, following the selection,
// Ctrl+click to compare, its height and folded state in the settings file), following the selection
// moves of register and test fire against the simulated device, and pictures of the pane.

#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QWheelEvent>

#include "base/AtomicFile.h"
#include "gui/GuiSignalView.h"
#include "gui/R_Main.h"
#include "gui/TransmitPanel.h"
#include "editor/TableFile.h"
#include "base/IniFile.h"
#include "link/PortCandidates.h"
#include "gui/R_Com.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "sim/SimDevice.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/ToolWindows.h"

namespace {

constexpr char kHv55Title[] = "VESKAL V-QX-HV55 Tool";

void SetPair(TransmitEntry& entry, int k, int mark, int space)
{
    entry.TwpFirst[static_cast<size_t>(k)] = mark;
    entry.TwpSecond[static_cast<size_t>(k)] = space;
}

// The register example: pairs (560, 1690), (560, 560), the end marker; digits 0 1 0 1 1.
TransmitEntry ExampleEntry()
{
    TransmitEntry entry;
    entry.Twc = 38;
    entry.Twb = 5;
    entry.Twr = 2;
    SetPair(entry, 0, 560, 1690);
    SetPair(entry, 1, 560, 560);
    const uint8_t digits[] = {0, 1, 0, 1, 1};
    for (size_t j = 0; j < 5; ++j)
        entry.Twd[j] = digits[j];
    return entry;
}

// A learned signal: a leader pair, then 32 data digits; changedAt replaces one data digit.
TransmitEntry LearnedEntry(int changedAt = -1)
{
    TransmitEntry entry;
    entry.Twc = 1;
    entry.Twr = 1;
    SetPair(entry, 0, 9000, 4500);
    SetPair(entry, 1, 560, 560);
    SetPair(entry, 2, 560, 1690);
    SetPair(entry, 3, 560, 20000);
    entry.Twb = 35;
    entry.Twd[0] = 0;
    for (int j = 1; j <= 32; ++j)
        entry.Twd[static_cast<size_t>(j)] = static_cast<uint8_t>((j * 5 / 3) % 2 + 1);
    entry.Twd[33] = 1;
    entry.Twd[34] = 3;
    if (changedAt > 0)
        entry.Twd[static_cast<size_t>(changedAt)] = entry.Twd[static_cast<size_t>(changedAt)] == 1 ? 2 : 1;
    return entry;
}

// The pair table as "index mark space uses" lines.
QStringList PairRows(const QTableWidget* grid)
{
    QStringList rows;
    for (int r = 0; r < grid->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < grid->columnCount(); ++c)
            cells << (grid->item(r, c) ? grid->item(r, c)->text() : QString());
        rows << cells.join(' ');
    }
    return rows;
}

QStringList LaneTitles(const GuiSignalView& view)
{
    QStringList titles;
    for (const SignalLane& lane : view.plot->Lanes())
        titles << lane.title;
    return titles;
}

void Wheel(QWidget* widget, QPointF at, int notches)
{
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

void Mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

// A Ctrl+click (press and release) on a row of the transmit grid.
void CtrlClickRow(QTableView* grid, int entry)
{
    const QPointF at(grid->columnViewportPosition(1) + 5, grid->rowViewportPosition(entry - 1) + 5);
    Mouse(grid->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton,
          Qt::ControlModifier);
    Mouse(grid->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton,
          Qt::ControlModifier);
}

// A table in which entry 1 is the register example and entries 2 and 3 are learned signals that
// differ at digit 17; entry 4 names a pair after its end marker.
std::unique_ptr<TransmitTableData> SignalTable()
{
    auto table = std::make_unique<TransmitTableData>();
    table->records[0] = ExampleEntry();
    table->records[1] = LearnedEntry();
    table->records[2] = LearnedEntry(17);
    table->records[3] = ExampleEntry();
    table->records[3].Twd[2] = 5;
    const char* const comments[] = {"example", "TV power", "TV power (again)", "broken"};
    for (size_t i = 0; i < 4; ++i)
        table->cells[i] = {QString::fromLatin1(comments[i]), QStringLiteral("ok"), QStringLiteral("38"),
                           QStringLiteral("3")};
    return table;
}

class SignalPaneTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        view_ = std::make_unique<GuiSignalView>();
        view_->resize(640, 220);
        view_->show();
        QCoreApplication::processEvents();
    }

    GuiSignalView& View() { return *view_; }
    GuiSignalPlot& Plot() { return *view_->plot; }

    std::unique_ptr<GuiSignalView> view_;
};

} // namespace

TEST_F(SignalPaneTest, ShowsTheTrainWithItsFiguresAndPairs)
{
    const TransmitEntry example = ExampleEntry();
    View().ShowEntries(SignalSource{1, &example, QStringLiteral("38")}, std::nullopt);

    ASSERT_EQ(Plot().Lanes().size(), 1u);
    EXPECT_EQ(Plot().Lanes()[0].title, QStringLiteral("001"));
    EXPECT_EQ(Plot().Lanes()[0].train.totalUs, 7860);
    const QString figures = View().lblSignalFigures->text();
    for (const char* part : {"Duration", "7.860 ms", "Marks", ">5<", "Carrier", "38 kHz", "Repeat", ">2<"})
        EXPECT_TRUE(figures.contains(QString::fromUtf8(part))) << part << " in " << figures.toStdString();
    EXPECT_EQ(PairRows(View().sGridSignalPairs), (QStringList{"0 560 1690 2", "1 560 560 3"}));
    EXPECT_EQ(Plot().Viewport().usPerPixel, FitViewport(7860, Plot().PlotWidth()).usPerPixel);

    // The picture: the marks are filled, and nothing of that colour is drawn past the train's end.
    QImage image(Plot().size(), QImage::Format_RGB32);
    Plot().render(&image);
    const SignalViewport view = Plot().Viewport();
    auto xAt = [&](double us) { return GuiSignalPlot::kPlotLeft + static_cast<int>(view.XAt(us)); };
    const QColor markColour = image.pixelColor(xAt(280), image.height() / 2);
    EXPECT_NE(markColour, QColor(Qt::white));
    auto columnHas = [&](double us, const QColor& colour) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(xAt(us), y) == colour)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(columnHas(2530, markColour));  // inside the second mark
    EXPECT_FALSE(columnHas(1500, markColour)); // inside the first space
    EXPECT_FALSE(columnHas(7930, markColour)); // past the end, in the margin
}

TEST_F(SignalPaneTest, FieldsThatDoNotFitAreNamedInsteadOfDrawn)
{
    TransmitEntry broken = ExampleEntry();
    broken.Twd[3] = 4;
    View().ShowEntries(SignalSource{7, &broken, QStringLiteral("A")}, std::nullopt);

    ASSERT_EQ(Plot().Lanes().size(), 1u);
    EXPECT_EQ(Plot().Lanes()[0].train.problem,
              QStringLiteral("Digit 3 names pair 4, after the end marker (pair 2)."));
    EXPECT_TRUE(Plot().Lanes()[0].train.pulses.empty());
    const QString figures = View().lblSignalFigures->text();
    EXPECT_FALSE(figures.contains(QStringLiteral(" ms"))) << figures.toStdString();
    EXPECT_FALSE(figures.contains(QStringLiteral("kHz"))) << figures.toStdString(); // "A" is no carrier
    EXPECT_EQ(PairRows(View().sGridSignalPairs), (QStringList{"0 560 1690 2", "1 560 560 2"}));

    // Nothing selected: an empty pane, no pairs.
    View().ShowEntries(SignalSource{}, std::nullopt);
    EXPECT_TRUE(Plot().Lanes().empty());
    EXPECT_EQ(View().sGridSignalPairs->rowCount(), 0);
}

TEST_F(SignalPaneTest, WheelZoomsAroundTheCursorDragPansDoubleClickFits)
{
    const TransmitEntry learned = LearnedEntry();
    View().ShowEntries(SignalSource{2, &learned, QStringLiteral("38")}, std::nullopt);
    const SignalViewport fit = Plot().Viewport();
    const double cursor = 200;
    const double timeUnderCursor = fit.TimeAt(cursor - GuiSignalPlot::kPlotLeft);

    Wheel(&Plot(), QPointF(cursor, 50), 3);
    const SignalViewport zoomed = Plot().Viewport();
    EXPECT_NEAR(zoomed.usPerPixel, fit.usPerPixel / (1.25 * 1.25 * 1.25), 1e-9);
    EXPECT_NEAR(zoomed.TimeAt(cursor - GuiSignalPlot::kPlotLeft), timeUnderCursor, 1e-6);

    // Dragging 60 px to the right shows what was 60 px further left.
    Mouse(&Plot(), QEvent::MouseButtonPress, QPointF(300, 50), Qt::LeftButton, Qt::LeftButton);
    Mouse(&Plot(), QEvent::MouseMove, QPointF(330, 50), Qt::NoButton, Qt::LeftButton);
    Mouse(&Plot(), QEvent::MouseMove, QPointF(360, 50), Qt::NoButton, Qt::LeftButton);
    Mouse(&Plot(), QEvent::MouseButtonRelease, QPointF(360, 50), Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(Plot().Viewport().originUs, zoomed.originUs - 60 * zoomed.usPerPixel, 1e-6);
    // Moving without a button held does not pan.
    const double panned = Plot().Viewport().originUs;
    Mouse(&Plot(), QEvent::MouseMove, QPointF(100, 50), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(Plot().Viewport().originUs, panned);

    Mouse(&Plot(), QEvent::MouseButtonDblClick, QPointF(100, 50), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(Plot().Viewport().originUs, fit.originUs);
    EXPECT_EQ(Plot().Viewport().usPerPixel, fit.usPerPixel);

    // A new entry fits again after zooming.
    Wheel(&Plot(), QPointF(cursor, 50), 5);
    const TransmitEntry example = ExampleEntry();
    View().ShowEntries(SignalSource{1, &example, QString()}, std::nullopt);
    EXPECT_EQ(Plot().Viewport().usPerPixel, FitViewport(7860, Plot().PlotWidth()).usPerPixel);
}

TEST_F(SignalPaneTest, ComparisonDrawsBothOnOneAxisAndMarksTheFirstDifference)
{
    const TransmitEntry a = LearnedEntry(), b = LearnedEntry(17), example = ExampleEntry();
    View().ShowEntries(SignalSource{2, &a, QStringLiteral("38")}, SignalSource{3, &b, QStringLiteral("38")});
    EXPECT_EQ(LaneTitles(View()), (QStringList{"002", "003"}));
    EXPECT_EQ(Plot().Difference(), std::optional<int>(17));
    EXPECT_TRUE(View().lblSignalFigures->text().contains(QStringLiteral("First difference")));
    EXPECT_TRUE(View().lblSignalFigures->text().contains(QStringLiteral("digit 17")));

    // One time axis: fitted to the longer train.
    View().ShowEntries(SignalSource{1, &example, QString()}, SignalSource{2, &a, QString()});
    EXPECT_EQ(Plot().SpanUs(), Plot().Lanes()[1].train.totalUs);
    EXPECT_EQ(Plot().Viewport().usPerPixel, FitViewport(Plot().SpanUs(), Plot().PlotWidth()).usPerPixel);

    View().ShowEntries(SignalSource{2, &a, QString()}, SignalSource{5, &a, QString()});
    EXPECT_EQ(Plot().Difference(), std::nullopt);
    EXPECT_TRUE(View().lblSignalFigures->text().contains(QStringLiteral("same digits")));
}

// ---- In the main window ----

namespace {

class MainSignalTest : public ToolWindowsFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        StayOffline();
        ASSERT_TRUE(WriteFileAtomically(TablePath(), FormatTableFile(*SignalTable())));
        ASSERT_TRUE(RememberSetting("FILE", "CsvFile_", TablePath()));
    }

    void CreateWindows()
    {
        CreateToolWindows(QLatin1String(kHv55Title));
        frmMain->show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Closes the main window as the user does (saving the settings) and forgets it.
    void CloseWindows()
    {
        frmMain->close();
        DestroyToolWindows();
    }

    QString ReadIni() const
    {
        QFile file(SettingsFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    TfrmMain& Main() { return *frmMain; }
    QString TablePath() const { return TempPath("Dat/signals.Csv"); }
};

// Drags the handle above the signal view by dy pixels.
void DragPaneHandle(QSplitter* splitter, int dy)
{
    QWidget* handle = splitter->handle(1);
    const QPointF from(handle->width() / 2.0, handle->height() / 2.0);
    Mouse(handle, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Mouse(handle, QEvent::MouseMove, from + QPointF(0, dy), Qt::NoButton, Qt::LeftButton);
    Mouse(handle, QEvent::MouseButtonRelease, from + QPointF(0, dy), Qt::LeftButton, Qt::NoButton);
}

} // namespace

TEST_F(MainSignalTest, FoldedAtFirstStartAndUnfoldedByItsButton)
{
    CreateWindows();
    // Folded, the left area is laid out as it always was.
    EXPECT_TRUE(Main().pnlSignal->isHidden());
    EXPECT_FALSE(Main().btnSignal->isChecked());
    const int recvHeight = Main().pnlRecv->height();
    const int gridHeight = Main().sGridTdat->height();

    Main().btnSignal->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Main().pnlSignal->isVisible());
    EXPECT_EQ(Main().pnlSignal->height(), AppSettings{}.SignalHeight);
    EXPECT_EQ(Main().pnlRecv->height(), recvHeight); // the terminal pane keeps its height
    EXPECT_LT(Main().sGridTdat->height(), gridHeight);
    EXPECT_EQ(LaneTitles(*Main().pnlSignal), QStringList{"001"}); // start-up selected entry 1
    EXPECT_EQ(Main().pnlSignal->plot->Lanes()[0].train.totalUs, 7860);

    Main().btnSignal->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Main().pnlSignal->isHidden());
    EXPECT_EQ(Main().sGridTdat->height(), gridHeight);
    EXPECT_EQ(Main().pnlRecv->height(), recvHeight);

    // Never unfolded: closing writes no keys of the pane.
    CloseWindows();
    EXPECT_FALSE(ReadIni().contains(QStringLiteral("[VIEW]"))) << ReadIni().toStdString();
}

TEST_F(MainSignalTest, FollowsTheSelectionAndComparesWithACtrlClickedEntry)
{
    CreateWindows();
    Main().btnSignal->click();
    Main().document->SelectEntry(2);
    EXPECT_EQ(LaneTitles(*Main().pnlSignal), QStringList{"002"});

    // Ctrl+click marks entry 3 and leaves the selection on entry 2.
    CtrlClickRow(Main().sGridTdat, 3);
    EXPECT_EQ(Main().document->SelectedEntry(), 2);
    EXPECT_EQ(Main().transmitPanel->SignalComparedEntry(), 3);
    EXPECT_EQ(LaneTitles(*Main().pnlSignal), (QStringList{"002", "003"}));
    EXPECT_EQ(Main().pnlSignal->plot->Difference(), std::optional<int>(17));

    // The comparison stays while the selection moves; selecting the marked entry shows it alone.
    Main().document->SelectEntry(1);
    EXPECT_EQ(LaneTitles(*Main().pnlSignal), (QStringList{"001", "003"}));
    EXPECT_EQ(Main().pnlSignal->plot->Difference(), std::optional<int>(1));
    Main().document->SelectEntry(3);
    EXPECT_EQ(LaneTitles(*Main().pnlSignal), QStringList{"003"});

    // Ctrl+click on the marked entry ends the comparison.
    Main().document->SelectEntry(4);
    CtrlClickRow(Main().sGridTdat, 3);
    EXPECT_EQ(Main().transmitPanel->SignalComparedEntry(), 0);
    EXPECT_EQ(LaneTitles(*Main().pnlSignal), QStringList{"004"});
    EXPECT_FALSE(Main().pnlSignal->plot->Lanes()[0].train.Drawable()); // entry 4 names pair 5

    // Clearing the table redraws the selected entry from the cleared record.
    Main().document->ClearTransmitTable();
    EXPECT_TRUE(Main().pnlSignal->plot->Lanes()[0].train.problem.startsWith(QStringLiteral("Empty entry")));
}

TEST_F(MainSignalTest, HeightAndFoldedStateAreRememberedUnderKeysOfTheirOwn)
{
    CreateWindows();
    Main().btnSignal->click();
    QCoreApplication::processEvents();
    const int before = Main().pnlSignal->height();
    DragPaneHandle(Main().SplitterHorizontal, -40);
    ASSERT_EQ(Main().pnlSignal->height(), before + 40);
    CloseWindows();
    const QString ini = ReadIni();
    EXPECT_TRUE(ini.contains(QStringLiteral("[VIEW]\r\nSigPaneH=%1\r\nSigFold_=0\r\n").arg(before + 40)))
        << ini.toStdString();

    appSettings = AppSettings{};
    CreateWindows();
    EXPECT_TRUE(Main().pnlSignal->isVisible());
    EXPECT_TRUE(Main().btnSignal->isChecked());
    EXPECT_EQ(Main().pnlSignal->height(), before + 40);
    EXPECT_EQ(LaneTitles(*Main().pnlSignal), QStringList{"001"});
}

TEST_F(MainSignalTest, SettingsValuesThatCannotBeUsedFallBack)
{
    const struct
    {
        const char* height;
        const char* folded;
        bool shown;
        int expectedHeight;
    } cases[] = {
        {"220", "0", true, 220},  {"abc", "0", true, 160},    {"5", "0", true, 160},
        {"300", "1", false, 300}, {"300", "yes", false, 300}, // not a number: folded, as at a first start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height + std::string(" / ") + c.folded);
        ASSERT_TRUE(RememberSetting("VIEW", "SigPaneH", QLatin1String(c.height)));
        ASSERT_TRUE(RememberSetting("VIEW", "SigFold_", QLatin1String(c.folded)));
        CreateWindows();
        EXPECT_EQ(Main().pnlSignal->isVisible(), c.shown);
        EXPECT_EQ(appSettings.SignalHeight, c.expectedHeight);
        if (c.shown) {
            EXPECT_EQ(Main().pnlSignal->height(), c.expectedHeight);
        }
        DestroyToolWindows();
    }
}

// ---- Selection moves of the device operations ----

namespace {

class DeviceSignalTest : public MainSignalTest
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MainSignalTest::SetUp());
        device_.Attach(Sim());
        ASSERT_NO_FATAL_FAILURE(UseSimulatedDevice());
        ASSERT_TRUE(RememberSetting("VIEW", "SigFold_", "0"));
    }

    void CreateLinkedWindows()
    {
        CreateWindows();
        ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }));
        ASSERT_TRUE(Sim().WaitForLines(2, 5000)); // the search's "V" and the greeting "Ver"
        ASSERT_TRUE(WaitUntil([&] {
            Main().FlushRecvLog();
            return Main().memoRecv->toPlainText().contains(QStringLiteral("V-QX-HV55"));
        }));
        Sim().ClearReceived();
    }

    SimDevice device_;
};

} // namespace

TEST_F(DeviceSignalTest, FollowsRegisterAndTestFire)
{
    CreateLinkedWindows();
    ASSERT_TRUE(Main().pnlSignal->isVisible());
    // What the pane shows each time the selection moves.
    QStringList shown;
    QObject::connect(Main().document, &TableDocument::selectedEntryChanged, Main().sGridTdat,
                     [&] { shown << LaneTitles(*Main().pnlSignal).join('+'); });

    const int answered = AnswerModals({[](QDialog* box) { PressButton(box, QStringLiteral("btnYes")); },
                                       [](QDialog* box) { PressButton(box, QStringLiteral("btnYes")); }},
                                      [&] { Main().btnTableWrite->click(); });
    EXPECT_EQ(answered, 2);
    // Entries 1 to 4 are in use and sent in order.
    EXPECT_EQ(shown, (QStringList{"002", "003", "004"}));
    EXPECT_EQ(LaneTitles(*Main().pnlSignal), QStringList{"004"});

    // The entry test fire moves on to the next row, and the pane with it.
    Main().ToggleServiceMode();
    ASSERT_TRUE(Main().serviceMode);
    Main().document->SelectEntry(2);
    shown.clear();
    Main().btnTdatTest->click();
    ASSERT_TRUE(Sim().WaitForLines(1, 5000));
    ASSERT_TRUE(WaitUntil([&] { return Main().document->SelectedEntry() == 3; }));
    EXPECT_EQ(shown, QStringList{"003"});
    EXPECT_EQ(LaneTitles(*Main().pnlSignal), QStringList{"003"});
}

// ---- Pictures ----

namespace {

// Saves what widget shows once its layout has taken the last change.
bool SaveShown(QWidget& widget, const QString& path)
{
    QCoreApplication::processEvents();
    return widget.grab().save(path);
}

} // namespace

TEST(SignalViewScreens, PaneWithAnEntryAndInComparison)
{
    const QString folder = qEnvironmentVariable("VQX_SCREENS_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VQX_SCREENS_DIR not set";
    QDir().mkpath(folder);
    GuiSignalView view;
    view.resize(640, 220);
    view.show();
    QCoreApplication::processEvents();

    const TransmitEntry a = LearnedEntry(), b = LearnedEntry(17), example = ExampleEntry();
    view.ShowEntries(SignalSource{1, &example, QStringLiteral("38")}, std::nullopt);
    EXPECT_TRUE(SaveShown(view, folder + "/signal-view.png"));

    view.ShowEntries(SignalSource{2, &a, QStringLiteral("38")}, SignalSource{3, &b, QStringLiteral("38")});
    EXPECT_TRUE(SaveShown(view, folder + "/signal-compare.png"));

    // Zoomed in around the difference: the pair index under each pulse.
    Wheel(view.plot,
          QPointF(GuiSignalPlot::kPlotLeft +
                      view.plot->Viewport().XAt(double(view.plot->Lanes()[0].train.pulses[17].startUs)),
                  60),
          12);
    EXPECT_TRUE(SaveShown(view, folder + "/signal-compare-zoomed.png"));

    TransmitEntry broken = example;
    broken.Twd[2] = 5;
    view.ShowEntries(SignalSource{1, &example, QStringLiteral("38")},
                     SignalSource{4, &broken, QStringLiteral("38")});
    EXPECT_TRUE(SaveShown(view, folder + "/signal-message.png"));
}

TEST_F(MainSignalTest, RendersTheWindowWithThePaneToPng)
{
    const QString folder = qEnvironmentVariable("VQX_SCREENS_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "VQX_SCREENS_DIR not set";
    QDir().mkpath(folder);
    ASSERT_TRUE(RememberSetting("VIEW", "SigFold_", "0"));
    CreateWindows();
    Main().document->SelectEntry(2);
    CtrlClickRow(Main().sGridTdat, 3);
    EXPECT_TRUE(Main().grab().save(folder + "/main-window-signal.png"));
}
