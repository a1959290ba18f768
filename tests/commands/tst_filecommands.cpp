#include "fakeui.h"
#include "faultsandbox.h"
#include "memorygroup.h"
#include "referencedocument.h"
#include "syscallfaults.h"

#include "codec/encrypteddocument.h"
#include "codec/fillergenerator.h"
#include "commands/filecommands.h"
#include "commands/savedcontents.h"
#include "platform/savetraces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using OptionalText = std::optional<QString>;
using Inputs = QList<OptionalText>;
using Answers = QList<int>;

Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

const QString Filter
        = QStringLiteral("All Files (*.*)|*.*|Text Files (*.txt)|*.txt|Batch Files (*.bat)|*.bat");
const QString Wait = QStringLiteral("caption Please wait... I have not crashed.");
const QString Rest = QStringLiteral("caption Veilnote");
const QString AskNew = QStringLiteral("input Please enter a password.");
const QString AskOld = QStringLiteral("input Please enter your password.");
const QString AskAgain = QStringLiteral("input Please enter the password again.");
const QString Mismatch = QStringLiteral("msg(0) The passwords do not match.");
const QString PasswordCannotStore = QStringLiteral(
        "msg(0) The password holds a character that cannot be stored in an encrypted file.");
const QString AllDone = QStringLiteral("msg(64, \"\") All done!");
const QString EncryptError
        = QStringLiteral("msg(0) Error encrypting text. You may have tried to encrypt it more than "
                         "once, or had invalid characters.");
const QString WrongPassword = QStringLiteral("msg(0) Wrong Password.");
const QString SaveQuestion = QStringLiteral("msg(35) Do you want to save your document?");
const QString EncryptQuestion = QStringLiteral("msg(36) Do you want to encrypt your document?");
const QString TooLong = QStringLiteral("msg(0) 10 character max.");
const QString TrailingSpace = QStringLiteral("msg(0) No spaces at the end of passwords.");
const QString CannotSave = QStringLiteral("msg(0) Cannot save *");
// How the saves read the text: each looks for a character outside the code page, then writes the
// pieces (the encrypted save finds a byte that its form cannot hold as it encodes them).
const QStringList PlainReads {"findUnencodable", "readBytes"};
const QStringList EncryptedReads {"findUnencodable", "readBytes"};
const QByteArray Kept = "kept\r\ntext";
const QByteArray Old = "old contents that are longer than any new file of these tests\r\n";

// The memory left to a command in the out-of-memory tests; the sizes there are set against it.
constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 Headroom = 256 * MiB;

QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string_view view(const QByteArray &data)
{
    return {data.constData(), size_t(data.size())};
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The refusal of a save for the characters of a text outside the code page: the first is named.
QString cannotStore(const QString &character, const QString &code, int count)
{
    const QString first = "msg(0) The character \u201C" + character + "\u201D (U+" + code
            + ") cannot be stored in Windows-1252, the character set of Veilnote's files.";
    return count == 1 ? first + " It is selected in the text."
                      : first
                    + QStringLiteral(" The text holds %1 characters that cannot be stored; the "
                                     "first is selected.")
                              .arg(count);
}

// A file's contents as the test wrote them, for a ByteSource.
class BytesSource : public ByteSource
{
public:
    explicit BytesSource(std::string bytes)
        : m_bytes(std::move(bytes))
    {
    }
    qint64 size() const override { return qint64(m_bytes.size()); }
    void read(qint64 offset, char *out, qint64 n) override
    {
        QVERIFY(offset >= 0 && n >= 0 && offset + n <= size());
        std::copy_n(m_bytes.data() + offset, n, out);
    }

private:
    std::string m_bytes;
};

// Where the contents of a save go in memory.
class BytesOutput : public FileIo::SaveOutput
{
public:
    explicit BytesOutput(qint64 size)
        : bytes(std::size_t(size), '\0')
    {
    }
    void write(qint64 offset, std::string_view data) override
    {
        QVERIFY(offset >= 0 && offset + qint64(data.size()) <= qint64(bytes.size()));
        const bool alone = !m_writing.exchange(true);
        QVERIFY2(alone, "two threads wrote at once");
        std::copy(data.begin(), data.end(), bytes.begin() + offset);
        m_writing = false;
    }
    void write(qint64 offset, std::span<const std::string_view> pieces) override
    {
        for (const std::string_view piece : pieces) {
            write(offset, piece);
            offset += qint64(piece.size());
        }
    }
    std::string bytes;

private:
    std::atomic<bool> m_writing = false;
};

// An encrypted document as the encrypted save writes it.
QByteArray encryptedFile(std::string_view password, std::string_view text)
{
    FillerGenerator generator;
    const std::optional<std::string> body = EncodeDocument(password, text, generator);
    return body ? bytes(*body) + "\r\n" : QByteArray();
}

// Every byte value, then the bytes that a text area could lose: NUL, no-break space, lone CR,
// lone LF, CR before CR LF, LF before CR.
QByteArray everyByte()
{
    QByteArray data;
    for (int b = 0; b < 256; ++b)
        data += char(b);
    data += QByteArray("a\0b\xA0 c\rd\ne\r\r\nf\n\rg\r\n", 19);
    return data;
}

// Log entries that end in '*' match any entry that starts with the rest.
bool logMatches(const QStringList &actual, const QStringList &expected)
{
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const QString &want = expected[i];
        const bool ok = want.endsWith(QLatin1Char('*')) ? actual[i].startsWith(want.chopped(1))
                                                        : actual[i] == want;
        if (!ok)
            return false;
    }
    return true;
}

#define COMPARE_LOG(actual, expected)                                                              \
    QVERIFY2(logMatches(actual, expected),                                                         \
             qPrintable(QStringLiteral("\n   got: ") + (actual).join(QStringLiteral(" | "))        \
                        + QStringLiteral("\n  want: ") + (expected).join(QStringLiteral(" | "))))

enum class Command { SaveEnc, SaveUn, OpenEnc, OpenUn };

// Runs a command; gives whether a save wrote its file (an open gives false).
bool run(FileCommands &commands, Command command)
{
    switch (command) {
    case Command::SaveEnc:
        return commands.SaveEnc();
    case Command::SaveUn:
        return commands.SaveUn();
    case Command::OpenEnc:
        commands.OpenEnc();
        return false;
    case Command::OpenUn:
        commands.OpenUn();
        return false;
    }
    return false;
}
enum class Fault {
    MissingFolder,
    PathIsFolder,
    Fifo,
    ReadOnlyFile,
    NewFileInReadOnlyFolder,
    TextBeyondDisk,
    DiskFull,
};

// Makes a folder read-only for as long as it lives.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path)
        : m_path(path)
    {
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    ~ReadOnlyFolder()
    {
        QFile::setPermissions(
                m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private:
    QString m_path;
};

} // namespace

Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(CloseDecision)

class TestFileCommands : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cancelledFileDialog_data();
    void cancelledFileDialog();
    void newAndExit();

    void saveEncRefused_data();
    void saveEncRefused();
    void saveEncWrites_data();
    void saveEncWrites();
    void saveEncFailures_data();
    void saveEncFailures();

    void openEnc_data();
    void openEnc();
    void openEncUnreadable_data();
    void openEncUnreadable();
    void fileChangedWhileRead_data();
    void fileChangedWhileRead();
    void encryptedRoundTrip();

    void saveUnWrites_data();
    void saveUnWrites();
    void saveUnRefusesCharacter_data();
    void saveUnRefusesCharacter();
    void openUn_data();
    void openUn();
    void openUnUnreadable_data();
    void openUnUnreadable();
    void openUnFileCutWhileRead();
    void openUnFileWithoutLength();
    void openUnCancelled();
    void longSteps_data();
    void longSteps();
    void crLfUnlessPlainOpen_data();
    void crLfUnlessPlainOpen();
    void changedOnDisk_data();
    void changedOnDisk();
    void plainRoundTrip_data();
    void plainRoundTrip();

    void unload_data();
    void unload();

    void saveFaults_data();
    void saveFaults();

    void outOfMemory_data();
    void outOfMemory();
    void cannotShow_data();
    void cannotShow();
    void newWithoutMemory();

    void largeTexts();
    void drawsOfRefusedSaves_data();
    void drawsOfRefusedSaves();
    void parallelEncoding_data();
    void parallelEncoding();
    void parallelEncodingRefused();
    void encryptedTextFromThreads();
    void secretText();
    void saveFailsMidway_data();
    void saveFailsMidway();
    void leftoverBackupTold_data();
    void leftoverBackupTold();
    void savesUnderMemoryLimit();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Points the next file dialog at name in the work folder; an empty name cancels it.
    void choose(const QString &name)
    {
        m_ui->dialog.nextFileName = name.isEmpty() ? QString() : path(name);
    }

    std::optional<QTemporaryDir> m_dir;
    std::optional<FakeUi> m_ui;
    std::optional<FillerGenerator> m_generator;
    std::optional<FileCommands> m_commands;
};

void TestFileCommands::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_ui.emplace();
    m_ui->setDocument("kept\r\ntext");
    m_generator.emplace();
    m_commands.emplace(*m_ui, *m_ui, *m_generator);
}

void TestFileCommands::cleanup()
{
    m_commands.reset();
    m_generator.reset();
    m_ui.reset();
    m_dir.reset();
    SyscallFaults::reset();
}

void TestFileCommands::cancelledFileDialog_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("shown");
    QTest::newRow("encrypted save") << Command::SaveEnc << "ShowSave 2";
    QTest::newRow("plain save") << Command::SaveUn << "ShowSave 2";
    QTest::newRow("encrypted open") << Command::OpenEnc << "ShowOpen 1";
    QTest::newRow("plain open") << Command::OpenUn << "ShowOpen 1";
}

// Each command shows its dialog with the filter list and its first entry; a cancelled dialog
// ends it with nothing asked, written or changed.
void TestFileCommands::cancelledFileDialog()
{
    QFETCH(Command, command);
    QFETCH(QString, shown);
    choose({});
    QVERIFY(!run(*m_commands, command));
    COMPARE_LOG(m_ui->log, QStringList {shown});
    QCOMPARE(m_ui->shownFilters, QStringList {Filter});
    QCOMPARE(bytes(m_ui->document()), Kept);
    QVERIFY(FaultSandbox::snapshot(m_dir->path()).isEmpty());
}

void TestFileCommands::newAndExit()
{
    m_ui->secret = true;
    m_commands->New();
    COMPARE_LOG(m_ui->log, QStringList {"writeText"});
    QCOMPARE(bytes(m_ui->document()), QByteArray());
    QVERIFY(!m_ui->secret);
    QCOMPARE(m_ui->caption, ApplicationTitle);

    m_ui->log.clear();
    m_commands->Exit();
    COMPARE_LOG(m_ui->log, QStringList {"requestClose"});
}

void TestFileCommands::saveEncRefused_data()
{
    QTest::addColumn<Inputs>("inputs");
    QTest::addColumn<QStringList>("log"); // after the Save As dialog

    const QString emoji = QStringLiteral("\U0001F600").repeated(6);
    QTest::newRow("Cancel") << Inputs {OptionalText()} << QStringList {AskNew};
    QTest::newRow("eleven characters")
            << Inputs {OptionalText("abcdefghijk")} << QStringList {AskNew, TooLong};
    QTest::newRow("eleven ending in a space")
            << Inputs {OptionalText("abcdefghij ")} << QStringList {AskNew, TooLong};
    QTest::newRow("spaces alone") << Inputs {OptionalText("   ")}
                                  << QStringList {AskNew, TrailingSpace};
    QTest::newRow("ending in a space")
            << Inputs {OptionalText(" a b ")} << QStringList {AskNew, TrailingSpace};
    QTest::newRow("outside the code page")
            << Inputs {OptionalText("p\u4E2D")} << QStringList {AskNew, PasswordCannotStore};
    QTest::newRow("outside the code page comes before the length")
            << Inputs {OptionalText("abcdefghij\u4E2D ")}
            << QStringList {AskNew, PasswordCannotStore};
    QTest::newRow("six emoji") << Inputs {OptionalText(emoji)}
                               << QStringList {AskNew, PasswordCannotStore};
    QTest::newRow("Cancel in the second box")
            << Inputs {OptionalText("pw"), OptionalText()} << QStringList {AskNew, AskAgain};
    QTest::newRow("second entry differs") << Inputs {OptionalText("pw"), OptionalText("pW")}
                                          << QStringList {AskNew, AskAgain, Mismatch};
    QTest::newRow("second entry adds a space") << Inputs {OptionalText("pw"), OptionalText("pw ")}
                                               << QStringList {AskNew, AskAgain, Mismatch};
    QTest::newRow("second entry empty") << Inputs {OptionalText("pw"), OptionalText("")}
                                        << QStringList {AskNew, AskAgain, Mismatch};
}

// A cancelled, refused or unconfirmed password stops before anything is read, encoded or
// written; the password box never asks again after a refusal.
void TestFileCommands::saveEncRefused()
{
    QFETCH(Inputs, inputs);
    QFETCH(QStringList, log);
    QVERIFY(writeAll(path("doc.txt"), Old));
    m_ui->encryptedPass = "previous body";
    choose("doc.txt");
    m_ui->inputs.assign(inputs.begin(), inputs.end());

    QVERIFY(!m_commands->SaveEnc());
    COMPARE_LOG(m_ui->log, QStringList {"ShowSave 2"} + log);
    QCOMPARE(readAll(path("doc.txt")), Old);
    QCOMPARE(bytes(m_ui->encryptedPass), QByteArray("previous body"));
    QCOMPARE(m_ui->caption, ApplicationTitle);
}

void TestFileCommands::saveEncWrites_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty password and document") << "" << QByteArray();
    QTest::newRow("ten characters") << "0123456789" << QByteArray("abc");
    QTest::newRow("ten characters beyond ASCII")
            << "\u00E4\u20AC\u00E4\u20AC\u00E4\u20AC\u00E4\u20AC\u00E4\u20AC" << QByteArray("abc");
    QTest::newRow("inner spaces, line breaks") << " a b" << QByteArray("one\r\ntwo\r\n");
    QTest::newRow("highest codes") << "\u00FE\u20AC" << QByteArray("\xFE\x80\x00\xA0", 4);
}

// The password is asked twice; the body is built whole under the waiting caption, then written
// with CR LF over a longer file, and EncryptedPass is emptied again. The caption comes back
// before "All done!", which has an explicitly empty title.
void TestFileCommands::saveEncWrites()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, text);
    QVERIFY(writeAll(path("doc.txt"), Old));
    m_ui->setDocument(view(text));
    m_ui->encryptedPass = "previous body";
    choose("doc.txt");
    m_ui->inputs = {password, password};

    QVERIFY(m_commands->SaveEnc());
    COMPARE_LOG(m_ui->log,
                QStringList({"ShowSave 2", AskNew, AskAgain, Wait}) + EncryptedReads
                        + QStringList({Rest, AllDone}));
    const QByteArray file = readAll(path("doc.txt"));
    QCOMPARE(file.size(), 3 * (10 + text.size()) + 2);
    QCOMPARE(file, encryptedFile(CodePage::fromString(password).bytes, view(text)));
    QVERIFY(m_ui->encryptedPass.empty());
    QCOMPARE(m_ui->encryptedPass.capacity(), std::string().capacity());
    const DecodedDocument decoded = DecodeDocument(view(file));
    QCOMPARE(CodePage::toString(decoded.password), password);
    QCOMPARE(bytes(decoded.text), text);
    QCOMPARE(bytes(m_ui->document()), text);
    QVERIFY(m_ui->secret);
}

void TestFileCommands::saveEncFailures_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("textArea");
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QStringList>("ending"); // after the caption is back

    const QStringList cannotEncrypt {EncryptError};
    const QStringList looked {"findUnencodable"};
    QTest::newRow("character outside the code page")
            << "pw"
            << "ab\u4E2Dc" << looked << QStringList {"select 2", cannotStore("\u4E2D", "4E2D", 1)};
    QTest::newRow("character beyond U+FFFF")
            << "pw"
            << "a\n\U0001F600" << looked
            << QStringList {"select 2", cannotStore("\U0001F600", "1F600", 1)};
    QTest::newRow("characters outside the code page, counted")
            << "pw"
            << "\u00FF\u0100a\u0101\U0001F600\U0001F600" + QString(70000, u'b') + "\u4E2D" << looked
            << QStringList {"select 1", cannotStore("\u0100", "0100", 5)};
    QTest::newRow("code above the highest")
            << "pw"
            << "ab\u00FF" << QStringList {"findUnencodable", "readBytes"}
            << QStringList {"select 2", EncryptError};
    QTest::newRow("code above the highest, past the first pieces")
            << "pw" << QString(700000, u'a') + u'\u00FF'
            << QStringList {"findUnencodable", "readBytes"}
            << QStringList {"select 700000", EncryptError};
    QTest::newRow("password code above the highest") << "p\u00FF"
                                                     << "ab" << looked << cannotEncrypt;
}

// What cannot be stored or encoded takes the failure path: caption back, then the message; a
// character outside the code page is named and selected, as the plain save does, and a text
// character that the form cannot encode is selected. The file and the
// text stay as they were, and EncryptedPass stays empty.
void TestFileCommands::saveEncFailures()
{
    QFETCH(QString, password);
    QFETCH(QString, textArea);
    QFETCH(QStringList, reads);
    QFETCH(QStringList, ending);
    QVERIFY(writeAll(path("doc.txt"), Old));
    m_ui->textArea = textArea;
    m_ui->encryptedPass = "previous body";
    choose("doc.txt");
    m_ui->inputs = {password, password};

    QVERIFY(!m_commands->SaveEnc());
    COMPARE_LOG(m_ui->log,
                QStringList({"ShowSave 2", AskNew, AskAgain, Wait}) + reads + QStringList {Rest}
                        + ending);
    QCOMPARE(readAll(path("doc.txt")), Old);
    QCOMPARE(FaultSandbox::snapshot(m_dir->path()).size(), 1);
    QCOMPARE(m_ui->textArea, textArea);
    QCOMPARE(m_ui->caption, ApplicationTitle);
    QVERIFY(m_ui->encryptedPass.empty());
    QVERIFY(!m_ui->secret);
}

void TestFileCommands::openEnc_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<OptionalText>("typed");
    QTest::addColumn<std::optional<QByteArray>>("opened"); // nothing: the text area is kept
    QTest::addColumn<bool>("document"); // false: refused as no encrypted document

    const QByteArray text = "line one\r\nline two\r\n";
    const QByteArray saved = encryptedFile("pw", view(text));
    const QByteArray savedEmpty = encryptedFile("", "text");
    const auto none = std::optional<QByteArray>();
    QTest::newRow("right password") << saved << OptionalText("pw") << std::optional(text) << true;
    QTest::newRow("other case") << saved << OptionalText("PW") << none << true;
    QTest::newRow("trailing space typed") << saved << OptionalText("pw ") << none << true;
    QTest::newRow("Cancel") << saved << OptionalText() << none << true;
    QTest::newRow("ten characters")
            << encryptedFile("0123456789", "t") << OptionalText("0123456789")
            << std::optional<QByteArray>("t") << true;
    QTest::newRow("empty password, empty entry")
            << savedEmpty << OptionalText("") << std::optional<QByteArray>("text") << true;
    QTest::newRow("empty password, Cancel") << savedEmpty << OptionalText() << none << true;
    QTest::newRow("empty password, other entry") << savedEmpty << OptionalText("x") << none << true;
    QTest::newRow("empty text") << encryptedFile("pw", "") << OptionalText("pw")
                                << std::optional<QByteArray>("") << true;

    // The line end that another program changed comes off exactly: the body ends in a filler.
    const QByteArray body = saved.chopped(2);
    QTest::newRow("line end removed") << body << OptionalText("pw") << std::optional(text) << true;
    QTest::newRow("line end turned into LF") << body + "\n"
                                             << OptionalText("pw") << std::optional(text) << true;
    QTest::newRow("line end doubled") << body + "\r\n\r\n"
                                      << OptionalText("pw") << std::optional(text) << true;
    QTest::newRow("doubled, then turned into LF")
            << body + "\n\n"
            << OptionalText("pw") << std::optional(text) << true;
    QTest::newRow("line end removed, other password") << body << OptionalText("wp") << none << true;

    // Files that no encoder wrote get no password box.
    QByteArray lowFiller = saved;
    lowFiller[1] = char(35);
    QByteArray highFiller = saved;
    highFiller[5] = char(255);
    QByteArray fieldFiller = saved; // in the password field's groups, at the end
    fieldFiller[saved.size() - 4] = char(126);
    QByteArray storedZero = saved;
    storedZero[3] = '\0';
    QTest::newRow("empty file") << QByteArray() << OptionalText("") << none << false;
    QTest::newRow("plain text file")
            << QByteArray("hello\r\n") << OptionalText("hello") << none << false;
    QTest::newRow("long plain text file")
            << QByteArray("A plain text file, long enough for ten groups.\r\n") << OptionalText("")
            << none << false;
    QTest::newRow("a byte more") << saved + "x" << OptionalText("pw") << none << false;
    QTest::newRow("a byte fewer") << saved.mid(1) << OptionalText("pw") << none << false;
    QTest::newRow("CR alone at the end") << body + "\r" << OptionalText("pw") << none << false;
    QTest::newRow("three line ends") << saved + "\r\n\r\n" << OptionalText("pw") << none << false;
    QTest::newRow("first filler below its range")
            << lowFiller << OptionalText("pw") << none << false;
    QTest::newRow("second filler above its range")
            << highFiller << OptionalText("pw") << none << false;
    QTest::newRow("filler in the password field")
            << fieldFiller << OptionalText("pw") << none << false;
    QTest::newRow("stored code below the shift")
            << storedZero << OptionalText("pw") << none << false;
}

// The text area changes only when the typed password equals the stored one; Cancel ends the
// command without a message. What opens, and what is refused, is what the reference reads from
// the file with its line end put right.
void TestFileCommands::openEnc()
{
    QFETCH(QByteArray, contents);
    QFETCH(OptionalText, typed);
    QFETCH(std::optional<QByteArray>, opened);
    QFETCH(bool, document);
    QVERIFY(writeAll(path("doc.txt"), contents));
    choose("doc.txt");
    m_ui->inputs = {typed};

    QByteArray repaired = contents;
    while (repaired.endsWith('\n') || repaired.endsWith('\r'))
        repaired.chop(1);
    const std::optional<DecodedDocument> reference = Reference::readFile(view(repaired + "\r\n"));
    if (document)
        QVERIFY(reference);
    if (opened)
        QCOMPARE(bytes(reference->text), *opened);

    m_commands->OpenEnc();
    QStringList expected {"ShowOpen 1"};
    if (!document)
        expected << "msg(0) Cannot open " + path("doc.txt")
                        + ": It is not an encrypted document (open it with Open Unencrypted).";
    else
        expected << AskOld;
    if (opened)
        expected << "writeText";
    else if (typed && document)
        expected << WrongPassword;
    COMPARE_LOG(m_ui->log, expected);
    QCOMPARE(bytes(m_ui->document()), opened.value_or(Kept));
    QCOMPARE(m_ui->secret, opened.has_value());
    QCOMPARE(readAll(path("doc.txt")), contents);
}

void TestFileCommands::openEncUnreadable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("withoutReadPermission");
    QTest::newRow("missing file") << "missing.txt" << false;
    QTest::newRow("missing folder") << "missing/doc.txt" << false;
    QTest::newRow("path is a folder") << "folder" << false;
    QTest::newRow("FIFO") << "fifo" << false;
    QTest::newRow("no read permission") << "locked.txt" << true;
}

// A file that cannot be read gets a message naming it and the reason; no password is asked and
// the text area keeps its text.
void TestFileCommands::openEncUnreadable()
{
    QFETCH(QString, name);
    QFETCH(bool, withoutReadPermission);
    if (withoutReadPermission && !FaultSandbox::folderPermissionsApply())
        RUN_IN_SANDBOX(FaultSandbox::Kind::NoPrivileges);
    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    QCOMPARE(::mkfifo(qPrintable(path("fifo")), 0644), 0);
    QVERIFY(writeAll(path("locked.txt"), encryptedFile("", "secret")));
    QVERIFY(QFile::setPermissions(path("locked.txt"), QFileDevice::WriteOwner));
    choose(name);
    m_ui->inputs = {OptionalText("")};

    m_commands->OpenEnc();
    COMPARE_LOG(m_ui->log,
                (QStringList {"ShowOpen 1", "msg(0) Cannot open " + path(name) + ": *"}));
    const QString reason = m_ui->log.last().section(path(name) + ": ", 1);
    QVERIFY2(reason.size() > 1 && reason.endsWith('.'), qPrintable(reason));
    QCOMPARE(bytes(m_ui->document()), Kept);
}

// A document with every code the encoding can hold, under a password with letters beyond
// ASCII, comes back unchanged.
void TestFileCommands::encryptedRoundTrip()
{
    QByteArray text = everyByte();
    text.replace('\xFF', "");
    const QString password = QStringLiteral("P\u00E4ss \u20AC!");
    m_ui->setDocument(view(text));
    choose("doc.txt");
    m_ui->inputs = {password, password, password};

    QVERIFY(m_commands->SaveEnc());
    m_commands->New();
    QCOMPARE(bytes(m_ui->document()), QByteArray());
    m_commands->OpenEnc();
    QCOMPARE(m_ui->log.last(), "writeText");
    QCOMPARE(bytes(m_ui->document()), text);
}

void TestFileCommands::saveUnWrites_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty document") << QByteArray();
    QTest::newRow("abc") << QByteArray("abc");
    QTest::newRow("ends in a line break") << QByteArray("abc\r\n");
}

// The text and one CR LF replace a longer file, with no message.
void TestFileCommands::saveUnWrites()
{
    QFETCH(QByteArray, text);
    QVERIFY(writeAll(path("doc.txt"), Old));
    m_ui->setDocument(view(text));
    choose("doc.txt");

    QVERIFY(m_commands->SaveUn());
    COMPARE_LOG(m_ui->log, QStringList {"ShowSave 2"} + PlainReads);
    QCOMPARE(readAll(path("doc.txt")), text + "\r\n");
    QCOMPARE(FaultSandbox::snapshot(m_dir->path()).keys(), QStringList {"doc.txt"});
}

void TestFileCommands::saveUnRefusesCharacter_data()
{
    QTest::addColumn<QString>("textArea");
    QTest::addColumn<QString>("ending"); // what the command does after reading the text

    QTest::newRow("CJK") << "ab\u4E2D\u00FF"
                         << "select 2 | " + cannotStore("\u4E2D", "4E2D", 1);
    QTest::newRow("Latin Extended") << "\u0100"
                                    << "select 0 | " + cannotStore("\u0100", "0100", 1);
    QTest::newRow("beyond U+FFFF") << "a\U0001F600"
                                   << "select 1 | " + cannotStore("\U0001F600", "1F600", 1);
    // A pair of surrogates is one character, a lone half another; the count reads past many
    // parts of the text.
    QTest::newRow("counted") << "\u20AC\U0001F600x" + QString(200000, u'\u4E2D') + QChar(0xD800)
                    + "y" + QChar(0xDC00)
                             << "select 1 | " + cannotStore("\U0001F600", "1F600", 200003);
}

// A character without a byte is selected and named, and nothing is written.
void TestFileCommands::saveUnRefusesCharacter()
{
    QFETCH(QString, textArea);
    QFETCH(QString, ending);
    QVERIFY(writeAll(path("doc.txt"), Old));
    m_ui->textArea = textArea;
    choose("doc.txt");

    QVERIFY(!m_commands->SaveUn());
    COMPARE_LOG(m_ui->log, QStringList({"ShowSave 2", "findUnencodable"}) + ending.split(" | "));
    QCOMPARE(readAll(path("doc.txt")), Old);
    QCOMPARE(FaultSandbox::snapshot(m_dir->path()).size(), 1);
    QCOMPARE(m_ui->textArea, textArea);
}

void TestFileCommands::openUn_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("final CR LF taken off")
            << QByteArray("abc\r\n") << QByteArray("abc") << QByteArray("\r\n");
    QTest::newRow("only one line end taken off")
            << QByteArray("abc\r\n\r\n") << QByteArray("abc\r\n") << QByteArray("\r\n");
    QTest::newRow("no final line end") << QByteArray("abc") << QByteArray("abc") << QByteArray("");
    QTest::newRow("final LF taken off")
            << QByteArray("abc\n") << QByteArray("abc") << QByteArray("\n");
    QTest::newRow("final CR taken off")
            << QByteArray("abc\r") << QByteArray("abc") << QByteArray("\r");
    QTest::newRow("LF CR: the CR taken off")
            << QByteArray("abc\n\r") << QByteArray("abc\n") << QByteArray("\r");
    QTest::newRow("CR LF alone") << QByteArray("\r\n") << QByteArray() << QByteArray("\r\n");
    QTest::newRow("LF alone") << QByteArray("\n") << QByteArray() << QByteArray("\n");
    QTest::newRow("empty file empties the text") << QByteArray() << QByteArray() << QByteArray("");
}

// The open takes off the file's final line end, whatever it is, and the window keeps it.
void TestFileCommands::openUn()
{
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, lineEnd);
    QVERIFY(writeAll(path("doc.txt"), contents));
    choose("doc.txt");

    m_commands->OpenUn();
    COMPARE_LOG(m_ui->log, (QStringList {"ShowOpen 1", "writeText"}));
    QCOMPARE(bytes(m_ui->document()), document);
    QCOMPARE(bytes(m_ui->lineEnd), lineEnd);
}

void TestFileCommands::openUnUnreadable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << "missing.txt"
                                  << "No such file or directory.";
    QTest::newRow("path is a folder") << "folder"
                                      << "Not a regular file.";
    QTest::newRow("FIFO") << "fifo"
                          << "Not a regular file.";
}

// The plain open names a file that it cannot read and the reason; the text area keeps its text.
void TestFileCommands::openUnUnreadable()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    QCOMPARE(::mkfifo(qPrintable(path("fifo")), 0644), 0);
    choose(name);

    m_commands->OpenUn();
    COMPARE_LOG(m_ui->log,
                (QStringList {"ShowOpen 1", "msg(0) Cannot open " + path(name) + ": " + reason}));
    QCOMPARE(bytes(m_ui->document()), Kept);
}

// A file that gets shorter while the text area reads it fails the open as a file that cannot be
// read does; the text area keeps its text.
void TestFileCommands::openUnFileCutWhileRead()
{
    QVERIFY(writeAll(path("doc.txt"), "a text that loses its end while it is read\r\n"));
    choose("doc.txt");
    m_ui->beforeRead = [this] { QVERIFY(QFile::resize(path("doc.txt"), 6)); };

    m_commands->OpenUn();
    COMPARE_LOG(m_ui->log,
                (QStringList {"ShowOpen 1", "writeText",
                              "msg(0) Cannot open " + path("doc.txt")
                                      + ": The file changed while it was read."}));
    QCOMPARE(bytes(m_ui->document()), Kept);
}

void TestFileCommands::fileChangedWhileRead_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("meanwhile"); // what the file is by the time it is read
    const QByteArray plain = "a text that gains a line while it is read\n";
    QTest::newRow("plain, grown") << false << plain << plain + "more\n";
    QTest::newRow("plain, grown without a line end")
            << false << QByteArray("no line end") << QByteArray("no line end, and more");
    QTest::newRow("plain, line end rewritten")
            << false << QByteArray("ends in LF\n") << QByteArray("ends in LF\r");
    const QByteArray document = encryptedFile("pw", "a secret that is rewritten");
    QByteArray rewritten = document;
    rewritten[0] = '\x01'; // a group whose filler the encoder never writes
    rewritten[1] = '\x01';
    QTest::newRow("encrypted, rewritten in place") << true << document << rewritten;
    QTest::newRow("encrypted, grown") << true << document << document + encryptedFile("", "x");
}

// A file that is written while the text area reads it (or, for an encrypted one, while its
// password is asked) fails the open as one that got shorter does: the text area keeps its text.
void TestFileCommands::fileChangedWhileRead()
{
    QFETCH(bool, encrypted);
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, meanwhile);
    QVERIFY(writeAll(path("doc.txt"), contents));
    choose("doc.txt");
    m_ui->inputs = {OptionalText("pw")};
    m_ui->beforeRead = [&] {
        QFile file(path("doc.txt"));
        QVERIFY(file.open(QIODevice::ReadWrite)); // the same file, written in place
        QCOMPARE(file.write(meanwhile), meanwhile.size());
    };

    encrypted ? m_commands->OpenEnc() : m_commands->OpenUn();
    QCOMPARE(m_ui->log.last(),
             "msg(0) Cannot open " + path("doc.txt") + ": The file changed while it was read.");
    QCOMPARE(bytes(m_ui->document()), Kept);
}

// A kernel file reports no length yet has contents: the plain open reads it to its end.
void TestFileCommands::openUnFileWithoutLength()
{
    QFile version(QStringLiteral("/proc/version"));
    if (!version.open(QIODevice::ReadOnly) || version.size() != 0)
        QSKIP("no /proc/version of length 0 here");
    const QByteArray contents = version.readAll();
    QVERIFY(!contents.isEmpty());
    m_ui->dialog.nextFileName = version.fileName();

    m_commands->OpenUn();
    COMPARE_LOG(m_ui->log, (QStringList {"ShowOpen 1", "writeText"}));
    QVERIFY(contents.endsWith('\n') && !contents.endsWith("\r\n"));
    QCOMPARE(bytes(m_ui->document()), contents.chopped(1));
    QCOMPARE(m_ui->lineEnd, "\n");
}

// Esc during the open leaves the text and its line end as they were, and nothing is said.
void TestFileCommands::openUnCancelled()
{
    QVERIFY(writeAll(path("doc.txt"), "new text\n"));
    m_ui->lineEnd = "\r";
    m_ui->cancelSteps = true;
    choose("doc.txt");

    m_commands->OpenUn();
    COMPARE_LOG(m_ui->log, (QStringList {"ShowOpen 1", "writeText"}));
    QCOMPARE(bytes(m_ui->document()), Kept);
    QCOMPARE(m_ui->lineEnd, "\r");
    QCOMPARE(m_ui->longSteps, std::vector<bool> {true});
}

void TestFileCommands::longSteps_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<std::vector<bool>>("steps");
    QTest::newRow("encrypted save") << Command::SaveEnc << std::vector<bool> {false};
    QTest::newRow("plain save") << Command::SaveUn << std::vector<bool> {false};
    QTest::newRow("plain open") << Command::OpenUn << std::vector<bool> {true};
}

// The saves write in a long step that Esc does not cut short; the plain open reads in one that
// it may. The user's Esc changes nothing in a save.
void TestFileCommands::longSteps()
{
    QFETCH(Command, command);
    QFETCH(std::vector<bool>, steps);
    QVERIFY(writeAll(path("doc.txt"), "opened\r\n"));
    m_ui->inputs = {OptionalText("pw"), OptionalText("pw")};
    m_ui->cancelSteps = command != Command::OpenUn;
    choose("doc.txt");

    QCOMPARE(run(*m_commands, command), command != Command::OpenUn);
    QCOMPARE(m_ui->longSteps, steps);
    if (command == Command::OpenUn)
        QCOMPARE(bytes(m_ui->document()), QByteArray("opened"));
    else
        QVERIFY(readAll(path("doc.txt")) != "opened\r\n");
}

void TestFileCommands::crLfUnlessPlainOpen_data()
{
    QTest::addColumn<QString>("before");
    QTest::newRow("typed") << QString();
    QTest::newRow("after New") << "New";
    QTest::newRow("from an encrypted open") << "OpenEnc";
}

// A text that did not come from a plain open ends in CR LF, also after a plain open of a file
// that ended otherwise.
void TestFileCommands::crLfUnlessPlainOpen()
{
    QFETCH(QString, before);
    QVERIFY(writeAll(path("lf.txt"), "lf\n"));
    QVERIFY(writeAll(path("doc.enc"), encryptedFile("pw", "kept\r\ntext")));
    choose("lf.txt");
    m_commands->OpenUn();
    QCOMPARE(m_ui->lineEnd, "\n");
    if (before == "New") {
        m_commands->New();
    } else if (before == "OpenEnc") {
        m_ui->inputs = {OptionalText("pw")};
        choose("doc.enc");
        m_commands->OpenEnc();
    } else {
        m_ui->setDocument("kept\r\ntext"); // typed over the text, which keeps its file's end
        m_commands->New();
        m_ui->setDocument("kept\r\ntext");
    }
    choose("out.txt");

    QVERIFY(m_commands->SaveUn());
    QCOMPARE(readAll(path("out.txt")), (before == "New" ? QByteArray() : Kept) + "\r\n");
}

void TestFileCommands::changedOnDisk_data()
{
    QTest::addColumn<Command>("save");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    const int no = MsgAnswer::No;
    const int yes = MsgAnswer::Yes;
    const auto plain = Command::SaveUn;
    const auto encrypted = Command::SaveEnc;
    QTest::newRow("unchanged: no question") << plain << "none" << no << false;
    QTest::newRow("rewritten, No keeps it") << plain << "rewrite" << no << true;
    QTest::newRow("rewritten, Yes replaces it") << plain << "rewrite" << yes << true;
    QTest::newRow("touched, No keeps it") << plain << "touch" << no << true;
    QTest::newRow("replaced by another file") << plain << "replace" << no << true;
    QTest::newRow("removed: no question") << plain << "remove" << no << false;
    QTest::newRow("another file: no question") << plain << "other" << no << false;
    QTest::newRow("rewritten, saved under another name") << plain << "hard link" << no << true;
    QTest::newRow("after a save, changed") << plain << "saved, rewrite" << no << true;
    QTest::newRow("encrypted, No keeps it") << encrypted << "rewrite" << no << true;
    QTest::newRow("encrypted, Yes replaces it") << encrypted << "rewrite" << yes << true;
}

// A save over the file that the last open or save used asks first when that file has changed
// on disk since (No the default); No writes nothing and says nothing more.
void TestFileCommands::changedOnDisk()
{
    QFETCH(Command, save);
    QFETCH(QString, change);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    const QString doc = path("doc.txt");
    QVERIFY(writeAll(doc, "opened\r\n"));
    choose("doc.txt");
    if (change.startsWith("saved")) {
        QVERIFY(m_commands->SaveUn());
        change = change.section(", ", 1);
    } else {
        m_commands->OpenUn();
    }
    const QByteArray outside = "written by another program\r\n";
    if (change == "rewrite") {
        QVERIFY(writeAll(doc, outside));
    } else if (change == "touch") {
        const timespec times[2] = {{1, 0}, {1, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, qPrintable(doc), times, 0), 0);
    } else if (change == "replace") {
        QVERIFY(writeAll(path("other.txt"), "opened\r\n"));
        QCOMPARE(::rename(qPrintable(path("other.txt")), qPrintable(doc)), 0);
    } else if (change == "remove") {
        QVERIFY(QFile::remove(doc));
    } else if (change == "hard link") {
        QCOMPARE(::link(qPrintable(doc), qPrintable(path("alias.txt"))), 0);
        QVERIFY(writeAll(doc, outside));
    }
    const QByteArray onDisk = readAll(doc);
    m_ui->setDocument("new");
    m_ui->log.clear();
    m_ui->msgAnswers = {answer};
    m_ui->inputs = {OptionalText("pw"), OptionalText("pw")};
    const QString target = change == "other" ? path("other.txt")
            : change == "hard link"            ? path("alias.txt")
                                               : doc;
    m_ui->dialog.nextFileName = target;

    const bool replaces = !asked || answer == MsgAnswer::Yes;
    QCOMPARE(run(*m_commands, save), replaces);
    const QString question = "msg(292) " + target
            + " has changed on disk since Veilnote opened it. Replace it anyway?";
    QCOMPARE(m_ui->log.contains(question), asked);
    if (asked) {
        // Asked as soon as the file is chosen: after a No nothing more is asked or shown.
        const QStringList after = m_ui->log.mid(m_ui->log.indexOf(question) + 1);
        if (!replaces)
            QVERIFY2(after.isEmpty(), qPrintable(after.join(u'|')));
    }
    if (!replaces)
        QCOMPARE(readAll(doc), onDisk);
    else if (save == Command::SaveUn)
        QCOMPARE(readAll(target), "new\r\n");
    else
        QCOMPARE(readAll(target).size(), 3 * (10 + 3) + 2);
}

void TestFileCommands::plainRoundTrip_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("lineEnd");
    QTest::newRow("every byte") << everyByte() << 2;
    QTest::newRow("abc") << QByteArray("abc\r\n") << 2;
    QTest::newRow("two line ends") << QByteArray("abc\r\n\r\n") << 2;
    QTest::newRow("line end alone") << QByteArray("\r\n") << 2;
    QTest::newRow("LF script") << QByteArray("#!/bin/sh\necho one\n") << 1;
    QTest::newRow("final lone CR") << QByteArray("one\rtwo\r") << 1;
    QTest::newRow("LF CR") << QByteArray("one\n\r") << 1;
    QTest::newRow("no final line end") << QByteArray("one\r\ntwo") << 0;
    QTest::newRow("empty file") << QByteArray() << 0;
}

// Plain open then plain save gives back every file byte for byte, whatever its final line end;
// saving and opening again adds no line.
void TestFileCommands::plainRoundTrip()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, lineEnd);
    QVERIFY(writeAll(path("in.txt"), contents));
    QString from = "in.txt";
    for (const QString to : {"out.txt", "again.txt"}) {
        choose(from);
        m_commands->OpenUn();
        QCOMPARE(bytes(m_ui->document()), contents.chopped(lineEnd));
        choose(to);
        QVERIFY(m_commands->SaveUn());
        QCOMPARE(readAll(path(to)), contents);
        from = to;
    }
}

void TestFileCommands::unload_data()
{
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<Inputs>("inputs");
    QTest::addColumn<QString>("name");
    QTest::addColumn<CloseDecision>("decision");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QStringList>("log");

    const QStringList yesPlain {SaveQuestion, EncryptQuestion, "ShowSave 2"};
    const QStringList yesEncrypted {SaveQuestion, EncryptQuestion, "ShowSave 2", AskNew};
    const Inputs twice {OptionalText("pw"), OptionalText("pw")};
    QTest::newRow("Cancel") << Answers {2} << Inputs {} << "doc.txt" << CloseDecision::Stay << false
                            << QStringList {SaveQuestion};
    QTest::newRow("No") << Answers {7} << Inputs {} << "doc.txt" << CloseDecision::Close << false
                        << QStringList {SaveQuestion, "endNow"};
    QTest::newRow("plain, written") << Answers {6, 7} << Inputs {} << "doc.txt"
                                    << CloseDecision::Close << true << yesPlain + PlainReads;
    QTest::newRow("second box answered neither: stays")
            << Answers {6, 2} << Inputs {} << "doc.txt" << CloseDecision::Stay << false
            << QStringList {SaveQuestion, EncryptQuestion};
    QTest::newRow("plain, dialog cancelled")
            << Answers {6, 7} << Inputs {} << "" << CloseDecision::Stay << false << yesPlain;
    QTest::newRow("plain, save failed")
            << Answers {6, 7} << Inputs {} << "missing/doc.txt" << CloseDecision::Stay << false
            << yesPlain + QStringList {"findUnencodable", CannotSave};
    QTest::newRow("encrypted, written")
            << Answers {6, 6} << twice << "doc.txt" << CloseDecision::Close << true
            << yesEncrypted + QStringList {AskAgain, Wait} + EncryptedReads
                    + QStringList {Rest, AllDone};
    QTest::newRow("encrypted, dialog cancelled")
            << Answers {6, 6} << Inputs {} << "" << CloseDecision::Stay << false << yesPlain;
    QTest::newRow("encrypted, password cancelled")
            << Answers {6, 6} << Inputs {OptionalText()} << "doc.txt" << CloseDecision::Stay
            << false << yesEncrypted;
    QTest::newRow("encrypted, password too long")
            << Answers {6, 6} << Inputs {OptionalText("12345678901")} << "doc.txt"
            << CloseDecision::Stay << false << yesEncrypted + QStringList {TooLong};
    QTest::newRow("encrypted, passwords differ")
            << Answers {6, 6} << Inputs {OptionalText("pw"), OptionalText("wp")} << "doc.txt"
            << CloseDecision::Stay << false << yesEncrypted + QStringList {AskAgain, Mismatch};
    QTest::newRow("encrypted, folder missing")
            << Answers {6, 6} << twice << "missing/doc.txt" << CloseDecision::Stay << false
            << yesEncrypted + QStringList {AskAgain,    Wait, "findUnencodable",
                                           "readBytes", Rest, CannotSave};
}

// The prompt asks every time; after Yes the window closes only when the chosen save wrote the
// file, and keeps its text otherwise. No ends the program at once, which closes the window.
void TestFileCommands::unload()
{
    QFETCH(Answers, answers);
    QFETCH(Inputs, inputs);
    QFETCH(QString, name);
    QFETCH(CloseDecision, decision);
    QFETCH(bool, written);
    QFETCH(QStringList, log);
    m_ui->msgAnswers.assign(answers.begin(), answers.end());
    m_ui->inputs.assign(inputs.begin(), inputs.end());
    choose(name);

    QCOMPARE(m_commands->Unload(), decision);
    COMPARE_LOG(m_ui->log, log);
    QCOMPARE(QFile::exists(path("doc.txt")), written);
    QCOMPARE(bytes(m_ui->document()), Kept);
    QCOMPARE(m_ui->caption, ApplicationTitle);
}

void TestFileCommands::saveFaults_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("reason");
    const std::tuple<const char *, Fault, const char *> faults[] = {
            {"missing folder", Fault::MissingFolder, "No such file or directory."},
            {"path is a folder", Fault::PathIsFolder, "Not a regular file."},
            {"FIFO", Fault::Fifo, "Not a regular file."},
            {"read-only file", Fault::ReadOnlyFile, "Permission denied."},
            {"new file in a read-only folder", Fault::NewFileInReadOnlyFolder,
             "Permission denied."},
            {"text beyond the disk", Fault::TextBeyondDisk, "No space left on device."},
            {"disk full", Fault::DiskFull, "No space left on device."},
    };
    for (const bool encrypted : {false, true}) {
        for (const auto &[name, fault, reason] : faults) {
            QTest::addRow("%s, %s", encrypted ? "encrypted" : "plain", name)
                    << encrypted << fault << QString::fromLatin1(reason);
        }
    }
}

// A save that cannot write names the file and the reason, leaves the disk as it was, byte for
// byte and with no temporary file, and the window keeps its text. The encrypted save keeps no
// body either.
void TestFileCommands::saveFaults()
{
    QFETCH(bool, encrypted);
    QFETCH(Fault, fault);
    QFETCH(QString, reason);
    const bool fullDisk = fault == Fault::TextBeyondDisk || fault == Fault::DiskFull;
    if (fullDisk)
        RUN_IN_SANDBOX(FaultSandbox::Kind::SmallDisk);
    if ((fault == Fault::ReadOnlyFile || fault == Fault::NewFileInReadOnlyFolder)
        && !FaultSandbox::folderPermissionsApply())
        RUN_IN_SANDBOX(FaultSandbox::Kind::NoPrivileges);

    const QString root = fullDisk ? FaultSandbox::smallDiskFolder() : m_dir->path();
    QDir dir(root);
    QString target = dir.filePath("doc.txt");
    QByteArray text = "new text";
    switch (fault) {
    case Fault::MissingFolder:
        target = dir.filePath("missing/doc.txt");
        break;
    case Fault::PathIsFolder:
        QVERIFY(dir.mkdir("doc.txt"));
        break;
    case Fault::Fifo:
        QCOMPARE(::mkfifo(qPrintable(target), 0644), 0);
        break;
    case Fault::ReadOnlyFile:
        QVERIFY(writeAll(target, Old));
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner));
        break;
    case Fault::NewFileInReadOnlyFolder:
        QVERIFY(dir.mkdir("locked"));
        target = dir.filePath("locked/doc.txt");
        break;
    case Fault::TextBeyondDisk:
        QVERIFY(writeAll(target, Old));
        text = QByteArray(200 * 1024, 'w');
        break;
    case Fault::DiskFull:
        QVERIFY(writeAll(target, Old));
        QVERIFY(FaultSandbox::fillDisk(root, "filler"));
        text = QByteArray(1000, 'f');
        break;
    }
    m_ui->setDocument(view(text));
    m_ui->dialog.nextFileName = target;
    m_ui->inputs = {OptionalText("pw"), OptionalText("pw")};
    const QMap<QString, QByteArray> before = FaultSandbox::snapshot(root);

    bool saved;
    {
        std::optional<ReadOnlyFolder> locked;
        if (fault == Fault::NewFileInReadOnlyFolder)
            locked.emplace(dir.filePath("locked"));
        saved = encrypted ? m_commands->SaveEnc() : m_commands->SaveUn();
    }
    QVERIFY(!saved);
    QCOMPARE(FaultSandbox::snapshot(root), before);
    QCOMPARE(bytes(m_ui->document()), text);
    QCOMPARE(m_ui->caption, ApplicationTitle);
    QCOMPARE(m_ui->log.last(), "msg(0) Cannot save " + target + ": " + reason);
    QVERIFY(m_ui->encryptedPass.empty());
}

void TestFileCommands::outOfMemory_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<qint64>("size"); // of the file opened, or of the text area saved
    QTest::addColumn<bool>("lineBreaks"); // the text opened is line breaks, not zeros
    QTest::addColumn<qint64>("headroom"); // the memory left to the command
    QTest::addColumn<QStringList>("log"); // "%path" stands for the file's path

    // An open is refused before reading when the text it gives does not fit: each open reads the
    // file straight into the text area and needs what the text area takes (1.25 bytes a character
    // and 1 MiB, whatever its lines), for the encrypted open a third of the file's bytes. The
    // zeros of these files end in an encrypted document, whose final CR LF the plain open takes
    // off.
    const qint64 beyond = 8 * Headroom;
    const qint64 nearly = Headroom * 6 / 7;
    const auto textArea = [](qint64 size) { return size + size / 4 + MiB; };
    const auto refused = [](qint64 needed) {
        return QStringList {"ShowOpen 1",
                            QStringLiteral("msg(0) Cannot open %path: Not enough memory (needs "
                                           "about %1 MB, *")
                                    .arg((needed + MiB - 1) / MiB)};
    };
    const auto encryptedText = [](qint64 size) { return (size - 2) / 3 - 10; };
    const qint64 beyondAsText = 3 * Headroom + 2; // its text would take the memory left alone
    QTest::newRow("encrypted open, text beyond memory")
            << Command::OpenEnc << beyondAsText << false << Headroom
            << refused(textArea(encryptedText(beyondAsText)));
    // The file is never held whole: a document of three quarters of the memory left opens (the
    // fake text area takes two bytes a character).
    QTest::newRow("encrypted open, file within memory")
            << Command::OpenEnc << 3 * (Headroom / 4) + 2 << false << Headroom
            << QStringList {"ShowOpen 1", AskOld, "writeText"};
    QTest::newRow("plain open, file beyond memory")
            << Command::OpenUn << beyond << false << Headroom << refused(textArea(beyond - 2));
    QTest::newRow("plain open, text beyond memory")
            << Command::OpenUn << nearly << false << Headroom << refused(textArea(nearly - 2));
    // The file's bytes are never held whole: a file of two fifths of the memory left opens (the
    // fake text area takes two bytes a character).
    QTest::newRow("plain open, text within memory")
            << Command::OpenUn << Headroom * 2 / 5 << false << Headroom
            << QStringList {"ShowOpen 1", "writeText"};
    // Lines cost nothing of their own.
    QTest::newRow("plain open, line breaks within memory")
            << Command::OpenUn << Headroom * 2 / 5 << true << Headroom
            << QStringList {"ShowOpen 1", "writeText"};
    // The saves stream the text: texts larger than the memory left are written.
    QTest::newRow("encrypted save, body beyond memory")
            << Command::SaveEnc << Headroom / 2 << false << Headroom
            << QStringList({"ShowSave 2", AskNew, AskAgain, Wait}) + EncryptedReads
                    + QStringList {Rest, AllDone};
    QTest::newRow("plain save, text beyond memory")
            << Command::SaveUn << Headroom * 5 / 4 << false << Headroom
            << QStringList {"ShowSave 2"} + PlainReads;
    // A save that has not even the little it needs says so before it reads the text.
    QTest::newRow("encrypted save, no room to stream")
            << Command::SaveEnc << qint64(1000) << false << 4 * MiB
            << QStringList {"ShowSave 2",
                            AskNew,
                            AskAgain,
                            Wait,
                            Rest,
                            "msg(0) Cannot save %path: Not enough memory (needs about 14 MB, *"};
    QTest::newRow("plain save, no room to stream")
            << Command::SaveUn << qint64(1000) << false << 2 * MiB
            << QStringList {"ShowSave 2",
                            "msg(0) Cannot save %path: Not enough memory (needs about 11 MB, *"};
}

// A command that would run out of memory ends as a failure would, with the process alive and a
// message: the opens are refused before they read and keep the text area, the saves write
// nothing, and the encrypted save keeps no body. An open that fits shows its text, and a save
// that fits writes its file.
void TestFileCommands::outOfMemory()
{
    QFETCH(Command, command);
    QFETCH(qint64, size);
    QFETCH(bool, lineBreaks);
    QFETCH(qint64, headroom);
    QFETCH(QStringList, log);
    RUN_IN_SANDBOX(FaultSandbox::Kind::LowMemory);

    const bool save = command == Command::SaveEnc || command == Command::SaveUn;
    const bool done = log.last() == QLatin1String("writeText") || log.last() == AllDone
            || log.last() == QLatin1String("readBytes");
    QFile file(path("doc.txt"));
    if (save) {
        QVERIFY(writeAll(file.fileName(), Old));
        m_ui->textArea = QString(size, u'a');
        m_ui->encryptedPass = "previous body";
        m_ui->inputs = {OptionalText("pw"), OptionalText("pw")};
    } else if (lineBreaks) {
        QVERIFY(writeAll(file.fileName(), QByteArray(size, '\n')));
    } else if (command == Command::OpenEnc && log.last() == QLatin1String("writeText")) {
        FillerGenerator generator;
        const std::string body
                = *EncodeDocument("pw", std::string(std::size_t(size - 32) / 3, 'e'), generator);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(body.data(), qint64(body.size())), qint64(body.size()));
        QCOMPARE(file.write("\r\n"), 2);
        file.close();
        m_ui->inputs = {OptionalText("pw")};
    } else {
        // Zeros but for an encrypted document at the end, which gives the decoder its password
        // and so a text to build. The zeros are a hole in the file: no disk space is used.
        const QByteArray tail = encryptedFile("pw", "");
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size - tail.size()));
        QVERIFY(file.seek(file.size()));
        QCOMPARE(file.write(tail), tail.size());
        file.close();
    }
    const QString before = m_ui->textArea;
    choose("doc.txt");
    QVERIFY(FaultSandbox::limitMemory(headroom));

    QVERIFY2(run(*m_commands, command) == (save && done),
             qPrintable(m_ui->log.join(QStringLiteral(" | "))));
    COMPARE_LOG(m_ui->log, log.replaceInStrings("%path", file.fileName()));
    if (command == Command::OpenEnc && done)
        QCOMPARE(m_ui->textArea.size(), (size - 2) / 3 - 10);
    else if (!save && done)
        QCOMPARE(m_ui->textArea.size(), lineBreaks ? size - 1 : size - 2);
    else
        QVERIFY(m_ui->textArea == before);
    QCOMPARE(m_ui->caption, ApplicationTitle);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList {"doc.txt"});
    if (save && done)
        QCOMPARE(file.size(), command == Command::SaveEnc ? 3 * (10 + size) + 2 : size + 2);
    else if (save)
        QCOMPARE(readAll(file.fileName()), Old);
    else
        QCOMPARE(file.size(), size);
    if (command == Command::SaveEnc)
        QVERIFY(m_ui->encryptedPass.empty());
}

void TestFileCommands::cannotShow_data()
{
    QTest::addColumn<Command>("command");
    QTest::newRow("encrypted open") << Command::OpenEnc;
    QTest::newRow("plain open") << Command::OpenUn;
}

// A text that the text area has no memory for leaves it as it was, and the message says so.
void TestFileCommands::cannotShow()
{
    QFETCH(Command, command);
    const bool encrypted = command == Command::OpenEnc;
    QVERIFY(writeAll(path("doc.txt"),
                     encrypted ? encryptedFile("pw", "a text too long to show")
                               : QByteArray("a text too long to show")));
    choose("doc.txt");
    m_ui->inputs = {OptionalText("pw")};
    m_ui->writableBytes = 10;
    m_ui->setDocument("unsaved");

    run(*m_commands, command);
    QStringList expected {"ShowOpen 1"};
    if (encrypted)
        expected << AskOld;
    expected << "writeText"
             << "msg(0) Cannot open " + path("doc.txt") + ": Not enough memory to show the text.";
    COMPARE_LOG(m_ui->log, expected);
    QCOMPARE(m_ui->document(), "unsaved");
}

// New without room for even an empty text keeps the text and says so.
void TestFileCommands::newWithoutMemory()
{
    m_ui->writableBytes = 0;
    m_ui->setDocument("unsaved");

    m_commands->New();
    COMPARE_LOG(m_ui->log, (QStringList {"writeText", "msg(0) Not enough memory."}));
    QCOMPARE(m_ui->document(), "unsaved");
}

// Random bytes that the encrypted form holds (all but 255), with line breaks among them.
QByteArray randomText(qsizetype size, unsigned seed)
{
    std::mt19937 random(seed);
    QByteArray text(size, Qt::Uninitialized);
    for (char &c : text)
        c = char(random() % 255);
    return text;
}

// Texts larger than the pieces that the window gives and the buffers that the encrypted save
// fills come out byte for byte as the reference codec writes them, one save after another with
// the generator going on; the plain save writes every byte.
void TestFileCommands::largeTexts()
{
    const QString password = QStringLiteral("p\u00E4ss");
    const std::string field = CodePage::fromString(password).bytes;
    FillerGenerator reference;
    // Odd sizes leave the generator within a step, the case where the encoder's fast loop
    // starts one byte later.
    for (const qsizetype size :
         {qsizetype(2.5 * MiB) + 1, qsizetype(MiB) - 9, qsizetype(3 * MiB)}) {
        const QByteArray text = randomText(size, unsigned(size));
        m_ui->setDocument(view(text));
        choose("doc.enc");
        m_ui->inputs = {password, password};
        QVERIFY2(m_commands->SaveEnc(), qPrintable(m_ui->log.join(QStringLiteral(" | "))));
        const std::optional<std::string> body = Reference::encode(field, view(text), reference);
        QVERIFY(body);
        QVERIFY2(readAll(path("doc.enc")) == bytes(*body) + "\r\n",
                 qPrintable(QString::number(size)));

        choose("doc.txt");
        QVERIFY(m_commands->SaveUn());
        QVERIFY(readAll(path("doc.txt")) == text + "\r\n");
    }
}

void TestFileCommands::drawsOfRefusedSaves_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("textArea");
    QTest::addColumn<QString>("name"); // of the file chosen
    // The text that the reference encoder is given for the same draws: 255 stands for the
    // character that was refused.
    QTest::addColumn<QByteArray>("encoded");

    const QString longText = QString(700000, u'a');
    QTest::newRow("text code above the highest") << "pw"
                                                 << "abc\u00FFdef"
                                                 << "doc.enc" << QByteArray("abc\xFF");
    QTest::newRow("text code above the highest, far in")
            << "pw" << longText + u'\u00FF' + "z"
            << "doc.enc" << QByteArray(700000, 'a') + '\xFF';
    QTest::newRow("password code above the highest") << "p\u00FF"
                                                     << "abc"
                                                     << "doc.enc" << QByteArray();
    QTest::newRow("character outside the code page") << "pw"
                                                     << "ab\u4E2Dc"
                                                     << "doc.enc" << QByteArray("ab\xFF");
    QTest::newRow("folder missing")
            << "pw" << longText << "missing/doc.enc" << QByteArray(700000, 'a');
    QTest::newRow("folder missing, text code above the highest")
            << "pw"
            << "abc\u00FFdef"
            << "missing/doc.enc" << QByteArray("abc\xFF");
}

// A refused or failed encrypted save moves the generator on as the encoder of the file form
// would have (two draws a byte, up to the one refused, or the whole text), so that the next file
// of the run has the bytes that the reference encoder gives after the same calls.
void TestFileCommands::drawsOfRefusedSaves()
{
    QFETCH(QString, password);
    QFETCH(QString, textArea);
    QFETCH(QString, name);
    QFETCH(QByteArray, encoded);
    m_ui->textArea = textArea;
    choose(name);
    m_ui->inputs = {password, password};
    QVERIFY(!m_commands->SaveEnc());

    const QByteArray next = "the next text\r\n";
    m_ui->setDocument(view(next));
    choose("next.enc");
    m_ui->inputs = {OptionalText("pw"), OptionalText("pw")};
    QVERIFY(m_commands->SaveEnc());

    FillerGenerator reference;
    const std::string field = CodePage::fromString(password).bytes;
    static_cast<void>(Reference::encode(field, view(encoded), reference));
    QCOMPARE(readAll(path("next.enc")),
             bytes(Reference::encode("pw", view(next), reference).value()) + "\r\n");
}

void TestFileCommands::parallelEncoding_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("drawsBefore"); // taken from the generator before the save
    QTest::addColumn<int>("size"); // of the text
    const int pieces = 5 * 300007 + 11; // the fake window's pieces, stable and not
    for (const int threads : {1, 2, 3, 8}) {
        for (const int drawsBefore : {0, 1, 3}) {
            QTest::addRow("%d threads, %d draws before", threads, drawsBefore)
                    << threads << drawsBefore << pieces;
        }
    }
    // Several batches: the copies of the pieces that do not stay valid fill up.
    QTest::newRow("several batches") << 3 << 2 << 9 * 1024 * 1024 + 5;
    QTest::newRow("empty text") << 8 << 1 << 0;
    QTest::newRow("text of one byte") << 8 << 2 << 1;
}

// The encrypted contents, encoded in ranges by several threads from generators that jump ahead,
// are byte for byte the reference encoder's file from a generator stepped draw by draw, over
// texts of several pieces; the draws they spend bring the generator to where the reference's is.
void TestFileCommands::parallelEncoding()
{
    QFETCH(int, threads);
    QFETCH(int, drawsBefore);
    QFETCH(int, size);
    const QByteArray text = randomText(size, unsigned(size + threads));
    m_ui->setDocument(view(text));
    FillerGenerator generator;
    FillerGenerator reference;
    for (int i = 0; i < drawsBefore; ++i) {
        generator.next();
        reference.next();
    }

    EncryptedContents contents(*m_ui, "pass", generator, threads);
    BytesOutput out(contents.size());
    contents.writeTo(out);
    const std::optional<std::string> body = Reference::encode("pass", view(text), reference);
    QVERIFY(out.bytes == *body + "\r\n");
    QCOMPARE(contents.draws(), 2 * (10 + size));
    generator.discard(std::uint64_t(contents.draws()));
    QCOMPARE(generator.nextBits(), reference.nextBits());
}

// Bytes that the form cannot hold in several threads' ranges stop the save at the first of them,
// whichever thread meets it first, and only its draws count.
void TestFileCommands::parallelEncodingRefused()
{
    QByteArray text = randomText(2 * 1024 * 1024, 5);
    text[1500000] = '\xFF';
    text[1900000] = '\xFF';
    text[1500001] = '\xFF';
    m_ui->setDocument(view(text));
    FillerGenerator generator;
    for (const int threads : {1, 4, 8}) {
        EncryptedContents contents(*m_ui, "pw", generator, threads);
        BytesOutput out(contents.size());
        try {
            contents.writeTo(out);
            QFAIL("not refused");
        } catch (const EncryptedContents::Refused &refused) {
            QCOMPARE(refused.at, 10 + 1500000);
        }
        QCOMPARE(contents.refusedAt(), 10 + 1500000);
        QCOMPARE(contents.draws(), 2 * (10 + 1500000 + 1));
    }
}

// The text of an encrypted document comes out of the file a part at a time, from any offset and
// from several threads at once, as the reference reads it whole. The look through its groups
// stops once Esc asks it to.
void TestFileCommands::encryptedTextFromThreads()
{
    const QByteArray text = randomText(3 * 1024 * 1024 + 7, 9);
    FillerGenerator generator;
    BytesSource file(*EncodeDocument("p\xE4ss", view(text), generator) + "\n\n");
    EncryptedText source(file);
    QVERIFY(source.checkEnd());
    QVERIFY(!source.checkGroups(std::atomic<bool>(true)));
    QVERIFY(source.checkGroups());
    QCOMPARE(bytes(source.password()), QByteArray("p\xE4ss"));
    QCOMPARE(source.size(), text.size());

    QByteArray read(text.size(), '\0');
    std::vector<std::thread> readers;
    constexpr int Readers = 6;
    for (int r = 0; r < Readers; ++r) {
        readers.emplace_back([&, r] {
            // Each reads its share in parts of odd sizes, from its end backwards.
            const qint64 from = read.size() * r / Readers;
            qint64 end = read.size() * (r + 1) / Readers;
            for (qint64 part = 1; end > from; part = part * 5 + 3) {
                const qint64 n = std::min(part, end - from);
                source.read(end - n, read.data() + end - n, n);
                end -= n;
            }
        });
    }
    for (std::thread &reader : readers)
        reader.join();
    QVERIFY(read == text);
}

// The text is secret from an encrypted open or save on, and ordinary again after New or a plain
// open; a refused or failed command leaves the mark as it was.
void TestFileCommands::secretText()
{
    QVERIFY(writeAll(path("plain.txt"), "plain\r\n"));
    QVERIFY(writeAll(path("doc.enc"), encryptedFile("pw", "secret")));

    choose("doc.enc");
    m_ui->inputs = {OptionalText("wrong")};
    m_commands->OpenEnc();
    QVERIFY(!m_ui->secret);
    m_ui->inputs = {OptionalText("pw")};
    m_commands->OpenEnc();
    QVERIFY(m_ui->secret);
    choose("missing.txt");
    m_commands->OpenUn();
    QVERIFY(m_ui->secret);
    choose("plain.txt");
    m_commands->OpenUn();
    QVERIFY(!m_ui->secret);

    choose("missing/doc.enc");
    m_ui->inputs = {OptionalText("pw"), OptionalText("pw")};
    QVERIFY(!m_commands->SaveEnc());
    QVERIFY(!m_ui->secret);
    choose("new.enc");
    m_ui->inputs = {OptionalText("pw"), OptionalText("pw")};
    QVERIFY(m_commands->SaveEnc());
    QVERIFY(m_ui->secret);
    m_commands->New();
    QVERIFY(!m_ui->secret);
}

void TestFileCommands::saveFailsMidway_data()
{
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("inPlace"); // the file has a second link
    for (const bool encrypted : {false, true}) {
        for (const bool inPlace : {false, true}) {
            QTest::addRow("%s, %s", encrypted ? "encrypted" : "plain",
                          inPlace ? "in place" : "replacing")
                    << encrypted << inPlace;
        }
    }
}

// A disk that runs out of room in the middle of a large save (one whose reservation did not
// hold) leaves the old file as it was, every link of it, with no file left behind, and the
// message names the reason.
void TestFileCommands::saveFailsMidway()
{
    QFETCH(bool, encrypted);
    QFETCH(bool, inPlace);
    QVERIFY(writeAll(path("doc.txt"), Old));
    if (inPlace)
        QCOMPARE(::link(qPrintable(path("doc.txt")), qPrintable(path("other"))), 0);
    const QByteArray text = randomText(3 * MiB, 7);
    m_ui->setDocument(view(text));
    choose("doc.txt");
    m_ui->inputs = {OptionalText("pw"), OptionalText("pw")};
    const QMap<QString, QByteArray> before = FaultSandbox::snapshot(m_dir->path());

    SyscallFaults::failWriteAfter(3 * MiB / 2, ENOSPC);
    const bool saved = encrypted ? m_commands->SaveEnc() : m_commands->SaveUn();
    SyscallFaults::reset();
    QVERIFY(!saved);
    QCOMPARE(m_ui->log.last(),
             "msg(0) Cannot save " + path("doc.txt") + ": No space left on device.");
    QCOMPARE(FaultSandbox::snapshot(m_dir->path()), before);
    QVERIFY(m_ui->document() == view(text));
}

void TestFileCommands::leftoverBackupTold_data()
{
    cancelledFileDialog_data(); // each command and the dialog it shows
}

// A file whose earlier save was cut short in place still has the backup of its former contents:
// every save or open of it says where that is before anything else, and keeps it.
void TestFileCommands::leftoverBackupTold()
{
    QFETCH(Command, command);
    QFETCH(QString, shown);
    QVERIFY(writeAll(path("doc.txt"), encryptedFile("pw", "partly new")));
    QVERIFY(writeAll(path("other.txt"), Old));
    // A backup's name as a save in place gives it: the hash of the file's path, its identity.
    const auto backupOf = [&](const QString &name) {
        struct stat st
        {
        };
        const QByteArray file = QFile::encodeName(QFileInfo(path(name)).canonicalFilePath());
        if (::stat(file.constData(), &st) != 0)
            return QString();
        return path(QFile::decodeName(
                SaveTraces::backupName(SaveTraces::keyOf(file), {st.st_dev, st.st_ino}, 42)));
    };
    const QString backup = backupOf("doc.txt");
    QVERIFY(writeAll(backup, Old));
    QVERIFY(writeAll(backupOf("other.txt"), Old)); // another file's
    choose("doc.txt");
    m_ui->inputs = {OptionalText("pw"), OptionalText("pw")};

    run(*m_commands, command);
    QVERIFY(m_ui->log.size() >= 2);
    QCOMPARE(m_ui->log[0], shown);
    QCOMPARE(m_ui->log[1],
             "msg(0) An earlier save of " + path("doc.txt")
                     + " was cut short. Its former contents are kept in " + backup + ".");
    QCOMPARE(m_ui->log.filter("cut short").size(), 1);
    // A save that completes keeps it under the name of a backup that is no longer the former
    // contents.
    const bool saved = command == Command::SaveEnc || command == Command::SaveUn;
    QCOMPARE(readAll(saved ? QString(backup).replace(".backup", ".old-backup") : backup), Old);
}

// Under the memory limit of a control group, after an open that fits, each save writes its file
// or says that there is not enough memory, and the program lives: the kernel does not end it.
// The saves write far more than the limit leaves, which the group's page cache must give back.
void TestFileCommands::savesUnderMemoryLimit()
{
    constexpr qint64 Limit = 320 * MiB;
    const MemoryGroup group(Limit);
    if (!group.isValid())
        QSKIP(qPrintable(group.whyNot()));
    const QByteArray text = randomText(96 * MiB, 3);
    QVERIFY(writeAll(path("big.txt"), text + "\r\n"));

    int channel[2];
    QCOMPARE(::pipe(channel), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (group.join()) {
            choose("big.txt");
            m_commands->OpenUn();
            choose("out.txt");
            m_commands->SaveUn();
            choose("out.enc");
            m_ui->inputs = {OptionalText("pw"), OptionalText("pw")};
            m_commands->SaveEnc();
        }
        const QByteArray log = m_ui->log.join(QLatin1Char('\n')).toUtf8();
        static_cast<void>(::write(channel[1], log.constData(), size_t(log.size())));
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray output;
    char piece[4096];
    for (ssize_t n; (n = ::read(channel[0], piece, sizeof piece)) > 0;)
        output.append(piece, n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    QVERIFY2(WIFEXITED(status),
             qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
    const QStringList log = QString::fromUtf8(output).split(QLatin1Char('\n'));
    QVERIFY2(log.size() >= 2 && log[1] == QLatin1String("writeText"), qPrintable(log.join(" | ")));
    for (const auto &[name, size] : {std::pair {"out.txt", text.size() + 2},
                                     std::pair {"out.enc", 3 * (10 + text.size()) + 2}}) {
        const bool told
                = log.filter(QStringLiteral("Cannot save %1: Not enough memory").arg(path(name)))
                          .size()
                == 1;
        QVERIFY2(told || QFileInfo(path(name)).size() == size,
                 qPrintable(QStringLiteral("%1: %2").arg(name, log.join(" | "))));
    }
}

QTEST_GUILESS_MAIN(TestFileCommands)
#include "tst_filecommands.moc"
