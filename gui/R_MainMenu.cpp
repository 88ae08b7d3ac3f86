// The main window's menu bar: File, Edit, Device and Help, with their shortcuts.

#include "gui/R_Main.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include "config/DeviceModel.h"
#include "config/Settings.h"
#include "gui/AboutBox.h"
#include "gui/MainLook.h"

void TfrmMain::BuildMenu()
{
    menuBar()->setObjectName(QStringLiteral("MainMenu"));
    mmFile = menuBar()->addMenu(Utf8("ファイル (&File)"));
    mmFile->setObjectName(QStringLiteral("mmFile"));
    auto add = [this](const char* name, const char* caption) {
        QAction* action = mmFile->addAction(Utf8(caption));
        action->setObjectName(QLatin1String(name));
        return action;
    };
    mmCleate = add("mmCleate", "新規作成 (&New)");
    mmFileOpen = add("mmFileOpen", "ファイルを開く (&Open)");
    mmFileSave = add("mmFileSave", "ファイルに保存 (&Save)");
    mmFile->addSeparator()->setObjectName(QStringLiteral("N2"));
    mmSetup = add("mmSetup", "リモコン設定モード (&Remocon Setup)");
    mmSetup->setCheckable(true);
    mmFileCom = add("mmFileCom", "通信の設定 (&Com)");
    mmFile->addSeparator()->setObjectName(QStringLiteral("N1"));
    mmFileUpdate = add("mmFileUpdate", "ファームウェアの更新 (&Update)");
    mmFile->addSeparator()->setObjectName(QStringLiteral("N3"));
    mmFileQuit = add("mmFileQuit", "終了 (&Quit)");

    // The usual shortcuts besides the accelerators.
    mmCleate->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    mmFileOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    mmFileSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mmFileQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    connect(mmCleate, &QAction::triggered, this, [this] { mmCleateClick(); });
    connect(mmFileOpen, &QAction::triggered, this, [this] { mmFileOpenClick(); });
    connect(mmFileSave, &QAction::triggered, this, [this] { mmFileSaveClick(); });
    connect(mmFileCom, &QAction::triggered, this, [this] { mmFileComClick(); });
    connect(mmSetup, &QAction::triggered, this, [this] {
        // The check mark is the mode itself: only mmSetupClick sets it.
        mmSetup->setChecked(!mmSetup->isChecked());
        mmSetupClick();
    });
    connect(mmFileUpdate, &QAction::triggered, this, [this] { mmFileUpdateClick(); });
    connect(mmFileQuit, &QAction::triggered, this, [this] { mmFileQuitClick(); });

    mmEdit = menuBar()->addMenu(Utf8("編集 (&Edit)"));
    mmEdit->setObjectName(QStringLiteral("mmEdit"));
    mmUndo = mmEdit->addAction(Utf8("元に戻す (&Undo)"));
    mmUndo->setObjectName(QStringLiteral("mmUndo"));
    mmUndo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    mmRedo = mmEdit->addAction(Utf8("やり直し (&Redo)"));
    mmRedo->setObjectName(QStringLiteral("mmRedo"));
    mmRedo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    mmEdit->addSeparator();
    // The check after a register: the key table read back and compared, key by key.
    mmVerifyRegister = mmEdit->addAction(Utf8("登録後に読み返して照合 (&Verify after Register)"));
    mmVerifyRegister->setObjectName(QStringLiteral("mmVerifyRegister"));
    mmVerifyRegister->setCheckable(true);
    mmVerifyRegister->setChecked(appSettings.VerifyRegister);
    connect(mmVerifyRegister, &QAction::toggled, this, [](bool on) { appSettings.VerifyRegister = on; });
    connect(mmUndo, &QAction::triggered, this, [this] { mmUndoClick(); });
    connect(mmRedo, &QAction::triggered, this, [this] { mmRedoClick(); });

    BuildDeviceMenu();

    mmHelp = menuBar()->addMenu(Utf8("ヘルプ (&Help)"));
    mmHelp->setObjectName(QStringLiteral("mmHelp"));
    mmAbout = mmHelp->addAction(QStringLiteral("About"));
    mmAbout->setObjectName(QStringLiteral("mmAbout"));
    connect(mmAbout, &QAction::triggered, this, [this] { ShowAbout(this, applicationTitle); });
}

// Every device operation from the keyboard. The items press the buttons of the top bar, so they do
// what a click does and nothing while the button is disabled; remote setup and the firmware update
// mirror the File menu's items under the same captions. The function keys collide with nothing the
// windows' fields and grids use (F2 edits a cell, F4 opens a list).
void TfrmMain::BuildDeviceMenu()
{
    mmDevice = menuBar()->addMenu(Utf8("デバイス (&Device)"));
    mmDevice->setObjectName(QStringLiteral("mmDevice"));
    auto add = [this](const char* name, const char* caption, const QKeySequence& keys) {
        QAction* action = mmDevice->addAction(Utf8(caption));
        action->setObjectName(QLatin1String(name));
        action->setShortcut(keys);
        return action;
    };
    mmDeviceRegister = add("mmDeviceRegister", "登録 (Re&gister)", QKeySequence(Qt::Key_F6));
    mmDeviceReadBack = add("mmDeviceReadBack", "読込 (Read &Back)", QKeySequence(Qt::Key_F5));
    mmDevice->addSeparator();
    mmDeviceEntryTest = add("mmDeviceEntryTest", "発射テスト: 送信データ (&Entry Test Fire)", QKeySequence(Qt::Key_F7));
    mmDeviceKeyStepTest =
        add("mmDeviceKeyStepTest", "発射テスト: キーステップ (&Key Step Test Fire)", QKeySequence(Qt::Key_F8));
    mmDevice->addSeparator();
    mmDeviceSetup = add("mmDeviceSetup", "リモコン設定モード (&Remocon Setup)", QKeySequence(Qt::Key_F9));
    mmDeviceUpdate = add("mmDeviceUpdate", "ファームウェアの更新 (&Update)", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));

    connect(mmDeviceRegister, &QAction::triggered, btnTableWrite, &QPushButton::click);
    connect(mmDeviceReadBack, &QAction::triggered, btnTableRead, &QPushButton::click);
    connect(mmDeviceEntryTest, &QAction::triggered, btnTdatTest, &QPushButton::click);
    connect(mmDeviceKeyStepTest, &QAction::triggered, btnRdatTest, &QPushButton::click);
    connect(mmDeviceSetup, &QAction::triggered, mmSetup, &QAction::trigger);
    connect(mmDeviceUpdate, &QAction::triggered, mmFileUpdate, &QAction::trigger);
    // The entry test fire is a service-mode button: its item follows it.
    mmDeviceEntryTest->setEnabled(serviceMode);

    // The buttons tell their keys.
    for (const auto& [button, action] : {std::pair{btnTableWrite, mmDeviceRegister}, std::pair{btnTableRead, mmDeviceReadBack},
                                         std::pair{btnTdatTest, mmDeviceEntryTest},
                                         std::pair{btnRdatTest, mmDeviceKeyStepTest}}) {
        button->setToolTip(QStringLiteral("%1 (%2)").arg(button->toolTip(),
                                                         action->shortcut().toString(QKeySequence::NativeText)));
    }
}
