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

class TestCodecReference : public QObject
{
    Q_OBJECT

private slots:
    void sameFiles_data();
    void sameFiles();
    void filesReadBothWays();
    void decoderMatchesSteps();
    void jumpAhead_data();
    void jumpAhead();
    void jumpsAdd();
    void groupsStopAtUnencodable();
    void fileEnds_data();
    void fileEnds();
    void formReadInParts();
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

void TestCodecReference::jumpAhead_data()
{
    QTest::addColumn<int>("drawsBefore");
    QTest::addColumn<int>("jump");
    QTest::newRow("nothing") << 0 << 0;
    QTest::newRow("one draw") << 0 << 1;
    QTest::newRow("within a step") << 1 << 2;
    QTest::newRow("to the end of a step") << 3 << 1;
    QTest::newRow("whole steps") << 0 << 4096;
    QTest::newRow("into a step, whole steps and a part") << 2 << 4 * 12345 + 3;
    QTest::newRow("many bits") << 3 << (1 << 20) - 1;
    QTest::newRow("a large jump") << 1 << 5000011;
}

// A jump ahead lands where stepping draw by draw does.
void TestCodecReference::jumpAhead()
{
    QFETCH(int, drawsBefore);
    QFETCH(int, jump);
    FillerGenerator stepped;
    FillerGenerator jumped;
    drawOn(stepped, drawsBefore + jump);
    drawOn(jumped, drawsBefore);
    jumped.discard(std::uint64_t(jump));
    for (int i = 0; i < 9; ++i)
        QCOMPARE(jumped.nextBits(), stepped.nextBits());
}

// Jumps far beyond any stepping agree with one another: a jump of a + b is one of a, then b.
void TestCodecReference::jumpsAdd()
{
    const std::uint64_t sizes[]
            = {(std::uint64_t(1) << 40) + 5, 3, (std::uint64_t(1) << 61) - 1, 123456789012345};
    for (const std::uint64_t a : sizes) {
        for (const std::uint64_t b : sizes) {
            FillerGenerator once;
            FillerGenerator twice;
            once.discard(a + b);
            twice.discard(a);
            twice.discard(b);
            QCOMPARE(once.nextBits(), twice.nextBits());
            QCOMPARE(once.next(), twice.next());
        }
    }
}

// EncodeGroups gives how far it got: the index of the first byte that cannot be stored, with its
// draws taken, as the reference encoder takes them.
void TestCodecReference::groupsStopAtUnencodable()
{
    TestTexts::Random random(5);
    for (const std::size_t at :
         {std::size_t(0), std::size_t(1), std::size_t(37), std::size_t(99)}) {
        std::string text = TestTexts::randomText(random, 100);
        text[at] = '\xFF';
        FillerGenerator codec;
        FillerGenerator reference;
        codec.nextBits(); // within a step
        reference.nextBits();
        std::string body(3 * text.size(), '\0');
        QCOMPARE(EncodeGroups(text, reinterpret_cast<unsigned char *>(body.data()) + body.size(),
                              codec),
                 at);
        QVERIFY(!Reference::encode({}, text, reference));
        // The reference took ten more bytes' draws, those of its password field.
        for (int i = 0; i < 20; ++i)
            codec.nextBits();
        QCOMPARE(codec.nextBits(), reference.nextBits());
    }
}

void TestCodecReference::fileEnds_data()
{
    QTest::addColumn<QByteArray>("ending"); // after a body
    QTest::addColumn<bool>("accepted");
    QTest::newRow("CR LF") << QByteArray("\r\n") << true;
    QTest::newRow("none") << QByteArray() << true;
    QTest::newRow("LF") << QByteArray("\n") << true;
    QTest::newRow("CR LF doubled") << QByteArray("\r\n\r\n") << true;
    QTest::newRow("LF doubled") << QByteArray("\n\n") << true;
    QTest::newRow("CR LF then LF") << QByteArray("\r\n\n") << true;
    QTest::newRow("CR alone") << QByteArray("\r") << false;
    QTest::newRow("LF CR") << QByteArray("\n\r") << false;
    QTest::newRow("three line ends") << QByteArray("\r\n\r\n\r\n") << false;
    QTest::newRow("three LFs") << QByteArray("\n\n\n") << false;
    QTest::newRow("a byte more") << QByteArray("x\r\n") << false;
    QTest::newRow("two bytes more") << QByteArray("xy") << false;
}

// The body's length comes out exactly after the endings that a line-end conversion or a removal
// gives, and other endings are refused.
void TestCodecReference::fileEnds()
{
    QFETCH(QByteArray, ending);
    QFETCH(bool, accepted);
    FillerGenerator generator;
    for (const std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(50)}) {
        const std::string body
                = Reference::encode("pw", std::string(length, 'a'), generator).value();
        const std::string file = body + ending.toStdString();
        const std::string_view last = std::string_view(file).substr(
                file.size() - std::min(file.size(), EncryptedForm::TailBytes));
        const std::optional<std::uint64_t> found = EncryptedForm::BodyLength(file.size(), last);
        QCOMPARE(found.has_value(), accepted);
        if (found)
            QCOMPARE(*found, body.size());
    }
    // Too short for the password field's groups, whatever the ending.
    QVERIFY(!EncryptedForm::BodyLength(0, {}));
    QVERIFY(!EncryptedForm::BodyLength(2, "\r\n"));
    QVERIFY(!EncryptedForm::BodyLength(29, std::string(5, 'a')));
}

// Reading a body in parts, groups checked and decoded a part at a time from the end, gives what
// the reference reads from the whole file, and refuses what it refuses: any byte changed to one
// outside its range.
void TestCodecReference::formReadInParts()
{
    TestTexts::Random random(11);
    FillerGenerator generator;
    std::uniform_int_distribution<std::size_t> length(0, 400);
    std::uniform_int_distribution<std::size_t> longLength(3000, 9000); // runs of vector blocks
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> change(0, 2);
    for (int round = 0; round < 400; ++round) {
        const std::string password = TestTexts::randomPassword(random);
        const std::string text = TestTexts::randomText(
                random, round % 10 == 0 ? longLength(random) : length(random));
        std::string body = Reference::encode(password, text, generator).value();
        if (change(random) == 0) {
            std::uniform_int_distribution<std::size_t> at(0, body.size() - 1);
            body[at(random)] = static_cast<char>(byte(random));
        }
        const std::optional<DecodedDocument> expected = Reference::readFile(body + "\r\n");

        const auto *groups = reinterpret_cast<const unsigned char *>(body.data());
        const std::size_t count = body.size() / 3;
        // Parts of odd sizes, the last first, as a reader from the text's start takes them.
        // The checking and the decoding apart, and in one pass.
        bool valid = true;
        bool validInOnePass = true;
        std::string decoded(count, '\0');
        std::string decodedInOnePass(count, '\0');
        for (std::size_t end = count, part = 1; end > 0; part = part * 3 + 1) {
            const std::size_t n = std::min(part, end);
            const unsigned char *from = groups + 3 * (end - n);
            valid = valid && EncryptedForm::ValidGroups(from, n);
            EncryptedForm::DecodeGroups(from, n, decoded.data() + count - end);
            validInOnePass = EncryptedForm::DecodeValidGroups(from, n,
                                                              decodedInOnePass.data() + count - end)
                    && validInOnePass;
            end -= n;
        }
        QCOMPARE(valid, expected.has_value());
        QCOMPARE(validInOnePass, valid);
        if (valid)
            QCOMPARE(bytes(decodedInOnePass), bytes(decoded));
        if (!expected)
            continue;
        QCOMPARE(bytes(EncryptedForm::StoredPassword(groups + 3 * (count - 10))),
                 bytes(expected->password));
        QCOMPARE(bytes(decoded.substr(10)), bytes(expected->text));
    }
}

QTEST_APPLESS_MAIN(TestCodecReference)
#include "tst_codecreference.moc"
