/*
 * Tests FileIo's whole-file read and its save from several parts against real files on disk.
 * Before each test function, and again for each row of a data table, init() builds a new temporary
 * folder holding a subfolder "folder" and a file "file". The rows name paths relative to that
 * folder, so they depend on what init() puts there.
 */
#include "platform/fileio.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Status = FileIo::SaveResult::Status;
Q_DECLARE_METATYPE(Status)

class TestFileIo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void readsWholeFile();
    void readFailures_data();
    void readFailures();
    void saveStatus_data();
    void saveStatus();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::optional<QTemporaryDir> m_dir;
};

void TestFileIo::init()
{
    // Replacing the old QTemporaryDir deletes its folder, so nothing a previous row saved remains.
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    QFile file(path("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // These 40 bytes outlast the 6 that saveStatus() writes, so a save that did not truncate would
    // leave a visible tail.
    file.write("a file, longer than what the saves write");
}

// Every byte value, over more than one read chunk.
void TestFileIo::readsWholeFile()
{
    QByteArray data;
    // 7 and 256 share no factor, so any 256 consecutive bytes hold each value once: 0, 7, 14, and
    // at i = 37, 259 % 256 = 3.
    for (int i = 0; i < 300 * 1024; ++i)
        data += char(i * 7 % 256);
    QFile file(path("bytes"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
    // Closing flushes buffered bytes before readFile() opens the same path.
    file.close();

    const FileIo::ReadResult read = FileIo::readFile(path("bytes"));
    QVERIFY(read.ok);
    QCOMPARE(read.bytes, data);
}

void TestFileIo::readFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("folder") << "folder";
}

void TestFileIo::readFailures()
{
    QFETCH(QString, name);
    const FileIo::ReadResult read = FileIo::readFile(path(name));
    QVERIFY(!read.ok);
    QVERIFY(read.bytes.isEmpty());
    QVERIFY(!read.reason.isEmpty());
}

void TestFileIo::saveStatus_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Status>("status");
    QTest::newRow("over a longer file") << "file" << Status::Written;
    QTest::newRow("new file") << "new" << Status::Written;
    QTest::newRow("folder missing") << "missing/new" << Status::FolderMissing;
    QTest::newRow("folder is a file") << "file/new" << Status::FolderMissing;
    QTest::newRow("path is a folder") << "folder" << Status::Failed;
}

// The parts land one after another; a failure says why and leaves the folder as it was.
void TestFileIo::saveStatus()
{
    QFETCH(QString, name);
    QFETCH(Status, status);
    // Hidden entries count too, so a leftover dot-file would fail the comparison below.
    const QStringList entries = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden);

    const FileIo::SaveResult saved = FileIo::saveFile(path(name), {"body", "", "\r\n"});
    QCOMPARE(saved.status, status);
    QCOMPARE(saved.written(), status == Status::Written);
    if (saved.written()) {
        QFile file(path(name));
        // Without QIODevice::Text the "\r\n" is compared untranslated.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), "body\r\n");
    } else {
        QVERIFY(!saved.reason.isEmpty());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden), entries);
    }
}

QTEST_GUILESS_MAIN(TestFileIo)
#include "tst_fileio.moc"
