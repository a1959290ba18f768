// The cursor movements on their own, with no widget: a document, its layouts and the moves, as
// tables of moves on texts with CR LF, lone LF and CR, surrogate pairs and long lines.

#include "ui/textarea/cursormoves.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>

#include "text/textdocument.h"

using Pos = TextBuffer::Pos;
using Move = CursorMoves::Move;
using MoveMode = CursorMoves::MoveMode;

namespace {

// A document with its layouts and moves, in a fixed font.
struct Moves
{
    // The document is still empty when layouts and moves are built on its buffer; the text goes in
    // afterwards as one insert at 0, counted in UTF-16 units, so the layouts have to follow an
    // edit made after their construction.
    explicit Moves(const QString &text)
        : layouts(document.buffer())
        , moves(document.buffer(), layouts)
    {
        layouts.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        const std::u16string units = text.toStdU16String();
        document.insert(0, units);
    }
    // The order of these three members matters: C++ builds them as declared, and layouts takes the
    // document's buffer while moves takes both the buffer and layouts. Destruction runs backwards,
    // so moves goes first and the document last.
    TextDocument document;
    LineLayouts layouts;
    CursorMoves moves;
};

// "a" x count with a surrogate pair across the chunk boundary of a long line, so that the index
// of x positions has to step over it.
QString longLine(int count)
{
    // The count must be at least Chunk + 1, or the pair does not fit inside the line. Two units
    // replace two, so the length stays count, with the high half as the last unit of the first
    // chunk and the low half as the first unit of the second.
    QString line(count, u'a');
    line.replace(LineLayouts::Chunk - 1, 2, QStringLiteral("\U0001F600"));
    return line;
}

// Home and End here work within a line, while Start and Finish go to the edges of the whole text.
const QHash<QString, Move> MoveNames = {
        {QStringLiteral("Left"), Move::Left},
        {QStringLiteral("Right"), Move::Right},
        {QStringLiteral("Up"), Move::Up},
        {QStringLiteral("Down"), Move::Down},
        {QStringLiteral("Home"), Move::StartOfLine},
        {QStringLiteral("End"), Move::EndOfLine},
        {QStringLiteral("Start"), Move::Start},
        {QStringLiteral("Finish"), Move::End},
        {QStringLiteral("WordLeft"), Move::WordLeft},
        {QStringLiteral("WordRight"), Move::WordRight},
        {QStringLiteral("StartOfWord"), Move::StartOfWord},
        {QStringLiteral("EndOfWord"), Move::EndOfWord},
};

} // namespace

class TestCursorMoves : public QObject
{
    Q_OBJECT
private slots:
    void moves_data();
    void moves();
    void linesAtOnceAsOneByOne_data();
    void linesAtOnceAsOneByOne();
    void validPositions();
};

void TestCursorMoves::moves_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("anchor");
    // Moves in turn; a leading S- keeps the anchor. Each gives the position (and the anchor)
    // after it.
    QTest::addColumn<QStringList>("script");
    // Needs one entry for each move in the script, since moves() reads both lists by the same
    // index.
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<int>("anchorAfter");

    // Indices for the rows below: CR LF at 2 and 3, LF at 6, CR at 9, LF CR at 12 and 13, length
    // 16. Right therefore goes from 2 straight to 4, while Left stops at 13 between LF and CR.
    const QString mixed = QStringLiteral("ab\r\ncd\nef\rgh\n\rij");
    QTest::newRow("right over each kind of line break")
            << mixed << 0 << 0 << QStringList(8, QStringLiteral("Right"))
            << QList<int> {1, 2, 4, 5, 6, 7, 8, 9} << 9;
    QTest::newRow("left back over them, LF CR being two breaks")
            << mixed << 16 << 16 << QStringList(7, QStringLiteral("Left"))
            << QList<int> {15, 14, 13, 12, 11, 10, 9} << 9;
    QTest::newRow("end of line stops before each break")
            << mixed << 0 << 0 << QStringList {QStringLiteral("End"), QStringLiteral("Right"),
                                               QStringLiteral("End"), QStringLiteral("Right"),
                                               QStringLiteral("End"), QStringLiteral("Home")}
            << QList<int> {2, 4, 6, 7, 9, 7} << 7;
    // The second line spans 7 to 9, so column 5 is cut to its end at 9; the next Down still
    // reaches 11 + 5 = 16, which shows that the wanted column outlives the short line. The last
    // Up, already on the first line, stays at 5.
    QTest::newRow("down and up keep the column over a short line")
            << QStringLiteral("abcdef\nab\r\nabcdef") << 5 << 5
            << QStringList {QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Up"),
                            QStringLiteral("Up"), QStringLiteral("Up")}
            << QList<int> {9, 16, 9, 5, 5} << 5;
    QTest::newRow("a surrogate pair is one step")
            << QStringLiteral("a\U0001F600b\r\n\U0001F600") << 0 << 0
            << QStringList {QStringLiteral("Right"), QStringLiteral("Right"),
                            QStringLiteral("Right"), QStringLiteral("Right"),
                            QStringLiteral("Right"), QStringLiteral("Left"),
                            QStringLiteral("Left")}
            << QList<int> {1, 3, 4, 6, 8, 6, 4} << 4;
    // The selection runs from 4 to 8. A plain Left goes to its start at 4, not to 7; after two
    // shifted steps select 4 to 6, a plain Right stays at 6 and only drops the selection.
    QTest::newRow("arrows end a selection at its side")
            << QStringLiteral("one two three") << 8 << 4
            << QStringList {QStringLiteral("Left"), QStringLiteral("S-Right"),
                            QStringLiteral("S-Right"), QStringLiteral("Right")}
            << QList<int> {4, 5, 6, 6} << 6;
    // The comma and the space after it are passed in one step, 3 to 5, and the line break is a
    // step of its own, 8 to 10.
    QTest::newRow("words, and the edges of the text")
            << QStringLiteral("foo, bar\r\nbaz") << 0 << 0
            << QStringList {QStringLiteral("WordRight"), QStringLiteral("WordRight"),
                            QStringLiteral("WordRight"), QStringLiteral("WordRight"),
                            QStringLiteral("WordLeft"),  QStringLiteral("S-Start"),
                            QStringLiteral("Finish")}
            << QList<int> {3, 5, 8, 10, 8, 0, 13} << 13;
    QTest::newRow("the word under a double click")
            << QStringLiteral("say hello.world") << 6 << 6
            << QStringList {QStringLiteral("StartOfWord"), QStringLiteral("S-EndOfWord")}
            << QList<int> {4, 9} << 4;
    const QString line = longLine(100000);
    // The long line starts at 3, after x and CR LF. The pair occupies its offsets 511 and 512, so
    // Right goes from 511 to 513 and Left returns to 511. Up from the start of the last line lands
    // on 3, at the same left edge.
    QTest::newRow("along a long line, over a pair at a chunk's edge")
            << QStringLiteral("x\r\n") + line + QStringLiteral("\nend") << 3 + 510 << 3 + 510
            << QStringList {QStringLiteral("Right"), QStringLiteral("Right"),
                            QStringLiteral("Left"),  QStringLiteral("End"),
                            QStringLiteral("Right"), QStringLiteral("Up"),
                            QStringLiteral("Home")}
            << QList<int> {3 + 511, 3 + 513, 3 + 511, 3 + 100000, 3 + 100001, 3, 3} << 3;
    // Both lines hold only the letter i, so an equal x means an equal column: the second line
    // starts at 100002, and Down from 150 gives 100152.
    QTest::newRow("down from a long line keeps the x")
            << QString(100000, u'i') + QStringLiteral("\r\n") + QString(200, u'i') << 150 << 150
            << QStringList {QStringLiteral("Down"), QStringLiteral("Up")}
            << QList<int> {100002 + 150, 150} << 150;
}

void TestCursorMoves::moves()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(int, anchor);
    QFETCH(QStringList, script);
    QFETCH(QList<int>, positions);
    QFETCH(int, anchorAfter);
    Moves m(text);
    TextCursor cursor;
    cursor.set(position, anchor);
    for (qsizetype i = 0; i < script.size(); ++i) {
        QString name = script[i];
        const bool keep = name.startsWith(QLatin1String("S-"));
        if (keep)
            name = name.mid(2);
        // Checked before the lookup because the const operator[] of QHash returns a default value
        // for an unknown key, so a misspelt name would quietly run some other move.
        QVERIFY2(MoveNames.contains(name), qPrintable(name));
        m.moves.move(cursor, MoveNames[name], keep ? MoveMode::KeepAnchor : MoveMode::MoveAnchor);
        QVERIFY2(cursor.position == positions[i],
                 qPrintable(QStringLiteral("after %1 (move %2): %3, not %4")
                                    .arg(script[i])
                                    .arg(i)
                                    .arg(cursor.position)
                                    .arg(positions[i])));
    }
    // The anchor is compared only once, after the whole script; a row that must check it earlier
    // has to end there.
    QCOMPARE(cursor.anchor, Pos(anchorAfter));
}

void TestCursorMoves::linesAtOnceAsOneByOne_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("lines");
    // Line lengths follow i * 7 % 23, such as 0, 7, 14, 21, 5, so neighbouring lines cut the
    // column differently. Every third line ends in LF and the others in CR LF; the last break
    // leaves an empty 61st line.
    QString ragged;
    for (int i = 0; i < 60; ++i)
        ragged += QString(i * 7 % 23, QChar(u'a' + i % 26))
                + (i % 3 ? QStringLiteral("\r\n") : QStringLiteral("\n"));
    QTest::newRow("down a page") << ragged << 25;
    QTest::newRow("up a page") << ragged << -25;
    QTest::newRow("past the end") << ragged << 1000;
}

// Page Up and Page Down jump many lines at once: they land where the Up or Down moves one by
// one would, column kept.
void TestCursorMoves::linesAtOnceAsOneByOne()
{
    QFETCH(QString, text);
    QFETCH(int, lines);
    Moves m(text);
    for (const Pos start : {Pos(3), Pos(text.size() / 2), Pos(text.size() - 1)}) {
        TextCursor once;
        // A raw start may fall inside a break: the text ends in CR LF, so size - 1 lies between
        // the two and valid() moves it back before the CR.
        once.collapse(m.moves.valid(start));
        TextCursor stepped = once;
        m.moves.moveLines(once, lines, MoveMode::MoveAnchor);
        for (int i = 0; i < std::abs(lines); ++i)
            m.moves.move(stepped, lines > 0 ? Move::Down : Move::Up, MoveMode::MoveAnchor);
        QCOMPARE(once.position, stepped.position);
        // Position alone is not enough: on a short line both cursors could stand at its end with
        // different x values, and would part at the next longer line.
        QCOMPARE(once.x, stepped.x);
    }
}

void TestCursorMoves::validPositions()
{
    // CR LF is at 1 and 2, the pair at 4 and 5, and the length is 7. Positions inside a unit go
    // back to its start, and those outside the text are clamped to 0 or 7.
    Moves m(QStringLiteral("a\r\nb\U0001F600c"));
    QCOMPARE(m.moves.valid(2), Pos(1)); // inside CR LF
    QCOMPARE(m.moves.valid(5), Pos(4)); // inside the pair
    QCOMPARE(m.moves.valid(-3), Pos(0));
    QCOMPARE(m.moves.valid(99), Pos(7));
    QCOMPARE(m.moves.valid(3), Pos(3));
}

// Supplies main() with the application object that fonts and text layout need. The moc include
// must follow the class, as Q_OBJECT is used in a source file here.
QTEST_MAIN(TestCursorMoves)
#include "tst_cursormoves.moc"
