#include "config/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kSettingsExtension = QStringLiteral(".ini");
const QString kSoundFolder = QStringLiteral("Sounds/");
// The folder installed with the program, relative to the folder of its executable (<prefix>/bin):
// it holds the sounds, and its presence is what makes the program an installed one. Both tools
// share it.
const QString kInstalledShareFolder = QStringLiteral("../share/vqx-tool/");
// The folders the file dialogs start in; an installed program creates them in its data folder as
// the build creates them beside a portable one.
const QString kDatFolder = QStringLiteral("Dat");
const QString kHexFolder = QStringLiteral("Hex");

const QString kConfigHomeVariable = QStringLiteral("XDG_CONFIG_HOME");
const QString kDataHomeVariable = QStringLiteral("XDG_DATA_HOME");
const QString kConfigUnderHome = QStringLiteral(".config");
const QString kDataUnderHome = QStringLiteral(".local/share");

QString WithTrailingSeparator(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// The executable's name without its extension; a name without one (the usual case on Linux) is
// taken whole.
QString ProgramName(const QFileInfo& exe)
{
    return exe.suffix().isEmpty() ? exe.fileName() : exe.completeBaseName();
}

QString InstalledShareFolder(const QFileInfo& exe)
{
    return WithTrailingSeparator(QDir::cleanPath(WithTrailingSeparator(exe.path()) + kInstalledShareFolder));
}

QString SettingsBeside(const QFileInfo& exe)
{
    return WithTrailingSeparator(exe.path()) + ProgramName(exe) + kSettingsExtension;
}

// An XDG base folder: the variable when it holds an absolute path, else the folder under home.
QString XdgHome(const QString& variable, const QString& home, const QString& underHome)
{
    const QString value = qEnvironmentVariable(variable.toLatin1().constData());
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(home + u'/' + underHome);
}

} // namespace

bool IsPortableUse(bool settingsBeside, bool installedShare)
{
    return settingsBeside || !installedShare;
}

QString PortableSoundFolder(const QString& folder)
{
    return WithTrailingSeparator(folder) + kSoundFolder;
}

AppPaths ResolveAppPaths(const AppPathInputs& inputs)
{
    const QFileInfo exe(inputs.executable);
    const QString exeFolder = WithTrailingSeparator(exe.path());
    AppPaths paths;
    paths.portable = IsPortableUse(inputs.settingsBeside, inputs.installedShare);
    if (paths.portable) {
        paths.settingsFile = SettingsBeside(exe);
        paths.dataFolder = exeFolder;
        paths.soundFolder = PortableSoundFolder(exeFolder);
        return paths;
    }
    const QString name = ProgramName(exe);
    paths.settingsFile = WithTrailingSeparator(inputs.configHome) + name + u'/' + name + kSettingsExtension;
    paths.dataFolder = WithTrailingSeparator(WithTrailingSeparator(inputs.dataHome) + name);
    paths.soundFolder = InstalledShareFolder(exe) + kSoundFolder;
    return paths;
}

AppPathInputs ProbeAppPathInputs(const QString& executable, const QString& home)
{
    const QFileInfo exe(executable);
    AppPathInputs inputs;
    inputs.executable = executable;
    inputs.settingsBeside = QFileInfo::exists(SettingsBeside(exe));
    inputs.installedShare = QFileInfo(InstalledShareFolder(exe)).isDir();
    inputs.configHome = XdgHome(kConfigHomeVariable, home, kConfigUnderHome);
    inputs.dataHome = XdgHome(kDataHomeVariable, home, kDataUnderHome);
    return inputs;
}

bool PrepareAppFolders(const AppPaths& paths)
{
    if (paths.portable)
        return true;
    const QDir data(paths.dataFolder);
    bool made = QDir().mkpath(QFileInfo(paths.settingsFile).path());
    made = data.mkpath(kDatFolder) && made;
    made = data.mkpath(kHexFolder) && made;
    return made;
}
