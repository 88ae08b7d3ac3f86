#pragma once
// Where the program keeps its files. Portable use keeps everything beside the executable: the
// settings file, Dat/, Hex/, the device-ID list files and Sounds/. An installed program (its
// executable's folder has ../share/vqx-tool/ beside it, where its sounds are installed) keeps the
// settings file in the user's XDG config folder, the rest of its own files in the XDG data folder,
// and plays the sounds installed with it. The layout decides, not the permissions: a tool
// installed under ~/.local or run by root is still installed, and a build folder stays portable.

#include <QString>

struct AppPaths
{
    bool portable = true;
    QString settingsFile; // full path of the settings file
    QString dataFolder;   // Dat/, Hex/ and the device-ID list files; with a trailing separator
    QString soundFolder;  // the sound cues; with a trailing separator
};

// What the choice rests on; gathered from the system by ProbeAppPathInputs, or given by a test.
struct AppPathInputs
{
    QString executable;          // full path of the running executable
    bool settingsBeside = false; // the settings file exists beside the executable
    bool installedShare = false; // the executable's ../share/vqx-tool/ folder exists
    QString configHome;          // the XDG config folder ($XDG_CONFIG_HOME or ~/.config)
    QString dataHome;            // the XDG data folder ($XDG_DATA_HOME or ~/.local/share)
};

// Portable use: a settings file beside the executable (which always wins), or no installed share
// folder.
bool IsPortableUse(bool settingsBeside, bool installedShare);

// The file and folder names for the given inputs. The program's own name (for the XDG folders and
// the settings file) is the executable's name without an extension.
AppPaths ResolveAppPaths(const AppPathInputs& inputs);

// The sound folder of portable use inside folder (which ends with a separator).
QString PortableSoundFolder(const QString& folder);

// Reads the file system and the environment for ResolveAppPaths. A relative or empty XDG variable
// is ignored, as the XDG rules ask, in favour of the folder under home.
AppPathInputs ProbeAppPathInputs(const QString& executable, const QString& home);

// Creates the folders an installed program writes into (the settings file's folder, the data
// folder with Dat/ and Hex/); portable use creates nothing. False when a folder could not be made;
// the later writes then report their own errors.
bool PrepareAppFolders(const AppPaths& paths);
