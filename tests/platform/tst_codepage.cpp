/*
 * Checks the conversion between Windows-1252 bytes and UTF-16 text in both directions. The
 * whole-text calls, toString and fromString, are tested for round trips, for single table entries
 * and for what they report about a character that has no byte; widen and narrow, which fill a
 * buffer of the caller, are tested for every position around their block size. Qt Test runs a slot
 * once for each row that the slot of the same name ending in _data adds, and QFETCH picks up that
 * row's columns by name.
 */
#include "platform/codepage.h"

#include <QTest>

#include <random>
#include <string>

using namespace Qt::StringLiterals;

class TestCodePage : public QObject
{
    Q_OBJECT
private slots:
    void everyByteRoundTrips();
    void windows1252Table_data();
    void windows1252Table();
    void characterWithoutByteIsReported_data();
    void characterWithoutByteIsReported();
    void lineBreaks_data();
    void lineBreaks();
    void bulkConversion_data();
    void bulkConversion();
};

void TestCodePage::everyByteRoundTrips()
{
    // The list starts with the NUL byte, so the conversion has to go by the length of the text and
    // not stop at a terminator.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    const QString chars = CodePage::toString(all);
    // 256 UTF-16 units for 256 bytes: one unit per byte, so an index into the text is also an
    // index into the bytes.
    QCOMPARE(chars.size(), 256);
    const CodePage::Encoded back = CodePage::fromString(chars);
    QVERIFY(back.ok());
    QVERIFY(back.bytes == all);
}

void TestCodePage::windows1252Table_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("unicode");
    QTest::newRow("ascii") << 0x41 << 0x41;
    QTest::newRow("nul") << 0x00 << 0x00;
    QTest::newRow("euro") << 0x80 << 0x20AC;
    // The five bytes that the code page leaves undefined become the control characters of the same
    // number. Without that they would be lost, and not every byte could make the round trip.
    QTest::newRow("undefined 81") << 0x81 << 0x81;
    QTest::newRow("undefined 8d") << 0x8D << 0x8D;
    QTest::newRow("undefined 8f") << 0x8F << 0x8F;
    QTest::newRow("undefined 90") << 0x90 << 0x90;
    QTest::newRow("undefined 9d") << 0x9D << 0x9D;
    QTest::newRow("left quote") << 0x93 << 0x201C;
    QTest::newRow("y diaeresis") << 0x9F << 0x178;
    QTest::newRow("no-break space") << 0xA0 << 0xA0;
    QTest::newRow("o umlaut") << 0xF6 << 0xF6;
    QTest::newRow("last") << 0xFF << 0xFF;
}

void TestCodePage::windows1252Table()
{
    QFETCH(int, byte);
    QFETCH(int, unicode);
    // The string is built with an explicit length of 1, so the NUL row tests one byte and not an
    // empty text.
    QCOMPARE(CodePage::toString(std::string(1, char(byte))), QString(QChar(char16_t(unicode))));
}

void TestCodePage::characterWithoutByteIsReported_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("unicode");
    QTest::addColumn<int>("codePoint");
    // Byte 0x80 is the euro sign, so U+0080 is left without a byte, unlike U+0081, whose byte is
    // undefined and maps to it.
    QTest::newRow("c1 control that 1252 defines") << u"ab\u0080c"_s << 2 << 0x80 << 0x80;
    QTest::newRow("greek") << u"x\u03B1\u03B2"_s << 1 << 0x3B1 << 0x3B1;
    // Only the first character without a byte is reported; the euro sign after it has one, and
    // U+0100 is not reached.
    QTest::newRow("first of several") << u"\u4E2D\u20AC\u0100"_s << 0 << 0x4E2D << 0x4E2D;
    // The line break counts as one character: a is 0, the break 1, b 2, and the bad character 3.
    QTest::newRow("after a line break") << u"a\nb\u0101"_s << 3 << 0x101 << 0x101;
    // U+1F600 is stored as the pair D83D DE00. The index and badChar refer to the first unit of
    // the pair, while badCodePoint gives the whole character.
    QTest::newRow("beyond U+FFFF") << u"a\U0001F600"_s << 1 << 0xD83D << 0x1F600;
    // No second unit follows, so the code point reported is the surrogate itself.
    QTest::newRow("lone high surrogate at the end") << u"a\xD83D"_s << 1 << 0xD83D << 0xD83D;
}

void TestCodePage::characterWithoutByteIsReported()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(int, unicode);
    QFETCH(int, codePoint);
    const CodePage::Encoded out = CodePage::fromString(text);
    QVERIFY(!out.ok());
    QCOMPARE(out.badIndex, index);
    QCOMPARE(out.badChar.unicode(), char16_t(unicode));
    QCOMPARE(out.badCodePoint, char32_t(codePoint));
    // A failure gives no partial bytes, not even for the good characters before the bad one.
    QVERIFY(out.bytes.empty());
}

void TestCodePage::lineBreaks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("cr lf") << "a\r\nb"_ba;
    QTest::newRow("lone lf") << "a\nb"_ba;
    QTest::newRow("lone cr") << "a\rb"_ba;
    QTest::newRow("cr cr lf") << "\r\r\n"_ba;
    QTest::newRow("lf cr") << "\n\r"_ba;
    QTest::newRow("empty") << QByteArray();
}

// Line breaks are characters like any other: CR is U+000D and LF is U+000A, one for one.
void TestCodePage::lineBreaks()
{
    QFETCH(QByteArray, bytes);
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    const QString chars = CodePage::toString(view);
    // Latin-1 can serve as the expected value here because the rows hold only ASCII, where it
    // agrees with Windows-1252.
    QCOMPARE(chars, QString::fromLatin1(bytes));
    const CodePage::Encoded back = CodePage::fromString(chars);
    QVERIFY(back.ok());
    QCOMPARE(QByteArray::fromStdString(back.bytes), bytes);
}

void TestCodePage::bulkConversion_data()
{
    QTest::addColumn<QByteArray>("byte");
    QTest::addColumn<int>("unicode");
    QTest::newRow("CR") << "\r"_ba << 0x0D;
    QTest::newRow("LF") << "\n"_ba << 0x0A;
    // The length is given because a plain literal would end at its NUL and make an empty array.
    QTest::newRow("NUL") << QByteArray("\0", 1) << 0x00;
    QTest::newRow("0x7F") << "\x7F"_ba << 0x7F;
    QTest::newRow("euro") << "\x80"_ba << 0x20AC;
    QTest::newRow("undefined 0x9D") << "\x9D"_ba << 0x9D;
    QTest::newRow("no-break space") << "\xA0"_ba << 0xA0;
    QTest::newRow("0xFF") << "\xFF"_ba << 0xFF;
}

// The bulk helpers convert ASCII in blocks of 16: any other byte, and a character without a byte,
// at every place within and after a block is converted or found as in a short text.
void TestCodePage::bulkConversion()
{
    QFETCH(QByteArray, byte);
    QFETCH(int, unicode);
    // The text is 41 long in each round: two blocks of 16 and a rest of 9. Places 15 and 16 lie on
    // either side of a block boundary, and 32 to 40 fall in the rest.
    for (int at = 0; at <= 40; ++at) {
        const std::string bytes
                = std::string(at, 'a') + byte.toStdString() + std::string(40 - at, 'b');
        const std::u16string chars
                = std::u16string(at, u'a') + char16_t(unicode) + std::u16string(40 - at, u'b');
        // The buffer has one unit for each byte and is filled with question marks, so that a place
        // the conversion skips shows up in the comparison.
        std::u16string wide(bytes.size(), u'?');
        CodePage::widen(bytes, wide.data());
        QVERIFY2(wide == chars, qPrintable(QString::number(at)));
        std::string narrow(chars.size(), '?');
        // A result of -1 means that every character had a byte; otherwise the result is the index
        // of the first that had none.
        QCOMPARE(CodePage::narrow(chars, narrow.data()), qsizetype(-1));
        QVERIFY2(narrow == bytes, qPrintable(QString::number(at)));

        std::u16string bad = chars;
        // U+2028 has no byte in Windows-1252. It takes the place of the tested character, so the
        // index returned must be that same place.
        bad[std::size_t(at)] = u'\u2028';
        QCOMPARE(CodePage::narrow(bad, narrow.data()), qsizetype(at));
    }
}

QTEST_GUILESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
