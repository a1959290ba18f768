// The text area against a QPlainTextEdit: the same keys and mouse actions go to both, one
// holding the text with CR LF line breaks and the other with paragraphs, and after every action
// the text, the cursor, the selection and the part in view must agree (CR LF and the
// paragraph separator standing for each other).
//
// Where the text area differs on purpose: Shift+Enter inserts a line break as Enter does (the
// QPlainTextEdit gets Enter for it). And a QPlainTextEdit keeps steps in its undo history that
// change nothing but the cursor: after a paste at the very start of the text, and between two
// Enters in a row; the text area has none, so the scripts undo no such places.

#include "textareareading.h"
#include "ui/textarea.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

namespace {

// One line of the texts below per row of the table; '\n' is a line break.
const QString Prose = QStringLiteral("The quick brown fox, (jumps) over the lazy dog.\n"
                                     "  indented\twith a tab; and-hyphenated words...\n"
                                     "\n"
                                     "caf\u00E9 na\u0308ive \U0001F600 emoji x\n"
                                     "last line without a break");

QString manyLines()
{
    QString text;
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("line %1 has some words%2\n").arg(i).arg(QString(i % 7, u'x'));
    text += QStringLiteral("the end");
    return text;
}

// Gives l0 to l9, two characters each. The break is left out after l9 (i < 9 fails), so the text
// ends in a character and not in an empty eleventh line.
QString tenLines()
{
    QString text;
    for (int i = 0; i < 10; ++i)
        text += QStringLiteral("l%1%2").arg(i).arg(i < 9 ? QStringLiteral("\n") : QString());
    return text;
}

// Only the middle line holds right-to-left text, and it ends in Latin letters, so one line mixes
// both directions while the lines around it run left to right.
const QString Hebrew = QStringLiteral("left to right\n\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC"
                                      "\u05DD abc\nmore");

// What must agree between the two widgets after each action. Both sides are put into the terms of
// the QPlainTextEdit first: one character for each line break, and positions counted that way.
struct State
{
    QString text; // with '\n' for each line break
    int position = 0;
    int anchor = 0;
    // The vertical scroll bar's value, which a QPlainTextEdit counts in lines; left is the
    // horizontal value, which it counts in pixels.
    int top = 0;
    int left = 0;

    // Compares member by member, so a field added here takes part in the check at once, while
    // describe() has to be extended by hand to show it.
    bool operator==(const State &) const = default;
    // Text for a failure message. Line breaks are written as \n to keep the text on one row of
    // output, and this is done before the cut to 200 characters, so each break uses up two of
    // them.
    QString describe() const
    {
        QString shown = text;
        shown.replace(u'\n', QStringLiteral("\\n"));
        return QStringLiteral("text \"%1\" position %2 anchor %3 top %4 left %5")
                .arg(shown.left(200))
                .arg(position)
                .arg(anchor)
                .arg(top)
                .arg(left);
    }
};

// The two widgets side by side, with the same font and size.
class Pair
{
public:
    // Leaves both widgets shown, holding the text, with the cursor at position 0 and the clipboard
    // empty. Whatever affects layout is set to the same value on both before the text goes in.
    explicit Pair(const QString &text)
    {
        const QFont font(QStringLiteral("DejaVu Sans"), 10);
        for (QAbstractScrollArea *w : {static_cast<QAbstractScrollArea *>(&ours),
                                       static_cast<QAbstractScrollArea *>(&theirs)}) {
            w->setFont(font);
            w->resize(320, 170);
            // With the bars always on, the viewport keeps its size when an edit makes the text
            // longer or wider. The scroll values can then be compared at every step.
            w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            w->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        }
        // Without wrapping each paragraph is one line on screen, so Up, Down and the page keys
        // move by lines of the text and long lines scroll sideways.
        theirs.setLineWrapMode(QPlainTextEdit::NoWrap);
        ours.move(0, 0);
        // The widgets are 320 wide, so starting the second at 400 keeps the two windows from
        // covering each other.
        theirs.move(400, 0);
        ours.show();
        theirs.show();
        // The text comes in as a paste, so that both undo histories start alike.
        QGuiApplication::clipboard()->setText(text);
        // The paste leaves the cursor behind the text; Ctrl+Home then brings the cursor and the
        // view of both back to the start.
        for (QWidget *w : {static_cast<QWidget *>(&ours), static_cast<QWidget *>(&theirs)}) {
            QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
            QTest::keyClick(w, Qt::Key_Home, Qt::ControlModifier);
        }
        // Must come after both pastes. From here on a script's paste can only insert what the
        // script itself copied or put there with clip.
        QGuiApplication::clipboard()->clear();
    }

    // Reads our widget and converts it: CR LF becomes LF, and cursor and anchor go through
    // toTheirs() so that they count a line break as one.
    State oursState() const
    {
        const QString raw = allText(ours);
        State s;
        // replace() changes the string it is called on, so it works on a copy of the const raw
        // text.
        s.text = QString(raw).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        s.position = toTheirs(ours.cursorPosition());
        s.anchor = toTheirs(ours.anchorPosition());
        s.top = ours.verticalScrollBar()->value();
        s.left = ours.horizontalScrollBar()->value();
        return s;
    }

    State theirsState() const
    {
        State s;
        // toRawText() keeps the characters as stored. toPlainText() would also turn no-break
        // spaces into spaces and line separators into line breaks, and so hide such differences.
        s.text = theirs.document()->toRawText().replace(QChar::ParagraphSeparator, u'\n');
        s.position = theirs.textCursor().position();
        s.anchor = theirs.textCursor().anchor();
        s.top = theirs.verticalScrollBar()->value();
        s.left = theirs.horizontalScrollBar()->value();
        return s;
    }

    // Our position for one of QPlainTextEdit's, and back: each CR LF counts two for us.
    qint64 toOurs(int theirsPos) const
    {
        // Walks our text, one step for each of their characters. With "ab\r\ncd", their position 3
        // (before c) takes the steps 1, 2, 4 and gives 4. A CR without an LF after it counts one,
        // and a position past the end gives the end of the text.
        const QString raw = allText(ours);
        qint64 pos = 0;
        for (int seen = 0; pos < raw.size() && seen < theirsPos; ++seen)
            pos += (raw[pos] == u'\r' && pos + 1 < raw.size() && raw[pos + 1] == u'\n') ? 2 : 1;
        return pos;
    }
    int toTheirs(qint64 oursPos) const
    {
        // Counts the characters before oursPos, leaving out an LF that follows a CR. With
        // "ab\r\ncd", 4 gives 3 again; 3, between CR and LF, gives 3 as well, since the CR has
        // already been counted as the break.
        const QString raw = allText(ours);
        int pos = 0;
        for (qint64 i = 0; i < oursPos && i < raw.size(); ++i) {
            if (!(raw[i] == u'\n' && i > 0 && raw[i - 1] == u'\r'))
                ++pos;
        }
        return pos;
    }

    int theirsPosition(int line, int column) const
    {
        return theirs.document()->findBlockByNumber(line).position() + column;
    }

    // Where to click for a position: just right of its cursor, half way down the line.
    QPoint oursPoint(int line, int column) const
    {
        // The rectangle is in viewport coordinates and depends on the current scroll position, so
        // a point is good only until the view moves. One pixel right of the cursor is still
        // nearest to the wanted position.
        const QRect r = ours.cursorRect(toOurs(theirsPosition(line, column)));
        return QPoint(r.left() + 1, r.center().y());
    }
    QPoint theirsPoint(int line, int column) const
    {
        // A cursor of its own on the document, so asking for a point does not move the cursor or
        // the selection of the widget under test.
        QTextCursor c(theirs.document());
        c.setPosition(theirsPosition(line, column));
        const QRect r = theirs.cursorRect(c);
        return QPoint(r.left() + 1, r.center().y());
    }

    // Both widgets are held by value and go away with the Pair, also when a failed check returns
    // early from a test. They are public because the tests send events straight to them and their
    // viewports.
    TextArea ours;
    QPlainTextEdit theirs;
};

// Turns a key name from a script, its prefixes already removed, into a key code. Names in the
// table are matched exactly, with their capitals; a name that fits nothing gives Key_unknown,
// which the caller turns into a failure.
Qt::Key keyNamed(const QString &name)
{
    static const QHash<QString, Qt::Key> keys = {
            {QStringLiteral("Left"), Qt::Key_Left},
            {QStringLiteral("Right"), Qt::Key_Right},
            {QStringLiteral("Up"), Qt::Key_Up},
            {QStringLiteral("Down"), Qt::Key_Down},
            {QStringLiteral("Home"), Qt::Key_Home},
            {QStringLiteral("End"), Qt::Key_End},
            {QStringLiteral("PgUp"), Qt::Key_PageUp},
            {QStringLiteral("PgDown"), Qt::Key_PageDown},
            {QStringLiteral("BS"), Qt::Key_Backspace},
            {QStringLiteral("Del"), Qt::Key_Delete},
            {QStringLiteral("Enter"), Qt::Key_Return},
            {QStringLiteral("Tab"), Qt::Key_Tab},
            {QStringLiteral("Insert"), Qt::Key_Insert},
    };
    if (const auto it = keys.constFind(name); it != keys.cend())
        return *it;
    // The key codes of Latin letters and digits are their upper case character codes, so both "z"
    // and "Z" give Key_Z.
    if (name.size() == 1 && name[0].isLetterOrNumber())
        return Qt::Key(name[0].toUpper().unicode());
    return Qt::Key_unknown;
}

} // namespace

// QTest finds the private slots by name: a slot ending in _data fills the table for the test of
// the same name without the ending, and that test then runs once per row.
class TestTextAreaDiff : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void sameAsPlainTextEdit_data();
    void sameAsPlainTextEdit();
    void sameLook_data();
    void sameLook();
};

// Runs before every row, not just once per test. The clipboard outlives the widgets, so without
// this a row could paste what an earlier one had copied.
void TestTextAreaDiff::init()
{
    QGuiApplication::clipboard()->clear();
}

void TestTextAreaDiff::sameAsPlainTextEdit_data()
{
    // The column names and types must match the QFETCH lines of the test, which looks them up by
    // name at run time.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("script");

    // Keys: C- S- A- prefixes, named keys, letters; 'text' types; at:X:Y clicks that pixel of
    // the viewport (the two draw alike); click:L:C, sclick (with
    // Shift), dclick (double), tclick (triple), drag:L:C:L:C on the line and column of the
    // text; clip:'text' puts text on the clipboard; pos:N places both cursors; overwrite.
    QTest::newRow("arrows") << Prose
                            << "Right Right Down Down Left Up Up End Down Down Down Home C-End Up "
                               "Up C-Home Left Up";
    // The a with its combining mark and the emoji take two UTF-16 units each but are one cursor
    // stop each. So 15 times Right ends at column 17, and the 7 Lefts go back over the emoji to
    // column 9.
    QTest::newRow("arrows over combining marks and a surrogate pair")
            << Prose
            << "Down Down Down Right Right Right Right Right Right Right Right Right "
               "Right Right Right Right Right Right Left Left Left Left Left Left Left";
    QTest::newRow("up and down keep the column")
            << Prose << "End Down Down Down Down Up Up Right Up Down Down C-End Up Up Up";
    QTest::newRow("selection keys")
            << Prose
            << "S-Right S-Right S-Down S-End S-Home S-C-Right S-C-Right S-C-Left S-Up "
               "S-Up Right S-Left S-Left Left C-End S-Up S-Down S-Down S-C-Home S-C-End";
    QTest::newRow("word keys")
            << Prose
            << "C-Right C-Right C-Right C-Right C-Right C-Right C-Right C-Right C-Right "
               "C-Right C-Right C-Right C-Right C-Right C-Left C-Left C-Left C-Left "
               "C-Left C-Left C-Left C-Left C-End C-Left C-Left C-Left C-Left C-Left";
    QTest::newRow("backspace and delete")
            << Prose
            << "End BS BS Home Del Del Down End Del Del BS Down Down End BS BS BS BS "
               "Home Del Del Del Del Del Del Del Del Del";
    // Right and Up carry a remembered column 1 onto the empty first line. Backspace at position 0
    // removes nothing, and the Shift+Down after it shows which column is in use. The second half
    // does the same with Delete at the end of the text.
    QTest::newRow("backspace and delete with nothing to delete take the column afresh")
            << Prose << "C-Home Enter Right Up BS S-Down C-End Enter Up End Down Del S-Up";
    QTest::newRow("word deletion")
            << Prose
            << "C-Del C-Del C-Right C-Right C-BS C-BS Down End C-BS C-Del C-End C-BS "
               "C-BS C-BS C-Z C-Z C-Z";
    QTest::newRow("enter and tab")
            << Prose
            << "Right Right Enter 'ab' S-Enter Tab 'c' Down End Enter 'x' Enter BS C-Z "
               "C-Z C-Z C-Z C-Y C-Y";
    QTest::newRow("typing merges into one undo step")
            << Prose
            << "'hello world' C-Z 'abc' Left Left 'X' BS BS C-Z C-Z C-Z C-Y C-Y C-Y "
               "C-S-Z C-Z";
    QTest::newRow("typing on after moving back to the same place")
            << Prose << "'abc' Right Left 'def' C-Z C-Y Down 'x' Up 'y' C-Z C-Z C-Y";
    QTest::newRow("backspace and delete runs merge")
            << Prose << "End BS BS BS C-Z Home Del Del C-Z 'xyz' BS BS BS BS BS C-Z C-Z C-Y";
    QTest::newRow("backspace over text typed apart")
            << Prose << "'ab' Left 'X' Right BS BS BS BS C-Z C-Z C-Z C-Z C-Z";
    QTest::newRow("replacing a selection")
            << Prose
            << "S-C-Right 'new' 'er' C-Z C-Y S-Down S-Down Del C-Z S-End Enter C-Z "
               "C-Y";
    QTest::newRow("select all") << Prose << "C-A 'x' C-Z C-Z C-Y C-A Del C-Z";
    // The mode stays on for the rest of the row. 'xy' is typed at the end of a line, where no
    // character of that line is left to replace, and 'q' over a selection.
    QTest::newRow("overwrite")
            << Prose << "overwrite 'ABC' End 'xy' Down Home 'zz' C-Z C-Z C-Z C-Z C-Z S-Right 'q'";
    // The second clip holds all three kinds of line break: LF, CR LF and a lone CR. They are
    // written as backslash and letter here, and the test turns them into the characters.
    QTest::newRow("paste")
            << Prose
            << "Right clip:'pasted' C-V C-V 'typed' C-Z C-Z Down clip:'two\\nlines\\r"
               "\\nand\\rthree' C-V 'x' C-Z C-Y S-C-Right S-Insert C-Z";
    // The pasted break leaves the cursor at the start of the next line, so 'two' is typed there.
    // The two undos show whether the typing and the paste are separate steps.
    QTest::newRow("paste ending in a line break")
            << Prose << "Down clip:'one\\n' C-V 'two' C-Z C-Z C-Y";
    QTest::newRow("copy and cut keys") << Prose
                                       << "S-C-Right C-C End C-V Down S-End S-Del C-Home S-Insert "
                                          "C-Insert C-V C-Z";
    QTest::newRow("page down and up")
            << manyLines()
            << "PgDown PgDown Right PgDown PgUp PgUp S-PgDown S-PgDown PgUp C-End "
               "PgUp PgUp PgUp PgDown PgUp PgUp PgUp PgUp PgUp";
    QTest::newRow("page keys around an edit that leaves the cursor")
            << tenLines() << "click:8:1 PgUp Del PgDown Left 'ab' PgUp BS PgDown Del PgUp";
    QTest::newRow("the view follows the cursor")
            << manyLines()
            << "Down Down Down Down Down Down Down Down Down Down Down Down C-End "
               "Up Up Up Up Up Up Up Up Up Up Up Up Up Up Up Up C-Home";
    QTest::newRow("mouse clicks")
            << Prose
            << "click:1:5 click:0:10 sclick:1:3 sclick:3:2 click:4:0 click:2:0 "
               "sclick:0:4 'x'";
    QTest::newRow("double and triple click")
            << Prose
            << "dclick:0:6 dclick:1:20 dclick:0:19 dclick:1:40 tclick:1:4 'x' C-Z "
               "dclick:2:0 dclick:0:48";
    QTest::newRow("clicks above the first line and below the last")
            << Prose << "Down Right at:150:1 'a' at:40:150 'b' at:40:2 dclick:4:3 at:10:140 'c'";
    QTest::newRow("return over a selection keeps the view")
            << tenLines() << "C-End Up Up Up Home S-Down Enter 'x' PgDown S-PgUp";
    QTest::newRow("redo with nothing to redo keeps the column")
            << Prose << "End Down C-Y Up C-S-Z Down Down C-Y Up";
    // The second drag runs backwards, so the cursor ends before the anchor; the third ends where
    // it began; the last presses on the word that was just double-clicked.
    QTest::newRow("drag to select")
            << Prose << "drag:0:4:1:9 drag:1:9:0:2 drag:4:3:4:3 dclick:0:6 drag:0:6:1:3";
    QTest::newRow("the view follows the cursor sideways")
            << Prose
            << "End Home End Down End Up Home C-End C-Home S-End S-Home End Left Left "
               "Left Left Left Left Left Left Left Left Left Left Left Left";
    QTest::newRow("right to left line")
            << Hebrew
            << "Down Right Right Right Left C-Right C-Right C-Left S-Right End Home "
               "S-C-Right Up Down";
}

// Splits the script into actions, sends each one to both widgets and compares their states before
// going on. The first difference ends the row, so the step reported is the one that caused it.
void TestTextAreaDiff::sameAsPlainTextEdit()
{
    QFETCH(QString, text);
    QFETCH(QString, script);

    Pair pair(text);
    QVERIFY(QTest::qWaitForWindowExposed(&pair.ours));
    QVERIFY(QTest::qWaitForWindowExposed(&pair.theirs));
    // Checks the common start, so that a difference in the set-up is not blamed on the first
    // action.
    QCOMPARE(pair.oursState(), pair.theirsState());

    // The order of the alternatives matters. Quoted text may hold spaces, so both quoted forms are
    // tried before the plain run of non-spaces, which would cut 'hello world' in two. Only the
    // clip form lets a backslash protect a quote.
    static const QRegularExpression token(
            QStringLiteral(R"((\w+:'(?:[^'\\]|\\.)*')|('[^']*')|(\S+))"));
    int step = 0;
    for (auto it = token.globalMatch(script); it.hasNext(); ++step) {
        const QString action = it.next().captured(0);
        // Used for clip only. Typed text goes to the widgets as it stands, so a script makes line
        // breaks with Enter.
        const auto unescape = [](QString s) {
            s.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
            s.replace(QStringLiteral("\\r"), QStringLiteral("\r"));
            return s;
        };
        // The order of these tests matters: typed text may hold a colon, and clip always does, so
        // both must be picked out before the branch that takes any action with a colon as a mouse
        // action.
        if (action.startsWith(u'\'')) {
            const QString typed = action.mid(1, action.size() - 2);
            QTest::keyClicks(&pair.ours, typed);
            QTest::keyClicks(&pair.theirs, typed);
        } else if (action.startsWith(QLatin1String("clip:"))) {
            // The six characters of clip:' and the closing quote are dropped: clip:'ab' has 9
            // characters, and mid(6, 2) gives ab.
            QGuiApplication::clipboard()->setText(unescape(action.mid(6, action.size() - 7)));
        } else if (action == QLatin1String("overwrite")) {
            pair.ours.setOverwriteMode(true);
            pair.theirs.setOverwriteMode(true);
        } else if (action.contains(u':')) {
            const QStringList parts = action.split(u':');
            const QString kind = parts[0];
            // value() gives an empty string for a missing part, and toInt() makes 0 of it, so a
            // number left out counts as 0.
            const int line = parts.value(1).toInt();
            const int column = parts.value(2).toInt();
            const QPoint pixel(line, column);
            // Each widget is asked for its own point, so a click lands on the same character even
            // if the two were drawn differently. Only at sends the very same pixel to both.
            const QPoint a = kind == QLatin1String("at") ? pixel : pair.oursPoint(line, column);
            const QPoint b = kind == QLatin1String("at") ? pixel : pair.theirsPoint(line, column);
            QWidget *va = pair.ours.viewport();
            QWidget *vb = pair.theirs.viewport();
            if (kind == QLatin1String("click") || kind == QLatin1String("sclick")
                || kind == QLatin1String("at")) {
                const Qt::KeyboardModifiers mods
                        = kind == QLatin1String("sclick") ? Qt::ShiftModifier : Qt::NoModifier;
                QTest::mouseClick(va, Qt::LeftButton, mods, a);
                QTest::mouseClick(vb, Qt::LeftButton, mods, b);
            } else if (kind == QLatin1String("dclick") || kind == QLatin1String("tclick")) {
                // Each widget gets its whole run of clicks before the other gets any, so the third
                // click follows directly on its own double click.
                QTest::mouseDClick(va, Qt::LeftButton, {}, a);
                if (kind == QLatin1String("tclick"))
                    QTest::mouseClick(va, Qt::LeftButton, {}, a);
                QTest::mouseDClick(vb, Qt::LeftButton, {}, b);
                if (kind == QLatin1String("tclick"))
                    QTest::mouseClick(vb, Qt::LeftButton, {}, b);
            } else if (kind == QLatin1String("drag")) {
                // Both ends of the drag are worked out before the press, while the view is still
                // as the previous step left it.
                const QPoint a2 = pair.oursPoint(parts.value(3).toInt(), parts.value(4).toInt());
                const QPoint b2 = pair.theirsPoint(parts.value(3).toInt(), parts.value(4).toInt());
                QTest::mousePress(va, Qt::LeftButton, {}, a);
                QTest::mouseMove(va, a2);
                QTest::mouseRelease(va, Qt::LeftButton, {}, a2);
                QTest::mousePress(vb, Qt::LeftButton, {}, b);
                QTest::mouseMove(vb, b2);
                QTest::mouseRelease(vb, Qt::LeftButton, {}, b2);
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
            }
        } else {
            Qt::KeyboardModifiers mods;
            QString name = action;
            // Takes off one prefix per round: S-C-Right becomes C-Right, then Right. The size
            // check keeps at least one character as the key's name.
            while (name.size() > 2 && name[1] == u'-') {
                if (name[0] == u'C')
                    mods |= Qt::ControlModifier;
                else if (name[0] == u'S')
                    mods |= Qt::ShiftModifier;
                else if (name[0] == u'A')
                    mods |= Qt::AltModifier;
                name = name.mid(2);
            }
            const Qt::Key key = keyNamed(name);
            // Without this a misspelt name would send a meaningless key to both widgets, which
            // would still agree, and the row would pass without testing the step.
            QVERIFY2(key != Qt::Key_unknown, qPrintable(QStringLiteral("unknown key ") + name));
            const QKeyCombination combination(mods, key);
            // True for the platform's copy key, compared in both directions, and for Ctrl+Insert
            // (copy) and Shift+Delete (cut). It is worked out before mods may be changed for the
            // second widget.
            const bool copies = QKeySequence(combination).matches(QKeySequence(QKeySequence::Copy))
                            == QKeySequence::ExactMatch
                    || QKeySequence(QKeySequence::Copy).matches(QKeySequence(combination))
                            == QKeySequence::ExactMatch
                    || combination == QKeyCombination(Qt::ControlModifier, Qt::Key_Insert)
                    || combination == QKeyCombination(Qt::ShiftModifier, Qt::Key_Delete);
            QTest::keyClick(&pair.ours, key, mods);
            // Both widgets write to the same clipboard, so our text has to be read before the
            // other one gets the key and overwrites it.
            const QString oursCopy = QGuiApplication::clipboard()->text();
            // Done only after our widget has had its Shift+Enter. With Shift the QPlainTextEdit
            // would put a line separator inside the paragraph instead of starting a new one.
            if (key == Qt::Key_Return && mods == Qt::ShiftModifier)
                mods = Qt::NoModifier; // a line separator in a QPlainTextEdit
            QTest::keyClick(&pair.theirs, key, mods);
            // A copy or cut gives the clipboard the same text (each CR LF as LF).
            if (copies)
                QCOMPARE(oursCopy, QGuiApplication::clipboard()->text());
        }
        const State ours = pair.oursState();
        const State theirs = pair.theirsState();
        // The three strings go into one arg() call, which fills their places at once, so a percent
        // sign and digit in the text are not taken for a place to fill.
        QVERIFY2(ours == theirs,
                 qPrintable(QStringLiteral("after step %1 (%2):\n   ours   %3\n   theirs %4")
                                    .arg(step)
                                    .arg(action, ours.describe(), theirs.describe())));
        // The states already agree on anchor and position; this also checks the text that our
        // widget reports for them. It covers actions starting with a capital S, such as S-Right,
        // all the clicks (sclick contains "click") and drags.
        if (action.startsWith(u'S') || action.contains(QLatin1String("click"))
            || action.startsWith(QLatin1String("drag"))) {
            QCOMPARE(selectedText(pair.ours).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                     pair.theirs.textCursor().selectedText().replace(QChar::ParagraphSeparator,
                                                                     u'\n'));
        }
    }
}

// Three kinds of layout: tabs, combining marks and an emoji; a text long enough to scroll down;
// and a line with mixed directions.
void TestTextAreaDiff::sameLook_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("prose") << Prose;
    QTest::newRow("many lines") << manyLines();
    QTest::newRow("right to left") << Hebrew;
}

// Frame, viewport, margins, line height, tab stops and scroll ranges as a QPlainTextEdit has
// them: every cursor position in view is drawn at the same place, at the top and scrolled to the
// end.
void TestTextAreaDiff::sameLook()
{
    QFETCH(QString, text);
    Pair pair(text);
    QVERIFY(QTest::qWaitForWindowExposed(&pair.ours));
    QVERIFY(QTest::qWaitForWindowExposed(&pair.theirs));
    QCOMPARE(pair.ours.frameStyle(), pair.theirs.frameStyle());
    QCOMPARE(pair.ours.viewport()->geometry(), pair.theirs.viewport()->geometry());
    QCOMPARE(pair.ours.viewport()->cursor().shape(), Qt::IBeamCursor);
    QCOMPARE(pair.ours.viewport()->backgroundRole(), pair.theirs.viewport()->backgroundRole());
    QCOMPARE(pair.ours.cursorWidth(), pair.theirs.cursorWidth());
    // The first round sees the view as the constructor left it, at the start of the text; the
    // second after Ctrl+End has scrolled both.
    for (const bool end : {false, true}) {
        if (end) {
            QTest::keyClick(&pair.ours, Qt::Key_End, Qt::ControlModifier);
            QTest::keyClick(&pair.theirs, Qt::Key_End, Qt::ControlModifier);
        }
        // characterCount() includes the closing paragraph separator, so "ab" gives 3 and the loop
        // covers positions 0 to 2, the one behind the last character included.
        for (int pos = 0; pos < pair.theirs.document()->characterCount(); ++pos) {
            QTextCursor c(pair.theirs.document());
            c.setPosition(pos);
            // (Far outside the view a QPlainTextEdit gives positions a stand-in place.)
            if (pair.theirs.viewport()->rect().intersects(pair.theirs.cursorRect(c)))
                QCOMPARE(pair.ours.cursorRect(pair.toOurs(pos)), pair.theirs.cursorRect(c));
        }
        QCOMPARE(pair.ours.verticalScrollBar()->maximum(),
                 pair.theirs.verticalScrollBar()->maximum());
        QCOMPARE(pair.ours.verticalScrollBar()->pageStep(),
                 pair.theirs.verticalScrollBar()->pageStep());
        QCOMPARE(pair.ours.horizontalScrollBar()->pageStep(),
                 pair.theirs.horizontalScrollBar()->pageStep());
        QCOMPARE(pair.ours.horizontalScrollBar()->singleStep(),
                 pair.theirs.horizontalScrollBar()->singleStep());
    }

    // The same pixels, a selection over two lines included.
    QTest::keyClick(&pair.ours, Qt::Key_Up);
    QTest::keyClick(&pair.theirs, Qt::Key_Up);
    QTest::keyClick(&pair.ours, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
    QTest::keyClick(&pair.theirs, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(&pair.ours, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(&pair.theirs, Qt::Key_Down, Qt::ShiftModifier);
    }
    // Only the viewports are grabbed, so the frame and the scroll bars are not part of the images.
    // Images are equal only if size and pixels are.
    QCOMPARE(pair.ours.viewport()->grab().toImage(), pair.theirs.viewport()->grab().toImage());
}

// Makes a main() with a QApplication, which widgets and the clipboard need. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTextAreaDiff)
#include "tst_textarea_diff.moc"
