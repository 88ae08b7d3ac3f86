// Program entry: the title, the style, the six windows in their order, and the message loop.

#include <exception>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "gui/AboutBox.h"
#include "gui/R_MsgBox.h"
#include "gui/R_PopupMenu.h"
#include "gui/GuiToolStop.h"
#include "gui/R_Main.h"
#include "gui/R_Download.h"
#include "config/DeviceModel.h"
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

} // namespace

int main(int argc, char** argv)
{
    ToolApplication app(argc, argv);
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
        frmMain->show();
        QApplication::exec();
        // Deleted only here, with no handler of any window left on the stack.
        delete frmMain;
        frmMain = nullptr;
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QString());
    }
    return 0;
}
