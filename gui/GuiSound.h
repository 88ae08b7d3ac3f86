#pragma once
// Sound cues: short wave files played without waiting, one at a time. GUI thread only.

#include <QString>

// Starts playing the wave file and returns at once. A newer cue stops the one still playing. An
// empty path, a missing or unreadable file, no application object or no audio device all mean
// silence: nothing is reported.
void PlaySound(const QString& path);
