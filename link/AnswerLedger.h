#pragma once
// Which answer belongs to which line. The device answers a line with an ACK byte and, for some
// commands, a reply line; an ACK carries no sign of the line it answers. The ledger keeps the lines
// of one operation in the order they were sent and what each may still take:
// - an ACK goes to the oldest line that still takes one, so an ACK that comes late goes to its own
//   line, never to the line after it; an ACK that no line takes is a surplus, and the operation is
//   out of step from then on;
// - a reply line goes to the line that was sent for it, never to whatever line is waiting.
// Pure logic: the link feeds it what arrives and asks it about the lines it has sent.

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>

// What a line sent to the device is owed.
enum class LineAnswer {
    Ack,        // one ACK byte
    AckOrReply, // one answer, the ACK or its reply line; both are welcome, in either order ("Ksave")
    Optional,   // nothing, but one ACK is its own if it comes ("Kload" may be acknowledged)
};

class AnswerLedger
{
  public:
    using Ticket = int64_t;
    static constexpr Ticket kNoTicket = -1;

    // A line has been written. reply: the text its reply line begins with (exactReply: equals);
    // empty when no reply line answers it. label names the line in reports ("key row 4").
    Ticket Add(LineAnswer answer, const QString& label, const QByteArray& reply = {},
               bool exactReply = false);

    // An ACK byte arrived.
    void TakeAck();
    // A reply line arrived; true when it answered a line of the ledger.
    bool TakeReply(const QByteArray& line);

    // The line took what it is owed (for Optional: its ACK or its reply line came).
    bool Answered(Ticket ticket) const;
    // The line's reply line came.
    bool ReplyTaken(Ticket ticket) const;
    // The line owes and takes nothing any more: its wait is over for good.
    void Release(Ticket ticket);
    // A line that has been answered still takes the other half of its answer (the "Ksave" line
    // after its ACK, or the ACK after the line).
    bool AwaitsSecondHalf() const;
    // Answered lines, and lines that owe nothing, take nothing more. Called before the next line is
    // written, once everything received so far has been taken in.
    void CloseAnswered();

    // An ACK came that no line took.
    bool OutOfStep() const { return outOfStep_; }
    // The label of the last line answered before the surplus ACK; empty when none was.
    const QString& SurplusAfter() const { return surplusAfter_; }

    void Clear();
    bool Empty() const { return lines_.empty(); }

  private:
    struct Line
    {
        Ticket ticket = 0;
        QString label;
        LineAnswer answer = LineAnswer::Ack;
        QByteArray reply;
        bool exactReply = false;
        bool takesAck = true;
        bool takesReply = false;
        bool ackTaken = false;
        bool replyTaken = false;
    };
    const Line* Find(Ticket ticket) const;
    // Moves past the lines at the front that take nothing any more.
    void SkipClosed();
    static bool IsAnswered(const Line& line);

    std::vector<Line> lines_;
    size_t firstOpen_ = 0; // lines before it take nothing
    bool outOfStep_ = false;
    QString surplusAfter_;
    QString lastAnswered_;
};
