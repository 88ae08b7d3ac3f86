/*
 * Sets up the serial link for one command-line run and reports what goes wrong with it.
 * ApplyCliSettings fills the global rs232c and the model; it comes before Connect, which takes the
 * port name from there. A CliConnection registers itself as the link view, so that a hang-up or a
 * busy port reaches its output. Connect settles for a port that already works, then tries the
 * configured one, then the search if that is allowed.
 */
#include "cli/CliLink.h"

#include <QDir>

#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "device/DeviceOperation.h"
#include "config/AppPaths.h"
#include "config/DeviceModel.h"
#include "link/PortError.h"
#include "link/PortSearch.h"
#include "config/Rs232c.h"
#include "link/SerialPort.h"
#include "config/Settings.h"

void ApplyCliSettings(const CliOptions& options, const QString& programFolder)
{
    SetDeviceModelFromCaption(options.model);
    loaderName = kLoaderName;
    SetAppFolder(programFolder);
    // The tool's own file: beside it, or in the user's config folder when the tool is installed.
    const QString toolSettings =
        ResolveAppPaths(
            ProbeAppPathInputs(programFolder + ToolExecutableName(options.model), QDir::homePath()))
            .settingsFile;
    SetSettingsFilePath(options.settingsPath.isEmpty() ? toolSettings : options.settingsPath);
    LoadSettings();
    // Applied after LoadSettings, so that a value from the file cannot replace one given on the
    // command line.
    if (options.port)
        rs232c.PortName = *options.port;
    if (options.baud)
        rs232c.BaudRate = *options.baud;
}

QString PortOpenProblem(const QString& portName)
{
    // The reason kept when the open failed: opening again to ask could find the port free by then.
    const QList<PortOpenFailure> failures = PortOpenFailures();
    if (failures.isEmpty() || failures.last().port != portName || LastPortOpenErrno() == 0)
        return QString();
    return failures.last().problem;
}

CliConnection::CliConnection(CliOutput& output, bool searchAllowed)
    : output_(output), searchAllowed_(searchAllowed)
{
    SetLinkView(this);
}

CliConnection::~CliConnection()
{
    // Another view may have been registered since; it is left in place.
    if (CurrentLinkView() == this)
        SetLinkView(nullptr);
}

bool CliConnection::Connect()
{
    if (rs232c.portOpen && rs232c.recvRunning && !rs232c.linkFault)
        return true;
    if (OpenPort())
        return true;
    // Taken before the search, so that the message names the port first tried and its own failure.
    const QString port = rs232c.PortName;
    const QString problem = PortOpenProblem(port);
    if (searchAllowed_ && SearchPortWith({}) && OpenPort())
        return true;
    failed_ = true;
    const QString device = QString::fromLatin1(deviceName);
    QString text = QStringLiteral("%1 is not connected: cannot open %2").arg(device, port);
    if (!problem.isEmpty())
        text += QStringLiteral(" (%1)").arg(problem);
    if (searchAllowed_) {
        text += QStringLiteral(", and no other port answered as %1").arg(device);
        for (const OtherModelHeard& heard : OtherModelsHeard())
            text += QStringLiteral("; %1 answers as %2 (use --model %2)").arg(heard.port, heard.identity.otherModel);
    }
    output_.Error(text);
    return false;
}

void CliConnection::LinkLost()
{
    // A repeated hang-up prints nothing more, but DeviceLinkLost and onLinkLost are called each
    // time.
    if (!lost_)
        output_.Error(QStringLiteral("the port %1 hung up (adapter unplugged?)").arg(rs232c.PortName));
    lost_ = true;
    DeviceLinkLost();
    if (onLinkLost)
        onLinkLost();
}

void CliConnection::ShowPortBusy(const QString& text)
{
    output_.Error(text);
}
