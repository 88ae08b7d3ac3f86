/*
 * Keeps the device model as a number and a name, both taken from the window caption.
 */
#include "config/DeviceModel.h"

const std::array<QByteArray, 3> modelNames = {"V-QX-NONE", "V-QX-PLNW", "V-QX-HV55"};

QString applicationTitle;
int deviceKind = 0;
// Needs modelNames defined above it: globals in one source file are initialised from top to
// bottom.
QByteArray deviceName = modelNames[0];
QByteArray loaderName;

int DeviceKindFromCaption(const QString& caption)
{
    // A caption holding both names gives 1.
    if (caption.contains(QLatin1String(modelNames[1])))
        return 1;
    if (caption.contains(QLatin1String(modelNames[2])))
        return 2;
    return 0;
}

void SetDeviceModelFromCaption(const QString& caption)
{
    deviceKind = DeviceKindFromCaption(caption);
    deviceName = modelNames[static_cast<size_t>(deviceKind)];
}

QString ToolExecutableFor(const QString& model)
{
    return model == QLatin1String(modelNames[1]) ? QStringLiteral("vqx-tool-plnw") : QStringLiteral("vqx-tool");
}
