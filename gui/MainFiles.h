#pragma once
// The main window's file work: the table file and the layout file beside it read into the table
// document and written from it, and the file menu's New, Open and Save, with the window's
// messages (status bar, message boxes, the service log).

#include <memory>

#include <QString>
#include <QStringList>

#include "editor/TableDocument.h"

class TfrmMain;

class MainFiles
{
  public:
    explicit MainFiles(TfrmMain& window);

    // A read that fails changes neither table nor the file name.
    bool ReadTableFile(const QString& path);
    // Start-up and Open: the table file and the layout file beside it (found in any letter case),
    // both read and checked before either is applied. False, with nothing changed, when the table
    // file cannot be used; a layout file that cannot be used only leaves the key table as it was.
    bool ReadTableAndLayoutFiles(const QString& tablePath);
    void ReadLayoutFile(const QString& path);
    // The writers report a failure themselves; the result tells whether the file is on disk.
    bool WriteTableFile(const QString& path);
    bool WriteLayoutFile(const QString& path);

    void New();
    void Open();
    void Save();

  private:
    // In service mode, the size read of a file.
    void ShowSizeRead(qint64 bytesRead, qint64 fileSize);
    // The table file read, or null after telling the user why it cannot be used.
    std::unique_ptr<TransmitTableData> ReadTableFileReported(const QString& path);
    // Puts a layout read into the key table and RemKey, or reports why it cannot be used.
    void ApplyLayoutReported(const LayoutFileRead& read);
    void ShowFileError(const QString& path);
    void AppendServiceLog(const QStringList& lines);

    TfrmMain& window_;
};
