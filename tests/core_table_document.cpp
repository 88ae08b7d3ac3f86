// The table document: the editing rules of the key table, the selection and its files.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "editor/LayoutFile.h"
#include "editor/TableDocument.h"
#include "editor/TableFile.h"

namespace {

// Entries 1 to 3 with Carry texts and Frames 3, 120 and "x"; entry 4 with a Carry text only when
// fourthCarry (a table file ends at the first entry without one).
void FillEntries(TableDocument& document, bool fourthCarry = false)
{
    // The table goes on the heap because its 200 records, each with thousands of Twd digits, would
    // take a large part of a test's stack.
    auto data = std::make_unique<TransmitTableData>();
    const char* frames[] = {"3", "120", "x", "5"};
    for (size_t i = 0; i < 4; ++i) {
        // The conditional binds weaker than ||, so this reads (i < 3 || fourthCarry) ? text :
        // empty. Entries 1 to 3 get the text whatever the flag says.
        data->cells[i].Carry = i < 3 || fourthCarry ? QStringLiteral("38k") : QString();
        data->cells[i].Frames = QLatin1String(frames[i]);
        // Twc 1 to 4 makes the records differ, so entries that changed places would show up when
        // two written tables are compared.
        data->records[i].Twc = static_cast<int32_t>(i + 1);
    }
    document.SetTransmitTable(*data);
}

// A cell text such as "012(F03:W07)" carries the entry number, the F count and the W count.
// Selecting the cell must pass 12 to the entry selection and "07" to the wait text.
TEST(TableDocumentTest, SelectingAKeyCellSelectsItsEntryAndWait)
{
    TableDocument document;
    document.SetKeyCell(1, 2, QStringLiteral("012(F03:W07)"));
    document.SetKeyCell(1, 40, QStringLiteral("030(F03:W02)"));
    QList<int> keysShown;
    // The signal's argument is the key, not the step: two selections on key 2 give 2 and 2.
    QObject::connect(&document, &TableDocument::keySelected, [&](int r) { keysShown << r; });

    document.SelectKeyCell(1, 2);
    EXPECT_EQ(document.SelectedEntry(), 12);
    EXPECT_EQ(document.WaitText(), QStringLiteral("07"));

    document.SelectKeyCell(2, 2); // empty: the entry stays, the wait starts again
    EXPECT_EQ(document.SelectedEntry(), 12);
    EXPECT_EQ(document.WaitText(), QStringLiteral("01"));

    // With 27 keys in use, key 40 can still be selected and still gives its entry 30, but
    // keySelected stays silent, so the list below ends with the two selections on key 2.
    document.SetRemKey(27);
    document.SelectKeyCell(1, 40); // beyond the keypad: no button to show
    EXPECT_EQ(document.SelectedEntry(), 30);
    EXPECT_EQ(keysShown, (QList<int>{2, 2}));

    // Cells outside the table are not current cells.
    document.SelectKeyCell(0, 3);
    // Steps run from 1 to 8 and keys from 1 to 70, so 9 and 71 are the first values past the ends
    // and 0 is the one below. Such a call is ignored and the current cell stays where it was.
    document.SelectKeyCell(9, 3);
    document.SelectKeyCell(1, 71);
    EXPECT_EQ(document.CurrentKeyCell(), (KeyCellPos{1, 40}));
}

// While a register or a read back runs, the entry selection does not follow the current cell. The
// flag going back to false makes it catch up, without another selection by the caller.
TEST(TableDocumentTest, DuringARegisterTheRuleWaitsAndRunsOnceItEnds)
{
    TableDocument document;
    document.SetKeyCell(1, 1, QStringLiteral("005(F03:W01)"));
    document.SetKeyCell(1, 2, QStringLiteral("009(F03:W01)"));
    document.SelectKeyCell(1, 2);
    ASSERT_EQ(document.SelectedEntry(), 9);

    document.SetRegisterRunning(true);
    // The current cell moves to key 1, whose step 1 names entry 5. That entry must not be selected
    // yet, since SelectEntry(150) has to hold until the register ends.
    document.SelectKeyRow(1);
    document.SelectEntry(150); // the register walks the entries it sends
    EXPECT_EQ(document.SelectedEntry(), 150);
    document.SetRegisterRunning(false);
    EXPECT_EQ(document.SelectedEntry(), 5) << "the entry of the cell the register ended on";

    // A read back that changed the current cell under the selection.
    document.SetReadBackRunning(true);
    // Cell (1, 1) is the current one at this point. Its new text names entry 77 and wait 04, and
    // both have to arrive when the read back ends although no cell is selected again.
    document.SetKeyCell(1, 1, QStringLiteral("077(F02:W04)"));
    document.SetReadBackRunning(false);
    EXPECT_EQ(document.SelectedEntry(), 77);
    EXPECT_EQ(document.WaitText(), QStringLiteral("04"));
}

// LayoutSet puts the selected entry into the key of the current cell, at the first empty step and
// not at the current one, then moves cell, entry and wait on for the next call.
TEST(TableDocumentTest, LayoutSetPlacesSteps)
{
    // One call of LayoutSet on key 3: the steps before it, the selection it starts from, and the
    // steps and selection it must leave.
    struct Case
    {
        const char* name;
        QList<QString> keyBefore; // key 3, steps 1 ...
        KeyCellPos current;
        int entry;
        const char* wait;
        // Steps not listed here must be empty after the call.
        QList<QString> keyAfter;
        KeyCellPos next;
        // The Frames text reported when its value had to be brought into range; empty when nothing
        // was changed, which includes text that is no number.
        const char* clipped;
    };
    // Where the current cell goes depends on the step filled: after step 1 it is step 1 of the
    // next key, after steps 2 and 3 the following step of the same key. In the second case step 5
    // is current but step 2 is filled, with W01 in place of the typed 09. In the third case the
    // filled step 3 is the current one and takes the typed 12.
    const std::vector<Case> cases = {
        {"step 1 of an empty key, then the next key", {}, {1, 3}, 1, "01", {"001(F03:W01)"}, {1, 4}, ""},
        {"the first empty step from the left", {"002(F03:W01)"}, {5, 3}, 2, "09",
         {"002(F03:W01)", "002(F99:W01)"}, {3, 3}, "120"},
        {"Frames not a number counts 3", {"001(F03:W01)", "001(F03:W01)"}, {3, 3}, 3, "12",
         {"001(F03:W01)", "001(F03:W01)", "003(F03:W12)"}, {4, 3}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableDocument document;
        FillEntries(document);
        for (int s = 0; s < c.keyBefore.size(); ++s)
            document.SetKeyCell(s + 1, 3, c.keyBefore[s]);
        // The order matters: selecting an empty cell sets the wait back to 01 and selecting a
        // filled one changes the entry, so the cell comes first and the entry and wait of the case
        // after it.
        document.SelectKeyCell(c.current.c, c.current.r);
        document.SelectEntry(c.entry);
        document.SetWaitText(QLatin1String(c.wait));

        const std::optional<StepPlaced> placed = document.LayoutSet();

        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->key, 3);
        EXPECT_EQ(placed->entry, c.entry);
        EXPECT_EQ(placed->clippedFrames, QLatin1String(c.clipped));
        // QList::value gives an empty string past the end of the list, so this loop also proves
        // that the steps after the expected ones stayed empty.
        for (int s = 1; s <= kStepCount; ++s)
            EXPECT_EQ(document.KeyCell(s, 3), c.keyAfter.value(s - 1)) << s;
        EXPECT_EQ(document.CurrentKeyCell(), c.next);
        // The selection moves on to the following entry and the wait starts again, so repeated
        // calls lay out consecutive entries.
        EXPECT_EQ(document.SelectedEntry(), c.entry + 1);
        EXPECT_EQ(document.WaitText(), QStringLiteral("01"));
        EXPECT_TRUE(document.Edited());
    }
}

// The F count goes from 01 to 99 (00 would end the key's line on the device); a Frames value
// outside that is brought in and the text reported.
TEST(TableDocumentTest, LayoutSetKeepsTheFCountWithin1To99)
{
    // Numbers below 1 become 1 and numbers above 99 become 99, with the trimmed text reported: "
    // -0 " gives F01 and "-0". Text that is no number, or empty, counts as 3 and is not reported.
    const struct
    {
        const char* frames;
        const char* cell;
        // The count as placed, which must agree with the F digits in the cell text.
        int placedFrames;
        const char* reported;
    } cases[] = {
        {"0", "001(F01:W01)", 1, "0"},      {"00", "001(F01:W01)", 1, "00"},
        {" -0 ", "001(F01:W01)", 1, "-0"},  {"-7", "001(F01:W01)", 1, "-7"},
        {"1", "001(F01:W01)", 1, ""},       {"99", "001(F99:W01)", 99, ""},
        {"100", "001(F99:W01)", 99, "100"}, {"fast", "001(F03:W01)", 3, ""},
        {"", "001(F03:W01)", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        TableDocument document;
        auto data = std::make_unique<TransmitTableData>();
        // Without a Carry text LayoutSet would refuse the entry, and the Frames value would not be
        // looked at.
        data->cells[0].Carry = QStringLiteral("38k");
        data->cells[0].Frames = QLatin1String(c.frames);
        document.SetTransmitTable(*data);
        document.SelectKeyCell(1, 1);
        document.SelectEntry(1);

        const std::optional<StepPlaced> placed = document.LayoutSet();

        ASSERT_TRUE(placed);
        EXPECT_EQ(document.KeyCell(1, 1), QLatin1String(c.cell));
        // Checks the cell text through the helper as well, so a zero count written in some other
        // form would also be noticed.
        EXPECT_FALSE(KeyCellHasZeroFrames(document.KeyCell(1, 1)));
        EXPECT_EQ(placed->frames, c.placedFrames);
        EXPECT_EQ(placed->clippedFrames, QLatin1String(c.reported));
    }
}

// Entry 4 has Frames "5" but no Carry text. The refusal must leave the cell, the edited state and
// the entry selection alone, with no move to entry 5.
TEST(TableDocumentTest, LayoutSetWithoutACarryTextChangesNothing)
{
    TableDocument document;
    FillEntries(document);
    document.SelectEntry(4);
    EXPECT_FALSE(document.LayoutSet());
    EXPECT_TRUE(document.KeyCell(1, 1).isEmpty());
    EXPECT_FALSE(document.Edited());
    EXPECT_EQ(document.SelectedEntry(), 4);
}

TEST(TableDocumentTest, WaitAndDeletes)
{
    TableDocument document;
    // Five full keys, so that the deletes below have neighbours on both sides that must survive.
    for (int r = 1; r <= 5; ++r) {
        for (int c = 1; c <= kStepCount; ++c)
            document.SetKeyCell(c, r, QStringLiteral("001(F03:W01)"));
    }
    document.SelectKeyCell(2, 2);
    // A wait text has to be a number as a whole: "7x" is not read as 7 but falls back to 01.
    // ApplyWait still returns true, although the cell ends up with the text it had.
    document.SetWaitText(QStringLiteral("7x"));
    EXPECT_TRUE(document.ApplyWait());
    EXPECT_EQ(document.KeyCell(2, 2), QStringLiteral("001(F03:W01)")) << "\"7x\" is no number: 01";
    document.SetWaitText(QStringLiteral("15"));
    EXPECT_TRUE(document.ApplyWait());
    EXPECT_EQ(document.KeyCell(2, 2), QStringLiteral("001(F03:W15)"));
    EXPECT_TRUE(document.Edited());

    // The current step goes too: with step 2 current, steps 2 to 8 are cleared and step 1 stays.
    document.DeleteStepsRightOfCurrent();
    EXPECT_EQ(document.KeyCell(1, 2), QStringLiteral("001(F03:W01)"));
    for (int c = 2; c <= kStepCount; ++c)
        EXPECT_TRUE(document.KeyCell(c, 2).isEmpty()) << c;
    // Clears the edited state left by the changes above, so the check after the refused ApplyWait
    // speaks for that call alone.
    document.SetEdited(false);
    EXPECT_FALSE(document.ApplyWait()) << "an empty cell has no W count";
    EXPECT_FALSE(document.Edited());

    document.SelectKeyCell(1, 4);
    // The current key is included: key 4 and those below it are cleared, while key 3 keeps its
    // last step.
    document.DeleteKeysFromCurrentDown();
    EXPECT_FALSE(document.KeyCell(8, 3).isEmpty());
    for (int r = 4; r <= kKeyCount; ++r)
        EXPECT_TRUE(document.KeyCell(1, r).isEmpty()) << r;
}

// The walk visits the filled steps of a key from left to right and then goes to step 1 of the next
// key. At the end of the table it stays on key 70.
TEST(TableDocumentTest, KeyStepWalk)
{
    TableDocument document;
    document.SetKeyCell(1, 1, QStringLiteral("001(F03:W01)"));
    document.SetKeyCell(2, 1, QStringLiteral("002(F03:W01)"));
    document.SetKeyCell(8, 70, QStringLiteral("003(F03:W01)"));
    // Pairs of start and expected cell. Key 69 is empty, so its case shows that step 8 leads to
    // the next key whatever the cells hold.
    const std::vector<std::pair<KeyCellPos, KeyCellPos>> walk = {
        {{1, 1}, {2, 1}},   // the next step is set
        {{2, 1}, {1, 2}},   // the next step is empty: on to the next key
        {{8, 69}, {1, 70}}, // the last step: the next key
        {{8, 70}, {1, 70}}, // the last step of the last key: its step 1
    };
    for (const auto& [from, to] : walk) {
        // Each pair selects its own start, so a wrong move in one does not carry over into the
        // next.
        document.SelectKeyCell(from.c, from.r);
        document.StepToNextKeyCell();
        EXPECT_EQ(document.CurrentKeyCell(), to) << from.c << "," << from.r;
    }
}

// The history holds whole key states, and the edited state follows from where the history stands
// relative to the last save, not from the number of edits made.
TEST(TableDocumentTest, UndoAndRedoFollowTheSavedState)
{
    TableDocument document;
    FillEntries(document);
    // Cells set directly make no undo step: after the three rules below are undone, CanUndo is
    // false with these two cells still in place.
    document.SetKeyCell(1, 5, QStringLiteral("001(F03:W01)"));
    document.SetKeyCell(2, 5, QStringLiteral("002(F03:W01)"));
    document.SetEdited(false);
    const TableDocument::KeyState saved = document.CurrentKeyState();

    // Each rule is one step.
    document.SelectKeyCell(1, 1);
    document.SelectEntry(1);
    ASSERT_TRUE(document.LayoutSet());
    const TableDocument::KeyState afterSet = document.CurrentKeyState();
    // LayoutSet has moved the current cell on to key 2, so the filled cell must be selected again
    // before ApplyWait can change it.
    document.SelectKeyCell(1, 1);
    document.SetWaitText(QStringLiteral("09"));
    ASSERT_TRUE(document.ApplyWait());
    document.SelectKeyCell(1, 5);
    ASSERT_TRUE(document.DeleteStepsRightOfCurrent());
    const TableDocument::KeyState afterDelete = document.CurrentKeyState();
    EXPECT_EQ(document.UndoText(), QStringLiteral("Delete"));

    // Two undos take back the delete and the wait and stop at the state right after LayoutSet,
    // which still differs from the saved one.
    EXPECT_TRUE(document.Undo());
    EXPECT_TRUE(document.Undo());
    EXPECT_EQ(document.CurrentKeyState(), afterSet);
    EXPECT_TRUE(document.Edited());
    EXPECT_TRUE(document.Undo());
    EXPECT_EQ(document.CurrentKeyState(), saved);
    EXPECT_FALSE(document.Edited()) << "back at the saved state";
    EXPECT_FALSE(document.CanUndo());
    EXPECT_FALSE(document.Undo());

    EXPECT_TRUE(document.Redo());
    EXPECT_TRUE(document.Redo());
    EXPECT_TRUE(document.Redo());
    EXPECT_EQ(document.CurrentKeyState(), afterDelete);
    EXPECT_TRUE(document.Edited());
    EXPECT_FALSE(document.Redo());

    // Saved here, then an undo and a new edit: the saved state is gone from the history.
    document.SetEdited(false);
    // This undo brings the steps of key 5 back, which gives the next delete something to remove.
    // That delete is a new edit and drops the redo step leading to the saved state.
    EXPECT_TRUE(document.Undo());
    EXPECT_TRUE(document.Edited());
    document.SelectKeyCell(1, 5);
    ASSERT_TRUE(document.DeleteKeysFromCurrentDown());
    EXPECT_FALSE(document.CanRedo());
    EXPECT_TRUE(document.Undo());
    EXPECT_TRUE(document.Edited()) << "the saved state was among the steps dropped";

    // A change of the key count recorded by a window is a step too; an edit that changes nothing
    // is none.
    const int steps = document.CanUndo() ? 1 : 0;
    // The caller takes the state before its change and hands it over afterwards. RecordEdit adds a
    // step when it differs from the state now, so the second call, with equal states, leaves
    // "Layout" on top.
    TableDocument::KeyState before = document.CurrentKeyState();
    document.SetRemKey(48);
    document.RecordEdit(QStringLiteral("Layout"), before);
    EXPECT_EQ(document.UndoText(), QStringLiteral("Layout"));
    before = document.CurrentKeyState();
    document.RecordEdit(QStringLiteral("nothing"), before);
    EXPECT_EQ(document.UndoText(), QStringLiteral("Layout"));
    EXPECT_TRUE(document.Undo());
    EXPECT_EQ(document.RemKey(), 27);
    EXPECT_EQ(document.CanUndo(), steps == 1);

    document.ClearHistory();
    EXPECT_FALSE(document.CanUndo());
    EXPECT_FALSE(document.CanRedo());
}

// A register and a read back must block the rules alike. The setup leaves each rule something to
// do, so that a refusal comes from the busy state and not from an empty cell.
TEST(TableDocumentTest, WhileBusyNoRuleChangesTheKeyTable)
{
    for (const bool reading : {false, true}) {
        SCOPED_TRACE(reading ? "read back" : "register");
        TableDocument document;
        FillEntries(document);
        document.SetKeyCell(1, 1, QStringLiteral("001(F03:W01)"));
        document.SelectKeyCell(1, 1);
        document.SetKeyCell(2, 2, QStringLiteral("002(F03:W01)"));
        ASSERT_TRUE(document.DeleteStepsRightOfCurrent()); // a step to undo
        // The delete has just emptied the current cell. It is filled again because ApplyWait would
        // return false on an empty cell even when the document is not busy.
        document.SetKeyCell(1, 1, QStringLiteral("001(F03:W01)"));
        document.SetEdited(false);
        const TableDocument::KeyState before = document.CurrentKeyState();
        if (reading)
            document.SetReadBackRunning(true);
        else
            document.SetRegisterRunning(true);

        EXPECT_TRUE(document.Busy());
        EXPECT_FALSE(document.LayoutSet());
        EXPECT_FALSE(document.ApplyWait());
        EXPECT_FALSE(document.DeleteStepsRightOfCurrent());
        EXPECT_FALSE(document.DeleteKeysFromCurrentDown());
        // The step recorded by the delete is still in the history, but undo counts as not possible
        // while the document is busy.
        EXPECT_FALSE(document.CanUndo());
        EXPECT_FALSE(document.Undo());
        EXPECT_EQ(document.CurrentKeyState(), before);
        EXPECT_FALSE(document.Edited());
    }
}

// GoogleTest builds a new fixture object for each test, so the tests do not see one another's
// files.
class TableDocumentFileTest : public ::testing::Test
{
  protected:
    QString Path(const char* name) const { return dir_.filePath(QLatin1String(name)); }
    // ASSERT_TRUE leaves just this function. After a failed open the test itself goes on, and its
    // own checks then fail as well.
    void Write(const QString& path, const QByteArray& bytes) const
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The folder and the files in it are removed when the fixture is destroyed.
    QTemporaryDir dir_;
};

TEST_F(TableDocumentFileTest, ReadsTellWhatTheyFound)
{
    // This line has no Twp pieces and no Twd piece, and must still read.
    Write(Path("table.Csv"), QByteArray(kTableFileHeading) + "\r\n[001],38k,3,one,r,Twc:001,\r\n");
    Write(Path("other.Csv"), "something else\r\n");
    Write(Path("bad.Csv"), QByteArray(kTableFileHeading) + "\r\n[001],38k,3,c,r,Twc:001,Twb:000,Twr:000,Twp:0:00a60 001690,\r\n");
    Write(Path("keys.VQX"), "VQX Layout File : REM_T11\r\n[01],001(F03:W01),\r\n");
    Write(Path("other.VQX"), "nothing\r\n");

    const struct
    {
        const char* name;
        TableFileRead::Status status;
    } tables[] = {{"table.Csv", TableFileRead::Status::Read},
                  {"other.Csv", TableFileRead::Status::NotTableFile},
                  {"bad.Csv", TableFileRead::Status::BadValue},
                  {"missing.Csv", TableFileRead::Status::CannotOpen}};
    for (const auto& t : tables) {
        const TableFileRead read = ReadTableFileAt(Path(t.name), false);
        EXPECT_EQ(read.status, t.status) << t.name;
        // The data pointer is set for a successful read and null for the other results, so callers
        // can test either one.
        EXPECT_EQ(read.data != nullptr, t.status == TableFileRead::Status::Read) << t.name;
    }
    EXPECT_FALSE(ReadTableFileAt(Path("bad.Csv"), false).message.isEmpty());

    // The key count passed in is 27, but the heading names REM_T11 and the file's number wins.
    const LayoutFileRead keys = ReadLayoutFileAt(Path("keys.VQX"), 27, false);
    EXPECT_EQ(keys.status, LayoutFileRead::Status::Read);
    EXPECT_EQ(keys.keys.remKey, 11);
    EXPECT_EQ(ReadLayoutFileAt(Path("other.VQX"), 27, false).status, LayoutFileRead::Status::NotLayoutFile);
    EXPECT_EQ(ReadLayoutFileAt(Path("missing.VQX"), 27, false).status, LayoutFileRead::Status::CannotOpen);

    // A layout that cannot be used changes nothing; one read replaces cells and key count.
    TableDocument document;
    document.SetKeyCell(3, 3, QStringLiteral("009(F03:W01)"));
    ApplyLayoutRead(document, ReadLayoutFileAt(Path("other.VQX"), 27, false));
    EXPECT_EQ(document.KeyCell(3, 3), QStringLiteral("009(F03:W01)"));
    ApplyLayoutRead(document, keys);
    EXPECT_TRUE(document.KeyCell(3, 3).isEmpty());
    EXPECT_EQ(document.KeyCell(1, 1), QStringLiteral("001(F03:W01)"));
    EXPECT_EQ(document.RemKey(), 11);
}

TEST_F(TableDocumentFileTest, WriteThenReadGivesTheSameDocument)
{
    TableDocument document;
    // Entry 4 needs its Carry text here: reading would stop before it, and its Frames and Twc
    // would be missing from the copy.
    FillEntries(document, true);
    document.SetRemKey(48);
    document.SetKeyCell(1, 1, QStringLiteral("001(F03:W01)"));
    document.SetKeyCell(8, 70, QStringLiteral("003(F03:W12)"));
    ASSERT_TRUE(WriteTableFileOf(document, Path("t.Csv")));
    ASSERT_TRUE(WriteLayoutFileOf(document, Path("t.VQX")));

    TableDocument copy;
    const TableFileRead table = ReadTableFileAt(Path("t.Csv"), false);
    ASSERT_TRUE(table.data);
    copy.SetTransmitTable(*table.data);
    ApplyLayoutRead(copy, ReadLayoutFileAt(Path("t.VQX"), 27, false));

    // Comparing the written bytes covers the cells and records of the whole table in one check.
    EXPECT_EQ(FormatTableFile(copy.TransmitTable()), FormatTableFile(document.TransmitTable()));
    EXPECT_EQ(FormatLayoutFile(copy.KeyTable()), FormatLayoutFile(document.KeyTable()));
    EXPECT_EQ(copy.RemKey(), 48);

    QString error;
    // The writer does not create a missing folder; it returns false and fills the error text.
    EXPECT_FALSE(WriteLayoutFileOf(document, Path("no-such-folder/t.VQX"), &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
