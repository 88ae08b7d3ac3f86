#pragma once
// The persisted settings: an INI file with sections COMPORT, FILE and REM (beside the executable, or
// in the user's config folder when installed; see AppPaths), and the sound cue paths derived from
// the sound folder.

#include <cstdint>

#include <QString>

#include "config/Rs232c.h"

struct AppSettings
{
    QString CsvFile;     // table file last opened or saved
    QString HexFile;     // firmware file last chosen
    QString SndPath;     // sound folder, used as a plain prefix of the cue file names
    int32_t RemKey = 0;  // key count of the key layout in use
    bool LogTimestamps = false; // log lines start with the local time (section LOG, key Timestamps)
    // A register reads the key table back and compares it with what was sent (section REM, key
    // VerifyRegister).
    bool VerifyRegister = true;
    // The signal view under the transmit table (section VIEW): its height in pixels and whether it
    // is folded away.
    int32_t SignalHeight = 160;
    bool SignalFolded = true;
};

struct SoundCues
{
    QString soundAction;
    QString soundChord;
    QString soundChimes;
    QString soundNotify;
    QString soundChimesW10;
    QString soundFailure;
};

extern AppSettings appSettings;
extern SoundCues soundCues;

// Folder of Dat/, Hex/ and the device-ID list files with a trailing separator: the executable's
// folder, or the user's data folder when installed (see AppPaths); tests may point it elsewhere,
// and the default sound folder follows it there.
QString AppFolder();
void SetAppFolder(const QString& folder);

// The settings file: the executable's path with the extension ".ini", or the same name in the
// user's config folder when installed (see AppPaths); tests may point it elsewhere.
QString SettingsFilePath();
void SetSettingsFilePath(const QString& path);

// The port settings of a fresh start (no settings file), with the link flags cleared.
RS232C DefaultRs232c();

// Reads every key into rs232c and appSettings (defaults for missing or non-numeric values),
// clears portOpen and recvRunning, then builds the sound cue paths.
void LoadSettings();

// Writes every key; false when the file could not be written, in which case nothing in memory
// changed and the file on disk is as it was.
bool SaveSettings();

void BuildSoundPaths();
