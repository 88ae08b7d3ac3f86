#pragma once
// A terminal's settings as the kernel keeps them (termios2, so any bit rate shows), read and written
// through a descriptor of the test's own, with the questions the link tests ask of them. The header
// keeps the kernel's types out, since they clash with <termios.h>.

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>

#include <QString>

#include "link/Framing.h"

struct TtySettings
{
    uint32_t iflag = 0;
    uint32_t oflag = 0;
    uint32_t cflag = 0;
    uint32_t lflag = 0;
    std::array<uint8_t, 19> cc{};
    uint32_t ispeed = 0;
    uint32_t ospeed = 0;

    bool operator==(const TtySettings&) const = default;

    int StopBits() const; // 1 or 2
    // The parity the settings choose, as far as the input check and the odd/even flag show it. The
    // terminal side of a pseudo-terminal always reports 8 data bits and no parity generation (the
    // kernel sets CS8 and clears PARENB there whatever is asked), so data bits are not read here.
    Parity ParityMode() const;
    bool HardwareFlowControl() const; // RTS/CTS
    bool SoftwareFlowControl() const; // XON/XOFF either way
    // No line editing, echo, signals, character translation or output processing; reads return at
    // once (VMIN 0, VTIME 0); the receiver on and modem control lines ignored.
    bool IsRaw() const;

    // Cooked settings unlike anything the tool configures: 9600 bit/s, 7 data bits, even parity, two
    // stop bits, RTS/CTS and XON/XOFF, canonical input with CR to NL, output processing, hang-up on
    // close; no echo, so the simulator is not answered by its own bytes.
    static TtySettings Cooked();
    // Raw 8N1 at speed without hang-up on close, reads waiting for a byte for up to half a second.
    static TtySettings Raw(uint32_t speed);
};

// Flags in octal and the speeds, for failure messages.
void PrintTo(const TtySettings& settings, std::ostream* out);

std::optional<TtySettings> ReadTtySettings(int fd);
bool WriteTtySettings(int fd, const TtySettings& settings);

// A descriptor on a terminal, opened without becoming its controlling terminal and without changing
// any of its settings; closed with the object.
class TtyDescriptor
{
  public:
    explicit TtyDescriptor(const QString& path);
    ~TtyDescriptor();
    TtyDescriptor(const TtyDescriptor&) = delete;
    TtyDescriptor& operator=(const TtyDescriptor&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
};
