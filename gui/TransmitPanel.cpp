#include "gui/TransmitPanel.h"

#include <algorithm>
#include <optional>

#include <QEvent>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "config/Settings.h"
#include "editor/TableDocument.h"
#include "gui/GuiSignalView.h"
#include "gui/MainLook.h"
#include "gui/SpokenName.h"
#include "gui/TableModels.h"

namespace {

constexpr int kCarryWidth = 64;
constexpr int kFramesWidth = 48;

} // namespace

TransmitPanel::TransmitPanel(TableDocument& document, QWidget* parent) : QWidget(parent), document_(document)
{
    setObjectName(QStringLiteral("pnlLeft"));
    auto* leftColumn = new QVBoxLayout(this);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    SplitterHorizontal = new QSplitter(Qt::Vertical, this);
    SplitterHorizontal->setObjectName(QStringLiteral("SplitterHorizontal"));
    SplitterHorizontal->setChildrenCollapsible(false);
    leftColumn->addWidget(SplitterHorizontal);

    sGridTdat = new QTableView(SplitterHorizontal);
    sGridTdat->setObjectName(QStringLiteral("sGridTdat"));
    sGridTdat->setModel(new TransmitTableModel(document_, sGridTdat));
    StyleGrid(sGridTdat, Qt::white);
    sGridTdat->setSelectionBehavior(QAbstractItemView::SelectRows);
    sGridTdat->setSelectionMode(QAbstractItemView::SingleSelection);
    sGridTdat->setColumnWidth(TransmitTableModel::kNumber, kNumberColumnWidth);
    sGridTdat->setColumnWidth(TransmitTableModel::kCarry, kCarryWidth);
    sGridTdat->setColumnWidth(TransmitTableModel::kFrames, kFramesWidth);
    SetSpokenName(sGridTdat, QStringLiteral("Transmit table"));
    // Tab goes on to the next control; the arrow keys move between the cells.
    sGridTdat->setTabKeyNavigation(false);
    SetCurrentCell(sGridTdat, document_.SelectedEntry() - 1, TransmitTableModel::kComments);
    connect(sGridTdat, &QTableView::doubleClicked, this, &TransmitPanel::entryDoubleClicked);
    InstallCompareClicks(sGridTdat, [this](int entry) { MarkSignalComparison(entry); });
    // The grid fills the panel; its columns follow its own width.
    sGridTdat->installEventFilter(this);

    // The grid's current row and the document's selected entry follow each other; the signal view
    // follows the selected entry, whoever moves it (user, register, test fire).
    connect(sGridTdat->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid())
                    document_.SelectEntry(current.row() + 1);
            });
    connect(&document_, &TableDocument::selectedEntryChanged, this, [this](int entry) {
        if (sGridTdat->currentIndex().row() != entry - 1)
            SetCurrentCell(sGridTdat, entry - 1, TransmitTableModel::kComments);
        ShowSelectedSignal();
    });
    connect(&document_, &TableDocument::transmitChanged, this, [this] { ShowSelectedSignal(); });

    // The signal view sits between the transmit table and the terminal pane; folded, it is hidden
    // and the panel is laid out as without it.
    pnlSignal = new GuiSignalView(SplitterHorizontal);
    pnlSignal->hide();
    SetSpokenName(pnlSignal->sGridSignalPairs, QStringLiteral("Signal pairs"));
    pnlSignal->sGridSignalPairs->setTabKeyNavigation(false);
    connect(SplitterHorizontal, &QSplitter::splitterMoved, this, [this] {
        if (!pnlSignal->isHidden())
            appSettings.SignalHeight = SplitterHorizontal->sizes().value(1);
    });
    SplitterHorizontal->addWidget(sGridTdat);
    SplitterHorizontal->addWidget(pnlSignal);
    SplitterHorizontal->setStretchFactor(0, 1);
    SplitterHorizontal->setStretchFactor(1, 0);
}

void TransmitPanel::AddTerminal(QWidget* terminal, int height)
{
    SplitterHorizontal->addWidget(terminal);
    SplitterHorizontal->setStretchFactor(2, 0);
    SplitterHorizontal->setSizes({400, 0, height});
}

bool TransmitPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == sGridTdat && event->type() == QEvent::Resize)
        FitTransmitColumns();
    return QWidget::eventFilter(watched, event);
}

void TransmitPanel::FitTransmitColumns()
{
    // Comments and Result share what the number, Carry and Frames leave: every column stays in sight.
    const int fixed = sGridTdat->columnWidth(TransmitTableModel::kNumber) +
                      sGridTdat->columnWidth(TransmitTableModel::kCarry) +
                      sGridTdat->columnWidth(TransmitTableModel::kFrames);
    const TransmitColumnWidths widths = ::FitTransmitColumns(sGridTdat->width(), fixed);
    sGridTdat->setColumnWidth(TransmitTableModel::kComments, widths.comments);
    sGridTdat->setColumnWidth(TransmitTableModel::kResult, widths.result);
}

void TransmitPanel::ShowSelectedSignal()
{
    if (!pnlSignal || pnlSignal->isHidden())
        return;
    auto source = [this](int entry) {
        return SignalSource{entry, &document_.Record(entry), document_.Cells(entry).Carry};
    };
    const int entry = document_.SelectedEntry();
    if (entry < 1) {
        pnlSignal->ShowEntries(SignalSource{}, std::nullopt);
        return;
    }
    std::optional<SignalSource> compared;
    if (signalCompared_ > 0 && signalCompared_ != entry)
        compared = source(signalCompared_);
    pnlSignal->ShowEntries(source(entry), compared);
}

void TransmitPanel::MarkSignalComparison(int entry)
{
    if (entry < 1 || entry > kTransmitEntryCount)
        return;
    signalCompared_ = entry == signalCompared_ || entry == document_.SelectedEntry() ? 0 : entry;
    ShowSelectedSignal();
}

void TransmitPanel::SetSignalFolded(bool folded)
{
    appSettings.SignalFolded = folded;
    if (folded) {
        pnlSignal->hide();
        return;
    }
    // The pane takes its remembered height from the transmit table; the terminal pane keeps its own.
    QList<int> sizes = SplitterHorizontal->sizes();
    pnlSignal->show();
    const int height = appSettings.SignalHeight;
    sizes[0] = std::max(0, sizes[0] - height);
    sizes[1] = height;
    SplitterHorizontal->setSizes(sizes);
    ShowSelectedSignal();
}
