/*
 * Builds the list of serial ports to try or to show: it scans the tty class folder, drops what
 * cannot be used, swaps in stable link names and puts the configured port first. Ports are matched
 * by the device they resolve to, so a link, a node path and a configured name for one device count
 * as one. A second path climbs from a tty to the USB device behind it, to describe an adapter and
 * to recognise it later. Nothing is cached, so two calls can differ when an adapter is plugged in
 * or pulled out between them.
 */
#include "link/PortCandidates.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "config/Rs232c.h"
#include "link/SerialPort.h"

namespace {

const QString kSysTtyClass = QStringLiteral("/sys/class/tty");
const QString kDevFolder = QStringLiteral("/dev/");
const QString kStableFolder = QStringLiteral("/dev/serial/by-id");
const QString kActiveConsoles = QStringLiteral("console/active");
// A USB device sits a few levels above its tty in sysfs (interface, then device).
constexpr int kUsbSearchDepth = 4;
// More than a sysfs attribute holds.
constexpr qint64 kAttributeLimit = 256;
// More than any list of consoles is long.
constexpr qint64 kActiveConsolesLimit = 4096;

// An empty list counts as set, which lets a test play a machine without ports.
std::optional<QStringList> injectedCandidates;
std::optional<QString> injectedStableFolder;

// Compares names chunk by chunk, digit runs by their value: "ttyS2" < "ttyS10".
bool NaturalLess(const QString& a, const QString& b)
{
    // The two positions move separately, because digit runs of different length can have the same
    // value, as in "tty01" and "tty1".
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype startA = i;
            const qsizetype startB = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            // Compare without leading zeros: the longer run is the larger number.
            QStringView runA = QStringView(a).mid(startA, i - startA);
            QStringView runB = QStringView(b).mid(startB, j - startB);
            // The last digit stays even when it is a zero, so "000" becomes "0" and equals "0".
            while (runA.size() > 1 && runA.front() == u'0')
                runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == u'0')
                runB = runB.mid(1);
            // For ttyS2 and ttyS10 the runs have one and two digits, so ttyS2 comes first. Nothing
            // is converted to an integer, so a long run cannot overflow.
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            if (const int c = runA.compare(runB); c != 0)
                return c < 0;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // At least one name is used up here, and the one with less left sorts first: "ttyS" before
    // "ttyS1".
    return (a.size() - i) < (b.size() - j);
}

// A UART port whose type attribute reads 0 has no UART behind it: the 8250 driver registers
// such placeholders for every possible legacy port.
bool IsUartPlaceholder(const QString& ttyFolder)
{
    QFile type(ttyFolder + QStringLiteral("/type"));
    // A tty without a readable type attribute is not taken for a placeholder and stays in the
    // list.
    if (!type.open(QIODevice::ReadOnly))
        return false;
    return type.read(32).trimmed() == "0";
}

// The device a port name stands for, with links resolved where the path exists.
QString DeviceIdentity(const QString& portName)
{
    const QString path = SerialPort::DevicePathFor(portName);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a missing path. Falling back to the path keeps two absent
    // ports different, where two empty strings would match.
    return canonical.isEmpty() ? path : canonical;
}

QString ReadAttribute(const QString& folder, const QString& name)
{
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Trimming removes the newline that ends a sysfs attribute. A missing attribute and a blank
    // one both give an empty string.
    return QString::fromUtf8(file.read(kAttributeLimit)).trimmed();
}

} // namespace

QStringList ActiveConsoles(const QString& ttyClassRoot)
{
    QFile file(QDir(ttyClassRoot).filePath(kActiveConsoles));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromLatin1(file.read(kActiveConsolesLimit));
    QStringList consoles;
    for (const QString& name : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // A name with a slash is no plain entry of the tty class folder, so it could not match
        // one.
        if (!name.contains(u'/'))
            consoles << kDevFolder + name;
    }
    return consoles;
}

QStringList SystemSerialPorts(const QString& ttyClassRoot)
{
    const QDir root(ttyClassRoot);
    const QStringList consoles = ActiveConsoles(ttyClassRoot);
    QStringList names;
    const QStringList entries = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : entries) {
        const QString folder = root.filePath(name);
        if (!QFileInfo::exists(folder + QStringLiteral("/device")))
            continue;
        if (IsUartPlaceholder(folder) || consoles.contains(kDevFolder + name))
            continue;
        names << name;
    }
    // Sorting replaces the folder's own order, which goes character by character and would put
    // ttyS10 before ttyS2.
    std::sort(names.begin(), names.end(), NaturalLess);
    QStringList ports;
    ports.reserve(names.size());
    for (const QString& name : names)
        ports << kDevFolder + name;
    return ports;
}

QStringList PortCandidatesFrom(const QStringList& systemPorts, const QString& configuredPort,
                               const QStringList& excludedDevices)
{
    QStringList candidates;
    QString configuredIdentity;
    const QString configuredPath = SerialPort::DevicePathFor(configuredPort);
    if (!configuredPath.isEmpty() && QFileInfo::exists(configuredPath)) {
        // Set before the exclusion check, and left empty when the configured device does not
        // exist, so that the loop below then filters nothing.
        configuredIdentity = DeviceIdentity(configuredPort);
        const bool excluded =
            std::any_of(excludedDevices.begin(), excludedDevices.end(),
                        [&](const QString& device) { return DeviceIdentity(device) == configuredIdentity; });
        if (!excluded)
            candidates << configuredPort;
    }
    for (const QString& port : systemPorts) {
        // This also applies when the configured port was excluded: its device is then dropped from
        // the system's ports too, under whatever name it is listed there.
        if (!configuredIdentity.isEmpty() && DeviceIdentity(port) == configuredIdentity)
            continue;
        candidates << port;
    }
    return candidates;
}

QStringList StableSerialPorts(const QString& stableFolder)
{
    const QDir folder(stableFolder);
    QStringList names;
    // QDir::System is needed because the links lead to character devices, which QDir::Files alone
    // leaves out. A missing folder gives an empty list.
    for (const QFileInfo& entry : folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        // A link whose device has gone (udev removes it a moment later) is no port.
        if (entry.isSymLink() && entry.exists())
            names << entry.fileName();
    }
    std::sort(names.begin(), names.end(), NaturalLess);
    QStringList ports;
    ports.reserve(names.size());
    // The link's own path is kept, not its target, since the target can change at the next
    // plug-in.
    for (const QString& name : names)
        ports << folder.filePath(name);
    return ports;
}

QStringList PreferStableNames(const QStringList& systemPorts, const QStringList& stablePorts)
{
    // Runs parallel to stablePorts, as used does, so one index serves all three lists.
    QStringList stableIdentities;
    stableIdentities.reserve(stablePorts.size());
    for (const QString& port : stablePorts)
        stableIdentities << DeviceIdentity(port);
    QList<bool> used(stablePorts.size(), false);
    QStringList ports;
    for (const QString& port : systemPorts) {
        const qsizetype stable = stableIdentities.indexOf(DeviceIdentity(port));
        // A stable name replaces one entry at most: if the system list names a device twice, the
        // first gets the link and the second keeps its own name. Replacing in place keeps the
        // order of the system's ports.
        if (stable >= 0 && !used[stable]) {
            used[stable] = true;
            ports << stablePorts[stable];
        } else {
            ports << port;
        }
    }
    for (qsizetype i = 0; i < stablePorts.size(); ++i) {
        if (!used[i])
            ports << stablePorts[i];
    }
    return ports;
}

namespace {

struct UsbAttributes
{
    QString product;
    QString serial;
};

// The USB product and serial number of the device behind a tty, both empty when it is not on USB.
UsbAttributes UsbAttributesOf(const QString& ttyName, const QString& ttyClassRoot)
{
    // A device such as "/dev/pts/3" arrives here as "pts/3", which is no entry of the tty class
    // folder.
    if (ttyName.isEmpty() || ttyName.contains(u'/'))
        return {};
    // The device link must be resolved first, because the parent folders are those of the real
    // device tree, not of the class folder. A tty without the link gives an empty path and skips
    // the loop.
    QString folder =
        QFileInfo(QDir(ttyClassRoot).filePath(ttyName + QStringLiteral("/device"))).canonicalFilePath();
    // Levels 0 to 3 are checked. A ttyUSB0 typically starts at its port folder, passes the
    // interface at level 1 and finds the USB device at level 2; a ttyACM0 starts at the interface
    // and finds it at level 1.
    for (int level = 0; !folder.isEmpty() && level < kUsbSearchDepth; ++level) {
        // The USB device itself is the folder with a vendor ID; its interfaces have none.
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor")))
            return {ReadAttribute(folder, QStringLiteral("product")), ReadAttribute(folder, QStringLiteral("serial"))};
        const QString parent = QFileInfo(folder).path();
        // The root folder is its own parent, so the climb ends there.
        if (parent == folder)
            break;
        folder = parent;
    }
    return {};
}

} // namespace

QString UsbPortHint(const QString& ttyName, const QString& ttyClassRoot)
{
    const UsbAttributes usb = UsbAttributesOf(ttyName, ttyClassRoot);
    // With both attributes missing this returns the empty product, which callers read as no hint.
    if (usb.serial.isEmpty())
        return usb.product;
    if (usb.product.isEmpty())
        return QStringLiteral("serial ") + usb.serial;
    return usb.product + QStringLiteral(", serial ") + usb.serial;
}

AdapterIdentity AdapterIdentityOf(const QString& portName, const QString& stableFolder,
                                  const QString& ttyClassRoot)
{
    // Resolved directly and not through DeviceIdentity, whose fallback to the unresolved path
    // would hide that the port leads nowhere.
    const QString device = QFileInfo(SerialPort::DevicePathFor(portName)).canonicalFilePath();
    if (device.isEmpty())
        return {};
    AdapterIdentity identity;
    for (const QString& stable : StableSerialPorts(stableFolder)) {
        // One device can have several links; all are kept, because SameAdapter needs only one in
        // common.
        if (DeviceIdentity(stable) == device)
            identity.stableNames << QFileInfo(stable).fileName();
    }
    if (device.startsWith(kDevFolder)) {
        const UsbAttributes usb = UsbAttributesOf(device.mid(kDevFolder.size()), ttyClassRoot);
        identity.usbProduct = usb.product;
        identity.usbSerial = usb.serial;
    }
    return identity;
}

AdapterIdentity AdapterIdentityOf(const QString& portName)
{
    return AdapterIdentityOf(portName, StablePortFolder(), kSysTtyClass);
}

bool SameAdapter(const AdapterIdentity& before, const AdapterIdentity& now)
{
    for (const QString& name : before.stableNames) {
        if (now.stableNames.contains(name))
            return true;
    }
    // Without a common link the serial number decides, and the product must match too, since
    // different products can carry the same serial number. An adapter that had a serial number and
    // now shows none is a different one.
    if (!before.usbSerial.isEmpty())
        return before.usbSerial == now.usbSerial && before.usbProduct == now.usbProduct;
    // IsEmpty leaves the product out, so a product name alone does not tell two adapters apart. If
    // before had stable names and none matched, this gives false.
    return before.IsEmpty() && now.IsEmpty();
}

QString PortHint(const QString& portName)
{
    // The link is followed first because sysfs knows only the kernel's name: a stable link to
    // /dev/ttyUSB0 is looked up as "ttyUSB0".
    const QString device = DeviceIdentity(portName);
    if (!device.startsWith(kDevFolder))
        return QString();
    return UsbPortHint(device.mid(kDevFolder.size()), kSysTtyClass);
}

QString StablePortFolder()
{
    return injectedStableFolder ? *injectedStableFolder : kStableFolder;
}

void SetStablePortFolderForTesting(std::optional<QString> folder)
{
    injectedStableFolder = std::move(folder);
}

QStringList AvailableSerialPorts()
{
    // Unlike PortCandidates, this ignores a list set by a test and does not move the configured
    // port to the front.
    return PreferStableNames(SystemSerialPorts(kSysTtyClass), StableSerialPorts(StablePortFolder()));
}

QStringList PortCandidates()
{
    if (injectedCandidates)
        return *injectedCandidates;
    // The port name is read at each call, so a changed setting counts from the next search on.
    return PortCandidatesFrom(
        PreferStableNames(SystemSerialPorts(kSysTtyClass), StableSerialPorts(StablePortFolder())),
        rs232c.PortName, ActiveConsoles(kSysTtyClass));
}

bool NoSerialPortFound()
{
    const QString configured = SerialPort::DevicePathFor(rs232c.PortName);
    // An existing configured device settles the answer without a scan, even if it is a console and
    // therefore no candidate.
    return (configured.isEmpty() || !QFileInfo::exists(configured)) && PortCandidates().isEmpty();
}

void SetPortCandidatesForTesting(std::optional<QStringList> candidates)
{
    injectedCandidates = std::move(candidates);
}
