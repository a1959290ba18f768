// Known answers, failures and round trips of the encrypted document form.

#include "codec/encrypteddocument.h"
#include "codec/fillergenerator.h"
#include "testtexts.h"

#include <QTest>

#include <cmath>
#include <vector>

using TestTexts::bytes;

namespace {

std::string toStd(const QByteArray &a)
{
    return a.toStdString();
}

// The first `count` draws of a fresh generator.
std::vector<double> freshDraws(std::size_t count)
{
    FillerGenerator generator;
    std::vector<double> draws(count);
    for (double &d : draws)
        d = generator.next();
    return draws;
}

std::string encodeFile(const std::string &password, const std::string &text)
{
    FillerGenerator generator;
    return EncodeDocument(password, text, generator).value() + "\r\n";
}

} // namespace

class TestEncryptedDocument : public QObject
{
    Q_OBJECT

private slots:
    void passwordField_data();
    void passwordField();
    void knownFiles_data();
    void knownFiles();
    void firstFileOfARun();
    void makeCodeGroup_data();
    void makeCodeGroup();
    void unencodable_data();
    void unencodable();
    void decode_data();
    void decode();
    void decodeWithoutLineEnd();
    void roundTrips();
    void generatorSequence();
};

void TestEncryptedDocument::passwordField_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("empty") << QByteArray() << QByteArray("          ");
    QTest::newRow("two characters") << QByteArray("ab") << QByteArray("ab        ");
    QTest::newRow("ten characters") << QByteArray("0123456789") << QByteArray("0123456789");
    QTest::newRow("longer is cut") << QByteArray("0123456789AB") << QByteArray("0123456789");
}

void TestEncryptedDocument::passwordField()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, field);
    QCOMPARE(bytes(PasswordField(toStd(password))), field);
}

void TestEncryptedDocument::knownFiles_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("reversedPlaintext"); // in the order the groups lie in the file

    QTest::newRow("two-character password and text")
            << QByteArray("ab") << QByteArray("xy") << QByteArray("yx        ba");
    QTest::newRow("empty text") << QByteArray("abc") << QByteArray() << QByteArray("       cba");
    QTest::newRow("empty password")
            << QByteArray() << QByteArray("hi") << QByteArray("ih          ");
    QTest::newRow("ten-character password")
            << QByteArray("0123456789") << QByteArray("T") << QByteArray("T9876543210");
    QTest::newRow("highest encodable code")
            << QByteArray("p") << QByteArray("\xFE\r\n") << QByteArray("\n\r\xFE         p");
}

// Every position of the file: the shifted codes in reverse plaintext order, the fillers of the
// generator's draws in plaintext order, and CR LF.
void TestEncryptedDocument::knownFiles()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, reversedPlaintext);

    const std::string file = encodeFile(toStd(password), toStd(text));
    const std::size_t n = reversedPlaintext.size();
    QCOMPARE(file.size(), 3 * n + 2);

    const std::vector<double> draws = freshDraws(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = n - i; // the group at position 3i + 1 is that of plaintext byte k
        const auto c = static_cast<unsigned char>(reversedPlaintext[i]);
        const CodeGroup expected = MakeCodeGroup(c, draws[2 * k - 2], draws[2 * k - 1]);
        QCOMPARE(static_cast<int>(static_cast<unsigned char>(file[3 * i])), c + CharShift);
        QCOMPARE(static_cast<unsigned char>(file[3 * i + 1]), expected.filler1);
        QCOMPARE(static_cast<unsigned char>(file[3 * i + 2]), expected.filler2);
    }
    QCOMPARE(file.substr(3 * n), std::string("\r\n"));

    const DecodedDocument doc = DecodeDocument(file);
    QCOMPARE(bytes(doc.password), password);
    QCOMPARE(bytes(doc.text), text);
}

// The first save of every run gives these bytes, whatever the build.
void TestEncryptedDocument::firstFileOfARun()
{
    // Groups of 'y', 'x', eight spaces, 'b' and 'a', then CR LF.
    const QByteArray expected = QByteArray::fromHex("7a38b77977be216da52157e62177e02127e62144da"
                                                    "214aa42172b8213cce6378a86272bb0d0a");
    QCOMPARE(bytes(encodeFile("ab", "xy")), expected);
}

void TestEncryptedDocument::makeCodeGroup_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("r1");
    QTest::addColumn<double>("r2");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("filler1");
    QTest::addColumn<int>("filler2");

    const double belowOne = std::nextafter(1.0, 0.0);
    QTest::newRow("zero draws") << int {'A'} << 0.0 << 0.0 << int {'B'} << 36 << 160;
    QTest::newRow("draws just below one")
            << int {'A'} << belowOne << belowOne << int {'B'} << 125 << 254;
    QTest::newRow("half") << 0 << 0.5 << 0.5 << 1 << 81 << 207;
    // 90 * (3.0 / 90) and 95 * (1.0 / 95) round up to whole numbers that the exact products
    // stay below.
    QTest::newRow("product rounded up")
            << int {'A'} << 3.0 / 90 << 1.0 / 95 << int {'B'} << 38 << 160;
    QTest::newRow("highest encodable code") << MaxEncodableCode << 0.25 << 0.75 << 255 << 58 << 231;
}

void TestEncryptedDocument::makeCodeGroup()
{
    QFETCH(int, code);
    QFETCH(double, r1);
    QFETCH(double, r2);
    QFETCH(int, stored);
    QFETCH(int, filler1);
    QFETCH(int, filler2);

    const CodeGroup group = MakeCodeGroup(static_cast<unsigned char>(code), r1, r2);
    QCOMPARE(static_cast<int>(group.stored), stored);
    QCOMPARE(static_cast<int>(group.filler1), filler1);
    QCOMPARE(static_cast<int>(group.filler2), filler2);
}

void TestEncryptedDocument::unencodable_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("failingByte"); // plaintext position, from 1

    QByteArray late(50, 'x');
    late[37] = '\xFF';
    QByteArray twice(40, 'x');
    twice[3] = '\xFF';
    twice[20] = '\xFF';
    QTest::newRow("first password byte") << QByteArray("\xFF") << QByteArray("text") << 1;
    QTest::newRow("last password byte") << QByteArray("abcdefghi\xFF") << QByteArray() << 10;
    QTest::newRow("first text byte") << QByteArray("pw") << QByteArray("\xFF") << 11;
    QTest::newRow("after whole blocks of text") << QByteArray("pw") << late << 48;
    QTest::newRow("only the first counts") << QByteArray("pw") << twice << 14;
}

// The failing byte's two draws are spent, none after it.
void TestEncryptedDocument::unencodable()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, text);
    QFETCH(int, failingByte);

    FillerGenerator generator;
    QVERIFY(!EncodeDocument(toStd(password), toStd(text), generator));

    FillerGenerator expected;
    for (int i = 0; i < 2 * failingByte; ++i)
        expected.nextBits();
    for (int i = 0; i < 5; ++i)
        QCOMPARE(generator.nextBits(), expected.nextBits());
}

void TestEncryptedDocument::decode_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("one byte") << QByteArray("\r") << QByteArray() << QByteArray();
    QTest::newRow("line end only") << QByteArray("\r\n") << QByteArray() << QByteArray();
    QTest::newRow("four bytes") << QByteArray("abcd") << QByteArray() << QByteArray();
    // Positions 4 and 1 are visited: D is "c`", whose second character is the field.
    QTest::newRow("five bytes") << QByteArray("abcde") << QByteArray("`") << QByteArray();

    const QByteArray twoByTwo = bytes(encodeFile("ab", "xy"));
    QTest::newRow("empty text: eleven decoded")
            << bytes(encodeFile("abc", "")) << QByteArray("abc") << QByteArray();
    QTest::newRow("empty password")
            << bytes(encodeFile("", "t")) << QByteArray() << QByteArray("t");

    // A stored 0 at position 34 (the first password byte) is dropped and moves every later
    // character one place forward; a second one, at 31, leaves fewer than twelve.
    QByteArray oneDropped = twoByTwo;
    oneDropped[33] = '\0';
    QByteArray twoDropped = oneDropped;
    twoDropped[30] = '\0';
    QTest::newRow("dropped byte") << oneDropped << QByteArray("b        x") << QByteArray("y");
    QTest::newRow("two dropped bytes") << twoDropped << QByteArray("        xy") << QByteArray();
}

void TestEncryptedDocument::decode()
{
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, text);

    const DecodedDocument doc = DecodeDocument(toStd(contents));
    QCOMPARE(bytes(doc.password), password);
    QCOMPARE(bytes(doc.text), text);
}

// Without its CR LF the body is read from the first fillers, positions 3N - 1, 3N - 4, .. 2:
// decoded character j is the first filler of plaintext byte j, less the shift.
void TestEncryptedDocument::decodeWithoutLineEnd()
{
    const std::string password = "pw";
    const std::string text = "line one\r\nline two";
    FillerGenerator generator;
    const std::string body = EncodeDocument(password, text, generator).value();

    const std::size_t n = 10 + text.size();
    const std::vector<double> draws = freshDraws(2 * n);
    std::string decoded;
    for (std::size_t k = 1; k <= n; ++k)
        decoded += static_cast<char>(MakeCodeGroup(0, draws[2 * k - 2], 0).filler1 - CharShift);

    const DecodedDocument doc = DecodeDocument(body);
    QCOMPARE(bytes(doc.password), bytes(decoded.substr(1, 10))); // fillers are never spaces
    QCOMPARE(bytes(doc.text), bytes(decoded.substr(11)));
    QVERIFY(doc.password != password);
}

// Random texts over every encodable byte, at lengths around the encoder's blocks of 16 bytes,
// through one generator as the program uses it.
void TestEncryptedDocument::roundTrips()
{
    TestTexts::Random random(20240611);
    FillerGenerator generator;
    for (const std::size_t length :
         {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 100, 1000, 4099, 100003}) {
        for (int round = 0; round < 20; ++round) {
            const std::string password = TestTexts::randomPassword(random);
            const std::string text = TestTexts::randomText(random, length);
            const auto body = EncodeDocument(password, text, generator);
            QVERIFY(body);
            QCOMPARE(body->size(), 3 * (10 + length));
            const DecodedDocument doc = DecodeDocument(*body + "\r\n");
            QCOMPARE(bytes(doc.password), bytes(password));
            QCOMPARE(bytes(doc.text), bytes(text));
        }
    }
}

// Fresh generators give the same file for the same input; a second encoding continues the
// sequence where the first stopped, as one generator drawing on would.
void TestEncryptedDocument::generatorSequence()
{
    const std::string text = "A text long enough to fill whole blocks of sixteen bytes.\r\n";
    const std::size_t draws = 2 * (10 + text.size());

    FillerGenerator one;
    FillerGenerator other;
    const std::string first = EncodeDocument("pw", text, one).value();
    QCOMPARE(bytes(EncodeDocument("pw", text, other).value()), bytes(first));

    const std::string second = EncodeDocument("pw", text, one).value();
    QVERIFY(second != first);
    FillerGenerator drawnOn;
    for (std::size_t i = 0; i < draws; ++i)
        drawnOn.nextBits();
    QCOMPARE(bytes(EncodeDocument("pw", text, drawnOn).value()), bytes(second));
}

QTEST_APPLESS_MAIN(TestEncryptedDocument)
#include "tst_encrypteddocument.moc"
