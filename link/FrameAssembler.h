#pragma once
// Frame assembly from received bytes: terminator rules by receive delimiter, the size cap, and the
// two signal bytes (ACK always; while firmware lines are being sent, a full stop that does not
// stand inside a text line).

#include <array>
#include <cstdint>

#include <QByteArray>

class FrameAssembler
{
public:
    // A frame ends at its 8193rd byte at the latest.
    static constexpr int kFrameCap = 8193;

    struct Result
    {
        bool signal = false;     // an ACK, or a full stop while it counts as a signal
        bool frameDone = false;  // the frame is finished: take it before the next Push
    };

    explicit FrameAssembler(int recvDelimCode = 0) : recvDelimCode_(recvDelimCode) {}

    // Appends one byte and reports what it did.
    Result Push(uint8_t byte, bool fullStopIsSignal);

    int frameLen() const { return frameLen_; }
    const char* data() const { return reinterpret_cast<const char*>(frameBuf_.data()); }
    QByteArray TakeFrame();
    void Clear()
    {
        frameLen_ = 0;
        afterCap_ = false;
    }

private:
    // The first length bytes of the frame are printable text that began a line of its own.
    bool InTextLine(int length) const;

    std::array<uint8_t, 8196> frameBuf_{};
    bool afterCap_ = false; // the frame in progress continues one that was cut at the cap
    int frameLen_ = 0;
    int recvDelimCode_ = 0;
};
