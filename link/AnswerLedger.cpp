/*
 * Matches incoming ACKs and reply lines to sent lines, kept in sending order. Add opens a line for
 * what it may take; TakeAck and TakeReply search from the oldest open line and close only the half
 * that arrived. Release and CloseAnswered end what lines may still take, and Clear empties the
 * ledger. firstOpen_ only shortens the searches: closed lines stay in place, so tickets keep
 * working as indexes.
 */
#include "link/AnswerLedger.h"

#include <algorithm>

AnswerLedger::Ticket AnswerLedger::Add(LineAnswer answer, const QString& label,
                                       const QByteArray& reply, bool exactReply)
{
    Line entry;
    entry.ticket = static_cast<Ticket>(lines_.size());
    entry.label = label;
    entry.answer = answer;
    entry.reply = reply;
    entry.exactReply = exactReply;
    entry.takesAck = true;
    // Without this an empty reply text would match whatever arrives, since any text starts with an
    // empty one.
    entry.takesReply = !reply.isEmpty();
    lines_.push_back(std::move(entry));
    return lines_.back().ticket;
}

bool AnswerLedger::IsAnswered(const Line& line)
{
    switch (line.answer) {
    case LineAnswer::Ack:
        return line.ackTaken;
    case LineAnswer::AckOrReply:
    case LineAnswer::Optional:
        return line.ackTaken || line.replyTaken;
    }
    return false;
}

void AnswerLedger::TakeAck()
{
    SkipClosed();
    for (size_t i = firstOpen_; i < lines_.size(); ++i) {
        Line& line = lines_[i];
        if (!line.takesAck)
            continue;
        line.takesAck = false;
        line.ackTaken = true;
        lastAnswered_ = line.label;
        return;
    }
    // Only the first surplus is recorded: with lines A and B acknowledged in turn, a third ACK
    // stores B's label, and later ones leave it alone.
    if (!outOfStep_) {
        outOfStep_ = true;
        surplusAfter_ = lastAnswered_;
    }
}

bool AnswerLedger::TakeReply(const QByteArray& reply)
{
    SkipClosed();
    for (size_t i = firstOpen_; i < lines_.size(); ++i) {
        Line& line = lines_[i];
        if (!line.takesReply)
            continue;
        const bool matches = line.exactReply ? reply == line.reply : reply.startsWith(line.reply);
        // A mismatch leaves the line open for its own reply, and the search goes on to younger
        // lines.
        if (!matches)
            continue;
        line.takesReply = false;
        line.replyTaken = true;
        lastAnswered_ = line.label;
        return true;
    }
    return false;
}

const AnswerLedger::Line* AnswerLedger::Find(Ticket ticket) const
{
    // Tickets are the lines' places: lines are never removed before Clear.
    if (ticket < 0 || ticket >= static_cast<Ticket>(lines_.size()))
        return nullptr;
    return &lines_[static_cast<size_t>(ticket)];
}

bool AnswerLedger::Answered(Ticket ticket) const
{
    const Line* line = Find(ticket);
    return line && IsAnswered(*line);
}

bool AnswerLedger::ReplyTaken(Ticket ticket) const
{
    const Line* line = Find(ticket);
    return line && line->replyTaken;
}

void AnswerLedger::Release(Ticket ticket)
{
    if (const Line* found = Find(ticket)) {
        Line& line = lines_[static_cast<size_t>(found->ticket)];
        line.takesAck = false;
        line.takesReply = false;
    }
}

bool AnswerLedger::AwaitsSecondHalf() const
{
    return std::any_of(lines_.begin() + static_cast<std::ptrdiff_t>(firstOpen_), lines_.end(), [](const Line& line) {
        return line.answer == LineAnswer::AckOrReply && IsAnswered(line) && (line.takesAck || line.takesReply);
    });
}

void AnswerLedger::CloseAnswered()
{
    SkipClosed();
    for (size_t i = firstOpen_; i < lines_.size(); ++i) {
        Line& line = lines_[i];
        // An unanswered Ack or AckOrReply line stays open, so its late ACK is not credited to the
        // next line.
        if (IsAnswered(line) || line.answer == LineAnswer::Optional) {
            line.takesAck = false;
            line.takesReply = false;
        }
    }
}

void AnswerLedger::SkipClosed()
{
    while (firstOpen_ < lines_.size() && !lines_[firstOpen_].takesAck && !lines_[firstOpen_].takesReply)
        ++firstOpen_;
}

void AnswerLedger::Clear()
{
    // Tickets start again from 0 after this, so one kept from before would name a new line.
    lines_.clear();
    firstOpen_ = 0;
    outOfStep_ = false;
    surplusAfter_.clear();
    lastAnswered_.clear();
}
