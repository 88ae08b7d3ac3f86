#pragma once
// The device model this build serves, fixed from the window caption, and the boot loader's name.

#include <array>

#include <QByteArray>
#include <QString>

inline constexpr char kLoaderName[] = "V-QX-Loader";

// Ends a service sequence or a mode on the device: register, read back, remote setup, service mode.
inline constexpr char kSetupExitCommand[] = "Setup:EXIT";

// "V-QX-NONE", "V-QX-PLNW", "V-QX-HV55" by deviceKind 0, 1, 2.
extern const std::array<QByteArray, 3> modelNames;

// 0 none recognised, 1 V-QX-PLNW, 2 V-QX-HV55.
extern int deviceKind;
extern QByteArray deviceName;
// Set when the firmware update window is created; empty before.
extern QByteArray loaderName;

// The application title, set at start-up before any window exists.
extern QString applicationTitle;

int DeviceKindFromCaption(const QString& caption);
// Sets deviceKind and deviceName from the caption.
void SetDeviceModelFromCaption(const QString& caption);

// The window program that serves the model: "vqx-tool-plnw" for V-QX-PLNW, else "vqx-tool".
QString ToolExecutableFor(const QString& model);
