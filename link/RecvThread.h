#pragma once
// The receive thread: watches the open port, blocking in poll() with the remaining quiet time as its
// time-out, and hands every received byte to the GUI thread synchronously, where frames are
// assembled and dispatched. An idle open port costs no CPU, so the thread runs at the priority of
// the thread that starts it: an idle scheduling class would starve it whenever the machine is busy.

#include <atomic>
#include <cstdint>
#include <functional>

#include <QThread>

#include "link/FrameAssembler.h"

class SerialPort;

class TRecvThread : public QThread
{
  public:
    // The quiet time that ends a frame is kept within this range; the setting itself is stored
    // and shown unchanged. A minute is far beyond any pause inside one reply.
    static constexpr int kMinQuietMs = 0;
    static constexpr int kMaxQuietMs = 60000;
    static int QuietTimeMs(int32_t recvTout);

    // recvDelimCode and recvTout are taken now: a change takes effect with the next thread.
    TRecvThread(SerialPort& port, int recvDelimCode, int32_t recvTout);
    ~TRecvThread() override;

    // False when the thread could not get its wake-up descriptor: it must not be started, since
    // nothing could then stop it.
    bool IsReady() const { return wakeFd_ >= 0; }

    // Asks the loop to end and wakes it.
    void RequestStop();
    // Makes the loop look at the link flags again (a fault set by the GUI thread).
    void Wake();
    // A reply line is half received (GUI thread: the frame belongs to the hand-overs).
    bool FrameInProgress() const { return assembler_.frameLen() > 0; }
    // The loop has ended (the thread may still be unwinding; wait() joins it).
    bool LoopFinished() const { return finished_; }

  protected:
    void run() override;

  private:
    void Execute();          // the receive loop, on this thread
    void ReadPendingBytes(); // GUI thread, inside a hand-over
    void FlushQuietFrame();  // GUI thread, inside a hand-over
    void AssembleBytes(const char* bytes, int64_t count);
    bool HandOver(void (TRecvThread::*work)());
    int PollTimeout(int64_t sinceLastMs) const;

    SerialPort& port_;
    FrameAssembler assembler_;
    const int recvTout_;
    int wakeFd_ = -1;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
    uint32_t pendingBytes_ = 0;
    bool portFailed_ = false; // hung up or failed to read, as opposed to a line error
    QByteArray carry_;        // a byte read while probing for a hang-up
};

// True while the GUI thread runs a hand-over of the receive thread (reading bytes, dispatching
// replies). The port must not be opened or closed then.
bool InsideHandOver();

// Runs work from the event loop once no received frame is being handled (soon, also when called
// outside one): work that waits for the device or shows a box must not hold up the receive thread.
// Nothing runs once context is gone.
void RunOutsideHandOver(QObject* context, std::function<void()> work);

// Where a finished frame goes: rendered, routed by mode and logged. GUI thread.
void DispatchReply(const QByteArray& frame);
