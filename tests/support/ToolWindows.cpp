/*
 * Sets up and clears the global state that window tests share: program folder, settings, port
 * candidates and window pointers. UseSimulatedDevice or StayOffline belongs before
 * CreateToolWindows, as the windows read the settings file chosen there. The helpers for modal
 * boxes rest on RunWhen, whose timer ticks inside the box's own event loop.
 */
#include "support/ToolWindows.h"

#include <memory>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

#include "gui/R_MsgBox.h"
#include "gui/R_PopupMenu.h"
#include "gui/R_Main.h"
#include "gui/R_Download.h"
#include "config/DeviceModel.h"
#include "base/IniFile.h"
#include "link/Link.h"
#include "link/PortCandidates.h"
#include "link/RecvThread.h"
#include "gui/R_Com.h"
#include "config/Settings.h"
#include "gui/R_Setup.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"

void UseProgramFolder(const QString& folder)
{
    const QDir dir(folder);
    // The program folder is stored with a trailing slash: "/tmp/x" becomes "/tmp/x/".
    SetAppFolder(dir.absolutePath() + QLatin1Char('/'));
    SetSettingsFilePath(dir.filePath(QStringLiteral("vqx-tool.ini")));
    dir.mkpath(QStringLiteral("Dat"));
    appSettings = AppSettings{};
}

void ForgetProgramFolder()
{
    SetAppFolder(QString());
    SetSettingsFilePath(QString());
}

void CreateToolWindows(const QString& title)
{
    applicationTitle = title;
    frmMain = new TfrmMain;
    frmDownload = new TfrmDownload(frmMain);
    frmMsgBox = new TfrmMsgBox(frmMain);
    frmCom = new TfrmCom(frmMain);
}

void DestroyToolWindows()
{
    if (frmMain) {
        frmMain->document->SetEdited(false);
        delete frmMain; // owns the other windows
    }
    // The deleted windows leave dangling globals, so each is cleared, including the two that
    // CreateToolWindows does not set. TearDown and InRemoteSetup test such pointers for null.
    frmMain = nullptr;
    frmDownload = nullptr;
    frmMsgBox = nullptr;
    frmCom = nullptr;
    frmSetup = nullptr;
    frmPopupMenu = nullptr;
}

bool RememberSetting(const QString& section, const QString& key, const QString& value)
{
    IniFile ini(SettingsFilePath());
    ini.WriteString(section, key, value);
    return ini.UpdateFile();
}

void ToolWindowsFixture::UseSimulatedDevice(const QString& folder)
{
    UseProgramFolder(folder.isEmpty() ? TempPath(QString()) : folder);
    ResetLinkState(SimLink());
    SetPortCandidatesForTesting(QStringList{SimLink()});
    // Needs UseProgramFolder to have run, since RememberSetting writes to whichever file is
    // current.
    ASSERT_TRUE(RememberSetting(QStringLiteral("COMPORT"), QStringLiteral("PortName"), SimLink()));
}

void ToolWindowsFixture::StayOffline()
{
    UseProgramFolder(TempPath(QString()));
    ResetLinkState(QStringLiteral("/no/such/port"));
    SetPortCandidatesForTesting(QStringList{});
}

void ToolWindowsFixture::TearDown()
{
    if (frmDownload && frmDownload->isVisible())
        frmDownload->hide();
    // The windows go before the port, and the simulator goes last, so the port is closed while its
    // device still exists.
    DestroyToolWindows();
    ClosePort();
    // nullopt lifts the override, unlike the empty list in StayOffline, which means that there are
    // no candidates.
    SetPortCandidatesForTesting(std::nullopt);
    ForgetProgramFolder();
    SimFixture::TearDown();
}

std::function<void(QDialog*)> OutsideHandOver(std::function<void(QDialog*)> answer)
{
    return [answer = std::move(answer)](QDialog* box) {
        // The wrapper returns at once and the answer runs on a later tick, when the box may
        // already be gone; the QPointer then skips it.
        QPointer<QDialog> target(box);
        RunWhen([] { return !InsideHandOver(); },
                [answer, target] {
                    if (target)
                        answer(target);
                });
    };
}

void RightClick(QWidget* target)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)),
                      Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// The poll is started before the menu handler opens the setup window. If that window never gets
// ready, the timer outlives this call and its reference to ran dangles. The shared alive flag
// covers this: once it is false, the predicate holds, so the timer removes itself, and the action
// returns before touching ran or body.
bool InRemoteSetup(const std::function<bool()>& ready, const std::function<void()>& body)
{
    auto alive = std::make_shared<bool>(true);
    bool ran = false;
    RunWhen(
        [alive, ready] {
            return !*alive || (frmSetup && frmSetup->isVisible() && QApplication::activeModalWidget() == frmSetup &&
                               ready() && !InsideHandOver());
        },
        [alive, &ran, body] {
            if (!*alive)
                return;
            ran = true;
            body();
            if (frmSetup->isVisible())
                frmSetup->btnCloseRF->click();
        });
    frmMain->mmSetupClick();
    *alive = false;
    return ran;
}
