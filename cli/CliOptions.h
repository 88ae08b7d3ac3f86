#pragma once
// The command line of vqx-cli: the subcommand, its arguments and the common options, and the help
// text of each subcommand. Pure logic: nothing here touches the port or the files.

#include <optional>

#include <QString>
#include <QStringList>

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDeviceFailed = 1;  // the device failed, refused or did not answer in time
inline constexpr int kExitUsage = 2;         // a usage error or a bad input file
inline constexpr int kExitNoDevice = 3;      // no device, or the port cannot be used
inline constexpr int kExitInterrupted = 130; // ended by Ctrl+C (SIGTERM: 143, SIGHUP: 129)
inline constexpr int kExitOutputGone = 141;  // standard output could not be written (a closed pipe)

// How much goes to stderr besides errors.
enum class CliVerbosity {
    Quiet,   // errors only
    Normal,  // errors, and progress and step lines when stderr is a terminal
    Verbose, // as Normal, and every line on the wire
};

struct CliOptions
{
    QString command;       // "ports", "info", "register", ...; empty for the general help
    QStringList arguments; // the subcommand's own arguments
    std::optional<QString> port;
    std::optional<int> baud;
    QString model;           // "V-QX-HV55" or "V-QX-PLNW"
    QString settingsPath;    // where the defaults come from; empty: beside the tool executable
    QString layout;          // register: the layout file; fire-key: the key table
    QString table;           // fire, fire-key: the table file
    std::optional<int> keys; // read-back: the key count written into the layout file
    int replyWaitMs = 500;   // send: the reply lines end after this long without one
    int loaderTimeoutS = 60; // flash: how long the boot loader may take to ask for the file
    CliVerbosity verbosity = CliVerbosity::Normal;
    bool json = false;
    bool confirm = false;
    bool verify = true; // register: read the key table back and compare (off with --no-verify)
    bool help = false;
    bool version = false;
};

struct CliParse
{
    CliOptions options;
    QString error; // a usage error; empty when the command line is good
    // --json was given (before any "--"), also when the command line is bad: the usage error is
    // then reported as a JSON result too.
    bool jsonRequested = false;
    bool ok() const { return error.isEmpty(); }
};

inline constexpr char kModelHv55[] = "V-QX-HV55";
inline constexpr char kModelPlnw[] = "V-QX-PLNW";

// args without the program name.
CliParse ParseCliOptions(const QStringList& args);

// The general help (command empty) or the help of one subcommand; empty for an unknown one.
QString CliHelpText(const QString& command);

// The line --version prints: "vqx-cli 20211120 (package 20211120+r80)".
QString CliVersionText();

// The tool executable that serves the model: "vqx-tool" or "vqx-tool-plnw"; its settings file gives
// the defaults.
QString ToolExecutableName(const QString& model);
