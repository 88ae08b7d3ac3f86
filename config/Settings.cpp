/*
 * Moves the settings between the settings file and the globals rs232c, appSettings and soundCues,
 * and tells where that file and the program's folders are. LoadSettings fills the globals and then
 * builds the sound paths; SaveSettings writes the globals back. The folder and the settings path
 * can each be overridden, and the override is looked up on each call, so it has to be set before
 * the load or save it is meant for. Without overrides the paths come from the executable's place,
 * which needs a QCoreApplication to exist.
 */
#include "config/Settings.h"

#include <QCoreApplication>
#include <QDir>

#include "config/AppPaths.h"
#include "base/IniFile.h"
#include "config/Rs232c.h"

RS232C rs232c;
AppSettings appSettings;
SoundCues soundCues;

namespace {

// Sections and keys of the settings file, spelled exactly as stored.
const QString kSectionComPort = QStringLiteral("COMPORT");
const QString kSectionFile = QStringLiteral("FILE");
const QString kSectionRem = QStringLiteral("REM");

const QString kKeyPortName = QStringLiteral("PortName");
const QString kKeyBaudRate = QStringLiteral("BaudRate");
const QString kKeyByteSize = QStringLiteral("ByteSize");
const QString kKeyStopBits = QStringLiteral("StopBits");
// The underscores at the end belong to the stored key; without them existing files would read as
// the default.
const QString kKeyParity = QStringLiteral("Parity__");
const QString kKeySendHead = QStringLiteral("SendHead");
const QString kKeySendDlmt = QStringLiteral("SendDlmt");
const QString kKeyRecvDlmt = QStringLiteral("RecvDlmt");
const QString kKeyRecvTout = QStringLiteral("RecvTout");
const QString kKeyCsvFile = QStringLiteral("CsvFile_");
const QString kKeyHexFile = QStringLiteral("HexFile_");
const QString kKeySndPath = QStringLiteral("SndPath_");
const QString kKeyRemKey = QStringLiteral("RemKey__");
// A section of its own, which older versions of the tool keep without reading it.
const QString kSectionLog = QStringLiteral("LOG");
const QString kKeyTimestamps = QStringLiteral("Timestamps");
// Stored in the REM section, not in LOG.
const QString kKeyVerifyRegister = QStringLiteral("VerifyRegister");
const QString kSectionView = QStringLiteral("VIEW");
const QString kKeySignalHeight = QStringLiteral("SigPaneH");
const QString kKeySignalFolded = QStringLiteral("SigFold_");
// The signal view's height is kept within these pixels; anything else reads as the default.
constexpr int32_t kMinSignalHeight = 60, kMaxSignalHeight = 4000;

// These defaults serve both a key missing from the file and DefaultRs232c.
const QString kDefaultPortName = QStringLiteral("COM1");
constexpr int32_t kDefaultBaudRate = 115200;
constexpr int32_t kDefaultByteSize = 8;
constexpr int32_t kDefaultStopBits = 1;
const QString kDefaultParity = QStringLiteral("NONE");
// The Japanese word for "none", kept in the file as it stands.
const QString kDefaultSendHead = QStringLiteral("無し");
const QString kDefaultDelimiter = QStringLiteral("CRLF");
constexpr int32_t kDefaultRecvTout = 100;
constexpr int32_t kDefaultRemKey = 27;

const QString kFileAction = QStringLiteral("snd_action.wav");
const QString kFileChord = QStringLiteral("snd_chord.wav");
const QString kFileChimes = QStringLiteral("snd_chimes.wav");
const QString kFileNotify = QStringLiteral("snd_notify.wav");
const QString kFileChimesW10 = QStringLiteral("snd_chimesW10.wav");

// Empty means no override, for both of these.
QString appFolderOverride;
QString settingsPathOverride;

QString WithTrailingSeparator(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// Where the files live, decided once per run from the executable, its folder and the environment;
// an installed program gets its folders created here.
const AppPaths& CurrentAppPaths()
{
    // Runs on the first call only, so a later change of the environment or a settings file added
    // beside the executable has no effect in this run. Example: /usr/bin/vqx-tool with
    // /usr/share/vqx-tool/ present, no vqx-tool.ini beside it and no XDG variables set gives
    // ~/.config/vqx-tool/vqx-tool.ini and the data folder ~/.local/share/vqx-tool/.
    static const AppPaths paths = [] {
        const AppPaths resolved =
            ResolveAppPaths(ProbeAppPathInputs(QCoreApplication::applicationFilePath(), QDir::homePath()));
        // The result is not needed here: a folder that could not be made shows up when something
        // is written into it.
        PrepareAppFolders(resolved);
        return resolved;
    }();
    return paths;
}

// The sound folder used when SndPath is empty; inside the program folder when a test moved it.
QString DefaultSoundFolder()
{
    // Returning early also keeps CurrentAppPaths from creating folders for an installed program.
    if (!appFolderOverride.isEmpty())
        return PortableSoundFolder(appFolderOverride);
    return CurrentAppPaths().soundFolder;
}

} // namespace

QString AppFolder()
{
    if (!appFolderOverride.isEmpty())
        return appFolderOverride;
    return CurrentAppPaths().dataFolder;
}

void SetAppFolder(const QString& folder)
{
    // "/tmp/x" is kept as "/tmp/x/", so AppFolder() ends with a separator with or without an
    // override. An empty folder removes the override.
    appFolderOverride = folder.isEmpty() ? QString() : WithTrailingSeparator(folder);
}

// SetAppFolder does not move this file; to move both, set both overrides.
QString SettingsFilePath()
{
    if (!settingsPathOverride.isEmpty())
        return settingsPathOverride;
    return CurrentAppPaths().settingsFile;
}

void SetSettingsFilePath(const QString& path)
{
    settingsPathOverride = path;
}

// Builds a fresh record and leaves the live one alone; its link flags are false.
RS232C DefaultRs232c()
{
    RS232C defaults;
    defaults.PortName = kDefaultPortName;
    defaults.BaudRate = kDefaultBaudRate;
    defaults.ByteSize = kDefaultByteSize;
    defaults.StopBits = kDefaultStopBits;
    defaults.Parity = kDefaultParity;
    defaults.SendHead = kDefaultSendHead;
    defaults.SendDlmt = kDefaultDelimiter;
    defaults.RecvDlmt = kDefaultDelimiter;
    defaults.RecvTout = kDefaultRecvTout;
    return defaults;
}

void LoadSettings()
{
    const IniFile ini(SettingsFilePath());
    rs232c.PortName = ini.ReadString(kSectionComPort, kKeyPortName, kDefaultPortName);
    rs232c.BaudRate = ini.ReadInteger(kSectionComPort, kKeyBaudRate, kDefaultBaudRate);
    rs232c.ByteSize = ini.ReadInteger(kSectionComPort, kKeyByteSize, kDefaultByteSize);
    rs232c.StopBits = ini.ReadInteger(kSectionComPort, kKeyStopBits, kDefaultStopBits);
    rs232c.Parity = ini.ReadString(kSectionComPort, kKeyParity, kDefaultParity);
    rs232c.SendHead = ini.ReadString(kSectionComPort, kKeySendHead, kDefaultSendHead);
    rs232c.SendDlmt = ini.ReadString(kSectionComPort, kKeySendDlmt, kDefaultDelimiter);
    rs232c.RecvDlmt = ini.ReadString(kSectionComPort, kKeyRecvDlmt, kDefaultDelimiter);
    rs232c.RecvTout = ini.ReadInteger(kSectionComPort, kKeyRecvTout, kDefaultRecvTout);
    appSettings.CsvFile = ini.ReadString(kSectionFile, kKeyCsvFile, QString());
    appSettings.HexFile = ini.ReadString(kSectionFile, kKeyHexFile, QString());
    // An empty path is replaced by BuildSoundPaths below.
    appSettings.SndPath = ini.ReadString(kSectionFile, kKeySndPath, QString());
    appSettings.RemKey = ini.ReadInteger(kSectionRem, kKeyRemKey, kDefaultRemKey);
    // Switches are stored as integers, and any value but 0 is on. When the key is missing,
    // timestamps are off, while the check after a register and the folded signal view are on.
    appSettings.LogTimestamps = ini.ReadInteger(kSectionLog, kKeyTimestamps, 0) != 0;
    appSettings.VerifyRegister = ini.ReadInteger(kSectionRem, kKeyVerifyRegister, 1) != 0;
    const int32_t signalHeight = ini.ReadInteger(kSectionView, kKeySignalHeight, AppSettings{}.SignalHeight);
    // A height out of range is replaced by the default, not moved to the nearest limit: 60 and
    // 4000 are kept, 59 and 4001 are not.
    appSettings.SignalHeight = signalHeight >= kMinSignalHeight && signalHeight <= kMaxSignalHeight
                                   ? signalHeight
                                   : AppSettings{}.SignalHeight;
    appSettings.SignalFolded = ini.ReadInteger(kSectionView, kKeySignalFolded, 1) != 0;

    // Loading marks the link as closed, so it belongs before the port is opened; on an open port
    // these flags would no longer match it. linkFault keeps its value.
    rs232c.portOpen = false;
    rs232c.recvRunning = false;
    // Has to follow the reading of SndPath, which it uses and may fill in.
    BuildSoundPaths();
}

bool SaveSettings()
{
    IniFile ini(SettingsFilePath());
    ini.WriteString(kSectionComPort, kKeyPortName, rs232c.PortName);
    ini.WriteInteger(kSectionComPort, kKeyBaudRate, rs232c.BaudRate);
    ini.WriteInteger(kSectionComPort, kKeyByteSize, rs232c.ByteSize);
    ini.WriteInteger(kSectionComPort, kKeyStopBits, rs232c.StopBits);
    ini.WriteString(kSectionComPort, kKeyParity, rs232c.Parity);
    ini.WriteString(kSectionComPort, kKeySendHead, rs232c.SendHead);
    ini.WriteString(kSectionComPort, kKeySendDlmt, rs232c.SendDlmt);
    ini.WriteString(kSectionComPort, kKeyRecvDlmt, rs232c.RecvDlmt);
    ini.WriteInteger(kSectionComPort, kKeyRecvTout, rs232c.RecvTout);
    ini.WriteString(kSectionFile, kKeyCsvFile, appSettings.CsvFile);
    ini.WriteString(kSectionFile, kKeyHexFile, appSettings.HexFile);
    // After a load SndPath is no longer empty, so the default folder is stored as a full path and
    // the next load takes it as a chosen one.
    ini.WriteString(kSectionFile, kKeySndPath, appSettings.SndPath);
    ini.WriteInteger(kSectionRem, kKeyRemKey, appSettings.RemKey);
    // Written once the check after a register has been turned off, the same way as Timestamps.
    if (!appSettings.VerifyRegister || !ini.ReadString(kSectionRem, kKeyVerifyRegister, QString()).isEmpty())
        ini.WriteInteger(kSectionRem, kKeyVerifyRegister, appSettings.VerifyRegister ? 1 : 0);
    // Written once Timestamps has been turned on; until then the file holds only the usual keys.
    if (appSettings.LogTimestamps || !ini.ReadString(kSectionLog, kKeyTimestamps, QString()).isEmpty())
        ini.WriteInteger(kSectionLog, kKeyTimestamps, appSettings.LogTimestamps ? 1 : 0);
    // Written once the signal view has been unfolded or resized, the same way.
    const AppSettings fresh;
    // A key already in the file must go on being written, or a return to the default would leave
    // the old value there. Example: after a height of 200 was saved, going back to the default
    // finds the key and overwrites the 200. Either change, or either key, causes both to be
    // written.
    if (appSettings.SignalFolded != fresh.SignalFolded || appSettings.SignalHeight != fresh.SignalHeight ||
        !ini.ReadString(kSectionView, kKeySignalFolded, QString()).isEmpty() ||
        !ini.ReadString(kSectionView, kKeySignalHeight, QString()).isEmpty()) {
        ini.WriteInteger(kSectionView, kKeySignalHeight, appSettings.SignalHeight);
        ini.WriteInteger(kSectionView, kKeySignalFolded, appSettings.SignalFolded ? 1 : 0);
    }
    return ini.UpdateFile();
}

// Call again after changing SndPath, since the cues hold finished paths. Once the default has been
// filled in, a later SetAppFolder does not move the sounds unless SndPath is emptied first.
void BuildSoundPaths()
{
    if (appSettings.SndPath.isEmpty())
        appSettings.SndPath = DefaultSoundFolder();
    const QString& folder = appSettings.SndPath;
    // Folder and file name are joined as they stand, so SndPath must end with a separator, as the
    // default folder does.
    soundCues.soundAction = folder + kFileAction;
    soundCues.soundChord = folder + kFileChord;
    soundCues.soundChimes = folder + kFileChimes;
    soundCues.soundNotify = folder + kFileNotify;
    soundCues.soundChimesW10 = folder + kFileChimesW10;
    // The failure cue shares the chord's file.
    soundCues.soundFailure = folder + kFileChord;
}
