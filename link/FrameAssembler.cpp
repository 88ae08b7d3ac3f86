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
        if (fullStopIsSignal) {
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

QByteArray FrameAssembler::TakeFrame()
{
    QByteArray frame(data(), frameLen_);
    frameLen_ = 0;
    return frame;
}
