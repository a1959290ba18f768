// The codec held against the plain reference implementation of the file form.

#include "codec/encrypteddocument.h"
#include "codec/fillergenerator.h"
#include "referencedocument.h"
#include "testtexts.h"

#include <QTest>

using TestTexts::bytes;

namespace {

// Encoding takes two draws for each plaintext byte, so an odd count here makes it start in the
// middle of a pair.
void drawOn(FillerGenerator &generator, int draws)
{
    for (int i = 0; i < draws; ++i)
        generator.nextBits();
}

} // namespace

// Qt Test runs sameFiles once for each row of sameFiles_data; the other two slots have no data and
// loop over random input themselves.
class TestCodecReference : public QObject
{
    Q_OBJECT

private slots:
    void sameFiles_data();
    void sameFiles();
    void filesReadBothWays();
    void decoderMatchesSteps();
};

void TestCodecReference::sameFiles_data()
{
    QTest::addColumn<int>("drawsBefore");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("unencodableAt"); // index in the text, or -1

    QTest::newRow("fresh, short text") << 0 << 5 << -1;
    QTest::newRow("fresh, long text") << 0 << 1000 << -1;
    QTest::newRow("after whole steps") << 4 << 333 << -1;
    QTest::newRow("two draws into a step") << 2 << 333 << -1;
    QTest::newRow("odd number of draws") << 3 << 333 << -1;
    QTest::newRow("unencodable at the start") << 0 << 100 << 0;
    // The ten-byte password field comes first, so text index 70 is plaintext byte 81 and the
    // encoder stops after 162 draws.
    QTest::newRow("unencodable after blocks") << 0 << 100 << 70;
    QTest::newRow("unencodable at the end") << 0 << 100 << 99;
    QTest::newRow("into a step, unencodable first") << 2 << 100 << 0;
    QTest::newRow("into a step, unencodable after blocks") << 2 << 100 << 70;
}

// The same generator sequence gives byte-identical bodies, or fails alike and leaves both
// generators at the same draw.
void TestCodecReference::sameFiles()
{
    QFETCH(int, drawsBefore);
    QFETCH(int, length);
    QFETCH(int, unencodableAt);

    // Rows with equal drawsBefore and length get the same passwords and texts, and differ only in
    // where the unencodable byte lies.
    TestTexts::Random random(static_cast<unsigned>(1000 * drawsBefore + length));
    FillerGenerator codecGenerator;
    FillerGenerator referenceGenerator;
    drawOn(codecGenerator, drawsBefore);
    drawOn(referenceGenerator, drawsBefore);
    for (int round = 0; round < 10; ++round) {
        const std::string password = TestTexts::randomPassword(random);
        std::string text = TestTexts::randomText(random, static_cast<std::size_t>(length));
        // randomText yields encodable codes only, so this byte is the one cause of failure.
        if (unencodableAt >= 0)
            text[static_cast<std::size_t>(unencodableAt)] = '\xFF';

        const auto body = EncodeDocument(password, text, codecGenerator);
        const auto expected = Reference::encode(password, text, referenceGenerator);
        QCOMPARE(body.has_value(), expected.has_value());
        // Agreement alone would also pass if both encoders failed wrongly, so the outcome is
        // checked against the row too.
        QCOMPARE(body.has_value(), unencodableAt < 0);
        if (body)
            QCOMPARE(bytes(*body), bytes(*expected));
        // This comparison spends one more draw on both generators. They stay level, and as an
        // encoding spends an even number, the rounds start at even and odd draws in turn.
        QCOMPARE(codecGenerator.nextBits(), referenceGenerator.nextBits());
    }
}

// Every file the codec writes reads back correctly by the position table, and the codec reads
// every file the reference writes.
void TestCodecReference::filesReadBothWays()
{
    TestTexts::Random random(7);
    FillerGenerator generator;
    std::uniform_int_distribution<std::size_t> length(0, 700);
    for (int round = 0; round < 300; ++round) {
        const std::string password = TestTexts::randomPassword(random);
        const std::string text = TestTexts::randomText(random, length(random));

        // Neither value() call can find an empty result, since the random password and text hold
        // encodable bytes only. The password must not end in a space, because reading strips those
        // and the comparison would fail.
        const auto read
                = Reference::readFile(EncodeDocument(password, text, generator).value() + "\r\n");
        QVERIFY(read);
        QCOMPARE(bytes(read->password), bytes(password));
        QCOMPARE(bytes(read->text), bytes(text));

        // The same generator goes on through both encoders, so the fillers differ from the first
        // file's while the decoded result must not.
        const DecodedDocument doc
                = DecodeDocument(Reference::encode(password, text, generator).value() + "\r\n");
        QCOMPARE(bytes(doc.password), bytes(password));
        QCOMPARE(bytes(doc.text), bytes(text));
    }
}

// Any contents at all, with many bytes below the shift, decode as the steps lay down.
void TestCodecReference::decoderMatchesSteps()
{
    TestTexts::Random random(99);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> zero(0, 7);
    std::uniform_int_distribution<std::size_t> shortLength(0, 120);
    for (int round = 0; round < 3000; ++round) {
        // The short lengths include contents too small for a full field or any text. The last ten
        // rounds use 102990 to 102999 bytes, which covers every remainder modulo 3 and so each
        // alignment of the positions visited.
        const std::size_t length = round < 2990 ? shortLength(random) : 100000 + round;
        std::string contents(length, '\0');
        // Uniform bytes alone would be zero once in 256; the extra one in eight makes dropped
        // codes common, and each drop moves the later characters across the border between field
        // and text.
        for (char &ch : contents)
            ch = zero(random) == 0 ? '\0' : static_cast<char>(byte(random));

        const DecodedDocument doc = DecodeDocument(contents);
        const DecodedDocument expected = Reference::decodeSteps(contents);
        QCOMPARE(bytes(doc.password), bytes(expected.password));
        QCOMPARE(bytes(doc.text), bytes(expected.text));
    }
}

QTEST_APPLESS_MAIN(TestCodecReference)
#include "tst_codecreference.moc"
