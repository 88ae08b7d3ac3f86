// The answer ledger (which ACK or reply line belongs to which line sent) and the checks of a key
// table read from the device.

#include <gtest/gtest.h>

#include <QStringList>

#include "device/DeviceLines.h"
#include "device/KeyTableRead.h"
#include "link/AnswerLedger.h"

namespace {

// One step of a script: "send LABEL" (owes an ACK), "ksave" (ACK or line "Ksave"), "kload" (owes
// nothing, takes an ACK or "Kload:End"), "ack", "line TEXT", "close" (before the next write),
// "release LABEL".
struct LedgerCase
{
    const char* name;
    QStringList script;
    QStringList answered; // labels whose lines were answered at the end
    bool outOfStep;
    QString surplusAfter;
};

// One ledger together with the tickets it handed out, in the order the lines were added. Run may
// be called again on the same object and then goes on from the state the earlier steps left.
struct ScriptRun
{
    AnswerLedger ledger;
    QList<QPair<QString, AnswerLedger::Ticket>> tickets;

    // Searches from the front, so the first ticket with a label wins and a script should use each
    // label once. An unknown label gives kNoTicket, which a "release" step would then hand to the
    // ledger.
    AnswerLedger::Ticket TicketOf(const QString& label) const
    {
        for (const auto& [name, ticket] : tickets) {
            if (name == label)
                return ticket;
        }
        return AnswerLedger::kNoTicket;
    }

    void Run(const QStringList& script)
    {
        for (const QString& step : script) {
            const QString word = step.section(QLatin1Char(' '), 0, 0);
            // Everything after the first space stays together: "line Kload:End 0Dh" gives the word
            // "line" and the rest "Kload:End 0Dh". A step of one word, such as "ack", has an empty
            // rest.
            const QString rest = step.section(QLatin1Char(' '), 1);
            if (word == QLatin1String("send"))
                tickets.append({rest, ledger.Add(LineAnswer::Ack, rest)});
            else if (word == QLatin1String("ksave"))
                tickets.append({QStringLiteral("ksave"), ledger.Add(LineAnswer::AckOrReply, QStringLiteral("ksave"),
                                                                     "Ksave")});
            else if (word == QLatin1String("kload"))
                tickets.append({QStringLiteral("kload"),
                                ledger.Add(LineAnswer::Optional, QStringLiteral("kload"), "Kload:End")});
            else if (word == QLatin1String("ack"))
                ledger.TakeAck();
            else if (word == QLatin1String("line"))
                ledger.TakeReply(rest.toLatin1());
            else if (word == QLatin1String("close"))
                ledger.CloseAnswered();
            else if (word == QLatin1String("release"))
                ledger.Release(TicketOf(rest));
            else
                ADD_FAILURE() << "unknown step " << step.toStdString();
        }
    }
};

} // namespace

TEST(AnswerLedger, EveryAnswerGoesToItsOwnLine)
{
    // "close" drops just the lines that have their answer. In "send a, close, send b, ack" line a
    // is still open when b is added, so the ACK goes to a as the oldest one waiting, and b stays
    // open without the count being out of step. A surplus is an ACK that finds no line waiting,
    // and the last column names the line it came after, or is empty when there was none.
    const LedgerCase cases[] = {
        {"each line its ACK", {"send a", "ack", "close", "send b", "ack"}, {"a", "b"}, false, ""},
        // The late ACK of a goes to a, not to b: b was refused and stays unanswered.
        {"a late ACK goes to its own line", {"send a", "close", "send b", "ack"}, {"a"}, false, ""},
        {"late ACK, then the next line's own", {"send a", "close", "send b", "ack", "ack"}, {"a", "b"}, false, ""},
        {"a doubled ACK taken in before the next write is a surplus",
         {"send a", "ack", "ack"},
         {"a"},
         true,
         "a"},
        {"an ACK before any line is a surplus", {"ack"}, {}, true, ""},
        {"an ACK for a released line is a surplus", {"send kyset", "release kyset", "send row", "ack", "ack"},
         {"row"}, true, "row"},
        {"Ksave by its ACK", {"ksave", "ack"}, {"ksave"}, false, ""},
        {"Ksave by its line", {"ksave", "line Ksave"}, {"ksave"}, false, ""},
        {"Ksave: line, then its ACK, both its own", {"ksave", "line Ksave", "ack", "close", "send twc"}, {"ksave"},
         false, ""},
        {"Ksave: ACK, then its line, then the next line's ACK",
         {"ksave", "ack", "line Ksave", "close", "send twc", "ack"},
         {"ksave", "twc"},
         false,
         ""},
        // The line "Ksave" answers only "Ksave": it never ends the wait of the line after it.
        {"a Ksave line does not answer another line", {"send twc", "line Ksave"}, {}, false, ""},
        {"Ksave answered, closed: a later ACK is the next line's", {"ksave", "line Ksave", "close", "send twc", "ack"},
         {"ksave", "twc"}, false, ""},
        {"Kload owes nothing and takes its ACK", {"kload", "ack"}, {"kload"}, false, ""},
        {"Kload by its end line with a delimiter kept", {"kload", "line Kload:End 0Dh"}, {"kload"}, false, ""},
        {"Kload by its end line", {"kload", "line Kload:End"}, {"kload"}, false, ""},
        {"a line for nobody is not an answer", {"send a", "line Kdata:01"}, {}, false, ""},
    };
    for (const LedgerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRun run;
        run.Run(c.script);
        QStringList answered;
        // The tickets are walked in the order of sending, so the answered labels must be listed in
        // that order too. A label left out of the expected list is thereby checked to be
        // unanswered.
        for (const auto& [label, ticket] : run.tickets) {
            if (run.ledger.Answered(ticket))
                answered << label;
        }
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(run.ledger.OutOfStep(), c.outOfStep);
        EXPECT_EQ(run.ledger.SurplusAfter(), c.surplusAfter);
    }
}

TEST(AnswerLedger, KsaveAwaitsItsSecondHalfUntilClosed)
{
    ScriptRun run;
    // The ACK for "row" comes before "ksave" is added, so it cannot count as the first half of
    // Ksave's answer.
    run.Run({"send row", "ack", "ksave"});
    EXPECT_FALSE(run.ledger.AwaitsSecondHalf()) << "nothing answered Ksave yet";
    run.Run({"ack"});
    EXPECT_TRUE(run.ledger.AwaitsSecondHalf()) << "its line may still come";
    run.Run({"line Ksave"});
    // With both the ACK and the line "Ksave" taken, nothing more is due, even though no "close"
    // has run.
    EXPECT_FALSE(run.ledger.AwaitsSecondHalf());

    ScriptRun closed;
    // Here the ACK came but the line did not; closing alone has to end the wait for it.
    closed.Run({"ksave", "ack", "close"});
    EXPECT_FALSE(closed.ledger.AwaitsSecondHalf()) << "closed before the next write";
}

TEST(AnswerLedger, ClearStartsAnEmptyCount)
{
    ScriptRun run;
    run.Run({"send a", "ack", "ack"});
    // The second ACK is the surplus. If it had not put the ledger out of step, the check after
    // Clear would prove nothing, so the test stops here in that case.
    ASSERT_TRUE(run.ledger.OutOfStep());
    run.ledger.Clear();
    EXPECT_FALSE(run.ledger.OutOfStep());
    EXPECT_TRUE(run.ledger.Empty());
    // The script run still keeps the old ticket, so this asks the cleared ledger about a ticket it
    // handed out earlier.
    EXPECT_FALSE(run.ledger.Answered(run.TicketOf(QStringLiteral("a")))) << "tickets of before are gone";
}

namespace {

// Builds a full device line: the key number padded to two digits, then exactly kStepCount slots.
// Key 5 with one step starts "Kdata:05,001(03:01)" and goes on with empty slots; steps beyond
// kStepCount are dropped.
QByteArray Row(int key, const QList<QByteArray>& steps)
{
    QByteArray line = QByteArray("Kdata:") + QByteArray::number(key).rightJustified(2, '0');
    for (int i = 0; i < kStepCount; ++i)
        line += i < steps.size() ? steps[i] : QByteArray(kEmptyKdataSlot);
    return line;
}

// Every key's line, with key 5's replaced when given.
QList<QByteArray> AllRows(const QByteArray& key5 = {})
{
    QList<QByteArray> rows;
    // Keys count from 1 while the list counts from 0, so key 5 is at index 4. An empty key5 means
    // no replacement, and every row then holds the same single step.
    for (int key = 1; key <= kKeyCount; ++key)
        rows << (key == 5 && !key5.isEmpty() ? key5 : Row(key, {",001(03:01)"}));
    return rows;
}

struct ReadCase
{
    const char* name;
    QList<QByteArray> lines;
    bool complete;
    QString problemHas; // part of the problem text; empty when none
};

} // namespace

TEST(KeyTableRead, TakesOnlyWholeLines)
{
    QList<QByteArray> twice = AllRows();
    twice << Row(5, {",006(03:01)"});
    QList<QByteArray> missing = AllRows();
    // Index 69 is key 70, the last one. A table that merely lacks a key is not complete, yet it
    // has no problem text, as the case below expects.
    missing.removeAt(69);
    QList<QByteArray> outside = AllRows();
    outside << Row(71, {});
    // Row has already filled every slot, so the text appended here is one slot too many.
    QList<QByteArray> nine = AllRows(Row(5, {",001(03:01)"}) + ",002(01:01)");
    QList<QByteArray> withCr = AllRows();
    for (QByteArray& line : withCr)
        line += " 0Dh";
    // In the last case mid(8) cuts off "Kdata:05", which is eight characters, so that "Kdata:x5"
    // can take its place with all slots kept.
    const ReadCase cases[] = {
        {"every key once", AllRows(), true, ""},
        {"a delimiter kept at the end is not part of the line", withCr, true, ""},
        {"a line cut off", AllRows("Kdata:05,005(02:01),007(0"), false, "key 5 is cut off"},
        {"a slot that does not read", AllRows(Row(5, {",0x5(02:01)"})), false, "key 5 does not read whole"},
        {"a second line for a key", twice, false, "a second line for key 5"},
        {"a key missing", missing, false, ""},
        {"a key outside 1 to 70", outside, false, "key 71"},
        {"a step after an F00 step", AllRows(Row(5, {",003(00:01)", ",004(01:01)"})), false, "after an F00 step"},
        {"F00 as the last step is only an end", AllRows(Row(5, {",003(02:01)", ",004(00:01)"})), true, ""},
        {"a ninth slot is not read", nine, true, ""},
        {"a key number that is not one", AllRows("Kdata:x5" + Row(5, {}).mid(8)), false, "cannot be read"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        KeyTableRead read;
        for (const QByteArray& line : c.lines)
            read.Take(line);
        EXPECT_EQ(read.Complete(), c.complete);
        // Any text contains the empty string, so a case without a problem needs its own check that
        // the text is really empty.
        if (QString(c.problemHas).isEmpty())
            EXPECT_TRUE(read.Problem().isEmpty()) << read.Problem().toStdString();
        else
            EXPECT_TRUE(read.Problem().contains(c.problemHas)) << read.Problem().toStdString();
    }
}

TEST(KeyTableRead, GivesTheLinesAndCellsAsTheyCame)
{
    KeyTableRead read;
    for (const QByteArray& line : AllRows(Row(5, {",003(02:10)", ",012(01:15)"}) + " 03h"))
        read.Take(line);
    ASSERT_TRUE(read.Complete());
    // The line comes back without the " 03h" that was appended to it.
    EXPECT_EQ(read.Line(5), Row(5, {",003(02:10)", ",012(01:15)"}));
    const KeyTableRead::Cells cells = read.KeyCells();
    // Cells are indexed by key minus one, then by step from 0. The slot ",003(02:10)" becomes
    // "003(F02:W10)": the comma goes, and the two numbers in the brackets get the prefixes F and
    // W.
    EXPECT_EQ(cells[4][0], QStringLiteral("003(F02:W10)"));
    EXPECT_EQ(cells[4][1], QStringLiteral("012(F01:W15)"));
    // A slot the row was padded with gives an empty cell.
    EXPECT_TRUE(cells[4][2].isEmpty());
    EXPECT_EQ(read.MissingKeys(), QList<int>{});
    // Neighbouring keys are joined into a range, here 8, 9 and 10 into "8-10", and a single key
    // takes the singular word.
    EXPECT_EQ(KeyListText({3, 8, 9, 10, 70}), QStringLiteral("keys 3, 8-10, 70"));
    EXPECT_EQ(KeyListText({8}), QStringLiteral("key 8"));
}
