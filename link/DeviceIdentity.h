#pragma once
// Who answers on the open port, asked by the port search, by the command line before a command
// writes into the device, and by the windows after a port came back from a hang-up: the
// identification request ("V") and the lines that answer it, compared with the model this build
// serves and with its boot loader's name.

#include <QString>
#include <QStringList>

struct DeviceIdentity
{
    enum class Answer {
        Expected,   // a line names the model this build serves
        Loader,     // a line names its boot loader (the device is in its boot loader)
        OtherModel, // a line names another model
        Unknown,    // lines came, none naming a model or the loader
        Silent,     // no line came
    };
    Answer answer = Answer::Silent;
    QString line;       // the line that named something, else the first line heard; empty when silent
    QString otherModel; // the model named (OtherModel)

    // The device may be written: the expected model, or its boot loader when that is accepted.
    bool Accepted(bool loaderAccepted) const
    {
        return answer == Answer::Expected || (loaderAccepted && answer == Answer::Loader);
    }
};

// The identity the reply lines show, first come first: the first line that names the model
// (deviceName), the boot loader (loaderName) or another model decides.
DeviceIdentity IdentityFromLines(const QStringList& lines);

// Sends the identification request on the open port and reads the answer for up to the port search's
// probe time, ending as soon as a line names a model or the loader. The reply routing is borrowed for
// the probe and put back.
DeviceIdentity ReadDeviceIdentity();

// Why the device on port may not be written, in plain words ("the device on /dev/ttyUSB0 answers as
// V-QX-PLNW, not as V-QX-HV55"); empty when it may.
QString IdentityProblem(const DeviceIdentity& identity, const QString& port, bool loaderAccepted);

// For the windows: "/dev/ttyUSB0 answers as V-QX-PLNW: run vqx-tool-plnw" when the device names the
// other model; empty otherwise.
QString OtherModelAdvice(const DeviceIdentity& identity, const QString& port);
