// One table of faults against the operations that talk to the device, run through the real windows
// against the simulated device on a pseudo-terminal. Each row arms one fault of the simulator (silence,
// a dropped or late ACK, garbage bytes, a frame of 9,000 bytes, a hang-up, "error", a device that
// stops reading) on one operation (register, read back, the two test fires, entering remote setup,
// pairing, firmware update) and checks:
// - the operation ends, within a bound far above its own time-outs (a hang fails the row);
// - its outcome: the message boxes shown, what the device received, and what the windows hold;
// - the next operation, with the fault lifted (and the line back after a hang-up), reopens the link
//   as needed and succeeds.
// The firmware update has three rows more: the boot loader answers the erase with "error", the device
// is already in its boot loader (waiting for a file) when the update starts, and the device sends a
// stream of text lines while the update starts.
// Combinations left out: "error" for every operation but the firmware update (only the boot loader
// answers "error"); a dropped or late ACK for the key step test and pairing (neither waits for an
// acknowledgement); a dropped ACK for entering remote setup (its wait's result is not used and the
// simulated device then sends no status either, which the silence row covers).

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include "base/AtomicFile.h"
#include "device/DeviceOperation.h"
#include "gui/R_MsgBox.h"
#include "gui/R_PopupMenu.h"
#include "editor/LayoutFile.h"
#include "gui/R_Main.h"
#include "editor/TableFile.h"
#include "firmware/FirmwareDownload.h"
#include "firmware/HexFile.h"
#include "gui/R_Download.h"
#include "config/DeviceModel.h"
#include "base/IniFile.h"
#include "link/Link.h"
#include "base/LogText.h"
#include "link/PortCandidates.h"
#include "link/PortClaim.h"
#include "gui/R_Com.h"
#include "link/RecvThread.h"
#include "config/Rs232c.h"
#include "config/Settings.h"
#include "gui/R_Setup.h"
#include "sim/SimDevice.h"
#include "sim/SimLoader.h"
#include "sim/SimSetup.h"
#include "support/GridCells.h"
#include "support/LinkTestSupport.h"
#include "support/ModalAnswerer.h"
#include "support/SimHarness.h"
#include "support/SimTextStream.h"
#include "support/ToolWindows.h"

namespace {

constexpr char kHv55Title[] = "VESKAL V-QX-HV55 Tool";
constexpr char kDeviceId[] = "5A3C-0E71"; // the simulated device's own ID
constexpr char kRemote[] = "1A2B-3C4D";
// Far above every time-out of the operations (the longest wait is 5000 ms): only a hang reaches it.
constexpr int kHangBoundMs = 30000;
constexpr int kWireWaitMs = 20000;
// The HEX line the loader's faults hit, and the one after which the first full stop is due.
constexpr int kHexFaultLine = 10;
// A firmware file of long records: the first 150 lines are far more than a pseudo-terminal buffers,
// so a device that stops reading stalls the tool's writes before the first acknowledgement is due.
constexpr int kHexRecordBytes = 255;
constexpr int kHexRecords = 160;

const QByteArray kKyset = "Setup:KYSET";
const QByteArray kExit = "Setup:EXIT";
const QByteArray kKload = "Kload";
const QByteArray kEmptySlot = ",---(--:--)";
// Key 1 holds two steps of entry 3; entry 3 is the one entry in use.
const QByteArray kKeyRow1 = "Kdata:01,003(02:05),003(04:01)" + kEmptySlot.repeated(6);
const QList<QByteArray> kEntry3Lines = {
    "Twc:005", "Twb:002", "Twr:001", "Twp:0:00100,000200", "Twp:1:00000,000000", "Twd:AB"};
const QByteArray kEntryFire = "Twf:003";
const QByteArray kStepFire = "Twt:003,002";
// The part of the garbage bytes that is plain text, as the logs show it.
const QString kGarbageText = QStringLiteral("0123456789:;<=>?@ABCDEFGHIJ");

enum class Op { Register, ReadBack, EntryTest, KeyStepTest, EnterSetup, Pairing, Firmware };
enum class Fault {
    Silence,
    DropAck,
    LateAck,
    Garbage,
    Overlong,
    HangUp,
    Error,
    Stall,
    LostLine,   // a reply line the device sends is lost on its way
    EraseError, // the boot loader answers the erase with "error"
    InLoader,   // the device is already in its boot loader, waiting for a file
    TextStream, // the device sends text lines all the time
};

// What the device receives: head, then (firmware) between minHex and maxHex lines of the HEX file in
// order from its first (-1: all of them), then tail.
struct Wire
{
    Wire(QList<QByteArray> head) : head(std::move(head)) {}
    Wire(QList<QByteArray> head, QList<QByteArray> tail, int minHex, int maxHex)
        : head(std::move(head)), tail(std::move(tail)), minHex(minHex), maxHex(maxHex)
    {
    }
    QList<QByteArray> head;
    QList<QByteArray> tail;
    int minHex = 0;
    int maxHex = 0;
};

struct Row
{
    const char* name;
    Op op;
    Fault fault;
    QByteArray at; // the command the fault hits (its first characters); empty: every command
    int lateMs;    // LateAck: how late the answer comes
    QStringList boxes;
    Wire wire;
    // The device's answer made the operation succeed, or (test fires) the fire command reached it:
    // register completed, read back filled the grid, entry or step fired, RF status shown, remote
    // paired, firmware completed.
    bool reached;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// Readable forms for the failure messages.
std::string Shown(const QStringList& texts)
{
    return texts.join(QStringLiteral(" / ")).toStdString();
}

std::string Shown(const QList<QByteArray>& lines)
{
    return QByteArray(lines.join(" / ")).left(3000).toStdString();
}

QString Box(const char* caption, const QString& text)
{
    return QString::fromUtf8(caption) + QLatin1Char('|') + text;
}

QString Confirm(const char* text)
{
    return Box(kConfirmCaption, QString::fromUtf8(text));
}

QString Download(const char* text)
{
    return Box(kDownloadCaption, QString::fromUtf8(text));
}

QList<QByteArray> KeyRows(int from, int to)
{
    QList<QByteArray> rows;
    for (int key = from; key <= to; ++key)
        rows << (key == 1 ? kKeyRow1
                          : QStringLiteral("Kdata:%1").arg(key, 2, 10, QLatin1Char('0')).toLatin1() +
                                kEmptySlot.repeated(8));
    return rows;
}

QList<QByteArray> Joined(std::initializer_list<QList<QByteArray>> parts)
{
    QList<QByteArray> all;
    for (const QList<QByteArray>& part : parts)
        all << part;
    return all;
}

QByteArray FirmwareHex()
{
    return SimFirmwareHex(kHexRecords * kHexRecordBytes, kHexRecordBytes);
}

QList<QByteArray> HexLinesSent(const QByteArray& hex)
{
    QList<QByteArray> lines;
    for (const HexLine& line : LinesToSend(CutHexLines(hex)))
        lines << line.text;
    return lines;
}

QByteArray ErasePageLine()
{
    return QStringLiteral("ErasePage:%1")
        .arg(CountErasePagesIn(FirmwareHex()).pages, 3, 10, QLatin1Char('0'))
        .toLatin1();
}

std::vector<Row> MatrixRows()
{
    const QString regAsk = Confirm(kRegisterQuestion);
    const QString readAsk = Confirm(kReadBackQuestion);
    const QString readDone = Confirm(kReadBackDone);
    const QString readFailed = Confirm(kReadBackFailed);
    const QString fwAsk = Download(kUpdateQuestion) + QLatin1String(modelNames[2]);
    const QString fwDone = Download(kDownloadCompleted);
    const QString fwFailed = Download(kDownloadFailed);
    const QString pairingNotice =
        QStringLiteral("Pairing|リモコンのペアリングをします。\n任意のキーを押して下さい。");

    const QStringList regNo{regAsk, Confirm(kRegisterAborted)};
    const QStringList readNo{readAsk, readFailed}, readYes{readAsk, readDone};
    const QStringList fwNo{fwAsk, fwFailed}, fwYes{fwAsk, fwDone}, notice{pairingNotice};

    const QList<QByteArray> regTo5 = Joined({{kKyset}, KeyRows(1, 5)});
    const Wire regSilent{{kKyset, kKeyRow1, kExit}};
    const Wire regBroken{Joined({regTo5, {kExit}})};
    // An entry line without its acknowledgement stops the entries there: no "Tws:", no read back.
    const Wire regEntryStopped{Joined({{kKyset}, KeyRows(1, 70), {"Ksave"}, kEntry3Lines, {kExit}})};
    const Wire regLost{regTo5};
    const Wire readAll{{kKyset, kKload, kExit}}, readLost{{kKyset, kKload}};
    // A field line without its acknowledgement stops the entry test before its fire command.
    const Wire entryStopped{{"Twc:005"}}, entryLost{{"Twc:005"}};
    const Wire step{{kStepFire}};
    const Wire setup{{"Version:F", kExit}}, setupLost{{"Version:F"}};
    const Wire pairing{{"Version:F", "Setup:RFDEV", "Setup:RFREM", kExit}},
        pairingLost{{"Version:F", "Setup:RFDEV"}};
    const QList<QByteArray> fwStart = {kDnlCommand, kVerCommand, kResetCommand};
    const QList<QByteArray> fwHead =
        Joined({fwStart, {ErasePageLine(), "Download Ready ?", AckLnoCommand(150)}});
    const Wire fwNothing{Joined({fwStart, {kIdentifyCommand}})}, fwUnacked{fwHead, {}, kAckInterval, kAckInterval};
    // After a whole transfer: "Reset", then "V" until the device answers as the model.
    const Wire fwWhole{fwHead, {kResetCommand, kIdentifyCommand}, -1, -1};
    const Wire fwLost{fwHead, {}, kHexFaultLine, kHexFaultLine}, fwCut{fwHead, {}, kHexFaultLine, -1};
    const Wire fwErased{Joined({fwStart, {ErasePageLine(), "Download Ready ?"}})};
    // A loader already there: the start's "Reset" is left out.
    const Wire fwResumed{{kDnlCommand, kVerCommand, ErasePageLine(), "Download Ready ?", AckLnoCommand(150)},
                         {kResetCommand, kIdentifyCommand},
                         -1,
                         -1};
    const QByteArray key5 = "Kdata:05", key8 = "Kdata:08", twd = "Twd:", twc = "Twc:", twt = "Twt:", ver = "Version:F", rfdev = "Setup:RFDEV";

    using F = Fault;
    return {
        // Every line must be acknowledged within its own wait. A key row that is not breaks the
        // register off with "登録を中止しました": no "Ksave", no entries, "Setup:EXIT" still sent; an
        // acknowledgement that comes late changes nothing. An entry line without one stops the
        // entries there and fails the register.
        {"Register_Silence", Op::Register, F::Silence, {}, 0, regNo, regSilent, false},
        {"Register_DropAck", Op::Register, F::DropAck, key5, 0, regNo, regBroken, false},
        {"Register_LateAck", Op::Register, F::LateAck, key5, 1500, regNo, regBroken, false},
        {"Register_EntryDropAck", Op::Register, F::DropAck, twd, 0, regNo, regEntryStopped, false},
        {"Register_Garbage", Op::Register, F::Garbage, key5, 0, regNo, regBroken, false},
        {"Register_Overlong", Op::Register, F::Overlong, key5, 0, regNo, regBroken, false},
        {"Register_HangUp", Op::Register, F::HangUp, key5, 0, regNo, regLost, false},
        {"Register_Stall", Op::Register, F::Stall, key5, 0, regNo, regBroken, false},

        // Only "Kload:End" (or an ACK) within 5000 ms completes a read back; the answer to
        // "Setup:KYSET" is not looked at. A failed one leaves the key table as it was.
        {"ReadBack_Silence", Op::ReadBack, F::Silence, {}, 0, readNo, readAll, false},
        {"ReadBack_DropAck", Op::ReadBack, F::DropAck, kKyset, 0, readYes, readAll, true},
        {"ReadBack_LateAck", Op::ReadBack, F::LateAck, kKload, 1500, readYes, readAll, true},
        {"ReadBack_Garbage", Op::ReadBack, F::Garbage, kKload, 0, readNo, readAll, false},
        {"ReadBack_Overlong", Op::ReadBack, F::Overlong, kKload, 0, readNo, readAll, false},
        {"ReadBack_HangUp", Op::ReadBack, F::HangUp, kKload, 0, readNo, readLost, false},
        {"ReadBack_Stall", Op::ReadBack, F::Stall, kKload, 0, readNo, readAll, false},
        // A key line lost on the way: a key table with a hole is not taken.
        {"ReadBack_LostLine", Op::ReadBack, F::LostLine, key8, 0, readNo, readAll, false},

        // A field line the device did not acknowledge in its wait stops the entry test before its
        // fire command: nothing is fired, and the status bar says so. After a hang-up nothing more
        // is sent.
        {"EntryTest_Silence", Op::EntryTest, F::Silence, {}, 0, {}, entryStopped, false},
        {"EntryTest_DropAck", Op::EntryTest, F::DropAck, twc, 0, {}, entryStopped, false},
        {"EntryTest_LateAck", Op::EntryTest, F::LateAck, twc, 1500, {}, entryStopped, false},
        {"EntryTest_Garbage", Op::EntryTest, F::Garbage, twc, 0, {}, entryStopped, false},
        {"EntryTest_Overlong", Op::EntryTest, F::Overlong, twc, 0, {}, entryStopped, false},
        {"EntryTest_HangUp", Op::EntryTest, F::HangUp, twc, 0, {}, entryLost, false},
        {"EntryTest_Stall", Op::EntryTest, F::Stall, twc, 0, {}, entryStopped, false},

        // The key step test sends one command and waits for nothing.
        {"KeyStepTest_Silence", Op::KeyStepTest, F::Silence, {}, 0, {}, step, false},
        {"KeyStepTest_Garbage", Op::KeyStepTest, F::Garbage, twt, 0, {}, step, false},
        {"KeyStepTest_Overlong", Op::KeyStepTest, F::Overlong, twt, 0, {}, step, false},
        {"KeyStepTest_HangUp", Op::KeyStepTest, F::HangUp, twt, 0, {}, step, false},
        {"KeyStepTest_Stall", Op::KeyStepTest, F::Stall, twt, 0, {}, step, false},

        // The remote setup window opens whatever the answer to "Version:F"; a status that comes late
        // still fills it. Leaving sends "Setup:EXIT".
        {"EnterSetup_Silence", Op::EnterSetup, F::Silence, {}, 0, {}, setup, false},
        {"EnterSetup_LateAck", Op::EnterSetup, F::LateAck, ver, 1000, {}, setup, true},
        {"EnterSetup_Garbage", Op::EnterSetup, F::Garbage, ver, 0, {}, setup, false},
        {"EnterSetup_Overlong", Op::EnterSetup, F::Overlong, ver, 0, {}, setup, false},
        {"EnterSetup_HangUp", Op::EnterSetup, F::HangUp, ver, 0, {}, setupLost, false},
        {"EnterSetup_Stall", Op::EnterSetup, F::Stall, ver, 0, {}, setup, false},

        // A pairing the device never opened: the notice keeps waiting without its OK button, and
        // closing it still sends "Setup:RFREM".
        {"Pairing_Silence", Op::Pairing, F::Silence, {}, 0, notice, pairing, false},
        {"Pairing_Garbage", Op::Pairing, F::Garbage, rfdev, 0, notice, pairing, false},
        {"Pairing_Overlong", Op::Pairing, F::Overlong, rfdev, 0, notice, pairing, false},
        {"Pairing_HangUp", Op::Pairing, F::HangUp, rfdev, 0, notice, pairingLost, false},
        {"Pairing_Stall", Op::Pairing, F::Stall, rfdev, 0, notice, pairing, false},

        // The firmware update: with no boot loader nothing more happens until the user cancels; a
        // missing acknowledgement, "error", a lost or stalled line end it with "Failure" and no
        // "Reset"; a late acknowledgement within 5000 ms and noise on the line do not.
        // Given up with no loader: "V" asked first, and the box says where the device is.
        {"Firmware_Silence", Op::Firmware, F::Silence, {}, 0, fwNo, fwNothing, false},
        {"Firmware_DropAck", Op::Firmware, F::DropAck, {}, 0, fwNo, fwUnacked, false},
        {"Firmware_LateAck", Op::Firmware, F::LateAck, {}, 1500, fwYes, fwWhole, true},
        {"Firmware_Garbage", Op::Firmware, F::Garbage, {}, 0, fwYes, fwWhole, true},
        {"Firmware_Overlong", Op::Firmware, F::Overlong, {}, 0, fwYes, fwWhole, true},
        {"Firmware_HangUp", Op::Firmware, F::HangUp, {}, 0, fwNo, fwLost, false},
        {"Firmware_Error", Op::Firmware, F::Error, {}, 0, fwNo, fwCut, false},
        {"Firmware_Stall", Op::Firmware, F::Stall, {}, 0, fwNo, fwCut, false},
        // "error" after the erase request ends the update at once, with no "Reset"; a device left in
        // its boot loader is updated with the loader that is there; a stream of text during the start
        // does not hold up the transfer.
        {"Firmware_EraseError", Op::Firmware, F::EraseError, {}, 0, fwNo, fwErased, false},
        {"Firmware_InLoader", Op::Firmware, F::InLoader, {}, 0, fwYes, fwResumed, true},
        {"Firmware_TextStream", Op::Firmware, F::TextStream, {}, 0, fwYes, fwWhole, true},
    };
}

// Transmit entry 3 in use, with its Result; keys 1 with two steps of it.
std::unique_ptr<TransmitTableData> TestTable()
{
    auto table = std::make_unique<TransmitTableData>();
    TransmitEntry& e3 = table->records[2];
    e3.Twc = 5;
    e3.Twb = 2;
    e3.Twr = 1;
    e3.TwpFirst[0] = 100;
    e3.TwpSecond[0] = 200;
    e3.Twd[0] = 0xA;
    e3.Twd[1] = 0xB;
    table->cells[2] = {QStringLiteral("volume"), QStringLiteral("ok"), QStringLiteral("B"),
                       QStringLiteral("2")};
    // A blank Carry ends the table file: the unused entries carry a dash.
    for (TransmitCells& cells : table->cells) {
        if (cells.Carry.isEmpty())
            cells.Carry = QStringLiteral("-");
    }
    return table;
}

KeyTableData TestKeys()
{
    KeyTableData keys;
    keys.cells[0][0] = QStringLiteral("003(F02:W05)");
    keys.cells[0][1] = QStringLiteral("003(F04:W01)");
    return keys;
}

// Ends a hung operation from inside its own waits, so that the row fails instead of the whole run:
// the running device operation is stopped and whatever modal window is on top is closed, again and
// again until the operation has returned.
class HangGuard
{
  public:
    HangGuard()
    {
        timer_.setInterval(kHangBoundMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (InsideHandOver())
                return;
            fired_ = true;
            timer_.setInterval(500);
            StopDeviceOperation();
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        timer_.start();
    }
    bool Fired() const { return fired_; }

  private:
    QTimer timer_;
    bool fired_ = false;
};

void PressYes(QDialog* box)
{
    PressButton(box, QStringLiteral("btnYes"));
}

// The windows as the program creates them over a temporary program folder, with the simulated
// device behind its boot loader and its remote setup side on the port the settings name.
class FaultMatrix : public ToolWindowsFixture, public ::testing::WithParamInterface<Row>
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SimFixture::SetUp());
        device_.SetSimulator(&Sim());
        setup_.Attach(Sim(), [this](const QByteArray& line) { return device_.Answer(line); });
        loader_.Attach(Sim(), [this](const QByteArray& line) { return setup_.Answer(line); });
        ASSERT_NO_FATAL_FAILURE(UseSimulatedDevice());
        ASSERT_TRUE(WriteFileAtomically(TempPath("Dat/remote.Csv"), FormatTableFile(*TestTable())));
        ASSERT_TRUE(WriteFileAtomically(TempPath("Dat/remote.VQX"), FormatLayoutFile(TestKeys())));
        hex_ = FirmwareHex();
        ASSERT_TRUE(WriteFileAtomically(TempPath("update.Hex"), hex_));
        ASSERT_TRUE(RememberSetting("FILE", "CsvFile_", TempPath("Dat/remote.Csv")));
        ASSERT_NO_FATAL_FAILURE(CreateWindows());
    }

    void TearDown() override
    {
        *alive_ = false;
        stream_.reset();
        ToolWindowsFixture::TearDown();
    }

    // The six windows; waits until the start-up search has opened the port and the greeting's
    // answer has arrived (so its ACK answers nothing later), then forgets what the device received.
    void CreateWindows()
    {
        CreateToolWindows(QLatin1String(kHv55Title));
        frmSetup = new TfrmSetup(frmMain);
        frmPopupMenu = new TfrmPopupMenu(frmMain);
        frmMain->playSound = [](const QString&) {};
        frmSetup->playSound = [](const QString&) {};
        frmMain->show();
        ASSERT_TRUE(WaitUntil([] { return rs232c.portOpen; }));
        ASSERT_TRUE(Sim().WaitForLines(2, 5000)); // the search's "V" and the greeting "Ver"
        ASSERT_TRUE(WaitUntil([&] { return MainLog().contains(QString::fromLatin1(deviceName)); }));
        ASSERT_EQ(Main().document->KeyCell(1, 1), QStringLiteral("003(F02:W05)")) << "the layout file was read";
        Main().document->SetEdited(false);
        appSettings.HexFile = TempPath("update.Hex");
        Sim().ClearReceived();
    }

    TfrmMain& Main() { return *frmMain; }
    TfrmSetup& SetupWindow() { return *frmSetup; }

    // RunWhen for this row only: a check still pending when the row ends never runs.
    void RunWhenInRow(std::function<bool()> predicate, std::function<void()> action)
    {
        RunWhen([alive = alive_, predicate = std::move(predicate)] { return !*alive || predicate(); },
                [alive = alive_, action = std::move(action)] {
                    if (*alive)
                        action();
                });
    }

    QString MainLog()
    {
        Main().FlushRecvLog();
        return Main().memoRecv->toPlainText();
    }

    QString DownloadLog()
    {
        frmDownload->FlushLog();
        return frmDownload->memoDownload->toPlainText();
    }

    static SimLoader::Options LoaderOptions()
    {
        SimLoader::Options options;
        options.restartMs = 20;
        options.erasePageMs = 1;
        return options;
    }

    // ---- Faults ----

    void Arm(const Row& row)
    {
        const auto onLine = [&](SimFault::Kind kind) { device_.AddFault({kind, row.at, row.lateMs}); };
        SimLoader::Options loader = LoaderOptions();
        switch (row.fault) {
        case Fault::Silence:
            Sim().SetSilent(true);
            return;
        case Fault::DropAck:
            if (row.op == Op::Firmware)
                loader.dropAckAfterLine = kAckInterval;
            else
                onLine(SimFault::Kind::DropAck);
            break;
        case Fault::LateAck:
            if (row.op == Op::Firmware)
                loader.ackDelayMs = row.lateMs;
            else
                onLine(SimFault::Kind::Delay);
            break;
        case Fault::Garbage:
            if (row.op == Op::Firmware)
                loader.garbageAtLine = kHexFaultLine;
            else
                onLine(SimFault::Kind::Garbage);
            break;
        case Fault::Overlong:
            if (row.op == Op::Firmware)
                loader.overlongAtLine = kHexFaultLine;
            else
                onLine(SimFault::Kind::Overlong);
            break;
        case Fault::HangUp:
            if (row.op == Op::Firmware)
                loader.hangUpAtLine = kHexFaultLine;
            else
                onLine(SimFault::Kind::HangUp);
            break;
        case Fault::Error:
            if (row.op == Op::Firmware)
                loader.errorAtLine = kHexFaultLine;
            else
                onLine(SimFault::Kind::Error);
            break;
        case Fault::Stall:
            if (row.op == Op::Firmware)
                loader.stallAtLine = kHexFaultLine;
            else
                onLine(SimFault::Kind::Stall);
            break;
        case Fault::LostLine:
            onLine(SimFault::Kind::LoseLine);
            break;
        case Fault::EraseError:
            loader.eraseError = true;
            break;
        case Fault::InLoader:
            LeaveInLoader();
            break;
        case Fault::TextStream:
            // From now until the transfer is past its first acknowledgement.
            stream_ = std::make_unique<SimTextStream>(
                Sim(), [this] { return loader_.HexLinesReceived() > kAckInterval; });
            break;
        }
        loader_.SetOptions(loader);
    }

    // The device as an interrupted update leaves it: in its boot loader, which has erased and waits
    // for the file. What it received meanwhile is forgotten.
    void LeaveInLoader()
    {
        for (const QByteArray& command : {QByteArray(kDnlCommand), QByteArray(kResetCommand)})
            SendCommand(command);
        ASSERT_TRUE(WaitUntil([&] { return MainLog().contains(QLatin1String(kLoaderName)); }, kWireWaitMs));
        for (const QByteArray& command : {ErasePageLine(), QByteArray("Download Ready ?")})
            SendCommand(command);
        ASSERT_TRUE(WaitUntil([&] { return MainLog().contains(QStringLiteral("Please send [.hex] file")); },
                              kWireWaitMs));
        ASSERT_TRUE(loader_.InLoader());
        Sim().ClearReceived();
    }

    // The device answers again, reads again, and is back on the line after a hang-up.
    void Lift()
    {
        stream_.reset();
        Sim().SetSilent(false);
        Sim().SetStalled(false);
        device_.ClearFaults();
        loader_.SetOptions(LoaderOptions());
        if (!Sim().IsRunning()) {
            ASSERT_TRUE(Sim().Restart()) << qPrintable(Sim().ErrorString());
        }
    }

    // Everything the device has sent so far has been handled: a marker line sent now has reached
    // the log. A "DID" line, so that remote setup mode logs it too.
    void Settle()
    {
        const QByteArray marker = "DID:SETTLE-" + QByteArray::number(++settles_);
        Sim().SendRaw(marker + "\r\n");
        const QString text = QString::fromLatin1(marker);
        EXPECT_TRUE(
            WaitUntil([&] { return MainLog().contains(text) || DownloadLog().contains(text); }, kWireWaitMs))
            << marker.constData();
    }

    bool LinkUp() const { return rs232c.portOpen && !rs232c.linkFault && rs232c.recvRunning; }

    // ---- Running an operation ----

    // Runs action with the modal boxes it shows answered in order (answers beyond the list: Yes),
    // recording the message boxes. A hang is ended by the guard and fails the row.
    void Bounded(const std::function<void()>& action, std::vector<std::function<void(QDialog*)>> answers = {})
    {
        while (answers.size() < 4)
            answers.emplace_back(PressYes);
        std::vector<std::function<void(QDialog*)>> recording;
        for (const auto& answer : answers) {
            recording.push_back([this, answer](QDialog* box) {
                if (auto* msg = qobject_cast<TfrmMsgBox*>(box))
                    // An update's result box: its first line is the result word, the rest its detail.
                    boxes_ << msg->windowTitle() + "|" +
                                  (msg->windowTitle() == QLatin1String(kDownloadCaption)
                                       ? msg->lblMsg->text().section(QLatin1Char('\n'), 0, 0)
                                       : msg->lblMsg->text());
                answer(box);
            });
        }
        HangGuard guard;
        AnswerModals(recording, action);
        EXPECT_FALSE(guard.Fired()) << "the operation did not end by itself";
    }

    // Enters remote setup mode from the menu, runs body once the window is up (and, with
    // statusFirst, once the device's status has come in), then closes it with its button.
    void InSetupMode(const std::function<void()>& body, bool statusFirst)
    {
        HangGuard guard;
        const bool ran = InRemoteSetup(
            [statusFirst] { return !statusFirst || frmSetup->lblMyDevID->text().contains(kDeviceId); }, body);
        EXPECT_FALSE(guard.Fired()) << "remote setup did not end";
        EXPECT_TRUE(ran) << "the remote setup window never showed";
        EXPECT_FALSE(Main().SetupMode());
    }

    void Run(const Row& row)
    {
        switch (row.op) {
        case Op::Register:
            Arm(row);
            Main().document->SetEdited(true);
            Bounded([&] { Main().btnTableWrite->click(); });
            EXPECT_EQ(Main().btnTableWrite->property("Tag").toInt(), 0);
            return;
        case Op::ReadBack:
            Arm(row);
            Bounded([&] { Main().btnTableRead->click(); });
            EXPECT_FALSE(Main().ReadBackRunning());
            return;
        case Op::EntryTest:
            Main().ToggleServiceMode();
            ASSERT_TRUE(Main().btnTdatTest->isVisible());
            Main().document->SelectEntry(3);
            Arm(row);
            Bounded([&] { Main().btnTdatTest->click(); });
            return;
        case Op::KeyStepTest:
            // From another cell, so that selecting the step runs the selection rule.
            SetGridCell(Main().sGridRdat, 1, 1);
            SetGridCell(Main().sGridRdat, 0, 1);
            ASSERT_EQ(Main().document->SelectedEntry(), 3) << "the transmit selection follows the step";
            Arm(row);
            Bounded([&] { Main().btnRdatTest->click(); });
            return;
        case Op::EnterSetup:
            Arm(row);
            InSetupMode([&] { statusShown_ = AwaitStatus(row); }, false);
            return;
        case Op::Pairing:
            InSetupMode([&] { PairOneRemote(row); }, true);
            return;
        case Op::Firmware:
            Arm(row);
            UpdateFirmware(row.fault == Fault::Silence);
            return;
        }
    }

    // Inside the remote setup window: whether the device's RF status came in.
    bool AwaitStatus(const Row& row)
    {
        const auto shown = [] { return frmSetup->lblMyDevID->text().contains(kDeviceId); };
        if (row.reached)
            return WaitUntil(shown, kWireWaitMs);
        if (row.fault == Fault::HangUp) {
            EXPECT_TRUE(WaitUntil([] { return !rs232c.portOpen; }, kWireWaitMs));
        } else {
            Settle();
        }
        return shown();
    }

    // Inside the remote setup window: pairing, a key pressed on a new remote while the notice waits,
    // then OK when the device has paired it, else the notice's close box.
    void PairOneRemote(const Row& row)
    {
        Arm(row);
        Bounded([&] { SetupWindow().btnPairing->click(); }, {OutsideHandOver([&](QDialog* box) {
                    if (row.fault == Fault::HangUp) {
                        EXPECT_TRUE(WaitUntil([] { return !rs232c.portOpen; }, kWireWaitMs));
                    } else {
                        setup_.PressRemoteKey(kRemote);
                        Settle();
                    }
                    okShown_ = frmMsgBox->btnYes->isVisible();
                    paired_ = SetupWindow().Cell(TfrmSetup::kColDeviceId, 1) == QLatin1String(kRemote);
                    if (okShown_)
                        frmMsgBox->btnYes->click();
                    else
                        box->close();
                })});
    }

    // The answer to the update's result box: a failed update leaves the window open for the user,
    // who closes it.
    std::shared_ptr<bool> resultPending_ = std::make_shared<bool>(false);

    std::function<void(QDialog*)> ClosingWhenFailed()
    {
        resultPending_ = std::make_shared<bool>(false);
        return [this, pending = resultPending_](QDialog* box) {
            PressYes(box);
            *pending = true;
            RunWhenInRow([] { return !frmDownload->Download().Busy(); },
                         [this, pending] {
                             // A give-up closes the window itself after this box (Cancelling).
                             const bool open = frmDownload->isVisible();
                             windowLeftOpen_ = windowLeftOpen_ || open;
                             if (open)
                                 frmDownload->reject();
                             *pending = false;
                         });
        };
    }

    // The answer to the update's question when no boot loader will come: Yes, then, once the start
    // has sent "Reset" and everything the device sent has been handled, the user cancels (the button
    // twice: cancel requested, then giving up, which asks "V" and reports the failure) and closes the
    // window.
    std::function<void(QDialog*)> Cancelling()
    {
        return [this](QDialog* box) {
            PressYes(box);
            RunWhenInRow(
                [this] {
                    return !frmDownload->Download().Busy() && Sim().ReceivedLines().contains(kResetCommand);
                },
                [this] {
                    Settle();
                    stateBeforeCancel_ = frmDownload->btnDownload->property("Tag").toInt();
                    frmDownload->btnDownload->click();
                    frmDownload->btnDownload->click();
                    stateAfterCancel_ = frmDownload->btnDownload->property("Tag").toInt();
                    windowLeftOpen_ = true;
                    frmDownload->reject();
                });
        };
    }

    // The firmware window from the menu: Download pressed (with a short reset wait), Yes to the
    // question (or, with no boot loader to come, the cancel), OK to the result.
    void UpdateFirmware(bool noLoader)
    {
        windowLeftOpen_ = false;
        const auto pressDownload = [](QDialog*) {
            frmDownload->edtRstWait->setText(QStringLiteral("50"));
            QTimer::singleShot(0, frmDownload, [] { frmDownload->btnDownload->click(); });
        };
        Bounded([] { frmMain->mmFileUpdate->trigger(); },
                {pressDownload, noLoader ? Cancelling() : std::function<void(QDialog*)>(PressYes),
                 ClosingWhenFailed()});
        // The window may have closed itself before the update came to rest; the check of the
        // result must not run later, inside the next showing of the window.
        EXPECT_TRUE(WaitUntil([pending = resultPending_] { return !*pending; }, kWireWaitMs));
    }

    // ---- Checks ----

    // Waits until the device has received at least the lines the row expects before the next
    // operation, then checks them.
    void ExpectWire(const Wire& wire, const QList<QByteArray>& received)
    {
        const QList<QByteArray> hexLines = HexLinesSent(hex_);
        ASSERT_GE(received.size(), wire.head.size() + wire.tail.size())
            << received.join(' ').left(2000).constData();
        EXPECT_EQ(Shown(received.mid(0, wire.head.size())), Shown(wire.head));
        const qsizetype middle = received.size() - wire.head.size() - wire.tail.size();
        EXPECT_EQ(Shown(received.mid(received.size() - wire.tail.size())), Shown(wire.tail))
            << received.join(' ').right(400).constData();
        const qsizetype minHex = wire.minHex < 0 ? hexLines.size() : wire.minHex;
        const qsizetype maxHex = wire.maxHex < 0 ? hexLines.size() : wire.maxHex;
        EXPECT_GE(middle, minHex);
        EXPECT_LE(middle, maxHex);
        EXPECT_EQ(Shown(received.mid(wire.head.size(), middle)), Shown(hexLines.mid(0, middle)))
            << "HEX lines in order";
    }

    qsizetype LeastLines(const Wire& wire) const
    {
        const qsizetype hexLines = HexLinesSent(hex_).size();
        return wire.head.size() + wire.tail.size() + (wire.minHex < 0 ? hexLines : wire.minHex);
    }

    void ExpectOutcome(const Row& row)
    {
        switch (row.op) {
        case Op::Register:
            EXPECT_EQ(Main().document->Edited(), !row.reached)
                << "edits count as saved only after a completed register";
            // The device holds what it took: the rows up to where the register stopped (a silent
            // device took nothing), saved only by an answered "Ksave", and the entry only when its
            // store command went out.
            EXPECT_EQ(device_.WorkingKeyRow(1) == kKeyRow1, row.fault != Fault::Silence);
            EXPECT_EQ(device_.KeyRow(1) == kKeyRow1, row.wire.head.contains("Ksave"));
            EXPECT_EQ(device_.Entry(3).has_value(), row.wire.head.contains("Tws:003"));
            break;
        case Op::ReadBack:
            // The simulated device holds no key table: a completed read back empties the grid, a
            // failed one leaves it as it was.
            EXPECT_EQ(Main().document->KeyCell(1, 1), row.reached ? QString() : QStringLiteral("003(F02:W05)"));
            EXPECT_EQ(Main().document->Edited(), row.reached);
            break;
        case Op::EntryTest:
            EXPECT_EQ(device_.Fired().contains(kEntryFire), row.reached);
            // The selection moves on once the fire command went out; a stopped test stays on its entry.
            EXPECT_EQ(Main().document->SelectedEntry(), row.wire.head.contains(kEntryFire) ? 4 : 3);
            break;
        case Op::KeyStepTest:
            EXPECT_EQ(device_.Fired().contains(kStepFire), row.reached);
            EXPECT_EQ(Main().document->CurrentKeyCell(), (KeyCellPos{2, 1})) << "the selection moves on";
            break;
        case Op::EnterSetup:
            EXPECT_EQ(statusShown_, row.reached);
            break;
        case Op::Pairing:
            EXPECT_EQ(okShown_, row.reached);
            EXPECT_EQ(paired_, row.reached);
            break;
        case Op::Firmware:
            EXPECT_EQ(windowLeftOpen_, !row.reached) << "a completed update closes the window";
            EXPECT_EQ(loader_.ImageComplete(), row.reached);
            // A failed update leaves the device in its boot loader (a silent device never got there);
            // a completed one leaves it running the new firmware.
            EXPECT_EQ(loader_.InLoader(), !row.reached && row.fault != Fault::Silence);
            if (row.fault == Fault::Silence) {
                EXPECT_EQ(stateBeforeCancel_, kDownloadWaitingForLoader)
                    << "still waiting for the boot loader";
                EXPECT_EQ(stateAfterCancel_, kDownloadIdle);
            }
            break;
        }
        EXPECT_FALSE(DeviceOperationRunning());
        EXPECT_TRUE(PortHolder().isEmpty());
    }

    // What the device sent in place of its answer reached the log as text, in frames of at most
    // 8193 bytes.
    void ExpectNoiseLogged(const Row& row)
    {
        if (row.fault != Fault::Garbage && row.fault != Fault::Overlong)
            return;
        if (row.op == Op::EnterSetup || row.op == Op::Pairing)
            return; // remote setup drops lines it does not know, unlogged
        // A frame completed after a finished update has closed its window goes to the main log.
        const auto log = [&] {
            return row.op == Op::Firmware ? DownloadLog() + '\n' + MainLog() : MainLog();
        };
        if (row.fault == Fault::Garbage) {
            EXPECT_TRUE(WaitUntil([&] { return log().contains(kGarbageText); }, kWireWaitMs));
            return;
        }
        // The log shows the start of a long line and how much it left out.
        const QByteArray frame = SimOverlongFrame();
        const QString first = ClipLogLine(QString::fromLatin1(frame.left(8193)));
        const QString rest = QString::fromLatin1(frame.mid(8193));
        EXPECT_TRUE(WaitUntil(
            [&] {
                const QStringList lines = log().split(QLatin1Char('\n'));
                return lines.contains(first) && lines.contains(rest);
            },
            kWireWaitMs))
            << "a frame ends at its 8193rd byte and the rest follows as the next";
    }

    // ---- The next operation ----

    // A read back (or, after a firmware update, another update) that succeeds on the same line: the
    // port reopened when the fault closed or faulted it.
    void Recover(const Row& row)
    {
        boxes_.clear();
        if (row.op == Op::Firmware) {
            UpdateFirmware(false);
            EXPECT_EQ(Shown(boxes_),
                      Shown(QStringList{Download(kUpdateQuestion) + QLatin1String(modelNames[2]),
                                        Download(kDownloadCompleted)}));
            EXPECT_FALSE(windowLeftOpen_);
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return Sim().ReceivedLines().endsWith(kIdentifyCommand) && loader_.ImageComplete() &&
                           !loader_.InLoader();
                },
                kWireWaitMs))
                << "the device runs the new firmware";
        } else {
            Bounded([&] { Main().btnTableRead->click(); });
            EXPECT_EQ(Shown(boxes_), Shown(QStringList{Confirm(kReadBackQuestion), Confirm(kReadBackDone)}));
            EXPECT_TRUE(WaitUntil([&] { return Sim().ReceivedLines().endsWith(kExit); }, kWireWaitMs));
        }
        EXPECT_TRUE(rs232c.portOpen);
    }

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    SimDevice device_;
    SimSetup setup_;
    SimLoader loader_{LoaderOptions()};
    std::unique_ptr<SimTextStream> stream_;
    QByteArray hex_;
    QStringList boxes_;
    int settles_ = 0;
    bool statusShown_ = false;
    bool okShown_ = false;
    bool paired_ = false;
    bool windowLeftOpen_ = false;
    int stateBeforeCancel_ = -1;
    int stateAfterCancel_ = -1;
};

} // namespace

TEST_P(FaultMatrix, EndsWithItsOutcomeAndTheNextOperationRecovers)
{
    const Row& row = GetParam();

    ASSERT_NO_FATAL_FAILURE(Run(row));

    EXPECT_EQ(Shown(boxes_), Shown(row.boxes));
    // An operation that waits for nothing may return before its commands have reached the device;
    // the fault stays until they have (a device that stopped reading: until the line it stopped at).
    if (row.fault != Fault::Stall) {
        EXPECT_TRUE(
            WaitUntil([&] { return Sim().ReceivedLines().size() >= LeastLines(row.wire); }, kWireWaitMs));
    } else if (!row.at.isEmpty()) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                const QList<QByteArray> lines = Sim().ReceivedLines();
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const QByteArray& line) { return line.startsWith(row.at); });
            },
            kWireWaitMs));
    }
    // The adapter comes back once the tool has seen it go.
    if (row.fault == Fault::HangUp) {
        EXPECT_TRUE(WaitUntil([] { return !rs232c.portOpen || rs232c.linkFault; }, kWireWaitMs))
            << "the link is down: the port closed, or faulted";
    }
    ASSERT_NO_FATAL_FAILURE(Lift());
    // What the device received, once whatever the tool wrote while the device was not reading is in.
    EXPECT_TRUE(WaitUntil([&] { return Sim().ReceivedLines().size() >= LeastLines(row.wire); }, kWireWaitMs));
    ExpectNoiseLogged(row);
    ExpectOutcome(row);
    if (LinkUp())
        Settle(); // late answers are in before the next operation starts

    Recover(row);

    // The device received the faulted operation's lines, then the next operation's.
    const QList<QByteArray> all = Sim().ReceivedLines();
    // Found by its end: a line the device was cut off in (a stalled write) runs into the next one.
    const QByteArray first = row.op == Op::Firmware ? QByteArray(kDnlCommand) : kKyset;
    qsizetype next = all.size() - 1;
    while (next >= 0 && !all[next].endsWith(first))
        --next;
    ASSERT_GE(next, 0) << Shown(all);
    // A port back from a hang-up may have another device behind it: the next operation asks who
    // answers before anything else.
    qsizetype faulted = next;
    if (row.fault == Fault::HangUp) {
        ASSERT_GE(next, 1) << Shown(all);
        EXPECT_EQ(all[next - 1], kIdentifyCommand) << Shown(all);
        faulted = next - 1;
    }
    ExpectWire(row.wire, all.mid(0, faulted));
    if (row.op == Op::Firmware) {
        const QList<QByteArray> hexLines = HexLinesSent(hex_);
        EXPECT_EQ(Shown(all.mid(all.size() - 2 - hexLines.size())),
                  Shown(hexLines + QList<QByteArray>{kResetCommand, kIdentifyCommand}));
    } else {
        EXPECT_EQ(Shown(all.mid(next + 1)), Shown(QList<QByteArray>{kKload, kExit}));
    }
}

INSTANTIATE_TEST_SUITE_P(EachFaultAndOperation, FaultMatrix, ::testing::ValuesIn(MatrixRows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });
