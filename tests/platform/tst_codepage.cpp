#include "platform/codepage.h"

#include <QTest>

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
};

void TestCodePage::everyByteRoundTrips()
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    const QString chars = CodePage::toString(all);
    QCOMPARE(chars.size(), 256);
    const CodePage::Encoded back = CodePage::fromString(chars);
    QVERIFY(back.ok());
    QVERIFY(back.bytes == all);
    for (int b = 0; b < 256; ++b)
        QCOMPARE(CodePage::toByte(CodePage::toChar(uchar(b))), std::optional<uchar>(uchar(b)));
}

void TestCodePage::windows1252Table_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("unicode");
    QTest::newRow("ascii") << 0x41 << 0x41;
    QTest::newRow("nul") << 0x00 << 0x00;
    QTest::newRow("euro") << 0x80 << 0x20AC;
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
    QCOMPARE(CodePage::toChar(uchar(byte)).unicode(), char16_t(unicode));
}

void TestCodePage::characterWithoutByteIsReported_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("unicode");
    QTest::newRow("c1 control that 1252 defines") << u"ab\u0080c"_s << 2 << 0x80;
    QTest::newRow("greek") << u"x\u03B1\u03B2"_s << 1 << 0x3B1;
    QTest::newRow("first of several") << u"\u4E2D\u20AC\u0100"_s << 0 << 0x4E2D;
    QTest::newRow("after a line break") << u"a\nb\u0101"_s << 3 << 0x101;
}

void TestCodePage::characterWithoutByteIsReported()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(int, unicode);
    const CodePage::Encoded out = CodePage::fromTextArea(text);
    QVERIFY(!out.ok());
    QCOMPARE(out.badIndex, index);
    QCOMPARE(out.badChar.unicode(), char16_t(unicode));
    QVERIFY(out.bytes.empty());
}

void TestCodePage::lineBreaks_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("chars");
    QTest::newRow("cr lf") << "a\r\nb"_ba << u"a\nb"_s;
    QTest::newRow("lone lf") << "a\nb"_ba << u"a\u2028b"_s;
    QTest::newRow("lone cr") << "a\rb"_ba << u"a\u240Db"_s;
    QTest::newRow("cr cr lf") << "\r\r\n"_ba << u"\u240D\n"_s;
    QTest::newRow("lf cr") << "\n\r"_ba << u"\u2028\u240D"_s;
    QTest::newRow("final cr lf") << "x\r\n"_ba << u"x\n"_s;
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestCodePage::lineBreaks()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, chars);
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    QCOMPARE(CodePage::toTextArea(view), chars);
    const CodePage::Encoded back = CodePage::fromTextArea(chars);
    QVERIFY(back.ok());
    QCOMPARE(QByteArray::fromStdString(back.bytes), bytes);
    // The text area's own paragraph separator reads as CR LF too.
    QString raw = chars;
    raw.replace(u'\n', QChar::ParagraphSeparator);
    QCOMPARE(QByteArray::fromStdString(CodePage::fromTextArea(raw).bytes), bytes);
}

QTEST_GUILESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
