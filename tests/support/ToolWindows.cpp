#include "support/ToolWindows.h"

#include <QDir>

#include "device/R_MsgBox.h"
#include "device/R_PopupMenu.h"
#include "editor/R_Main.h"
#include "firmware/R_Download.h"
#include "link/DeviceModel.h"
#include "link/IniFile.h"
#include "link/R_Com.h"
#include "link/Settings.h"
#include "setup/R_Setup.h"

void UseProgramFolder(const QString& folder)
{
    const QDir dir(folder);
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
        frmMain->tableEdited = false;
        delete frmMain; // owns the other windows
    }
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
