// The command line of vqx-cli, its output streams and the files shipped with it: parsing, usage
// errors, help texts, what each kind of output writes where, the manual page and the bash
// completion.

#include <cstdio>
#include <cstdlib>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "cli/CliOptions.h"
#include "cli/CliOutput.h"

namespace {

// Blanks are the separators and there is no quoting, so an argument with a blank inside can't be
// written this way. Empty parts are dropped, which turns "" into an empty list, the command line
// without any words.
QStringList Args(const char* line)
{
    return QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A file shipped beside the sources (the manual page, the completion script).
QString SourcePath(const char* relative)
{
    // VQX_TEST_DATA has to be a string literal, as it is joined to "/../../" at compile time. The
    // path climbs two levels from there, and cleanPath folds the ".." parts without asking the
    // file system.
    return QDir::cleanPath(QStringLiteral(VQX_TEST_DATA "/../../") + QLatin1String(relative));
}

// A file that can't be opened gives a null string, the same to isEmpty() as an empty file, so the
// caller has to check for emptiness before it trusts a comparison.
QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The command is compared for bad lines too, so the parser has to fill options.command even when
// it reports an error: "erase" is unknown but still comes back as the command.
TEST(CliOptions, ParsesCommandsArgumentsAndOptions)
{
    struct Case
    {
        const char* line;
        const char* command;
        const char* error; // a part of the usage error; nullptr when the line is good
    };
    // Several rows sit right at a limit: 71 is one past the highest key count, and 9601 is a
    // number but no supported rate. In "send -- --json" the word after "--" is the text that send
    // requires. The refusal of "--quiet 100" is narrow: "-q 100", "--quiet -- 100" and the fire
    // command with "--quiet 12" all parse.
    const Case cases[] = {
        {"ports", "ports", nullptr},
        {"register t.Csv --layout k.VQX --confirm", "register", nullptr},
        {"register --port=/dev/ttyUSB0 t.Csv", "register", nullptr},
        {"register", "register", "usage: vqx-cli register"},
        {"register a.Csv b.Csv", "register", "usage: vqx-cli register"},
        {"fire-key 3", "fire-key", "usage: vqx-cli fire-key"},
        {"send Ver Kload --reply-wait 100", "send", nullptr},
        {"send", "send", "usage: vqx-cli send"},
        {"flash fw.hex --model V-QX-PLNW", "flash", nullptr},
        {"flash fw.hex --model V-QX-XX", "flash", "neither"},
        {"info --baud fast", "info", "not a number"},
        {"info --baud 115200", "info", nullptr},
        {"info --baud 9601", "info", "not a bit rate the port supports"},
        {"info --keys 71", "info", "not a number from 1 to 70"},
        {"info --port", "info", "--port needs a value"},
        {"info --colour", "info", "unknown option"},
        {"erase", "erase", "unknown command"},
        {"", "", "no command given"},
        {"send -- --json", "send", nullptr},
        // --quiet once took the reply time: an old "send ... --quiet 100" must not send "100".
        {"send Ver --quiet 100", "send", "--reply-wait"},
        {"send -q 100", "send", nullptr},
        {"send Ver --quiet -- 100", "send", nullptr},
        {"fire --quiet 12", "fire", nullptr},
        {"info --quiet=1", "info", "--quiet takes no value"},
        {"info -q -v", "info", "cannot be used together"},
        {"info --verbose --quiet", "info", "cannot be used together"},
    };
    for (const Case& c : cases) {
        const CliParse parse = ParseCliOptions(Args(c.line));
        EXPECT_EQ(parse.options.command, QString::fromUtf8(c.command)) << c.line;
        if (c.error)
            EXPECT_TRUE(parse.error.contains(QString::fromUtf8(c.error)))
                << c.line << ": " << qPrintable(parse.error);
        else
            EXPECT_TRUE(parse.ok()) << c.line << ": " << qPrintable(parse.error);
    }
}

// One line mixes the forms a value can take: a separate word (--port COM3) and a joined one
// (--reply-wait=250). Options may stand before, between and after the texts.
TEST(CliOptions, TakesValuesWhereTheyBelong)
{
    const CliParse parse =
        ParseCliOptions(Args("send --json Ver --port COM3 --baud 115200 --reply-wait=250 -q -- --raw"));
    ASSERT_TRUE(parse.ok()) << qPrintable(parse.error);
    const CliOptions& o = parse.options;
    // "--raw" comes after the bare "--", so it is kept as a text instead of being refused as an
    // unknown option. The option words and their values leave no trace in the arguments.
    EXPECT_EQ(o.arguments, QStringList({QStringLiteral("Ver"), QStringLiteral("--raw")}));
    // port and baud are optional values; value_or lets an unset one fail the comparison with an
    // empty string or 0.
    EXPECT_EQ(o.port.value_or(QString()), QStringLiteral("COM3"));
    EXPECT_EQ(o.baud.value_or(0), 115200);
    EXPECT_EQ(o.replyWaitMs, 250);
    EXPECT_EQ(o.verbosity, CliVerbosity::Quiet);
    EXPECT_TRUE(o.json);
    EXPECT_FALSE(o.confirm);
    // The line names no model, so this is the default.
    EXPECT_EQ(o.model, QStringLiteral("V-QX-HV55"));
}

TEST(CliOptions, FlagsThatNeedNoCommand)
{
    struct Case
    {
        const char* line;
        CliVerbosity verbosity;
        bool version, help, json;
    };
    // "-q -q" is accepted because repeating a flag is no conflict, unlike "-q -v" in the table of
    // the first test. Version and help are also recognised after a command or as the word "help".
    const Case cases[] = {
        {"--version", CliVerbosity::Normal, true, false, false},
        {"-V", CliVerbosity::Normal, true, false, false},
        {"info -V", CliVerbosity::Normal, true, false, false},
        {"-h", CliVerbosity::Normal, false, true, false},
        {"help send", CliVerbosity::Normal, false, true, false},
        {"info -v", CliVerbosity::Verbose, false, false, false},
        {"info --verbose --json", CliVerbosity::Verbose, false, false, true},
        {"info --quiet", CliVerbosity::Quiet, false, false, false},
        {"info -q -q", CliVerbosity::Quiet, false, false, false},
    };
    for (const Case& c : cases) {
        const CliParse parse = ParseCliOptions(Args(c.line));
        ASSERT_TRUE(parse.ok()) << c.line << ": " << qPrintable(parse.error);
        EXPECT_EQ(parse.options.verbosity, c.verbosity) << c.line;
        EXPECT_EQ(parse.options.version, c.version) << c.line;
        EXPECT_EQ(parse.options.help, c.help) << c.line;
        EXPECT_EQ(parse.options.json, c.json) << c.line;
    }
    // A bad command line that asked for JSON gets a JSON result; "--json" as a TEXT is no request.
    EXPECT_TRUE(ParseCliOptions(Args("info --baud x --json")).jsonRequested);
    // In the line above, --json follows the bad baud value, so the request has to be noticed
    // although an earlier word is already wrong.
    EXPECT_FALSE(ParseCliOptions(Args("send -- --json --baud x")).jsonRequested);
}

// Help can be asked for in two ways, "send --help" and "help send", and both have to lead to the
// same text.
TEST(CliOptions, EverySubcommandHasHelp)
{
    for (const char* command :
         {"ports", "info", "register", "read-back", "fire", "fire-key", "flash", "send"}) {
        for (const QStringList& args : {QStringList{QLatin1String(command), QStringLiteral("--help")},
                                        QStringList{QStringLiteral("help"), QLatin1String(command)}}) {
            const CliParse parse = ParseCliOptions(args);
            ASSERT_TRUE(parse.ok()) << command;
            EXPECT_TRUE(parse.options.help);
            // The text is looked up by the parsed command, not by the word in the list, so "help
            // send" has to yield "send" as its command and not "help".
            EXPECT_TRUE(CliHelpText(parse.options.command)
                            .startsWith(QStringLiteral("usage: vqx-cli ") + QLatin1String(command)))
                << command;
        }
    }
    // An empty command name selects the general help.
    const QString general = CliHelpText(QString());
    // The last text contains a line break, so it also fixes where that sentence of the help is
    // wrapped; reflowing the help means changing it here.
    for (const char* text :
         {"Exit status", "-q, --quiet", "-v, --verbose", "-V, --version", "only\nwhen stderr is a terminal"})
        EXPECT_TRUE(general.contains(QLatin1String(text))) << text;
    EXPECT_TRUE(CliHelpText(QStringLiteral("send")).contains(QStringLiteral("--reply-wait MS")));
    // An unknown command has no help, which shows as an empty text, not as the general help.
    EXPECT_TRUE(CliHelpText(QStringLiteral("erase")).isEmpty());
    EXPECT_EQ(ToolExecutableName(QStringLiteral("V-QX-PLNW")), QStringLiteral("vqx-tool-plnw"));
    EXPECT_EQ(ToolExecutableName(QStringLiteral("V-QX-HV55")), QStringLiteral("vqx-tool"));
}

// The manual page and the help tell the same: every option of every command's help is described
// there and every option described there is in the help, every command has its entry, and every
// exit status has its own.
TEST(CliManPage, NamesWhatTheHelpNames)
{
    const QString page = ReadText(SourcePath("docs/man/vqx-cli.1"));
    // Stop here when the page can't be read; otherwise every option and command below would be
    // reported as missing.
    ASSERT_FALSE(page.isEmpty());
    const QStringList commands = {QStringLiteral("ports"),    QStringLiteral("info"),
                                  QStringLiteral("register"), QStringLiteral("read-back"),
                                  QStringLiteral("fire"),     QStringLiteral("fire-key"),
                                  QStringLiteral("flash"),    QStringLiteral("send")};
    // The lookbehind refuses a hyphen that follows a letter, digit or hyphen, so "read-back"
    // yields no option "-back". Hyphens inside the name are taken along, so "--reply-wait" is
    // captured whole.
    const QRegularExpression optionInHelp(QStringLiteral("(?<![\\w-])(--?[A-Za-z][\\w-]*)"));
    // The page writes an option's hyphens as "\-", so one or two of those pairs open the name and
    // more may follow inside it. "\-\-reply\-wait" is captured whole and turned into
    // "--reply-wait" below, to compare equal with the help.
    const QRegularExpression optionInPage(QStringLiteral("(?<![\\w-])((?:\\\\-){1,2}[A-Za-z][\\w\\\\-]*)"));
    std::set<QString> helpOptions;
    // The empty name put in front adds the general help to those of the commands. The set merges
    // options that several helps mention.
    for (const QString& command : QStringList{QString()} + commands) {
        for (const QRegularExpressionMatch& m : optionInHelp.globalMatch(CliHelpText(command)))
            helpOptions.insert(m.captured(1));
    }
    std::set<QString> pageOptions;
    for (const QRegularExpressionMatch& m : optionInPage.globalMatch(page))
        pageOptions.insert(m.captured(1).replace(QStringLiteral("\\-"), QStringLiteral("-")));
    // The two loops check both directions, so an option added to or removed from one place alone
    // fails with its name.
    for (const QString& option : helpOptions)
        EXPECT_TRUE(pageOptions.count(option)) << "not in the manual page: " << qPrintable(option);
    for (const QString& option : pageOptions)
        EXPECT_TRUE(helpOptions.count(option)) << "not in the help: " << qPrintable(option);
    for (const QString& command : commands) {
        // The name has to be spelled as the page spells it: "read-back" becomes "read\-back". It
        // is escaped again for the pattern below, where the backslash would otherwise have a
        // meaning of its own. An entry begins a line with .B, or with .BI when an argument follows
        // in italics.
        const QString roff = QString(command).replace(QLatin1Char('-'), QStringLiteral("\\-"));
        EXPECT_TRUE(page.contains(QRegularExpression(
            QStringLiteral("\\n\\.BI? ") + QRegularExpression::escape(roff) + QStringLiteral("\\b"))))
            << "no entry for " << qPrintable(command);
    }
    // The first section() takes everything after the heading, the second cuts it off at the next
    // .SH. Without the cut, a bold number in a later section could pass for an exit status.
    const QString exitSection =
        page.section(QStringLiteral(".SH EXIT STATUS"), 1).section(QStringLiteral(".SH"), 0, 0);
    const QString general = CliHelpText(QString());
    const QString exitHelp = general.mid(general.indexOf(QStringLiteral("Exit status:")));
    for (const int status :
         {kExitOk, kExitDeviceFailed, kExitUsage, kExitNoDevice, kExitInterrupted, kExitOutputGone}) {
        // The line breaks on both sides demand a line with nothing but the number, so a status is
        // not found inside a longer number.
        EXPECT_TRUE(exitSection.contains(QStringLiteral("\n.B %1\n").arg(status))) << status;
        EXPECT_TRUE(exitHelp.contains(QRegularExpression(QStringLiteral("\\b%1 [a-z]").arg(status))))
            << status;
    }
}

TEST(CliManPage, FormatsWithoutWarnings)
{
    // The result is empty when groff is not on the PATH; the test is then skipped, not failed.
    const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
    if (groff.isEmpty())
        GTEST_SKIP() << "groff is not installed";
    QProcess process;
    // -ww turns on every warning and -z suppresses the formatted output, so what is left to look
    // at is stderr.
    process.start(groff, {QStringLiteral("-man"), QStringLiteral("-ww"), QStringLiteral("-z"),
                          SourcePath("docs/man/vqx-cli.1")});
    // This is also false when the process could not be started, not only after the 60 seconds.
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    // A warning need not change the exit status, so stderr has to be empty as well.
    EXPECT_EQ(process.readAllStandardError().toStdString(), "");
}

// What each kind of output writes to stdout and stderr: the streams are memory files.
class CliOutputStreams
{
  public:
    // open_memstream stores the buffer and its size through these addresses when the stream is
    // flushed or closed. Before that, outText_ and errText_ can't be relied on.
    CliOutputStreams()
        : out_(open_memstream(&outText_, &outSize_)), err_(open_memstream(&errText_, &errSize_))
    {
    }
    ~CliOutputStreams()
    {
        // The streams have to be closed before the buffers are freed: fclose still writes what is
        // pending and may move the buffer.
        Close();
        std::free(outText_);
        std::free(errText_);
    }
    // A copy would close the same streams and free the same buffers a second time.
    CliOutputStreams(const CliOutputStreams&) = delete;
    CliOutputStreams& operator=(const CliOutputStreams&) = delete;

    // Null once either text has been read, because Close() resets both pointers.
    std::FILE* Out() { return out_; }
    std::FILE* Err() { return err_; }
    // The texts written; the streams are closed by the first call.
    std::string OutText()
    {
        Close();
        return std::string(outText_, outSize_);
    }
    std::string ErrText()
    {
        // Close() ends both streams, not just this one, so all output has to be done before the
        // first of the two texts is read.
        Close();
        return std::string(errText_, errSize_);
    }

  private:
    // Can be called repeatedly: the pointers are cleared at the end, so later calls and the
    // destructor find nothing to close.
    void Close()
    {
        if (out_)
            std::fclose(out_);
        if (err_)
            std::fclose(err_);
        out_ = err_ = nullptr;
    }
    // The buffers are declared before the streams so that their initial values are set before
    // open_memstream receives their addresses; members are initialized in the order of
    // declaration.
    char* outText_ = nullptr;
    char* errText_ = nullptr;
    size_t outSize_ = 0;
    size_t errSize_ = 0;
    std::FILE* out_;
    std::FILE* err_;
};

// One run of every kind of output, ending with the given exit status.
void WriteEveryKind(CliOutput& output, int exit, bool withError)
{
    // The order of these calls is built into the expected texts of the tests below: the bar
    // follows the step, the data line has to wipe it, and the error comes before the result that
    // may repeat it.
    output.Event(QStringLiteral("step"), {{QStringLiteral("n"), 1}}, QStringLiteral("step one"));
    output.Progress(1, 2, QStringLiteral("key-rows"), QStringLiteral("key 1"));
    output.Line(QStringLiteral("data"), {{QStringLiteral("line"), QStringLiteral("x")}},
                QStringLiteral("data line"));
    output.Wire(QStringLiteral("> V"));
    if (withError)
        output.Error(QStringLiteral("trouble"));
    // The last argument holds extra fields for the JSON result; in the human form "entry" is not
    // printed.
    output.Finish(exit == 0 ? QStringLiteral("completed") : QStringLiteral("unacknowledged"), exit,
                  QStringLiteral("msg"), {{QStringLiteral("entry"), 12}});
}

TEST(CliOutput, HumanFormKeepsStdoutForTheResult)
{
    struct Case
    {
        const char* name;
        CliVerbosity verbosity;
        bool errTerminal;
        const char* err; // exactly
    };
    // "\r" returns to the first column and "\033[K" clears the line before the bar is drawn. 1 of
    // 2 fills 20 of the 40 cells, and the 50 is padded to three places.
    const char* const bar = "\r\033[K[####################....................]  50 % key 1";
    // The closing wipe belongs to the data line. That line itself goes to stdout, but the wipe has
    // to go to stderr, where the bar stands.
    const std::string barThenStep = std::string("step one\n") + bar + "\r\033[K";
    // The step line and the bar are missing in every row here: two have no terminal and the third
    // is quiet. Verbose adds the wire line even when stderr is redirected, and the error is
    // written at each verbosity.
    const Case cases[] = {
        {"stderr redirected", CliVerbosity::Normal, false, "vqx-cli: trouble\n"},
        {"stderr redirected, verbose", CliVerbosity::Verbose, false, "> V\nvqx-cli: trouble\n"},
        {"quiet on a terminal", CliVerbosity::Quiet, true, "vqx-cli: trouble\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliOutputStreams streams;
        CliOutput output(false, c.verbosity, c.errTerminal, streams.Out(), streams.Err());
        WriteEveryKind(output, 1, true);
        // The same for every row: neither the verbosity nor the terminal changes what a script
        // reads from stdout.
        EXPECT_EQ(streams.OutText(), "data line\nunacknowledged: msg\n");
        EXPECT_EQ(streams.ErrText(), c.err);
    }
    // On a terminal the step line and the bar come to stderr, and the bar is wiped before the next
    // line on either stream.
    CliOutputStreams streams;
    // Verbose, so that the wire line follows the wiped bar and shows that the bar is not wiped a
    // second time.
    CliOutput output(false, CliVerbosity::Verbose, true, streams.Out(), streams.Err());
    WriteEveryKind(output, 1, true);
    EXPECT_EQ(streams.OutText(), "data line\nunacknowledged: msg\n");
    EXPECT_EQ(streams.ErrText(), barThenStep + "> V\nvqx-cli: trouble\n");
}

// Expects one object per line. The final line break leaves an empty piece, which is skipped. A
// line that is no JSON object becomes an empty object, and the check of "format" then fails on it.
std::vector<QJsonObject> JsonObjects(const std::string& text)
{
    std::vector<QJsonObject> objects;
    for (const QByteArray& line : QByteArray::fromStdString(text).split('\n')) {
        if (!line.isEmpty())
            objects.push_back(QJsonDocument::fromJson(line).object());
    }
    return objects;
}

TEST(CliOutput, JsonObjectsCarryTheFormatAndAnErrorOnlyWhenTheRunFailed)
{
    struct Case
    {
        const char* name;
        CliVerbosity verbosity;
        int exit;
        bool withError;
        std::vector<const char*> kinds; // "event" of each object, "" for the result
        const char* error;              // the result's "error"; nullptr: none
    };
    // A failed run without an error of its own gets a general sentence, while a successful one
    // carries no "error" even though one was written to stderr. Quiet drops the step and the
    // progress but keeps the data and the result.
    const Case cases[] = {
        {"failed with an error", CliVerbosity::Normal, 1, true, {"step", "progress", "data", ""}, "trouble"},
        {"failed without one",
         CliVerbosity::Normal,
         1,
         false,
         {"step", "progress", "data", ""},
         "the device did not acknowledge every line"},
        {"succeeded after a warning",
         CliVerbosity::Normal,
         0,
         true,
         {"step", "progress", "data", ""},
         nullptr},
        {"quiet", CliVerbosity::Quiet, 1, true, {"data", ""}, "trouble"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliOutputStreams streams;
        // stderr counts as a terminal here, so the bar is absent because of JSON and not because
        // of a redirected stream.
        CliOutput output(true, c.verbosity, true, streams.Out(), streams.Err());
        WriteEveryKind(output, c.exit, c.withError);
        const std::vector<QJsonObject> objects = JsonObjects(streams.OutText());
        // This has to stop the test: the loop indexes kinds by the position of the object, and
        // back() needs at least one.
        ASSERT_EQ(objects.size(), c.kinds.size());
        for (size_t i = 0; i < objects.size(); ++i) {
            EXPECT_EQ(objects[i].value(QStringLiteral("format")).toInt(), 1) << i;
            // A missing "event" reads as an empty string, which is how the result is told from the
            // events.
            EXPECT_EQ(objects[i].value(QStringLiteral("event")).toString(), QLatin1String(c.kinds[i])) << i;
        }
        const QJsonObject& result = objects.back();
        // The default of -1 keeps a missing "exit" from passing for the 0 of a successful run.
        EXPECT_EQ(result.value(QStringLiteral("exit")).toInt(-1), c.exit);
        EXPECT_EQ(result.value(QStringLiteral("entry")).toInt(), 12);
        EXPECT_EQ(result.value(QStringLiteral("message")).toString(), QStringLiteral("msg"));
        if (c.error)
            EXPECT_EQ(result.value(QStringLiteral("error")).toString(), QString::fromUtf8(c.error));
        else
            EXPECT_FALSE(result.contains(QStringLiteral("error")));
        // stderr stays plain text: the error only, no bar.
        EXPECT_EQ(streams.ErrText(), c.withError ? "vqx-cli: trouble\n" : "");
    }
}

TEST(CliOutput, ProgressBarFillsByShare)
{
    struct Case
    {
        qint64 done, total;
        const char* text;
    };
    // With a total of 10 and a width of 10, each unit done is one cell. Values outside the range
    // are held at its ends: -1 draws as 0 and 12 as 10. In the last row 3 of 1 is likewise a full
    // bar.
    const Case cases[] = {
        {0, 10, "[..........]   0 % x"},  {5, 10, "[#####.....]  50 % x"},
        {10, 10, "[##########] 100 % x"}, {12, 10, "[##########] 100 % x"}, // past the end stays full
        {-1, 10, "[..........]   0 % x"}, {3, 0, "[##########] 100 % x"},   // an unknown total counts as one
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressBarText(c.done, c.total, 10, QStringLiteral("x")), QString::fromUtf8(c.text))
            << c.done << "/" << c.total;
}

// The bash completion, run by bash as the shell runs it: the words so far in, the candidates out.
class CliCompletion : public ::testing::Test
{
  protected:
    // A skip or a failed assertion in here keeps the test's body from running, so the tests can
    // count on bash and the files being there.
    void SetUp() override
    {
        bash_ = QStandardPaths::findExecutable(QStringLiteral("bash"));
        if (bash_.isEmpty())
            GTEST_SKIP() << "bash is not installed";
        ASSERT_TRUE(folder_.isValid());
        // The two tables differ in the case of their extension and both have to be offered.
        // notes.txt is expected nowhere, so it shows that files are filtered by type.
        for (const char* name : {"table.Csv", "other.csv", "keys.VQX", "fw.hex", "notes.txt", "tool.ini"}) {
            QFile file(folder_.filePath(QLatin1String(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(QDir(folder_.path()).mkdir(QStringLiteral("sub")));
    }

    // The candidates for the last word of line (a trailing blank: an empty word).
    std::set<std::string> Complete(const QString& line)
    {
        // Unlike Args(), this keeps empty parts: "vqx-cli " becomes "vqx-cli" and an empty word,
        // the one to complete.
        QStringList words = line.split(QLatin1Char(' '));
        QProcess process;
        // File names are completed relative to this folder, so the candidates are bare names.
        process.setWorkingDirectory(folder_.path());
        // After -c, bash puts the first argument into $0 and the others into $@, so the script's
        // path stays apart from the words. COMP_CWORD is the index of the last word: 1 for
        // "vqx-cli re".
        process.start(bash_,
                      QStringList{QStringLiteral("-c"),
                                  QStringLiteral("source \"$0\" && COMP_WORDS=(\"${@}\") && "
                                                 "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _vqx_cli && "
                                                 "printf '%s\\n' \"${COMPREPLY[@]}\""),
                                  SourcePath("app/linux/completions/vqx-cli")} +
                          words);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return one.
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
        std::set<std::string> candidates;
        // With no candidates printf still prints one line break; the empty pieces are skipped, so
        // the set comes out empty.
        for (const QByteArray& candidate : process.readAllStandardOutput().split('\n')) {
            if (!candidate.isEmpty())
                candidates.insert(candidate.toStdString());
        }
        return candidates;
    }

    QString bash_;
    // Removed with its files when the fixture is destroyed, and each test gets its own.
    QTemporaryDir folder_;
};

TEST_F(CliCompletion, OffersWhatEachPlaceTakes)
{
    using Set = std::set<std::string>;
    // "/dev/null" after --port must not be taken for the command, or register would not be found
    // behind it. A second table is not offered, as register takes one. --confirm is offered to
    // register but not to fire, and send takes free text, so it has no candidates.
    const struct
    {
        const char* line;
        Set expected;
    } cases[] = {
        {"vqx-cli ", {"ports", "info", "register", "read-back", "fire", "fire-key", "flash", "send", "help"}},
        {"vqx-cli re", {"register", "read-back"}},
        {"vqx-cli help fi", {"fire", "fire-key"}},
        {"vqx-cli send --r", {"--reply-wait"}},
        {"vqx-cli register --c", {"--confirm"}},
        {"vqx-cli fire --c", {}},
        {"vqx-cli -",
         {"--port", "--baud", "--model", "--settings", "--json", "-q", "--quiet", "-v", "--verbose", "-V",
          "--version", "-h", "--help"}},
        {"vqx-cli info --model V-QX-P", {"V-QX-PLNW"}},
        {"vqx-cli info --model=", {"V-QX-HV55", "V-QX-PLNW"}},
        {"vqx-cli info --baud 57", {"57600"}},
        {"vqx-cli register ", {"table.Csv", "other.csv", "sub"}},
        {"vqx-cli --port /dev/null register --json ", {"table.Csv", "other.csv", "sub"}},
        {"vqx-cli register table.Csv ", {}},
        {"vqx-cli read-back ", {"keys.VQX", "sub"}},
        {"vqx-cli flash ", {"fw.hex", "sub"}},
        {"vqx-cli fire-key 1 1 --layout ", {"keys.VQX", "sub"}},
        {"vqx-cli fire 3 --table ", {"table.Csv", "other.csv", "sub"}},
        {"vqx-cli info --settings t", {"tool.ini"}},
        {"vqx-cli send ", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Complete(QLatin1String(c.line)), c.expected) << c.line;
}

TEST_F(CliCompletion, OffersTheSerialPortsThatExist)
{
    // A pseudo-terminal of this test: /dev/pts/N exists while it is open.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Copied at once, because ptsname may return a static buffer that a later call overwrites.
    const std::string pts = ptsname(master);
    // The port is asked for with an empty word, with a started path and joined to the option by
    // "=". The candidate has to be the bare path in each case.
    for (const char* line :
         {"vqx-cli info --port ", "vqx-cli info --port /dev/pts/", "vqx-cli --port=/dev/"}) {
        const std::set<std::string> ports = Complete(QLatin1String(line));
        EXPECT_TRUE(ports.count(pts)) << line;
        for (const std::string& port : ports) {
            EXPECT_TRUE(QFile::exists(QString::fromStdString(port))) << port;
            // The pattern is anchored at both ends, so other entries of /dev, such as
            // /dev/pts/ptmx, would fail it.
            EXPECT_TRUE(
                QRegularExpression(
                    QStringLiteral("^/dev/(serial/by-id/.+|ttyUSB\\d+|ttyACM\\d+|ttyS\\d+|pts/\\d+)$"))
                    .match(QString::fromStdString(port))
                    .hasMatch())
                << port;
        }
    }
    EXPECT_EQ(Complete(QStringLiteral("vqx-cli info --port /dev/no-such-")), std::set<std::string>{});
    // Closed only after the completions have run, since /dev/pts/N disappears with it.
    close(master);
}

} // namespace
