// Program entry: the command line, the title, the style, the six windows in their order, and the
// message loop.

#include <algorithm>
#include <cstdio>
#include <exception>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

#include "gui/AboutBox.h"
#include "gui/R_MsgBox.h"
#include "gui/R_PopupMenu.h"
#include "gui/GuiToolStop.h"
#include "gui/R_Main.h"
#include "gui/R_Download.h"
#include "config/DeviceModel.h"
#include "config/ToolArguments.h"
#include "editor/TableDocument.h"
#include "gui/GuiStyle.h"
#include "gui/R_Com.h"
#include "gui/StopSignals.h"
#include "gui/R_Setup.h"

namespace {

void ShowException(const QString& message)
{
    QMessageBox::critical(QApplication::activeWindow(), applicationTitle, message);
}

// An exception that escapes an event handler is shown and the program goes on, as at start-up.
class ToolApplication : public QApplication
{
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            ShowException(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            ShowException(QString());
        }
        return false;
    }
};

QStringList ArgumentsOf(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

void Print(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Once the window has started (the device greeted, or after a few seconds without one), sets the
// size asked for, saves the window's picture and closes it. The exit status tells whether the
// picture was saved.
void TakeScreenshotWhenStarted(const ToolArguments& args, int& status)
{
    auto* poll = new QTimer(frmMain);
    const QDeadlineTimer deadline(8000);
    QObject::connect(poll, &QTimer::timeout, frmMain, [poll, deadline, args, &status] {
        frmMain->FlushRecvLog();
        const bool greeted = frmMain->memoRecv->toPlainText().contains(QString::fromLatin1(deviceName));
        if (!greeted && !deadline.hasExpired())
            return;
        poll->stop();
        if (args.size)
            frmMain->resize(*args.size);
        QCoreApplication::processEvents();
        const bool saved = frmMain->grab().save(args.screenshot, "PNG");
        if (!saved)
            Print(stderr, QStringLiteral("cannot write %1\n").arg(args.screenshot));
        status = saved ? 0 : 1;
        frmMain->document->SetEdited(false);
        frmMain->close();
    });
    poll->start(100);
}

} // namespace

int main(int argc, char** argv)
{
    const QString program = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    // The help and the version need no display.
    if (const QStringList early = ArgumentsOf(argc, argv); AsksHelpOrVersion(early)) {
        const ToolArguments asked = ParseToolArguments(early);
        Print(stdout, asked.help ? ToolHelpText(program, QStringLiteral(VQX_APP_TITLE))
                                 : ToolVersionText(QStringLiteral(VQX_APP_TITLE)) + u'\n');
        return 0;
    }
    ToolApplication app(argc, argv);
    // Qt has taken its own options out of the command line by now.
    const ToolArguments args = ParseToolArguments(QCoreApplication::arguments().mid(1));
    if (!args.error.isEmpty()) {
        Print(stderr, QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(program, args.error));
        return 2;
    }
    int status = 0;
    try {
        applicationTitle = QStringLiteral(VQX_APP_TITLE);
        QApplication::setApplicationName(applicationTitle);
        // Lets the desktop match the window to the installed entry (vqx-tool.desktop and so on).
        QGuiApplication::setDesktopFileName(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        TrySetStyle(QStringLiteral("Slate Classico"));
        QApplication::setWindowIcon(ToolIcon());
        frmMain = new TfrmMain;
        frmDownload = new TfrmDownload(frmMain);
        frmMsgBox = new TfrmMsgBox(frmMain);
        frmCom = new TfrmCom(frmMain);
        frmSetup = new TfrmSetup(frmMain);
        frmPopupMenu = new TfrmPopupMenu(frmMain);
        // SIGTERM, SIGINT or SIGHUP ends what is open by its own rules, then closes the main window
        // as its close box does.
        ToolStopper stopper(frmMain);
        const StopSignalWatcher stopSignals([&stopper] { stopper.Request(); });
        if (!args.file.isEmpty())
            frmMain->SetStartFile(QFileInfo(args.file).absoluteFilePath());
        frmMain->show();
        // After the start-up work, which fits the window's height to the keypad.
        if (args.size && args.screenshot.isEmpty())
            QTimer::singleShot(0, frmMain, [size = *args.size] { frmMain->resize(size); });
        if (!args.screenshot.isEmpty())
            TakeScreenshotWhenStarted(args, status);
        QApplication::exec();
        // An update a stop signal let run to its end and that did not complete ends with status 1.
        status = std::max(status, stopper.ExitStatus());
        // Deleted only here, with no handler of any window left on the stack.
        delete frmMain;
        frmMain = nullptr;
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QString());
    }
    return status;
}
