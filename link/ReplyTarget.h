#pragma once
// What the reply routing reads from and hands to the windows: the mode indicators and the handlers
// of each mode. Every member has a neutral default, so a window implements only what it owns and
// a test can record what the routing did.

#include <QByteArray>
#include <QString>

class ReplyTarget
{
public:
    virtual ~ReplyTarget() = default;

    // Mode indicators (port search is the link's own flag).
    virtual bool DownloadWindowVisible() const { return false; }
    virtual bool SetupMode() const { return false; }
    virtual bool ReadBackRunning() const { return false; }

    // Firmware update mode.
    virtual int DownloadState() const { return 0; }
    virtual int ErasePageCount() const { return 0; }
    virtual void CloseVisibleMsgBox() {}
    virtual void ShowDownloadStatus(const QString&) {}
    virtual void OnHexRequest() {}
    virtual void SetDownloadFault() {}
    // The boot loader's announcement has just been answered with the erase request.
    virtual void OnLoaderAnnounced() {}
    // A line with "error" from the boot loader; sets the fault unless overridden.
    virtual void OnLoaderError(const QByteArray&) { SetDownloadFault(); }
    virtual void AppendDownloadLog(const QString&) {}

    // Remote setup mode.
    virtual void HandleRfStatus(const QByteArray&) {}
    virtual void HandleSetupReply(const QByteArray&) {}

    // Read-back mode.
    virtual void HandleKeyLine(const QByteArray&) {}

    // Normal mode and the receive log memoRecv (also written in read-back mode).
    virtual void HandleKeyNotice(const QByteArray&) {}
    virtual void HandleKeyStepNotice(const QByteArray&) {}
    virtual int RecvLogLineCount() const { return 0; }
    virtual void ClearRecvLog() {}
    virtual void AppendRecvLog(const QString&) {}

    // Port search mode: every line, for whoever asked who answers (the log does not show them).
    virtual void OnSearchLine(const QByteArray&) {}
};
