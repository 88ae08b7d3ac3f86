#pragma once
// Routing of reply lines by the mode the program is in: port search, firmware update, remote
// setup, read-back or normal operation. Each mode recognises a few fixed texts, answers waiting
// operations, hands lines to its handlers and writes its log.

#include <functional>

#include <QByteArray>

#include "link/ReplyTarget.h"

enum class ReplyMode { PortSearch, Download, Setup, ReadBack, Normal };

// The receive log is emptied in one step once it holds more than this many lines.
inline constexpr int kRecvLogLineLimit = 5000;

struct RouteContext
{
    QByteArray deviceName;
    QByteArray loaderName;
    std::function<void(const QByteArray&)> sendCommand;
    std::function<void()> setReplySeen;
};

ReplyMode SelectReplyMode(bool portSearching, const ReplyTarget& target);
void RouteReply(const QByteArray& line, ReplyMode mode, ReplyTarget& target, const RouteContext& context);

// The text shown in logs and status panels for a reply line (8-bit text in code page 932).
QString ReplyDisplayText(const QByteArray& line);
