// The key table of the text area, walked without a widget: every row can be reached by its
// keys, the moves and their edges, which keys the text area takes before the window's
// shortcuts (as QInputControl tells them), and the keys the context menu shows.

#include "ui/textarea/keymap.h"

#include <QKeyEvent>
#include <QTest>

using Command = KeyMap::Command;
using Move = KeyMap::Move;
using MoveMode = KeyMap::MoveMode;

namespace {

// A key press as the keyboard gives it: its text where it types.
QKeyEvent press(QKeyCombination key, const QString &text = QString())
{
    // Built right in the return statement: Qt 6 events keep their copy constructor protected, so a
    // named local could not be returned from here.
    return QKeyEvent(QEvent::KeyPress, key.key(), key.keyboardModifiers(), text);
}

} // namespace

// QTest runs the private slots in the order they are declared and calls a slot ending in _data
// first, to fill the table for the test of the same name. That test then runs once per table row.
class TestKeyMap : public QObject
{
    Q_OBJECT

private slots:
    void everyRowIsReached();
    void moves_data();
    void moves();
    void takenBeforeShortcuts_data();
    void takenBeforeShortcuts();
    void menuKeysAreNotShown();
};

// Each row's keys find that row or one before it with the same command and mode: a row that
// another command shadows would never run.
void TestKeyMap::everyRowIsReached()
{
    for (const KeyMap::Row &row : KeyMap::rows()) {
        // A typing row has no key of its own to look up here; the letter after the loop stands for
        // it.
        if (row.command == Command::Type)
            continue;
        // A standard key can have several bindings on a platform, and each one must lead to the
        // row. If the platform binds none, the list is empty and the loop below checks nothing for
        // that row.
        const QList<QKeySequence> keys = row.standard != QKeySequence::UnknownKey
                ? QKeySequence::keyBindings(row.standard)
                : QList<QKeySequence> {QKeySequence(row.combination)};
        for (const QKeySequence &key : keys) {
            // Only the first combination of a sequence is pressed, and without text, so the row
            // has to be found by key and modifiers.
            const QKeyEvent event = press(key[0]);
            const KeyMap::Row *found = KeyMap::find(event);
            // QVERIFY2 leaves the function when it fails, so found is not null in the next check.
            QVERIFY2(found, qPrintable(key.toString()));
            // The move is compared only for Move rows; for other commands, equal command and mode
            // are enough.
            QVERIFY2(found->command == row.command && found->mode == row.mode
                             && (row.command != Command::Move || found->move == row.move),
                     qPrintable(key.toString()));
        }
    }
    const QKeyEvent typed = press(QKeyCombination(Qt::NoModifier, Qt::Key_A), QStringLiteral("a"));
    QCOMPARE(KeyMap::find(typed)->command, Command::Type);
}

// The lines count from 0 in a text of three, the count that moves() passes to moveFor(): 0 is the
// first, 1 is inside, 2 is the last.
void TestKeyMap::moves_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("move"); // -1: not a move key
    QTest::addColumn<bool>("keeps");
    const int none = Qt::NoModifier;
    const int shift = Qt::ShiftModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("right") << int(Qt::Key_Right) << none << 1 << int(Move::Right) << false;
    QTest::newRow("shift left") << int(Qt::Key_Left) << shift << 1 << int(Move::Left) << true;
    QTest::newRow("ctrl right") << int(Qt::Key_Right) << ctrl << 1 << int(Move::WordRight) << false;
    QTest::newRow("shift up inside") << int(Qt::Key_Up) << shift << 1 << int(Move::Up) << true;
    QTest::newRow("shift up on the first line")
            << int(Qt::Key_Up) << shift << 0 << int(Move::Start) << true;
    QTest::newRow("shift down on the last line")
            << int(Qt::Key_Down) << shift << 2 << int(Move::End) << true;
    QTest::newRow("down on the last line")
            << int(Qt::Key_Down) << none << 2 << int(Move::Down) << false;
    QTest::newRow("ctrl end") << int(Qt::Key_End) << ctrl << 0 << int(Move::End) << false;
    QTest::newRow("shift home") << int(Qt::Key_Home) << shift << 1 << int(Move::StartOfLine)
                                << true;
    // With -1 as the move, the test ends before it reads the line or the last column.
    QTest::newRow("a letter") << int(Qt::Key_A) << none << 1 << -1 << false;
    QTest::newRow("page down") << int(Qt::Key_PageDown) << none << 1 << -1 << false;
}

void TestKeyMap::moves()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, line);
    QFETCH(int, move);
    QFETCH(bool, keeps);
    const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
    const KeyMap::Row *row = KeyMap::find(event);
    // No row at all and a row of another command both count as "not a move".
    const bool isMove = row && row->command == Command::Move;
    QCOMPARE(isMove, move >= 0);
    if (isMove) {
        QCOMPARE(int(KeyMap::moveFor(*row, line, 3)), move);
        QCOMPARE(row->mode == MoveMode::KeepAnchor, keeps);
    }
}

void TestKeyMap::takenBeforeShortcuts_data()
{
    QTest::addColumn<QKeyCombination>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    const auto row = [](const char *name, QKeyCombination key, const char *text, bool taken) {
        QTest::newRow(name) << key << QString::fromUtf8(text) << taken;
    };
    using K = QKeyCombination;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    row("a letter", K(Qt::NoModifier, Qt::Key_A), "a", true);
    row("a capital", K(shift, Qt::Key_A), "A", true);
    // AltGr can arrive as Ctrl+Alt, so this press carries text and still has to be refused.
    row("AltGr types but is not plain", K(ctrl | Qt::AltModifier, Qt::Key_Q), "@", false);
    row("Tab", K(Qt::NoModifier, Qt::Key_Tab), "\t", true);
    row("Return", K(Qt::NoModifier, Qt::Key_Return), "\r", true);
    row("Shift+Return", K(shift, Qt::Key_Return), "\r", true);
    // The keypad modifier must not hide a key: Enter here and End below are taken like their plain
    // forms.
    row("keypad Enter", K(Qt::KeypadModifier, Qt::Key_Enter), "\r", true);
    row("Home", K(Qt::NoModifier, Qt::Key_Home), "", true);
    row("keypad End", K(Qt::KeypadModifier, Qt::Key_End), "", true);
    row("Shift+Left", K(shift, Qt::Key_Left), "", true);
    row("Backspace", K(Qt::NoModifier, Qt::Key_Backspace), "\b", true);
    row("Delete", K(Qt::NoModifier, Qt::Key_Delete), "", true);
    row("Shift+Delete cuts", K(shift, Qt::Key_Delete), "", true);
    row("Ctrl+C", K(ctrl, Qt::Key_C), "", true);
    row("Ctrl+V", K(ctrl, Qt::Key_V), "", true);
    row("Ctrl+Z", K(ctrl, Qt::Key_Z), "", true);
    row("Ctrl+Y", K(ctrl, Qt::Key_Y), "", true);
    row("Ctrl+Shift+Z", K(ctrl | shift, Qt::Key_Z), "", true);
    row("Ctrl+A", K(ctrl, Qt::Key_A), "", true);
    row("Ctrl+Home", K(ctrl, Qt::Key_Home), "", true);
    row("Ctrl+Shift+Right", K(ctrl | shift, Qt::Key_Right), "", true);
    // From here on the keys are left to the window. Modifiers decide too: Backspace and Delete are
    // taken alone but not with Ctrl.
    row("Page Down", K(Qt::NoModifier, Qt::Key_PageDown), "", false);
    row("Insert", K(Qt::NoModifier, Qt::Key_Insert), "", false);
    row("Ctrl+Backspace", K(ctrl, Qt::Key_Backspace), "", false);
    row("Ctrl+Delete", K(ctrl, Qt::Key_Delete), "", false);
    row("Ctrl+B", K(ctrl, Qt::Key_B), "", false);
    row("F1", K(Qt::NoModifier, Qt::Key_F1), "", false);
    row("Escape", K(Qt::NoModifier, Qt::Key_Escape), "", false);
}

void TestKeyMap::takenBeforeShortcuts()
{
    QFETCH(QKeyCombination, key);
    QFETCH(QString, text);
    QFETCH(bool, taken);
    // Qt sends ShortcutOverride before it tries the shortcuts; a widget that accepts it gets the
    // key as an ordinary press instead.
    const QKeyEvent event(QEvent::ShortcutOverride, key.key(), key.keyboardModifiers(), text);
    QCOMPARE(KeyMap::takenBeforeShortcuts(event), taken);
}

// The context menu shows the first key of a command that the window's menu does not take.
void TestKeyMap::menuKeysAreNotShown()
{
    QVERIFY(KeyMap::MenuKeys::contains(QKeySequence(Qt::CTRL | Qt::Key_X)));
    QVERIFY(!KeyMap::MenuKeys::contains(QKeySequence(Qt::CTRL | Qt::Key_C)));
    // Ctrl+X is among the menu's keys, so Cut falls through to its next key, Shift+Delete. Ctrl+C
    // is not, so Copy keeps its standard key.
    QCOMPARE(KeyMap::shortcutFor(Command::Cut), QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    QCOMPARE(KeyMap::shortcutFor(Command::Copy), QKeySequence(QKeySequence::Copy));
    QCOMPARE(KeyMap::shortcutFor(Command::SelectAll), QKeySequence(QKeySequence::SelectAll));
}

// The application object is needed even without a widget, since the standard key bindings come
// from the platform theme.
QTEST_MAIN(TestKeyMap)
#include "tst_keymap.moc"
