#pragma once
// The transmit panel of the main window (pnlLeft): the transmit table grid, the foldable signal
// pane below it that draws the selected entry (and a second one marked by Ctrl+click for
// comparison), and below them the terminal pane the window adds. A view of the table document:
// the grid's current row and the document's selected entry follow each other.

#include <QWidget>

class QSplitter;
class QTableView;
class GuiSignalView;
class TableDocument;

class TransmitPanel : public QWidget
{
    Q_OBJECT

  public:
    TransmitPanel(TableDocument& document, QWidget* parent);

    QSplitter* SplitterHorizontal = nullptr;
    QTableView* sGridTdat = nullptr;
    GuiSignalView* pnlSignal = nullptr;

    // The terminal pane goes below the table and the signal pane, height pixels high.
    void AddTerminal(QWidget* terminal, int height);
    // The Comments and Result columns share what the fixed columns leave of the grid's width.
    void FitTransmitColumns();

    void ShowSelectedSignal();
    // Marks entry for comparison; the marked one, or the selected one, ends the comparison.
    void MarkSignalComparison(int entry);
    int SignalComparedEntry() const { return signalCompared_; }
    // Folded, the pane is hidden; unfolded, it takes its remembered height from the grid.
    void SetSignalFolded(bool folded);

  signals:
    void entryDoubleClicked();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TableDocument& document_;
    int signalCompared_ = 0; // entry marked for comparison, 0 for none
};
