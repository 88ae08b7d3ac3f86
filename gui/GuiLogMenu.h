#pragma once
// The right-click menu of a log view: "Timestamps" (every new line starts with the local time; one
// setting for all logs, kept in the settings file), "Copy", "Select All" and "Save Log..." (the lines
// in view to a UTF-8 text file, written atomically; a failed save leaves the old file and says so).

#include <functional>
#include <optional>

#include <QObject>
#include <QString>

class QAction;
class QFileDialog;
class QMenu;
class QPlainTextEdit;

class GuiLogMenu : public QObject
{
  public:
    // Installs the menu on view. flush, when given, puts lines the log still collects into the view
    // before copying or saving, so that what is saved is everything logged so far.
    explicit GuiLogMenu(QPlainTextEdit* view, std::function<void()> flush = {});

    // The menu on view, or null when it has none.
    static GuiLogMenu* Of(const QPlainTextEdit* view);

    QMenu* menu = nullptr;
    QAction* ppTimestamps = nullptr;
    QAction* ppCopy = nullptr;
    QAction* ppSelectAll = nullptr;
    QAction* ppSaveLog = nullptr;

    // Runs the save dialog; the window sets its own (tests queue answers through it). The default
    // shows the dialog. No value: cancelled.
    std::function<std::optional<QString>(QFileDialog&)> runFileDialog;

    // Writes the lines in view to path (UTF-8, one line ending each line). False, with the reason
    // in *error, when the file could not be written; the old file is then as it was.
    bool SaveLogTo(const QString& path, QString* error = nullptr);
    // "Save Log...": asks for the file, saves, and reports a failure in a "File Error" box.
    void SaveLogAs();

  private:
    void UpdateActions();
    void ShowMenu(const QPoint& pos);

    QPlainTextEdit* view_;
    std::function<void()> flush_;
};
