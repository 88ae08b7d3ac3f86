#include "firmware/FirmwareDownload.h"

#include <algorithm>
#include <climits>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "base/AtomicFile.h"
#include "config/DeviceModel.h"
#include "link/Link.h"
#include "link/RecvThread.h"
#include "link/ReplyRouter.h"
#include "config/Rs232c.h"
#include "config/Settings.h"

namespace {

struct HexRead
{
    HexFilePreparation::Outcome outcome = HexFilePreparation::Outcome::CannotOpen;
    QByteArray data;
    qint64 size = 0;
};

// The whole file, at most kMaxHexFileSize bytes. A file that opened but could not be read whole
// is told apart from one that could not be opened at all.
HexRead ReadHexFile(const QString& path)
{
    HexRead read;
    QString error;
    if (ReadWholeFileStatus(path, &read.data, &read.size, &error, kMaxHexFileSize) == ReadStatus::Ok) {
        read.outcome = HexFilePreparation::Outcome::Ready;
    } else if (read.size > kMaxHexFileSize) {
        read.outcome = HexFilePreparation::Outcome::TooLarge;
    } else if (read.size > 0) {
        read.outcome = HexFilePreparation::Outcome::ReadFailed;
    }
    return read;
}

QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

QByteArray AckLnoCommand(int lines)
{
    return QByteArray("AckLno:") + QByteArray::number(lines).rightJustified(3, '0');
}

int ResetWaitFromText(const QString& text)
{
    bool ok = false;
    const int ms = text.toInt(&ok, 10);
    return ok ? ms : kDefaultResetWaitMs;
}

HexFilePreparation PrepareHexFile(const QString& path)
{
    HexFilePreparation result;
    result.file.path = path;
    const HexRead read = ReadHexFile(path);
    result.outcome = read.outcome;
    switch (read.outcome) {
    case HexFilePreparation::Outcome::CannotOpen:
    case HexFilePreparation::Outcome::ReadFailed:
        result.problem = Utf8(kHexCantOpen) + path;
        return result;
    case HexFilePreparation::Outcome::TooLarge:
        result.problem = QStringLiteral("%1 bytes; a firmware file has at most %2 bytes")
                             .arg(read.size)
                             .arg(kMaxHexFileSize);
        return result;
    case HexFilePreparation::Outcome::Ready:
    case HexFilePreparation::Outcome::BadRecord:
        break;
    }
    const QList<HexLine> lines = CutHexLines(read.data);
    const HexCheck check = CheckHexRecords(lines);
    if (!check.ok()) {
        result.outcome = HexFilePreparation::Outcome::BadRecord;
        result.problem = HexCheckMessage(check);
        return result;
    }
    result.file.dataSize = read.data.size();
    result.file.lines = LinesToSend(lines);
    result.file.erase = CountErasePagesIn(read.data);
    return result;
}

QString HexRefusalText(const HexFilePreparation& prepared)
{
    switch (prepared.outcome) {
    case HexFilePreparation::Outcome::Ready:
        return QString();
    case HexFilePreparation::Outcome::CannotOpen:
    case HexFilePreparation::Outcome::ReadFailed:
        return prepared.problem;
    case HexFilePreparation::Outcome::TooLarge:
    case HexFilePreparation::Outcome::BadRecord:
        break;
    }
    return prepared.file.path + QStringLiteral("\n") + prepared.problem + QStringLiteral("\n") +
           Utf8(kNothingSent);
}

namespace {

QString WhyText(const DownloadFailure& failure)
{
    const QString quoted =
        failure.loaderLine.isEmpty() ? QString() : QStringLiteral(": \"%1\"").arg(failure.loaderLine.trimmed());
    const QString of = QStringLiteral("%1 of %2").arg(failure.line).arg(failure.lines);
    switch (failure.kind) {
    case DownloadFailure::Kind::None:
        return QString();
    case DownloadFailure::Kind::EraseError:
        return QStringLiteral("the boot loader reported an error after it was asked to erase, before any "
                              "line was sent") +
               quoted;
    case DownloadFailure::Kind::LoaderError:
        if (failure.lines > 0 && failure.line >= failure.lines)
            return QStringLiteral("the boot loader reported an error after the end record (line %1) had gone out")
                       .arg(of) +
                   quoted;
        return QStringLiteral("the boot loader reported an error after line %1 had gone out").arg(of) + quoted;
    case DownloadFailure::Kind::AckTimeout:
        return QStringLiteral("no acknowledgement from the boot loader after line %1").arg(of);
    case DownloadFailure::Kind::LinkLost:
        return QStringLiteral("the link to the device was lost; the port had taken line %1").arg(of);
    case DownloadFailure::Kind::FileUnreadable:
        return QStringLiteral("the firmware file could not be read when the boot loader asked for it");
    case DownloadFailure::Kind::PortBusy:
        return QStringLiteral("the port was in use by another part of the tool when the boot loader asked "
                              "for the file");
    case DownloadFailure::Kind::LoaderRestarted:
        return QStringLiteral("the boot loader restarted during the transfer, after line %1 had gone out").arg(of) +
               quoted;
    case DownloadFailure::Kind::EndNotQuiet:
        return QStringLiteral("the boot loader did not fall quiet after the end record");
    case DownloadFailure::Kind::NotBack:
        return QStringLiteral("the device did not come back after \"Reset\": nothing answered \"V\"");
    case DownloadFailure::Kind::StillInLoader:
        return QStringLiteral("the device did not come back after \"Reset\": its boot loader still answers");
    case DownloadFailure::Kind::NeverAsked:
        return QStringLiteral("the boot loader never asked for the file");
    case DownloadFailure::Kind::Stopped:
        return QStringLiteral("stopped by the user after line %1").arg(of);
    }
    return QString();
}

QString WhereText(DeviceWhere where)
{
    switch (where) {
    case DeviceWhere::Firmware:
        return QString::fromUtf8(kRunsFirmwareText);
    case DeviceWhere::Silent:
        return QString::fromUtf8(kNoAnswerStateText);
    case DeviceWhere::Loader:
        break;
    }
    return QString::fromUtf8(kLeftInLoaderText);
}

} // namespace

QString DownloadFailureText(const DownloadFailure& failure)
{
    if (failure.kind == DownloadFailure::Kind::None)
        return QString();
    return WhyText(failure) + QStringLiteral("; ") + WhereText(failure.where);
}

void FirmwareDownloadView::ProcessPendingEvents()
{
    QCoreApplication::processEvents();
}

FirmwareDownload::FirmwareDownload(FirmwareDownloadView& view) : view_(view)
{
    tmAutoStart.setObjectName(QStringLiteral("tmAutoStart"));
    tmAutoStart.setInterval(kAutoStartMs);
    tmAutoStart.setSingleShot(true);
    QObject::connect(&tmAutoStart, &QTimer::timeout, [this] { tmAutoStartTimer(); });
}

void FirmwareDownload::tmAutoStartTimer()
{
    tmAutoStart.stop();
    // The start sequence is still waiting before its "Reset": the transfer follows it.
    if (starting_) {
        tmAutoStart.start();
        return;
    }
    RunDownload();
}

void FirmwareDownload::DeferTransfer()
{
    if (transferDeferred_)
        return;
    transferDeferred_ = true;
    RunOutsideHandOver(&tmAutoStart, [this] {
        if (!transferDeferred_)
            return;
        transferDeferred_ = false;
        tmAutoStartTimer();
    });
}

void FirmwareDownload::StopAutoStart()
{
    tmAutoStart.stop();
    transferDeferred_ = false;
}

FirmwareDownload::~FirmwareDownload() = default;

void FirmwareDownload::SetState(int state)
{
    view_.SetDownloadState(state);
    // "Busy" lasts as long as the update: a press after its end starts a new one knowingly.
    if (state == kDownloadIdle)
        view_.SetButtonCaption(Utf8(kDownloadCaption), false);
}

void FirmwareDownload::btnDownloadClick()
{
    switch (DownloadState()) {
    case kDownloadCancelRequested:
        // While the start or the transfer runs the cancel is already on its way; it ends them.
        if (Busy() || probing_)
            return;
        EndCancelledUpdate();
        return;
    case kDownloadWaitingForLoader:
        SetState(kDownloadCancelRequested);
        return;
    case kDownloadSending:
        // Once the lines have gone out, the update is confirmed to its end.
        if (!transferRunning_ || !sendingLines_)
            return;
        // Stopping half way leaves the device without whole firmware: asked first.
        if (!view_.Ask(Utf8(kDownloadCaption), Utf8(kStopTransferQuestion)))
            return;
        if (!transferRunning_ || !sendingLines_ || DownloadState() != kDownloadSending)
            return;
        SetState(kDownloadCancelRequested);
        EndTransferWait();
        return;
    default:
        // The start waits for the device: asked for while a received frame is being handled, it
        // begins once that has returned.
        if (InsideHandOver()) {
            RunOutsideHandOver(&tmAutoStart, [this] {
                if (DownloadState() == kDownloadIdle)
                    Start();
            });
            return;
        }
        Start();
        return;
    }
}

void FirmwareDownload::Start()
{
    if (Busy())
        return;
    claim_.emplace(QLatin1String(kFirmwareUser));
    if (!claim_->Granted()) {
        claim_.reset(); // refused and reported; nothing starts
        return;
    }
    // Without a file nothing starts, and the log the user may be reading stays.
    if (view_.HexFilePath().isEmpty()) {
        view_.ShowStatus(3, Utf8(kNoHexFileText));
        End();
        return;
    }
    starting_ = true;
    abandoned_ = false;
    eraseRequested_ = false;
    loaderSeen_ = false;
    identified_ = false;
    eraseFailed_ = false;
    resetSent_ = false;
    dnlSent_ = false;
    failure_ = {};
    outcome_ = DownloadOutcome::None;
    deviceVersion_.clear();
    linesReceived_ = 0;
    const auto refuse = [this] {
        starting_ = false;
        SetState(kDownloadIdle);
        End();
    };

    SetState(kDownloadWaitingForLoader);
    view_.ClearMainLog();
    // A faulted port is open but reads nothing: it is reopened as a closed one would be.
    if ((!rs232c.portOpen || rs232c.linkFault) && !view_.CheckConnected()) {
        view_.Tell(Utf8(kDownloadWarningCaption), QString::fromLatin1(deviceName) + Utf8(kNoLinkText));
        refuse();
        return;
    }
    if (view_.HexFilePath().isEmpty()) {
        refuse();
        return;
    }
    if (!PrepareChosenFile(true)) {
        refuse();
        return;
    }
    resetWaitMs_ = ResetWaitFromText(view_.ResetWaitText());
    if (!view_.Ask(Utf8(kDownloadCaption), Utf8(kUpdateQuestion) + QString::fromLatin1(deviceName))) {
        refuse();
        return;
    }
    view_.SetButtonCaption(Utf8(kBusyCaption), true);
    // A cancel (or the window going away) during the start's waits ends it before "Reset": the
    // device then goes on running its firmware.
    const auto cancelled = [this] { return abandoned_ || view_.DownloadState() == kDownloadCancelRequested; };
    SendCommand(kDnlCommand);
    dnlSent_ = true;
    WaitReply(kDnlWaitMs);
    if (!cancelled()) {
        SendCommand(kVerCommand);
        // The line that answers "Ver" tells the running device from a boot loader that is already
        // there; its acknowledgement alone does not, so the wait goes on until the line has come.
        WaitFor([&] { return identified_ || loaderSeen_ || eraseFailed_ || cancelled(); }, kVerWaitMs);
    }
    if (!cancelled()) {
        view_.ShowErasing(true);
        WaitFor([&] { return ReplySeen() || loaderSeen_ || eraseFailed_ || cancelled(); },
                static_cast<uint32_t>(std::max(resetWaitMs_, 0)));
    }
    // A loader that has announced itself is not sent "Reset": it would leave, and the running device
    // would then acknowledge every line of the file without storing any.
    if (!loaderSeen_ && !eraseFailed_ && !cancelled()) {
        SendCommand(kResetCommand);
        resetSent_ = true;
        eraseRequested_ = false; // only a loader announced after this "Reset" is sent the file
    }
    starting_ = false;
    if (!abandoned_ && cancelled() && !LeftFirmware()) {
        view_.ShowErasing(false);
        view_.ShowStatus(3, Utf8(kArmedForLoaderText));
        SetState(kDownloadIdle);
        view_.SetButtonCaption(Utf8(kDownloadCaption), false);
        End();
        return;
    }
    if (abandoned_) {
        // The window went away during the waits: nobody is left to answer the boot loader.
        SetState(kDownloadIdle);
        End();
        return;
    }
    if (eraseFailed_)
        EndWithLoaderError();
}

void FirmwareDownload::OnLoaderAnnounced()
{
    eraseRequested_ = true;
    if (starting_) {
        loaderSeen_ = true;
        WakeWaits();
    }
}

bool FirmwareDownload::PrepareChosenFile(bool tellUser)
{
    HexFilePreparation prepared = PrepareHexFile(view_.HexFilePath());
    if (!prepared.ready()) {
        view_.ShowStatus(3, prepared.problem);
        view_.AppendLog(prepared.problem);
        if (tellUser)
            view_.Tell(Utf8(kDownloadWarningCaption), HexRefusalText(prepared));
        return false;
    }
    // The pages erased are those of the bytes that will be sent.
    view_.ShowStatus(3, ErasePageSummary(prepared.file.erase));
    file_ = std::move(prepared.file);
    return true;
}

void FirmwareDownload::OnHexRequest()
{
    // During an update of this tool's, a request that answers no erase request since the start's
    // "Reset" may come from a loader that has left on that "Reset": nothing is sent for it.
    if (claim_ && !eraseRequested_ && !transferRunning_)
        return;
    view_.PlayCue(soundCues.soundChimes);
    view_.EndMsgBox(1);
    if (!transferRunning_ && !tmAutoStart.isActive() && !transferDeferred_)
        tmAutoStart.start();
}

void FirmwareDownload::RunDownload()
{
    if (transferRunning_)
        return;
    // The acknowledgements cannot come in while a received frame is being handled (the timer may
    // fire inside that handling's event processing): the transfer begins once it has returned.
    if (InsideHandOver()) {
        DeferTransfer();
        return;
    }
    transferDeferred_ = false;
    transferRunning_ = true;
    SetState(kDownloadSending);
    view_.SetFileButtonEnabled(false);
    view_.ShowStatus(2, QString());
    view_.ShowStatus(3, Utf8(kNowDownloading));
    view_.ShowErasing(false);
    view_.ProcessPendingEvents();

    downloadFault_ = false;
    failure_ = {};
    outcome_ = DownloadOutcome::None;
    deviceVersion_.clear();
    SendHexFile();

    QString result;
    QString cue;
    if (downloadFault_) {
        outcome_ = DownloadOutcome::Failed;
    } else if (DownloadState() == kDownloadSending) {
        // "Completed" only once the device has restarted and answers as the model.
        SendCommand(kResetCommand);
        outcome_ = ConfirmRestart() ? DownloadOutcome::Completed : DownloadOutcome::Failed;
    } else {
        // Stopped by the user: no "Reset" onto a half-written image.
        NoteFailure(DownloadFailure::Kind::Stopped);
        outcome_ = DownloadOutcome::Cancelled;
    }
    switch (outcome_) {
    case DownloadOutcome::Completed:
        result = Utf8(kDownloadCompleted);
        cue = soundCues.soundChimesW10;
        break;
    case DownloadOutcome::Cancelled:
        result = Utf8(kDownloadCancelled);
        cue = soundCues.soundFailure;
        break;
    default:
        result = Utf8(kDownloadFailed);
        cue = soundCues.soundFailure;
        break;
    }
    ReportResult(result, cue);
    if (outcome_ == DownloadOutcome::Completed && !view_.TerminalPaneVisible())
        view_.CloseWindow();
    view_.SetFileButtonEnabled(true);
    SetState(kDownloadIdle);
    transferRunning_ = false;
    End();
}

QString FirmwareDownload::ResultDetail() const
{
    if (outcome_ == DownloadOutcome::Completed)
        return QStringLiteral("the device runs %1").arg(deviceVersion_);
    return DownloadFailureText(failure_);
}

bool FirmwareDownload::ConfirmRestart()
{
    DrainOutput(kDrainBoundMs);
    // The reset wait runs out by design: the device restarts meanwhile.
    WaitFor([this] { return LinkDown(); }, static_cast<uint32_t>(std::max(resetWaitMs_, 0)));
    const DeviceWhere where = ProbeDevice(kIdentifyTries);
    if (!probeVersion_.isEmpty()) {
        deviceVersion_ = probeVersion_;
        return true;
    }
    NoteFailure(where == DeviceWhere::Loader ? DownloadFailure::Kind::StillInLoader
                                             : DownloadFailure::Kind::NotBack);
    failure_.where = where == DeviceWhere::Loader ? DeviceWhere::Loader : DeviceWhere::Silent;
    return false;
}

DeviceWhere FirmwareDownload::ProbeDevice(int tries)
{
    probing_ = true;
    probeLoader_ = false;
    probeVersion_.clear();
    for (int attempt = 0; attempt < tries && !LinkDown(); ++attempt) {
        SendCommand(kIdentifyCommand);
        if (WaitFor([this] { return probeLoader_ || !probeVersion_.isEmpty() || LinkDown(); }, kIdentifyWaitMs))
            break;
    }
    probing_ = false;
    if (!probeVersion_.isEmpty())
        return DeviceWhere::Firmware;
    return probeLoader_ ? DeviceWhere::Loader : DeviceWhere::Silent;
}

void FirmwareDownload::EndCancelledUpdate()
{
    StopAutoStart();
    view_.ShowProgress(false);
    // The device left its firmware and its loader never asked for the file: say where it is.
    if (claim_ && LeftFirmware()) {
        GiveUpWaitingForLoader();
        ReportResult(Utf8(kDownloadFailed), soundCues.soundFailure);
    }
    SetState(kDownloadIdle);
    view_.SetButtonCaption(Utf8(kDownloadCaption), false);
    End();
}

void FirmwareDownload::GiveUpOnLoader()
{
    if (!AwaitingLoader())
        return;
    // As a cancel: from here the loader's lines no longer move the update on.
    SetState(kDownloadCancelRequested);
    EndCancelledUpdate();
}

void FirmwareDownload::GiveUpWaitingForLoader()
{
    const DeviceWhere where = LinkDown() ? DeviceWhere::Silent : ProbeDevice(1);
    failure_ = {};
    NoteFailure(DownloadFailure::Kind::NeverAsked);
    failure_.where = where;
    outcome_ = DownloadOutcome::Failed;
}

void FirmwareDownload::ReportResult(const QString& result, const QString& cue)
{
    const QString detail = ResultDetail();
    view_.PlayCue(cue);
    view_.ShowStatus(3, detail.isEmpty() ? result : result + QStringLiteral(": ") + detail);
    view_.ShowProgress(false);
    view_.Tell(Utf8(kDownloadCaption), detail.isEmpty() ? result : result + QStringLiteral("\n") + detail);
}

void FirmwareDownload::EndWithLoaderError()
{
    StopAutoStart();
    eraseFailed_ = false;
    eraseRequested_ = false; // a request for the file that still comes starts nothing
    downloadFault_ = true;
    outcome_ = DownloadOutcome::Failed;
    view_.ShowErasing(false);
    // Idle before the box: while it is shown, an announcement is not answered again.
    SetState(kDownloadIdle);
    ReportResult(Utf8(kDownloadFailed), soundCues.soundFailure);
    End();
}

void FirmwareDownload::NoteFailure(DownloadFailure::Kind kind, const QString& loaderLine)
{
    if (failure_.kind != DownloadFailure::Kind::None)
        return;
    failure_.kind = kind;
    failure_.line = linesSent_;
    failure_.lines = file_ ? static_cast<int>(file_->lines.size()) : 0;
    failure_.loaderLine = loaderLine;
}

void FirmwareDownload::SendHexFile()
{
    // A request from the boot loader with no update started here: the port and the file are taken now.
    linesSent_ = 0;
    if (!claim_) {
        claim_.emplace(QLatin1String(kFirmwareUser));
        if (!claim_->Granted()) {
            claim_.reset();
            NoteFailure(DownloadFailure::Kind::PortBusy);
            downloadFault_ = true;
            return;
        }
    }
    if (!file_ && !PrepareChosenFile(false)) {
        NoteFailure(DownloadFailure::Kind::FileUnreadable);
        downloadFault_ = true;
        return;
    }
    const PreparedHexFile& file = *file_;

    SendCommand(AckLnoCommand(kAckInterval));
    WaitReply(kAckLnoWaitMs);

    view_.ShowProgress(true);
    view_.SetProgressPosition(0);
    const int maximum = static_cast<int>(std::clamp<qsizetype>(file.dataSize - 100, 0, INT_MAX));
    view_.SetProgressMaximum(maximum);

    QByteArray upperText;
    int sent = 0;
    bool endSent = false;
    sendingLines_ = true;
    linesPhase_ = true;
    for (const HexLine& line : file.lines) {
        if (view_.TerminalPaneVisible())
            view_.AppendLog(QString::fromLatin1(line.text));
        SendCommand(line.text);
        if (LinkDown())
            break;
        linesSent_ = ++sent;
        // The wait starts once the lines have left the port: at a low bit rate they take a while.
        if (sent % kAckInterval == 0 && !(DrainOutput(kDrainBoundMs) && WaitReply(kAckWaitMs)) && !downloadFault_ &&
            !LinkDown() && DownloadState() == kDownloadSending) {
            view_.AppendLog(Utf8(kAckTimeout));
            NoteFailure(DownloadFailure::Kind::AckTimeout);
            downloadFault_ = true;
        }
        if (line.endOffset < maximum)
            view_.SetProgressPosition(static_cast<int>(line.endOffset));
        view_.ProcessPendingEvents();
        if (downloadFault_ || LinkDown() || DownloadState() == kDownloadCancelRequested)
            break;
        const HexLineKind kind = ClassifyHexLine(line.text);
        if (kind == HexLineKind::End) {
            view_.SetProgressPosition(maximum);
            endSent = true;
            break;
        }
        if (kind == HexLineKind::Upper)
            upperText = HexUpperText(line.text);
        else if (kind == HexLineKind::Data)
            view_.ShowStatus(2, QString::fromLatin1(HexAddressText(upperText, line.text)));
    }
    sendingLines_ = false;
    if (endSent && !downloadFault_ && !LinkDown())
        AwaitLoaderQuiet();
    linesPhase_ = false;
    if (LinkDown()) {
        NoteFailure(DownloadFailure::Kind::LinkLost);
        downloadFault_ = true;
    }
    view_.ShowProgress(false);
}

void FirmwareDownload::AwaitLoaderQuiet()
{
    // Every line and full stop the loader sends starts the quiet time again; an "error" among them
    // fails the update like one during the transfer.
    DrainOutput(kDrainBoundMs);
    QElapsedTimer bound;
    bound.start();
    for (;;) {
        ClearReplySeen();
        const int heard = linesReceived_;
        const bool activity = WaitFor(
            [&] { return ReplySeen() || linesReceived_ != heard || downloadFault_ || LinkDown(); }, kEndQuietMs);
        if (!activity || downloadFault_ || LinkDown())
            return;
        if (bound.elapsed() > static_cast<qint64>(kEndQuietBoundMs)) {
            NoteFailure(DownloadFailure::Kind::EndNotQuiet);
            downloadFault_ = true;
            return;
        }
    }
}

int FirmwareDownload::CountErasePages(const QString& path)
{
    const HexRead read = ReadHexFile(path);
    if (read.outcome == HexFilePreparation::Outcome::CannotOpen)
        return 0;
    if (read.outcome != HexFilePreparation::Outcome::Ready) {
        view_.ShowStatus(3, Utf8(kHexCantOpen) + path);
        downloadFault_ = true;
        return 0;
    }
    const ErasePages count = CountErasePagesIn(read.data);
    view_.ShowStatus(3, ErasePageSummary(count));
    return count.pages;
}

void FirmwareDownload::SetDownloadFault(const QString& loaderLine)
{
    // A loader that reads the probe's "V" as a record answers "error": the probe takes it.
    if (probing_)
        return;
    downloadFault_ = true;
    if (transferRunning_) {
        NoteFailure(DownloadFailure::Kind::LoaderError, loaderLine);
        EndTransferWait();
        return;
    }
    // Before the erase request an "error" comes from a loader left waiting for a file, which read a
    // command of the start as a HEX record: that shows the loader is there and fails nothing.
    if (!claim_ || !eraseRequested_ || eraseFailed_)
        return;
    eraseFailed_ = true;
    NoteFailure(DownloadFailure::Kind::EraseError, loaderLine);
    StopAutoStart();
    if (starting_) {
        WakeWaits(); // the start ends the update once its waits have returned
        return;
    }
    // The report shows a box: not from inside the handling of the received line.
    RunOutsideHandOver(&tmAutoStart, [this] {
        if (eraseFailed_ && claim_ && !starting_ && !transferRunning_)
            EndWithLoaderError();
    });
}

void FirmwareDownload::AppendDownloadLog(const QString& line)
{
    ++linesReceived_;
    if (probing_) {
        if (line.contains(QLatin1String(kLoaderName)) || line.contains(QLatin1String("error")))
            probeLoader_ = true;
        else if (!deviceName.isEmpty() && line.contains(QLatin1String(deviceName)))
            probeVersion_ = line.trimmed();
        WakeWaits();
    } else if (linesPhase_ && line.contains(QLatin1String(kLoaderName))) {
        // A loader that announces itself during the transfer has restarted and lost what it took.
        NoteFailure(DownloadFailure::Kind::LoaderRestarted, line);
        downloadFault_ = true;
        EndTransferWait();
    }
    // During the start, the running device names itself in its answer to "Ver".
    if (starting_ && !deviceName.isEmpty() && line.contains(QLatin1String(deviceName))) {
        identified_ = true;
        WakeWaits();
    }
    view_.AppendLog(line);
}

void FirmwareDownload::LinkLost()
{
    if (transferRunning_)
        EndTransferWait();
}

void FirmwareDownload::Reset()
{
    StopAutoStart();
    if (!Busy())
        End();
}

void FirmwareDownload::Abandon()
{
    if (transferRunning_)
        return;
    StopAutoStart();
    if (starting_) {
        abandoned_ = true;
        return;
    }
    SetState(kDownloadIdle);
    End();
}

void FirmwareDownload::End()
{
    file_.reset();
    claim_.reset();
    eraseRequested_ = false;
    eraseFailed_ = false;
}

void FirmwareDownload::EndTransferWait()
{
    SetReplySeen();
    // Whatever runs next in the same event (the main window probes a lost port with a command, which
    // clears replySeen) must not put the wait back to sleep: the wait is ended once more afterwards.
    QTimer::singleShot(0, &tmAutoStart, [this] {
        if (transferRunning_)
            SetReplySeen();
    });
}

bool FirmwareDownload::LinkDown() const
{
    return !rs232c.portOpen || rs232c.linkFault;
}

void FirmwareReplyTarget::OnLoaderError(const QByteArray& line)
{
    download_.SetDownloadFault(ReplyDisplayText(line));
}

void FirmwareReplyTarget::HandleRfStatus(const QByteArray& line)
{
    if (next)
        next->HandleRfStatus(line);
}

void FirmwareReplyTarget::HandleSetupReply(const QByteArray& line)
{
    if (next)
        next->HandleSetupReply(line);
}

void FirmwareReplyTarget::HandleKeyLine(const QByteArray& line)
{
    if (next)
        next->HandleKeyLine(line);
}

void FirmwareReplyTarget::HandleKeyNotice(const QByteArray& line)
{
    if (next)
        next->HandleKeyNotice(line);
}

void FirmwareReplyTarget::HandleKeyStepNotice(const QByteArray& line)
{
    if (next)
        next->HandleKeyStepNotice(line);
}

void FirmwareReplyTarget::ClearRecvLog()
{
    if (next)
        next->ClearRecvLog();
}

void FirmwareReplyTarget::AppendRecvLog(const QString& line)
{
    if (next)
        next->AppendRecvLog(line);
}
