/*
 * Moves a terminal's settings between the kernel's termios2 and TtySettings through ioctls, and
 * answers questions about them from the flag bits. Cooked and Raw build presets that
 * WriteTtySettings can apply to an open descriptor.
 */
#include "support/TtySettings.h"

// The kernel's termios2 only; <termios.h> must not be included with it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include <QFile>

// Reading and writing both copy the whole control character array, so a size mismatch would
// overrun one of them.
static_assert(sizeof(termios2{}.c_cc) == sizeof(TtySettings{}.cc));

int TtySettings::StopBits() const
{
    return (cflag & CSTOPB) ? 2 : 1;
}

Parity TtySettings::ParityMode() const
{
    // The input check decides first: with INPCK clear the result is None even if PARODD is set.
    if (!(iflag & INPCK))
        return Parity::None;
    return (cflag & PARODD) ? Parity::Odd : Parity::Even;
}

bool TtySettings::HardwareFlowControl() const
{
    return (cflag & CRTSCTS) != 0;
}

bool TtySettings::SoftwareFlowControl() const
{
    return (iflag & (IXON | IXOFF)) != 0;
}

bool TtySettings::IsRaw() const
{
    const bool noLineDiscipline = (lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) == 0;
    const bool noTranslation = (iflag & (INLCR | IGNCR | ICRNL | ISTRIP | IGNBRK | BRKINT | PARMRK)) == 0;
    const bool noOutputProcessing = (oflag & OPOST) == 0;
    // Settings from Raw() fail this test, since they have VMIN 1 and VTIME 5.
    const bool immediateReads = cc[VMIN] == 0 && cc[VTIME] == 0;
    const bool receiverOn = (cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL);
    return noLineDiscipline && noTranslation && noOutputProcessing && immediateReads && receiverOn;
}

void PrintTo(const TtySettings& s, std::ostream* out)
{
    *out << std::oct << "iflag 0" << s.iflag << " oflag 0" << s.oflag << " cflag 0" << s.cflag << " lflag 0"
         << s.lflag << std::dec << " speed " << s.ispeed << "/" << s.ospeed << " VMIN " << int{s.cc[VMIN]}
         << " VTIME " << int{s.cc[VTIME]};
}

TtySettings TtySettings::Cooked()
{
    TtySettings s;
    s.iflag = ICRNL | IXON | IXOFF | INPCK | BRKINT;
    s.oflag = OPOST | ONLCR;
    // BOTHER takes the rate from the speed fields instead of a coded constant; shifted by IBSHIFT
    // it does the same for input.
    s.cflag = CS7 | CSTOPB | PARENB | CREAD | HUPCL | CRTSCTS | BOTHER | (BOTHER << IBSHIFT);
    s.lflag = ICANON | ISIG | IEXTEN;
    s.cc[VINTR] = 3;
    s.cc[VEOF] = 4;
    s.cc[VMIN] = 1;
    s.cc[VTIME] = 0;
    s.ispeed = 9600;
    s.ospeed = 9600;
    return s;
}

TtySettings TtySettings::Raw(uint32_t speed)
{
    TtySettings s;
    s.cflag = CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    s.cc[VMIN] = 1;
    // VTIME counts tenths of a second, so 5 is half a second. With VMIN above 0 the timer starts
    // only after the first byte.
    s.cc[VTIME] = 5;
    s.ispeed = speed;
    s.ospeed = speed;
    return s;
}

std::optional<TtySettings> ReadTtySettings(int fd)
{
    termios2 tio{};
    // Fails for a descriptor that is not a terminal, and for the -1 of a failed open.
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return std::nullopt;
    TtySettings s;
    s.iflag = tio.c_iflag;
    s.oflag = tio.c_oflag;
    s.cflag = tio.c_cflag;
    s.lflag = tio.c_lflag;
    std::copy(std::begin(tio.c_cc), std::end(tio.c_cc), s.cc.begin());
    s.ispeed = tio.c_ispeed;
    s.ospeed = tio.c_ospeed;
    return s;
}

bool WriteTtySettings(int fd, const TtySettings& s)
{
    termios2 tio{};
    // Starts from the current settings so that termios2 fields without a counterpart in
    // TtySettings, such as the line discipline, keep their values.
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_iflag = s.iflag;
    tio.c_oflag = s.oflag;
    tio.c_cflag = s.cflag;
    tio.c_lflag = s.lflag;
    std::copy(s.cc.begin(), s.cc.end(), std::begin(tio.c_cc));
    tio.c_ispeed = s.ispeed;
    tio.c_ospeed = s.ospeed;
    // TCSETS2 applies the change at once, without waiting for queued output or discarding input.
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

// O_NONBLOCK keeps the open from waiting for a carrier, and also makes reads on this descriptor
// return at once.
TtyDescriptor::TtyDescriptor(const QString& path)
    : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
{
}

TtyDescriptor::~TtyDescriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}
