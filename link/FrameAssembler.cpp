#include "link/FrameAssembler.h"

#include "link/Framing.h"

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kFullStop = 0x2E;

} // namespace

FrameAssembler::Result FrameAssembler::Push(uint8_t byte, bool fullStopIsSignal)
{
    if (frameLen_ >= kFrameCap)
        frameLen_ = 0; // a finished frame that was not taken is dropped rather than overrun
    frameBuf_[frameLen_++] = byte;
    Result result;
    result.frameDone = frameLen_ >= kFrameCap;

    switch (byte) {
    case kLf:
        if (frameLen_ > 1 && frameBuf_[frameLen_ - 2] == kCr) {
            frameLen_ -= 2;
            result.frameDone = true;
        } else if (recvDelimCode_ == kDelimLf) {
            // With the "LF" receive delimiter a lone LF ends the line as well.
            frameLen_ -= 1;
            result.frameDone = true;
        }
        if (result.frameDone && frameLen_ == 0) {
            frameBuf_[0] = ' ';
            frameLen_ = 1;
        }
        break;
    case kEtx:
        if (recvDelimCode_ == kDelimEtx)
            result.frameDone = true;
        break;
    case kCr:
        if (recvDelimCode_ == kDelimCr)
            result.frameDone = true;
        break;
    case kAck:
        --frameLen_;
        result.signal = true;
        break;
    case kFullStop:
        // A full stop inside a text line (a version number, a sentence) belongs to that line; one on
        // its own, or after bytes that are no text, is an acknowledgement.
        if (fullStopIsSignal && !InTextLine(frameLen_ - 1)) {
            --frameLen_;
            result.signal = true;
        }
        break;
    default:
        break;
    }
    if (frameLen_ == 0)
        result.frameDone = false;
    return result;
}

bool FrameAssembler::InTextLine(int length) const
{
    // The rest of a frame cut at the cap is no line of its own.
    if (length <= 0 || afterCap_)
        return false;
    for (int i = 0; i < length; ++i) {
        if (frameBuf_[i] < 0x20 || frameBuf_[i] > 0x7E)
            return false;
    }
    return true;
}

QByteArray FrameAssembler::TakeFrame()
{
    QByteArray frame(data(), frameLen_);
    afterCap_ = frameLen_ >= kFrameCap;
    frameLen_ = 0;
    return frame;
}
