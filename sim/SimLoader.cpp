/*
 * Puts a simulated boot loader in front of a device's responder. Lines go to the device until
 * "DNL:0011" has armed the loader and a "Reset" follows; from then on AnswerLocked runs the loader
 * through announcement, erase and HEX download to done or failed, and another "Reset" normally
 * hands the line back. Options set faults at chosen HEX line numbers or steps. State changes
 * happen under one mutex, while the device's responder and SetStalled are called after it is
 * released. SimFirmwareHex builds images in the record format that the download accepts.
 */
#include "sim/SimLoader.h"

#include <algorithm>
#include <optional>

#include "base/FieldText.h"
#include "config/DeviceModel.h"
#include "sim/SimDevice.h"
#include "sim/SimProtocol.h"

namespace {

constexpr char kDnl[] = "DNL:0011";
constexpr char kReset[] = "Reset";
constexpr char kErasePage[] = "ErasePage:";
constexpr char kDownloadReady[] = "Download Ready ?";
constexpr char kAckLno[] = "AckLno:";
constexpr char kHexRequest[] = "Please send [.hex] file";
constexpr char kFullStop = '.';
constexpr int kEndRecordType = 1;
// The largest page number that fits the three digits of ErasePageLine.
constexpr int kMaxPages = 999;

QByteArray LoaderLine()
{
    // Serves both as the announcement after a restart and as the answer to an identification
    // request.
    return QByteArray(kLoaderName) + " Ver.1.00";
}

QByteArray ErasePageLine(int page)
{
    return "Erase Page No." + QByteArray::number(page).rightJustified(3, '0');
}

QByteArray ErrorLine(int line)
{
    return "Hex record error at line " + QByteArray::number(line);
}

int HexValue(char c)
{
    return HexDigitValue(QLatin1Char(c));
}

// The record's bytes after the ":", or nothing when it is not a well-formed record (hex digit pairs,
// byte count matching, record type 00 to 05, checksum).
std::optional<QByteArray> RecordBytes(const QByteArray& line)
{
    // The shortest record is ":" and five bytes (count, two for the address, type, checksum), 11
    // characters, as in ":00000001FF".
    if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0)
        return std::nullopt;
    QByteArray bytes;
    int sum = 0;
    for (qsizetype i = 1; i < line.size(); i += 2) {
        const int high = HexValue(line[i]);
        const int low = HexValue(line[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(static_cast<char>(high * 16 + low));
        sum += high * 16 + low;
    }
    // The count byte leaves out the five bytes around the data, so a record of 16 data bytes must
    // decode to 21. The sum takes in the checksum and must end in a zero byte: for ":00000001FF",
    // 1 + 0xFF = 0x100. The casts keep bytes from 0x80 up from turning negative where char is
    // signed.
    if (static_cast<uint8_t>(bytes[0]) + 5 != bytes.size() || (sum & 0xFF) != 0 ||
        static_cast<uint8_t>(bytes[3]) > 5)
        return std::nullopt;
    return bytes;
}

// The decimal number after prefix, or -1.
int NumberAfter(const QByteArray& line, const char* prefix)
{
    bool ok = false;
    // Missing digits, other text, a negative number or one too large for an int all give -1.
    const int value = line.mid(qstrlen(prefix)).toInt(&ok, 10);
    return ok && value >= 0 ? value : -1;
}

DeviceSimulator::Answer LoaderAnswer(bool ack = true)
{
    DeviceSimulator::Answer answer;
    answer.ack = ack;
    // Loader answers start from here, so none of them asks for the device's identification.
    answer.identify = false;
    return answer;
}

} // namespace

SimLoader::SimLoader() : SimLoader(Options{}) {}

SimLoader::SimLoader(Options options) : options_(options) {}

void SimLoader::Attach(DeviceSimulator& sim, DeviceSimulator::Responder device)
{
    {
        std::lock_guard lock(mutex_);
        // Device and simulator are in place before the responder is installed, and the lock is
        // released before the simulator is called.
        device_ = std::move(device);
        sim_ = &sim;
    }
    sim.SetResponder([this](const QByteArray& line) { return Answer(line); });
}

DeviceSimulator::Answer SimLoader::Answer(const QByteArray& line)
{
    DeviceSimulator::Responder device;
    DeviceSimulator* stalls = nullptr;
    DeviceSimulator::Answer answer;
    {
        std::lock_guard lock(mutex_);
        // Comes before everything else, so once silent the loader ignores each further line,
        // identification requests and "Reset" included.
        if (silent_) {
            DeviceSimulator::Answer none = LoaderAnswer(false);
            return none;
        }
        if (phase_ != Phase::Device) {
            answer = AnswerLocked(line, Clock::now());
            // TakeHexLine can only ask for the stall, because it runs under the lock; the request
            // is picked up here and cleared so that it acts once.
            if (stallPending_)
                stalls = sim_;
            stallPending_ = false;
        } else {
            // Arming does not swallow the line: the device still gets and answers it. Other lines
            // in between leave armed_ set, but the armed "Reset" goes to the loader alone.
            if (line == kDnl)
                armed_ = true;
            if (line == kReset && armed_)
                return StartLoader();
            device = device_;
        }
    }
    // The simulator and the device's own responder keep their own locks.
    if (stalls)
        stalls->SetStalled(true);
    // Set only on the device path, so loader answers pass it by.
    if (device)
        return device(line);
    return answer;
}

// The caller holds mutex_. The commands are tested before HEX data, so an identification request
// or "Reset" in the middle of a download works as usual and does not count as a HEX line.
DeviceSimulator::Answer SimLoader::AnswerLocked(const QByteArray& line, Clock::time_point now)
{
    // The line after a full stop tells whether the sender waited for it.
    if (!acks_.isEmpty() && !acks_.last().judged) {
        acks_.last().judged = true;
        // With an ackDelayMs of 50, a next line after 20 ms gives false and one after 60 ms gives
        // true. Each full stop is judged once, by whatever line follows it.
        acks_.last().waitedFor = now >= lastAckDue_;
    }
    if (IsIdentificationRequest(line)) {
        DeviceSimulator::Answer answer = LoaderAnswer();
        answer.lines = {LoaderLine()};
        return answer;
    }
    if (line == kReset) {
        // The options are tried in order: starting again applies only while no whole image is in,
        // then staying put, then leaving. Notify comes before the return so the observer learns
        // which way it went.
        if (!complete_ && options_.reannounceOnReset)
            return StartLoader();
        if (options_.stayOnReset) {
            Notify(QStringLiteral("stayed in the boot loader on Reset"));
            return LoaderAnswer(false);
        }
        silent_ = options_.silentAfterReset;
        phase_ = Phase::Device;
        armed_ = false;
        Notify(complete_ ? QStringLiteral("left the boot loader; the device runs the new firmware")
                         : QStringLiteral("left the boot loader without a whole image"));
        return LoaderAnswer(false);
    }
    // A loader waiting for the file reads it as a HEX record.
    if (line == kDnl && phase_ != Phase::Receiving)
        return LoaderAnswer();
    if (line.startsWith(kErasePage)) {
        // Zero pages are accepted. The number is only stored here; the erase itself is played when
        // "Download Ready ?" arrives.
        const int pages = NumberAfter(line, kErasePage);
        if (pages < 0 || pages > kMaxPages) {
            DeviceSimulator::Answer answer = LoaderAnswer(false);
            answer.lines = {"ErasePage error"};
            return answer;
        }
        erasePages_ = pages;
        return LoaderAnswer();
    }
    // Accepted in every loader phase, which makes it the way to start over after a failed or
    // finished download.
    if (line == kDownloadReady) {
        if (options_.eraseError) {
            phase_ = Phase::Failed;
            Notify(QStringLiteral("erase failed: error"));
            DeviceSimulator::Answer answer = LoaderAnswer();
            answer.lines = {"Flash erase error"};
            return answer;
        }
        phase_ = Phase::Receiving;
        hexLines_ = 0;
        // Cleared here, so "AckLno:" has to come after this request; an interval set earlier is
        // lost and no full stops would follow.
        ackInterval_ = 0;
        image_.clear();
        complete_ = false;
        acks_.clear();
        Notify(QStringLiteral("erasing %1 pages").arg(erasePages_));
        DeviceSimulator::Answer answer = LoaderAnswer();
        for (int page = 1; page <= erasePages_; ++page)
            answer.lines.append(ErasePageLine(page));
        answer.lines.append(kHexRequest);
        // One delay stands for the whole erase: 12 pages at 25 ms each give 300 ms.
        answer.delayMs = erasePages_ * options_.erasePageMs;
        return answer;
    }
    if (line.startsWith(kAckLno)) {
        // An unreadable number becomes 0, which turns the full stops off; the line is acknowledged
        // either way.
        ackInterval_ = std::max(NumberAfter(line, kAckLno), 0);
        return LoaderAnswer();
    }
    if (phase_ == Phase::Receiving)
        return TakeHexLine(line, now);
    // After the end record or an error the loader takes nothing but its commands.
    return LoaderAnswer(phase_ == Phase::Announced);
}

DeviceSimulator::Answer SimLoader::StartLoader()
{
    // The caller holds mutex_. The page count and interval start afresh, but an earlier image
    // stays readable until the next "Download Ready ?" clears it.
    phase_ = Phase::Announced;
    armed_ = false;
    erasePages_ = 0;
    ackInterval_ = 0;
    ++loaderStarts_;
    Notify(QStringLiteral("restarted as the boot loader"));
    DeviceSimulator::Answer answer = LoaderAnswer(false);
    // Without the announcement the answer has neither line nor ACK, so the sender has to find the
    // loader by asking.
    if (options_.announce)
        answer.lines = {LoaderLine()};
    answer.delayMs = options_.restartMs;
    return answer;
}

DeviceSimulator::Answer SimLoader::TakeHexLine(const QByteArray& line, Clock::time_point now)
{
    // Counting starts at 1 and takes in empty lines, so a fault option of 0 never matches.
    // Hang-up, restart and stall are checked before the record is parsed, and that line is then
    // not stored.
    const int number = ++hexLines_;
    if (number == options_.hangUpAtLine) {
        Notify(QStringLiteral("hung up at HEX line %1").arg(number));
        DeviceSimulator::Answer answer = LoaderAnswer(false);
        answer.hangUp = true;
        return answer;
    }
    if (number == options_.announceAtLine) {
        // Restarted: what it had is gone, and it waits for the erase request again.
        phase_ = Phase::Announced;
        complete_ = false;
        ++loaderStarts_;
        Notify(QStringLiteral("restarted at HEX line %1").arg(number));
        DeviceSimulator::Answer answer = LoaderAnswer(false);
        answer.lines = {LoaderLine()};
        return answer;
    }
    if (number == options_.stallAtLine) {
        // Frozen: the line is not taken, nothing more is read, and what comes once the simulator
        // reads again is taken as after an error.
        phase_ = Phase::Failed;
        stallPending_ = true;
        Notify(QStringLiteral("stopped reading at HEX line %1").arg(number));
        return LoaderAnswer(false);
    }
    // An empty line is no record and cannot fail, but it has been counted and can still be the one
    // that earns a full stop.
    if (!line.isEmpty()) {
        const std::optional<QByteArray> bytes = RecordBytes(line);
        // The option fails a good record just like a bad one. The phase changes first, so later
        // lines no longer reach this function until a new download starts.
        if (!bytes || number == options_.errorAtLine) {
            phase_ = Phase::Failed;
            Notify(QStringLiteral("bad record at HEX line %1: error").arg(number));
            DeviceSimulator::Answer answer = LoaderAnswer(false);
            answer.lines = {ErrorLine(number)};
            return answer;
        }
        image_.append(line);
        // The end record closes the download but goes on below, so it too can draw a full stop.
        if (static_cast<uint8_t>((*bytes)[3]) == kEndRecordType) {
            complete_ = true;
            phase_ = Phase::Done;
            Notify(
                QStringLiteral("firmware received: %1 records in %2 lines").arg(image_.size()).arg(number));
        }
    }
    DeviceSimulator::Answer answer = LoaderAnswer(false);
    // The record is already stored by now; only the reply is replaced, and a full stop due on this
    // line is not sent.
    if (number == options_.garbageAtLine) {
        answer.raw = SimGarbage();
        return answer;
    }
    if (number == options_.overlongAtLine) {
        answer.raw = SimOverlongFrame();
        return answer;
    }
    if (ackInterval_ > 0 && number % ackInterval_ == 0 && number != options_.dropAckAfterLine) {
        answer.raw = QByteArray(1, kFullStop);
        answer.delayMs = options_.ackDelayMs;
        // Recorded as not yet judged; AnswerLocked settles it against lastAckDue_ when the next
        // line arrives.
        acks_.append({number, false, false});
        lastAckDue_ = now + std::chrono::milliseconds(options_.ackDelayMs);
    }
    return answer;
}

void SimLoader::Notify(const QString& event)
{
    // Runs with mutex_ held, so the observer should be quick and must not wait for a thread that
    // is calling this object.
    if (observer_)
        observer_(event);
}

void SimLoader::SetOptions(const Options& options)
{
    std::lock_guard lock(mutex_);
    // Applies from the next line. The line count goes on, so a fault set for a line already past
    // waits for another download.
    options_ = options;
}

void SimLoader::SetEventObserver(EventObserver observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

bool SimLoader::InLoader() const
{
    std::lock_guard lock(mutex_);
    return phase_ != Phase::Device;
}

QList<QByteArray> SimLoader::Image() const
{
    std::lock_guard lock(mutex_);
    return image_;
}

bool SimLoader::ImageComplete() const
{
    std::lock_guard lock(mutex_);
    return complete_;
}

int SimLoader::ErasePages() const
{
    std::lock_guard lock(mutex_);
    return erasePages_;
}

int SimLoader::HexLinesReceived() const
{
    std::lock_guard lock(mutex_);
    // Includes empty and rejected lines, so it can exceed the number of records in Image.
    return hexLines_;
}

QList<SimLoader::Ack> SimLoader::Acks() const
{
    std::lock_guard lock(mutex_);
    // The last entry may still be unjudged, and its waitedFor says nothing until judged is true.
    return acks_;
}

int SimLoader::LoaderStarts() const
{
    std::lock_guard lock(mutex_);
    // Counts every start, including a repeat on "Reset" and a restart in the middle of the file.
    return loaderStarts_;
}

bool SimLoader::Silent() const
{
    std::lock_guard lock(mutex_);
    return silent_;
}

// Changes one option and leaves the rest, so several specs can be gathered in the same options.
// When it returns false nothing has been changed.
bool ParseSimLoaderFault(const QByteArray& spec, SimLoader::Options& options)
{
    if (spec == "no-announce") {
        options.announce = false;
        return true;
    }
    if (spec == "reannounce") {
        options.reannounceOnReset = true;
        return true;
    }
    if (spec == "erase-error") {
        options.eraseError = true;
        return true;
    }
    if (spec == "stay-on-reset") {
        options.stayOnReset = true;
        return true;
    }
    if (spec == "silent-after-reset") {
        options.silentAfterReset = true;
        return true;
    }
    const qsizetype colon = spec.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray kind = spec.left(colon);
    bool ok = false;
    const int line = spec.mid(colon + 1).toInt(&ok, 10);
    // HEX lines are numbered from 1, so 0 could never fire and is refused, as is text such as
    // "5:6".
    if (!ok || line < 1)
        return false;
    if (kind == "drop-ack")
        options.dropAckAfterLine = line;
    else if (kind == "error")
        options.errorAtLine = line;
    else if (kind == "hang-up")
        options.hangUpAtLine = line;
    else if (kind == "garbage")
        options.garbageAtLine = line;
    else if (kind == "overlong")
        options.overlongAtLine = line;
    else if (kind == "stall")
        options.stallAtLine = line;
    else if (kind == "announce")
        options.announceAtLine = line;
    else
        return false;
    return true;
}

namespace {

// The data may hold at most 255 bytes, since the count is a single byte.
QByteArray Record(int type, int address, const QByteArray& data)
{
    QByteArray bytes;
    bytes.append(static_cast<char>(data.size()));
    bytes.append(static_cast<char>((address >> 8) & 0xFF));
    bytes.append(static_cast<char>(address & 0xFF));
    bytes.append(static_cast<char>(type));
    bytes.append(data);
    int sum = 0;
    for (char b : bytes)
        sum += static_cast<uint8_t>(b);
    // Brings the sum of all bytes to a multiple of 256. The end record sums to 1 and gets FF; the
    // outer mask turns 0x100 into 00 when the sum already ends in zero.
    bytes.append(static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF));
    return ":" + bytes.toHex().toUpper() + "\r\n";
}

// A fixed byte pattern that is not all alike, so a record sent in the wrong place shows.
char PatternByte(int offset)
{
    // The first term alone repeats every 256 bytes; the second shifts each block, so offset 0
    // gives 0x5A and offset 256 gives 0x61.
    return static_cast<char>((offset * 131 + (offset >> 8) * 7 + 0x5A) & 0xFF);
}

} // namespace

QByteArray SimFirmwareHex(int dataBytes, int recordBytes)
{
    recordBytes = std::clamp(recordBytes, 1, 255);
    QByteArray hex;
    // No real segment is -1, so the first data record always has an address record before it, even
    // for segment 0.
    int upper = -1;
    for (int offset = 0; offset < dataBytes;) {
        if (offset >> 16 != upper) {
            upper = offset >> 16;
            // A type 4 record carries the upper 16 address bits for the data that follows. Offset
            // 0x10000 gives ":020000040001F9".
            hex += Record(4, 0, QByteArray::fromHex(QByteArray::number(upper, 16).rightJustified(4, '0')));
        }
        // A record stays within its 64 KiB segment.
        const int count = std::min({recordBytes, dataBytes - offset, 0x10000 - (offset & 0xFFFF)});
        // With 255-byte records the 258th starts at 0xFFFF and holds a single byte, and the next
        // pass opens a new segment.
        QByteArray data;
        for (int i = 0; i < count; ++i)
            data.append(PatternByte(offset + i));
        hex += Record(0, offset & 0xFFFF, data);
        offset += count;
    }
    // Added even when there is no data, so the result always ends a download.
    hex += Record(kEndRecordType, 0, QByteArray());
    return hex;
}
