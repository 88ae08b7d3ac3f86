/*
 * Runs one subcommand from start to finish: RunCliCommand looks the name up in a table, calls its
 * runner and then clears the reply target and closes the port. A runner checks its arguments and
 * input files, builds a connection and a view, points the reply target at the view, runs a device
 * sequence and turns the outcome into one result line and an exit status. Replies and stop
 * requests arrive as callbacks inside an event loop, so state is shared through the reply target,
 * the cancel action and rs232c.PortName. Callbacks that refer to local objects must be cleared
 * before those objects go.
 */
#include "cli/CliCommands.h"

#include <optional>
#include <utility>

#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include "base/AtomicFile.h"
#include "link/DeviceIdentity.h"
#include "cli/CliInterrupt.h"
#include "cli/CliLink.h"
#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "cli/CliViews.h"
#include "editor/FileNames.h"
#include "editor/LayoutFile.h"
#include "editor/TableFile.h"
#include "config/DeviceModel.h"
#include "link/PortCandidates.h"
#include "link/PortSearch.h"
#include "config/Rs232c.h"
#include "config/Settings.h"

namespace {

QString Key(const char* name)
{
    return QLatin1String(name);
}

QString DeviceText()
{
    return QString::fromLatin1(deviceName);
}

// Reads a whole input file; says why on stderr when it cannot.
std::optional<QByteArray> ReadInputFile(const QString& path, const char* what, CliOutput& output)
{
    QByteArray data;
    QString error;
    // The reason is appended only when the reader gave one, so the message is either "cannot read
    // the table file x.csv" or the same with ": reason" after it.
    if (ReadWholeFileStatus(path, &data, nullptr, &error) != ReadStatus::Ok) {
        output.Error(
            QStringLiteral("cannot read the %1 %2%3")
                .arg(QLatin1String(what), path, error.isEmpty() ? QString() : QStringLiteral(": ") + error));
        return std::nullopt;
    }
    return data;
}

// The table file into the document's transmit table and file name; a file that cannot be used
// changes nothing.
bool LoadTableFile(const QString& path, TableDocument& document, CliOutput& output)
{
    const std::optional<QByteArray> data = ReadInputFile(path, "table file", output);
    if (!data)
        return false;
    // Parsing goes into a separate table, so a file that fails halfway leaves the document's own
    // table as it was.
    auto table = std::make_unique<TransmitTableData>();
    const TableParseResult parsed = ParseTableFile(*data, *table, false);
    if (parsed.status != TableParseResult::Status::Ok) {
        output.Error(QStringLiteral("%1: %2").arg(path, parsed.message));
        return false;
    }
    document.SetTransmitTable(*table);
    document.SetTableFile(path);
    return true;
}

// The layout file into the document's key table and key count; a file that cannot be used changes
// nothing.
bool LoadLayoutFile(const QString& path, TableDocument& document, CliOutput& output)
{
    const std::optional<QByteArray> data = ReadInputFile(path, "layout file", output);
    if (!data)
        return false;
    KeyTableData keys;
    // The parser starts from the document's present key count, so the count copied back below is
    // that one unless parsing changes it.
    keys.remKey = document.RemKey();
    // The heading alone decides whether the file is taken; the document is not touched until this
    // test has passed.
    if (!ParseLayoutFile(*data, keys, false).headingOk) {
        output.Error(QStringLiteral("%1: %2%3")
                         .arg(path, DeviceText(), QString::fromUtf8(kNotLayoutFileWarningSuffix)));
        return false;
    }
    document.SetRemKey(keys.remKey);
    document.SetKeyCells(keys.cells);
    return true;
}

// A whole number from first to last given on the command line; says why when it is not one.
std::optional<int> NumberArgument(const QString& text, const char* what, int first, int last,
                                  CliOutput& output)
{
    // toInt clears ok for empty text, for trailing letters and for values too large for an int, so
    // the 0 it returns then is not mistaken for input. With a range of 1 to 10, "7" gives 7, "0"
    // fails the range test and "7x" fails ok.
    bool ok = false;
    const int n = text.toInt(&ok);
    if (ok && n >= first && n <= last)
        return n;
    output.Error(QStringLiteral("%1 \"%2\" is not a number from %3 to %4")
                     .arg(QLatin1String(what), text)
                     .arg(first)
                     .arg(last));
    return std::nullopt;
}

// Ties a device outcome to the word in the result line and to the exit status of the program.
struct OutcomeReport
{
    DeviceOutcome outcome;
    const char* result;
    int exit;
};

// Several outcomes share an exit status, so the word is what tells them apart: "declined",
// "refused", "failed" and "broken-off" all end with kExitDeviceFailed. Scripts can read both, so
// changing either changes what they see.
constexpr OutcomeReport kOutcomeReports[] = {
    {DeviceOutcome::Completed, "completed", kExitOk},
    {DeviceOutcome::NotConnected, "no-device", kExitNoDevice},
    {DeviceOutcome::NothingToSend, "nothing-to-send", kExitUsage},
    {DeviceOutcome::BadInput, "bad-input", kExitUsage},
    {DeviceOutcome::Unacknowledged, "unacknowledged", kExitDeviceFailed},
    {DeviceOutcome::Stopped, "interrupted", kExitInterrupted},
    {DeviceOutcome::Declined, "declined", kExitDeviceFailed},
    {DeviceOutcome::Refused, "refused", kExitDeviceFailed},
    {DeviceOutcome::Failed, "failed", kExitDeviceFailed},
    {DeviceOutcome::BrokenOff, "broken-off", kExitDeviceFailed},
};

// Searches the table from the top. An outcome with no row falls through to the plain "failed"
// report, so a new enumerator still ends with a non-success report until it gets a row.
OutcomeReport ReportOf(DeviceOutcome outcome)
{
    for (const OutcomeReport& report : kOutcomeReports) {
        if (report.outcome == outcome)
            return report;
    }
    return {outcome, "failed", kExitDeviceFailed};
}

// The end of a device operation: the port closed (its settings put back) and the result line.
int FinishOperation(DeviceOutcome outcome, const CliDeviceView& view, const CliConnection& connection,
                    CliOutput& output, const QJsonObject& fields = {})
{
    ClosePort();
    OutcomeReport report = ReportOf(outcome);
    // The device part succeeded but the layout file beside it could not be written, which must not
    // end as success. The outcome itself stays Completed, so the lost-cable rule below leaves this
    // exit status alone.
    if (outcome == DeviceOutcome::Completed && view.layoutWriteFailed)
        report = {outcome, "write-failed", kExitDeviceFailed};
    // A cable pulled in the middle is a port error, whatever the sequence made of it.
    if (connection.Lost() && outcome != DeviceOutcome::Completed && outcome != DeviceOutcome::Stopped)
        report.exit = kExitNoDevice;
    // What the view was told during the operation becomes the detail text, joined with commas; it
    // is empty when nothing was told.
    return output.Finish(QLatin1String(report.result), report.exit, view.told.join(QStringLiteral(", ")),
                         fields);
}

// The connection check of a command that writes into the device or saves what it read: the port
// is opened (or searched for), and the device on it must answer as the model this build serves, or
// as its boot loader when loaderAccepted. When the device there stays silent and the search is
// allowed, the other ports are searched. No value when the device answered as expected; otherwise
// the port is closed, the reason said on stderr, and the command's result returned.
std::optional<int> RefuseUnexpectedDevice(CliConnection& connection, bool searchAllowed, bool loaderAccepted,
                                          CliOutput& output)
{
    if (!connection.Connect())
        return output.Finish(QStringLiteral("no-device"), kExitNoDevice, QString());
    DeviceIdentity identity = ReadDeviceIdentity();
    // Another model that answers does not count as silent, so it is refused without a search. The
    // flag is taken from the first reading and not updated after a search, so further down it
    // tells whether the search was called for.
    const bool silent = identity.answer == DeviceIdentity::Answer::Silent ||
                        identity.answer == DeviceIdentity::Answer::Unknown;
    // The port is given up before the search begins. The identity is read again only when the
    // search succeeds and the port opens; otherwise the first, silent reading stands and is
    // refused below.
    if (silent && searchAllowed && !CliInterrupt::Interrupted()) {
        ClosePort();
        if (SearchPortWith({}) && OpenPort())
            identity = ReadDeviceIdentity();
    }
    // An accepted device is still refused after a stop request. On acceptance the port stays open,
    // and the caller carries on with it.
    if (identity.Accepted(loaderAccepted) && !CliInterrupt::Interrupted())
        return std::nullopt;
    const QString port = rs232c.PortName;
    ClosePort();
    // Tested before the identity is judged, because a stop can cut the check short and the reading
    // would then give a misleading reason.
    if (CliInterrupt::Interrupted())
        return output.Finish(QStringLiteral("interrupted"), kExitInterrupted, QString());
    QString problem = IdentityProblem(identity, port, loaderAccepted);
    bool other = identity.answer == DeviceIdentity::Answer::OtherModel;
    // With one other device heard on ttyUSB1, the message gains "; ttyUSB1 answers as X (use
    // --model X)" and the result becomes "wrong-device" instead of "no-device".
    if (silent && searchAllowed) {
        // The search passed over devices of another model: they are why nothing was found.
        for (const OtherModelHeard& heard : OtherModelsHeard()) {
            problem += QStringLiteral("; %1 answers as %2 (use --model %2)").arg(heard.port, heard.identity.otherModel);
            other = true;
        }
    }
    output.Error(problem + QStringLiteral("; nothing was sent"));
    // Both words carry the same exit status; a caller that needs the difference has to read the
    // result word.
    return output.Finish(other ? QStringLiteral("wrong-device") : QStringLiteral("no-device"), kExitNoDevice,
                         QString());
}

// Runs an event loop until quit is called or ms pass; Ctrl+C ends it too.
class CliWait
{
  public:
    // The timer fires once and ends the loop. The cancel action holds a pointer to this object, so
    // the destructor has to remove it, or a later stop request would call into a dead object.
    CliWait()
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &loop_, &QEventLoop::quit);
        CliInterrupt::SetCancelAction([this] { loop_.quit(); });
    }
    ~CliWait() { CliInterrupt::SetCancelAction(nullptr); }
    // Starting a running QTimer again drops the time already elapsed, so the full ms count from
    // this call.
    void Restart(int ms) { timer_.start(ms); }
    // A stop request that came before this point has already called its action, and quitting a
    // loop that is not running has no effect. Without the check the wait would then last its full
    // time.
    void Run(int ms)
    {
        Restart(ms);
        if (!CliInterrupt::Interrupted())
            loop_.exec();
    }
    void Quit() { loop_.quit(); }

  private:
    QEventLoop loop_;
    QTimer timer_;
};

// Sends the probe on the open port; the first reply line within the probe's time is the device's
// identification.
std::optional<QString> ReadIdentification(CliDeviceView& view)
{
    std::optional<QString> line;
    CliWait wait;
    // Just the first line is kept, and it ends the wait early; later lines are ignored. The
    // callback holds references to locals, which is why it is cleared before the return.
    view.onReplyLine = [&](const QString& text) {
        if (!line) {
            line = text;
            wait.Quit();
        }
    };
    // The target is set before the probe goes out, so an immediate answer already has somewhere to
    // go.
    SetReplyTarget(&view);
    SendCommand(kProbeCommand);
    wait.Run(static_cast<int>(kProbeWaitMs));
    view.onReplyLine = nullptr;
    // Empty when time ran out or a stop request ended the wait; callers tell the two apart with
    // CliInterrupt::Interrupted.
    return line;
}

// Probes the candidate ports one after the other and prints a line for each one probed. A port
// that cannot be opened, or that answers as another model, does not end the run; the result
// depends on whether at least one answered as the expected model.
int RunPorts(const CliOptions& options, CliOutput& output)
{
    CliConnection connection(output, false);
    CliDeviceView view(output, connection, options.confirm);
    CliInterrupt::SetCancelAction([] { EndSearchPort(); });
    // OpenPort works on rs232c.PortName, so the name is overwritten for a port that answered. The
    // configured one is kept here and put back after each such port.
    const QString configured = rs232c.PortName;
    int answering = 0;
    for (const QString& port : PortCandidates()) {
        // Leaves the loop instead of returning, so lines already printed stand and the interrupted
        // result is reported in one place below.
        if (CliInterrupt::Interrupted())
            break;
        QJsonObject fields{{Key("port"), port}};
        QString text;
        switch (ProbeOnePort(port)) {
        case PortProbeResult::NotOpened: {
            const QString problem = PortOpenProblem(port);
            fields.insert(Key("state"), QStringLiteral("cannot-open"));
            fields.insert(Key("problem"), problem);
            text = QStringLiteral("%1\tcannot open: %2").arg(port, problem);
            break;
        }
        case PortProbeResult::Silent:
            fields.insert(Key("state"), QStringLiteral("no-answer"));
            text = QStringLiteral("%1\tno answer").arg(port);
            break;
        case PortProbeResult::OtherModel: {
            // value(0) gives a default entry when the list is empty, where indexing would be out
            // of range.
            const QString model = OtherModelsHeard().value(0).identity.otherModel;
            fields.insert(Key("state"), QStringLiteral("other-model"));
            fields.insert(Key("model"), model);
            fields.insert(Key("line"), OtherModelsHeard().value(0).identity.line);
            text = QStringLiteral("%1\tanswers as %2 (use --model %2)").arg(port, model);
            break;
        }
        // The probe tells that the expected model answered but not with which text, so the port is
        // opened once more to read the line. If that yields nothing, the "line" field is empty
        // while the readable text falls back to the device name.
        case PortProbeResult::Answered: {
            ++answering;
            rs232c.PortName = port;
            std::optional<QString> line;
            if (OpenPort())
                line = ReadIdentification(view);
            ClosePort();
            rs232c.PortName = configured;
            fields.insert(Key("state"), QStringLiteral("device"));
            fields.insert(Key("line"), line.value_or(QString()));
            text = QStringLiteral("%1\tanswers: %2").arg(port, line.value_or(DeviceText()));
            break;
        }
        }
        output.Line(QStringLiteral("port"), fields, text);
    }
    // Comes before the count, since a run cut short says nothing about the ports not yet tried.
    if (CliInterrupt::Interrupted())
        return output.Finish(QStringLiteral("interrupted"), kExitInterrupted, QString());
    if (answering == 0) {
        output.Error(QStringLiteral("no port answered as %1").arg(DeviceText()));
        return output.Finish(QStringLiteral("no-device"), kExitNoDevice, QString());
    }
    return output.Finish(QStringLiteral("completed"), kExitOk,
                         QStringLiteral("%1 port(s) answered").arg(answering),
                         {{Key("answered"), answering}});
}

// Prints the identification line as the device sent it, without comparing it with the expected
// model.
int RunInfo(const CliOptions& options, CliOutput& output)
{
    // Naming a port on the command line turns this flag off. The commands that check the identity
    // pass the same value as their permission to search other ports.
    CliConnection connection(output, !options.port);
    CliDeviceView view(output, connection, options.confirm);
    if (!connection.Connect())
        return output.Finish(QStringLiteral("no-device"), kExitNoDevice, QString());
    const std::optional<QString> line = ReadIdentification(view);
    ClosePort();
    // A stop request also leaves the line empty, so it is tested first; otherwise it would be
    // reported as a device that gave no answer.
    if (CliInterrupt::Interrupted())
        return output.Finish(QStringLiteral("interrupted"), kExitInterrupted, QString());
    if (!line) {
        output.Error(QStringLiteral("no answer on %1 within %2 ms").arg(rs232c.PortName).arg(kProbeWaitMs));
        return output.Finish(QStringLiteral("no-device"), kExitNoDevice, QString());
    }
    output.Line(QStringLiteral("identification"), {{Key("port"), rs232c.PortName}, {Key("line"), *line}},
                *line);
    return output.Finish(QStringLiteral("completed"), kExitOk, QString(),
                         {{Key("port"), rs232c.PortName}, {Key("line"), *line}});
}

// The layout file named on the command line, or the one beside the table file.
QString LayoutPathFor(const QString& given, const QString& tablePath)
{
    return given.isEmpty() ? LayoutPathBeside(tablePath) : given;
}

// Loads both files, checks the device, writes to it and reports. The files come first, so a bad
// one ends the command before the port is opened.
int RunRegister(const CliOptions& options, CliOutput& output)
{
    CliConnection connection(output, !options.port);
    CliDeviceView view(output, connection, options.confirm);
    // The absolute path makes the layout path derived from it, and the paths in the result,
    // independent of the working directory.
    const QString tablePath = QFileInfo(options.arguments[0]).absoluteFilePath();
    // A key table taken from another layout file is not written beside the table file: that would
    // replace a file the user never named.
    view.writeLayout = options.layout.isEmpty();
    // The table is loaded first, and a table that fails skips the layout, so one message is
    // printed. The loaders say the reason themselves.
    if (!LoadTableFile(tablePath, view.document, output) ||
        !LoadLayoutFile(LayoutPathFor(options.layout, tablePath), view.document, output))
        return output.Finish(QStringLiteral("bad-input"), kExitUsage, QString());
    // A value here means the result line has already been printed and the port closed, so it is
    // returned as it is; finishing again would print a second result.
    if (const std::optional<int> refused = RefuseUnexpectedDevice(connection, !options.port, false, output))
        return *refused;
    SetReplyTarget(&view);
    // From here a stop request asks the running sequence to end. The sequence then returns its
    // outcome in the normal way, and the port is closed through FinishOperation.
    CliInterrupt::SetCancelAction([] { StopDeviceOperation(); });
    RegisterOptions registerOptions;
    registerOptions.verify = options.verify;
    RegisterReport report;
    const DeviceOutcome outcome = RegisterToDevice(view, view.document, registerOptions, &report);
    QJsonArray stored;
    for (int entry : report.entriesStored)
        stored.append(entry);
    QJsonArray notStored;
    for (int entry : report.entriesNotStored)
        notStored.append(entry);
    // The stored and not stored entries are reported for failed outcomes too, so the caller can
    // see how far the operation got.
    return FinishOperation(outcome, view, connection, output,
                           {{Key("table"), tablePath},
                            {Key("layout"), LayoutPathFor(options.layout, tablePath)},
                            {Key("verified"), report.verified},
                            {Key("key_table_saved"), report.keyTableSaved},
                            {Key("entries_stored"), stored},
                            {Key("entries_not_stored"), notStored}});
}

int RunReadBack(const CliOptions& options, CliOutput& output)
{
    CliConnection connection(output, !options.port);
    CliDeviceView view(output, connection, options.confirm);
    const QString outPath = options.arguments[0];
    // The key count is fixed before reading: the --keys value if given, otherwise the one from the
    // settings, in either case passed through LayoutFileKeyCount.
    view.document.SetRemKey(LayoutFileKeyCount(options.keys.value_or(appSettings.RemKey)));
    if (const std::optional<int> refused = RefuseUnexpectedDevice(connection, !options.port, false, output))
        return *refused;
    SetReplyTarget(&view);
    CliInterrupt::SetCancelAction([] { StopDeviceOperation(); });
    const DeviceOutcome outcome = ReadBackFromDevice(view, view.document);
    // The output file is written only after a completed read, so a read that fails or is stopped
    // does not reach the file named by the user.
    if (outcome == DeviceOutcome::Completed && !view.WriteLayoutFile(outPath)) {
        ClosePort();
        return output.Finish(QStringLiteral("write-failed"), kExitUsage, QString());
    }
    return FinishOperation(outcome, view, connection, output,
                           {{Key("path"), outPath}, {Key("keys"), view.document.RemKey()}});
}

int RunFire(const CliOptions& options, CliOutput& output)
{
    CliConnection connection(output, !options.port);
    CliDeviceView view(output, connection, options.confirm);
    // The result is not acted on until the table path has been looked at too, so a bad number and
    // a missing table are both reported in one run.
    const std::optional<int> entry =
        NumberArgument(options.arguments[0], "ENTRY", 1, kTransmitEntryCount, output);
    const QString tablePath = options.table.isEmpty() ? appSettings.CsvFile : options.table;
    if (tablePath.isEmpty())
        output.Error(QStringLiteral("no table file: name one with --table"));
    // Loading stands last in the chain, so no file is read when the number or the path is already
    // known to be bad.
    if (!entry || tablePath.isEmpty() || !LoadTableFile(tablePath, view.document, output))
        return output.Finish(QStringLiteral("bad-input"), kExitUsage, QString());
    // FireEntryTest gets just the view and the document, so the selection is how the entry number
    // reaches it.
    view.document.SelectEntry(*entry);
    SetReplyTarget(&view);
    CliInterrupt::SetCancelAction([] { StopDeviceOperation(); });
    // A stop request that came while the file was loading had no action to call, so it is looked
    // up here and nothing is fired.
    const DeviceOutcome outcome =
        CliInterrupt::Interrupted() ? DeviceOutcome::Stopped : FireEntryTest(view, view.document);
    if (outcome == DeviceOutcome::NothingToSend)
        output.Error(QStringLiteral("entry %1 has no Result in %2: nothing to fire").arg(*entry).arg(tablePath));
    return FinishOperation(outcome, view, connection, output, {{Key("entry"), *entry}});
}

// Fires what one cell of the layout names. The number arguments, the file and the cell are checked
// in that order before the device sequence starts.
int RunFireKey(const CliOptions& options, CliOutput& output)
{
    CliConnection connection(output, !options.port);
    CliDeviceView view(output, connection, options.confirm);
    const std::optional<int> key = NumberArgument(options.arguments[0], "KEY", 1, kKeyCount, output);
    const std::optional<int> step = NumberArgument(options.arguments[1], "STEP", 1, kStepCount, output);
    // Without --layout the file beside the table file from the settings is used. With neither, the
    // path stays empty and the command is refused below.
    const QString layout = options.layout.isEmpty() && !appSettings.CsvFile.isEmpty()
                               ? LayoutPathBeside(appSettings.CsvFile)
                               : options.layout;
    if (layout.isEmpty())
        output.Error(QStringLiteral("no layout file: name one with --layout"));
    if (!key || !step || layout.isEmpty() || !LoadLayoutFile(layout, view.document, output))
        return output.Finish(QStringLiteral("bad-input"), kExitUsage, QString());
    // Checked before the port is touched: a step that names no entry would fire whatever entry was
    // selected before.
    const QString cell = view.document.KeyCell(*step, *key).trimmed();
    // The cell is trimmed first, so a cell of blanks counts as empty. An empty cell passes the
    // check that follows and ends as NothingToSend with its own message.
    const int entry = KeyCellEntry(cell);
    // A filled cell must meet both conditions: its entry lies in 1 to kTransmitEntryCount, and its
    // text fits the form that goes over the wire. A cell with a good entry number but a count that
    // does not fit is refused as well.
    if (!cell.isEmpty() && (entry < 1 || entry > kTransmitEntryCount || !KeyCellFitsWire(cell))) {
        output.Error(QStringLiteral("key %1 step %2 in %3 is \"%4\": it names no transmit entry 1 to %5 with an "
                                    "F count 00 to 99; nothing was sent")
                         .arg(*key)
                         .arg(*step)
                         .arg(layout, cell)
                         .arg(kTransmitEntryCount));
        return output.Finish(QStringLiteral("bad-input"), kExitUsage, QString());
    }
    // Selecting the step selects its entry, as a click on the cell does.
    view.document.SelectKeyCell(*step, *key);
    // Works on the current cell, so it has to come after the selection above; in the opposite
    // order it would follow the cell selected before.
    view.document.FollowCurrentKeyCell();
    SetReplyTarget(&view);
    CliInterrupt::SetCancelAction([] { StopDeviceOperation(); });
    const DeviceOutcome outcome =
        CliInterrupt::Interrupted() ? DeviceOutcome::Stopped : FireKeyStepTest(view, view.document);
    if (outcome == DeviceOutcome::NothingToSend)
        output.Error(QStringLiteral("key %1 step %2 is empty in %3: nothing to fire")
                         .arg(*key)
                         .arg(*step)
                         .arg(layout));
    return FinishOperation(outcome, view, connection, output,
                           {{Key("key"), *key}, {Key("step"), *step}, {Key("entry"), entry}});
}

// Sends the texts in order and waits for replies after each. An empty text anywhere in the list
// refuses the whole command; a null QString compares equal to an empty one, so the contains test
// catches both.
int RunSend(const CliOptions& options, CliOutput& output)
{
    // Every text is checked before the first goes out.
    if (options.arguments.contains(QString())) {
        output.Error(QStringLiteral("an empty TEXT cannot be sent; nothing was sent"));
        return output.Finish(QStringLiteral("bad-input"), kExitUsage, QString());
    }
    CliConnection connection(output, !options.port);
    CliDeviceView view(output, connection, options.confirm);
    SetReplyTarget(&view);
    int replies = 0;
    // Collects texts that got no answer instead of stopping at the first, so the later ones are
    // still sent and the final message names them all.
    QStringList unanswered;
    for (const QString& text : options.arguments) {
        if (CliInterrupt::Interrupted())
            break;
        // A text that cannot be sent ends the command here, and the ones after it are not tried.
        const DeviceOutcome outcome = SendTypedCommand(view, text);
        if (outcome != DeviceOutcome::Completed)
            return FinishOperation(outcome, view, connection, output);
        // The wire log shows the text already.
        output.Event(QStringLiteral("sent"), {{Key("text"), text}},
                     output.Verbose() ? QString() : QLatin1String(kWireSentMark) + text);
        // Each reply line starts the wait again.
        CliWait wait;
        // Counts for this text alone, while replies runs over the whole command; the difference
        // decides whether this text went unanswered.
        int linesForText = 0;
        view.onReplyLine = [&](const QString& line) {
            ++replies;
            ++linesForText;
            output.Line(QStringLiteral("reply"), {{Key("text"), text}, {Key("line"), line}}, line);
            wait.Restart(options.replyWaitMs);
        };
        // Returns after replyWaitMs without a new line, not after a fixed total. With 500 ms and
        // lines arriving at 300 and 700 ms, the wait ends at about 1200 ms.
        wait.Run(options.replyWaitMs);
        // The callback refers to the wait and the counter of this pass, which end with it, so a
        // late line must not find it still set.
        view.onReplyLine = nullptr;
        // An acknowledgement without text counts as an answer, and so does a text line without an
        // acknowledgement; both have to be missing.
        if (!ReplySeen() && linesForText == 0)
            unanswered << text;
    }
    ClosePort();
    const QJsonObject fields{{Key("replies"), replies},
                             {Key("unanswered"), QJsonArray::fromStringList(unanswered)}};
    // The order of these checks sets the reported cause: a stop request first, then a lost cable,
    // then missing answers, since either of the first two can leave texts unanswered. The fields
    // hold what was counted up to then.
    if (CliInterrupt::Interrupted())
        return output.Finish(QStringLiteral("interrupted"), kExitInterrupted, QString(), fields);
    if (connection.Lost())
        return output.Finish(QStringLiteral("no-device"), kExitNoDevice, QString(), fields);
    if (!unanswered.isEmpty()) {
        output.Error(QStringLiteral("no acknowledgement and no reply for \"%1\" within %2 ms")
                         .arg(unanswered.join(QStringLiteral("\", \"")))
                         .arg(options.replyWaitMs));
        return output.Finish(QStringLiteral("unanswered"), kExitDeviceFailed,
                             QStringLiteral("%1 reply line(s)").arg(replies), fields);
    }
    return output.Finish(QStringLiteral("completed"), kExitOk,
                         QStringLiteral("%1 reply line(s)").arg(replies), fields);
}

// ---- Firmware update ---------------------------------------------------------------------------------

struct FlashReport
{
    const char* result;
    int exit;
};

// Exit 0 only for an update whose device came back answering as the model.
FlashReport ReportOfFlash(DownloadOutcome outcome)
{
    // There is no default case, so a compiler can warn when an enumerator is added without being
    // handled. RunFlash does not ask for None; it shares the failure report to keep the switch
    // complete.
    switch (outcome) {
    case DownloadOutcome::Completed:
        return {"completed", kExitOk};
    case DownloadOutcome::Cancelled:
        return {"interrupted", kExitInterrupted};
    case DownloadOutcome::None:
    case DownloadOutcome::Failed:
        break;
    }
    return {"failed", kExitDeviceFailed};
}

// Drives the update through the same click handler throughout: one call starts it, and further
// calls cancel or reset it depending on the state. The event loop then carries the transfer until
// the view reports idle, the boot loader takes too long or the user stops it.
int RunFlash(const CliOptions& options, CliOutput& output)
{
    // The path also appears in the recovery command shown to the user, and as an absolute path
    // that command works from any directory.
    const QString path = QFileInfo(options.arguments[0]).absoluteFilePath();
    // The file is checked before the port is touched: a bad file sends nothing at all.
    const HexFilePreparation prepared = PrepareHexFile(path);
    if (!prepared.ready()) {
        // The refusal text can span several lines; they are joined with "; " to keep the error on
        // one line.
        output.Error(HexRefusalText(prepared).replace(QLatin1Char('\n'), QStringLiteral("; ")));
        return output.Finish(QStringLiteral("bad-input"), kExitUsage, QString());
    }
    output.Event(QStringLiteral("file"), {{Key("path"), path},
                                          {Key("lines"), static_cast<int>(prepared.file.lines.size())},
                                          {Key("pages"), prepared.file.erase.pages}});

    CliConnection connection(output, !options.port);
    // Nothing goes into a device that does not answer as the model or as its boot loader.
    if (const std::optional<int> refused = RefuseUnexpectedDevice(connection, !options.port, true, output))
        return *refused;

    CliFirmwareView view(output, connection, options.confirm, path);
    FirmwareDownload download(view);
    // Reply lines go to the download through this adapter instead of to the view, and a lost link
    // is passed on to it as well, so the update can end itself instead of waiting for its time
    // limit.
    FirmwareReplyTarget target(download);
    SetReplyTarget(&target);
    connection.onLinkLost = [&download] { download.LinkLost(); };

    QEventLoop loop;
    // A timeout and a stop request both end through cancel, so this flag is what tells them apart
    // when the result is chosen.
    bool loaderTimedOut = false;
    QTimer loaderTimer;
    loaderTimer.setSingleShot(true);
    // Idle again: refused at the start, or the transfer has ended.
    view.onIdle = [&loop] { loop.quit(); };
    // Giving up: a start still in its waits ends before "Reset"; while the boot loader is awaited no
    // transfer follows, so the update is reset at once.
    const auto cancel = [&download, &view, &loop] {
        // The first click can change the state, so the state is read again for the second test.
        // While the start is still busy the second click is left out, and the code after the first
        // btnDownloadClick call finishes the cancelling.
        if (view.DownloadState() == kDownloadWaitingForLoader || view.DownloadState() == kDownloadSending)
            download.btnDownloadClick();
        if (view.DownloadState() == kDownloadCancelRequested && !download.Busy()) {
            download.btnDownloadClick();
            loop.quit();
        }
    };
    // A stop signal: before "Reset" the device still runs its firmware, and the update stops there.
    // After it, stopping would leave the device in its boot loader without a working firmware, so the
    // update goes on to its end; a second signal ends the program at once, saying what that leaves.
    const QString again = QStringLiteral("vqx-cli flash \"%1\"").arg(path);
    const auto stop = [&] {
        // This is the dividing line of the update: before it a stop cancels, after it the stop is
        // noted and the loop keeps running until the transfer ends.
        if (!download.LeftFirmware()) {
            cancel();
            return;
        }
        // Set before the user is told: a second signal may follow the message at once.
        CliInterrupt::SetLastWords(QStringLiteral("vqx-cli: stopped during the update: the device waits in its boot "
                                                  "loader without a working firmware; run %1 to recover\n")
                                       .arg(again)
                                       .toUtf8());
        output.Error(QStringLiteral("the update goes on: the device has left its firmware for its boot loader. "
                                    "Stop again to end at once; the device then stays in its boot loader "
                                    "without a working firmware until %1 is run again")
                         .arg(again));
    };
    // Installed before the start, because the start has waits of its own during which a stop
    // request can arrive.
    CliInterrupt::SetCancelAction(stop);
    // Giving up on a loader that never asked for the file asks "V" first, to say where the device is.
    QObject::connect(&loaderTimer, &QTimer::timeout, [&] {
        // The limit covers waiting for the boot loader, not the transfer, so a transfer that is
        // running may take longer than the timer.
        if (download.TransferRunning() || view.DownloadState() == kDownloadIdle)
            return;
        // Set before cancelling, since cancel may end the loop at once.
        loaderTimedOut = true;
        cancel();
    });

    download.btnDownloadClick();
    // Still idle after the click means the update did not begin, for instance because it was
    // declined; the loop is then skipped, as nothing would end it.
    bool started = view.DownloadState() != kDownloadIdle;
    if (started && view.DownloadState() == kDownloadCancelRequested && !download.Busy()) {
        cancel(); // Ctrl+C during the start's waits
        started = false;
    } else if (started) {
        // The option is in seconds and the timer in milliseconds, so 30 becomes 30000. The time
        // starts here, after the start's own waits, which do not use it up.
        loaderTimer.start(options.loaderTimeoutS * 1000);
        loop.exec();
    }
    // The action refers to locals of this function and has to be gone before they are. The last
    // words go too, as they describe an update still under way.
    CliInterrupt::SetCancelAction(nullptr);
    CliInterrupt::SetLastWords({});
    download.tmAutoStart.stop();
    ClosePort();
    // The target is a local object, so the pointer to it is withdrawn before the function ends.
    SetReplyTarget(nullptr);

    // An outcome means the update itself reached an end, and that takes precedence over how the
    // loop was left. The checks below cover endings without one: a timeout, a stop request, a
    // failed connection and finally a start that was declined.
    if (download.Outcome() != DownloadOutcome::None) {
        const FlashReport report = ReportOfFlash(download.Outcome());
        // A lost cable changes just the exit status of a failure, to kExitNoDevice; a completed or
        // interrupted update keeps its own. The result word stays "failed".
        const int exit = connection.Lost() && report.exit == kExitDeviceFailed ? kExitNoDevice : report.exit;
        const QString detail = download.ResultDetail();
        if (download.Outcome() != DownloadOutcome::Completed) {
            output.Error(download.Failure().kind == DownloadFailure::Kind::NeverAsked
                             ? QStringLiteral("%1 (waited %2 s)").arg(detail).arg(options.loaderTimeoutS)
                             : detail);
        }
        QJsonObject fields{{Key("path"), path}};
        if (!download.DeviceVersion().isEmpty())
            fields.insert(Key("device_version"), download.DeviceVersion());
        // Only the first line of the view's text is joined with the detail: "Failed" followed by
        // more lines, with the detail "no reply", becomes "Failed: no reply". Without a detail the
        // text is used whole.
        return output.Finish(QLatin1String(report.result), exit,
                             detail.isEmpty() ? view.result : view.result.section(QLatin1Char('\n'), 0, 0) +
                                                                  QStringLiteral(": ") + detail,
                             fields);
    }
    if (loaderTimedOut) {
        output.Error(QStringLiteral("the boot loader did not ask for the file within %1 s")
                         .arg(options.loaderTimeoutS));
        return output.Finish(QStringLiteral("failed"), kExitDeviceFailed, QString());
    }
    // The detail tells the user what state the device is in: armed for its boot loader, or still
    // running its firmware. It stays empty when the stop came during the start.
    if (CliInterrupt::Interrupted())
        return output.Finish(QStringLiteral("interrupted"), kExitInterrupted,
                             download.ArmedForLoader()
                                 ? QString::fromUtf8(kArmedForLoaderText)
                                 : (started ? QStringLiteral("stopped before the device left its firmware; it runs as "
                                                             "before")
                                            : QString()));
    if (connection.Failed())
        return output.Finish(QStringLiteral("no-device"), kExitNoDevice, QString());
    return output.Finish(QStringLiteral("declined"), kExitDeviceFailed, QString());
}

} // namespace

int RunCliCommand(const CliOptions& options, CliOutput& output)
{
    using Runner = int (*)(const CliOptions&, CliOutput&);
    // The runners share one signature, so a new command needs just its function and a row here.
    static const std::pair<const char*, Runner> kRunners[] = {
        {"ports", RunPorts}, {"info", RunInfo},        {"register", RunRegister}, {"read-back", RunReadBack},
        {"fire", RunFire},   {"fire-key", RunFireKey}, {"flash", RunFlash},       {"send", RunSend},
    };
    // Stands as the exit status when no name matches; no result line is printed here in that case.
    int exit = kExitUsage;
    for (const auto& [name, run] : kRunners) {
        if (options.command == QLatin1String(name))
            exit = run(options, output);
    }
    // The runner's view no longer exists at this point, so the reply target must not keep pointing
    // at it. Clearing it and closing the port here covers the early returns of the runners too.
    SetReplyTarget(nullptr);
    ClosePort();
    return exit;
}
