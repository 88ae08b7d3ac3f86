#pragma once
// Terminal commands that erase or reset the device's memory: "EEPerase..." (erases a page of its
// EEPROM: pairing and device ID, the key rows, the download flag) and "RFini" (resets its RF setup).
// The window asks before sending one; everything else typed or chosen in the terminal goes out at
// once.

#include <QString>
#include <QStringView>

// Whether command, as it would be sent, erases or resets the device's memory. The device reads a
// command by its leading word, so whatever follows the word does not matter; spaces around the text
// do not either (asking once too often costs less than erasing unasked). The words are matched as
// the device spells them.
bool ErasesDeviceMemory(QStringView command);

// The question asked before such a command is sent (UTF-8 text with the command in it).
QString ErasingCommandQuestion(const QString& command);
