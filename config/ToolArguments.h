#pragma once
// The command line of the tool's window programs (vqx-tool, vqx-tool-plnw): a table file to open,
// the help and the version, and a picture of the main window for documentation. Pure logic.

#include <optional>

#include <QSize>
#include <QString>
#include <QStringList>

struct ToolArguments
{
    bool help = false;
    bool version = false;
    QString file;            // the table file to open at start; empty: the one used last
    QString screenshot;      // save the main window here once it has started, then quit
    std::optional<QSize> size; // the main window's size at start
    QString error;           // a usage error; empty when the command line is good
};

// args without the program name, Qt's own options already taken out.
ToolArguments ParseToolArguments(const QStringList& args);

// Whether args ask only for the help or the version: answered before any window (or display).
bool AsksHelpOrVersion(const QStringList& args);

// "vqx-tool [OPTION]... [FILE]" and the options, for program.
QString ToolHelpText(const QString& program, const QString& title);

// "VESKAL V-QX-HV55 Tool 20211120 (package 20211120+r80)".
QString ToolVersionText(const QString& title);
