// Reading and saving real files: refusals of what is not a regular file, what a save keeps of
// the file it replaces, full disks, disks that copy on write, the file size limit, and writes
// and links that fail on cue.

#include "faultsandbox.h"
#include "partscontents.h"
#include "platform/fileio.h"
#include "platform/savetraces.h"
#include "syscallfaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const QString NotRegular = QStringLiteral("NotRegular");
const QByteArray Old = "old contents, longer than the new ones of most rows\r\n";
const QByteArray New = "new\r\n";
constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

std::optional<struct stat> statOf(const QString &path, bool followLinks = true)
{
    struct stat st
    {
    };
    const QByteArray name = QFile::encodeName(path);
    const int result = followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st);
    return result == 0 ? std::optional(st) : std::nullopt;
}

bool makeSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
        return false;
    qstrcpy(address.sun_path, name.constData());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd); // the socket file stays
    return bound;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

FileIo::SaveResult save(const QString &path, const QByteArray &data)
{
    return saveParts(path, {std::string_view(data.constData(), size_t(data.size()))});
}

// A failure as the tests compare it: the system's error, or the kind with its error and path.
QString shown(const FileIo::Failure &failure)
{
    using Kind = FileIo::Failure::Kind;
    static const QMap<Kind, QString> kinds = {
            {Kind::NotRegular, "NotRegular"},   {Kind::NoMemoryToRead, "NoMemoryToRead"},
            {Kind::NoMemory, "NoMemory"},       {Kind::Changed, "Changed"},
            {Kind::NoBackup, "NoBackup"},       {Kind::KeptInBackup, "KeptInBackup"},
            {Kind::ForeignLink, "ForeignLink"}, {Kind::Busy, "Busy"},
    };
    if (failure.kind == Kind::System)
        return qt_error_string(failure.error);
    QString text = kinds.value(failure.kind);
    if (failure.error != 0)
        text += "(" + (failure.path.isEmpty() ? QString() : failure.path + ": ")
                + qt_error_string(failure.error) + ")";
    return text;
}

// Why a save did not write; empty when it did.
QString whyNot(const FileIo::SaveResult &saved)
{
    return saved.written ? QString() : shown(saved.failure);
}

// The names in folder, hidden ones included: a save leaves no temporary file.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// A file mode and owner as the tests compare them.
QString ownership(const struct stat &st)
{
    return QStringLiteral("%1:%2 %3")
            .arg(st.st_uid)
            .arg(st.st_gid)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

// Makes a folder read-only for as long as it lives.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        ::chmod(m_path.constData(), 0555);
    }
    ~ReadOnlyFolder() { ::chmod(m_path.constData(), 0755); }

private:
    QByteArray m_path;
};

// The bytes that pieces of the given size read from a source, from its start to its end.
QByteArray readInPieces(ByteSource &source, qint64 piece)
{
    QByteArray bytes(source.size(), Qt::Uninitialized);
    for (qint64 done = 0; done < source.size(); done += piece)
        source.read(done, bytes.data() + done, std::min(piece, source.size() - done));
    return bytes;
}

enum class Keep {
    HardLink,
    OddMode,
    OtherOwnerAndGroup,
    GroupOfMember,
    OtherOwnerWritable,
    ReadOnlyFolder,
    ExtendedAttribute,
};

enum class ReadFault {
    None,
    ShortAndInterrupted,
    GrownAfterOpen,
    CutAfterOpen,
    ReadError,
    Threads
};

enum class Disk { Replace, ReplaceWhenFull, InPlace, InPlaceWhenFull, ShorterInPlaceWhenFull, New };

// How a save over an existing file goes: a new file takes its place, or it is written in place
// (here because it has a second link).
enum class Way { New, Replace, InPlace };

// Makes the file at path have a second link, "other" in the same folder, so that a save writes
// it in place.
bool linkOther(const QString &path)
{
    const QString other = QFileInfo(path).dir().filePath("other");
    return ::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()) == 0;
}

// Contents written from their end backwards in pieces of 1000 bytes, every other pair of pieces
// in one vector write, as the encrypted save writes its body.
class BackwardsContents : public FileIo::SaveContents
{
public:
    explicit BackwardsContents(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }
    qint64 size() const override { return m_bytes.size(); }
    void writeTo(FileIo::SaveOutput &out) override
    {
        constexpr qint64 Piece = 1000;
        for (qint64 end = m_bytes.size(), round = 0; end > 0; ++round) {
            const qint64 start = std::max<qint64>(0, end - 2 * Piece);
            const std::string_view all(m_bytes.constData() + start, std::size_t(end - start));
            if (round % 2 == 0 && all.size() > std::size_t(Piece)) {
                const std::string_view pieces[]
                        = {all.substr(0, std::size_t(Piece)), all.substr(std::size_t(Piece))};
                out.write(start, pieces);
            } else {
                out.write(start, all);
            }
            end = start;
        }
    }

private:
    QByteArray m_bytes;
};

// Contents written from the start: the first half as one vector of pieces of an odd size, an
// empty one among them, and the rest as one part; both far larger than one write call takes, so
// that calls end inside a piece and go on from there.
class LargeVectorContents : public FileIo::SaveContents
{
public:
    explicit LargeVectorContents(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }
    qint64 size() const override { return m_bytes.size(); }
    void writeTo(FileIo::SaveOutput &out) override
    {
        constexpr std::size_t Piece = 300 * 1000 + 1;
        const std::string_view all(m_bytes.constData(), std::size_t(m_bytes.size()));
        const std::size_t half = all.size() / 2;
        std::vector<std::string_view> pieces;
        for (std::size_t at = 0; at < half; at += Piece)
            pieces.push_back(all.substr(at, std::min(Piece, half - at)));
        pieces.insert(pieces.begin() + 2, std::string_view());
        out.write(0, pieces);
        out.write(qint64(half), all.substr(half));
    }

private:
    QByteArray m_bytes;
};

// What a save that a kill cut short left of the file doc (with old contents, saved over with
// new ones): empty when it left a sound state, else what is wrong. The file holds the old or the
// new contents in full, or a backup that the next save or open finds holds the old ones in full.
QString afterKill(const QString &doc, const QByteArray &old, const QByteArray &fresh)
{
    const QByteArray now = readAll(doc);
    const std::optional<FileIo::LeftoverBackup> left = FileIo::leftoverBackup(doc);
    if (left && readAll(left->backup) != old)
        return QStringLiteral("a backup that does not hold the former contents");
    if (now == old || now == fresh || left)
        return {};
    return QStringLiteral("%1 bytes that are neither the old nor the new contents, and no backup")
            .arg(now.size());
}

// Runs save in a child process and kills it after delay nanoseconds (never, when negative);
// gives how long the child ran.
qint64 runAndKill(const std::function<void()> &save, qint64 delay)
{
    QElapsedTimer timer;
    timer.start();
    const pid_t child = ::fork();
    if (child == 0) {
        save();
        ::_exit(0);
    }
    if (delay >= 0) {
        const timespec wait {time_t(delay / 1000000000), long(delay % 1000000000)};
        ::nanosleep(&wait, nullptr);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return timer.nsecsElapsed();
}

} // namespace

Q_DECLARE_METATYPE(ReadFault)
Q_DECLARE_METATYPE(Keep)
Q_DECLARE_METATYPE(Disk)
Q_DECLARE_METATYPE(Way)

namespace {

// Where each call of the recorded ones stands, by what it did to which file: "fsync new",
// "rename new", "fsync folder", "write doc", "unlink backup" and the like, with the inodes of the
// files named as given.
QStringList callsOf(const QMap<ino_t, QString> &names)
{
    QStringList calls;
    for (const SyscallFaults::Call &call : SyscallFaults::recorded()) {
        const QString file = call.folder ? QStringLiteral("folder")
                                         : names.value(call.inode, QStringLiteral("other"));
        const QString line = call.what + ' ' + file;
        if (calls.isEmpty() || calls.last() != line) // runs of writes count once
            calls << line;
    }
    return calls;
}

// Whether first comes before second among the calls (their first occurrences), with the calls
// to show where not.
void expectBefore(const QStringList &calls, const QString &first, const QString &second)
{
    const qsizetype a = calls.indexOf(first);
    const qsizetype b = calls.indexOf(second);
    QVERIFY2(a >= 0 && b >= 0 && a < b,
             qPrintable(first + " before " + second + " in: " + calls.join(", ")));
}

// Contents that write a first piece, tell the other end of a pipe, and wait until it answers
// before they write the rest: a save held midway, as a stopped program holds it.
class HeldContents : public FileIo::SaveContents
{
public:
    HeldContents(QByteArray bytes, int told, int answer)
        : m_bytes(std::move(bytes))
        , m_told(told)
        , m_answer(answer)
    {
    }
    qint64 size() const override { return m_bytes.size(); }
    void writeTo(FileIo::SaveOutput &out) override
    {
        const std::string_view all(m_bytes.constData(), std::size_t(m_bytes.size()));
        out.write(0, all.substr(0, 4));
        char byte = 'w';
        static_cast<void>(::write(m_told, &byte, 1));
        static_cast<void>(::read(m_answer, &byte, 1));
        out.write(4, all.substr(4));
    }

private:
    QByteArray m_bytes;
    int m_told;
    int m_answer;
};

// Contents that the save must never ask for.
class UnwantedContents : public FileIo::SaveContents
{
public:
    qint64 size() const override { return 3; }
    void writeTo(FileIo::SaveOutput &out) override
    {
        asked = true;
        out.write(0, "B's");
    }
    bool asked = false;
};

// Contents that write a part and then kill the process, as a save cut short midway.
class KilledContents : public FileIo::SaveContents
{
public:
    explicit KilledContents(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }
    qint64 size() const override { return m_bytes.size(); }
    void writeTo(FileIo::SaveOutput &out) override
    {
        out.write(0, std::string_view(m_bytes.constData(), std::size_t(m_bytes.size() / 2)));
        ::raise(SIGKILL);
    }

private:
    QByteArray m_bytes;
};

// The inode of the file at path, or 0.
ino_t inodeOf(const QString &path)
{
    const std::optional<struct stat> st = statOf(path, false);
    return st ? st->st_ino : 0;
}

// Whether the file system of the file at path tells when a file was made.
bool bornKnown(const QString &path)
{
    struct statx st
    {
    };
    return ::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &st) == 0
            && (st.stx_mask & STATX_BTIME);
}

// The name that a save in place gives the backup of the file at path, in folder.
QString backupNameOf(const QString &path, const QString &folder, quint64 tag = 42)
{
    const std::optional<struct stat> st = statOf(path);
    if (!st)
        return {};
    const QFileInfo file(path);
    const QByteArray real = QFile::encodeName(QFileInfo(file.absolutePath()).canonicalFilePath()
                                              + '/' + file.fileName());
    return folder + '/'
            + QFile::decodeName(
                    SaveTraces::backupName(SaveTraces::keyOf(real), {st->st_dev, st->st_ino}, tag));
}

} // namespace

class TestFileIo : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readsWholeFile();
    void readsThroughLink();
    void readsPieces_data();
    void readsPieces();
    void pieceReadFailures_data();
    void pieceReadFailures();
    void openRefusals_data();
    void openRefusals();
    void saveResults_data();
    void saveResults();
    void saveRefusesDevice();
    void keepsTheFile_data();
    void keepsTheFile();
    void newFileMode_data();
    void newFileMode();
    void symbolicLinks_data();
    void symbolicLinks();
    void fullDisk_data();
    void fullDisk();
    void reservationGivenBack_data();
    void reservationGivenBack();
    void copyOnWriteDisk_data();
    void copyOnWriteDisk();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void inPlaceWriteFails_data();
    void inPlaceWriteFails();
    void unnamedFileCannotBeLinked_data();
    void unnamedFileCannotBeLinked();
    void contentsInPieces_data();
    void contentsInPieces();
    void targetsOwnReason();
    void noRoomForBackup();
    void killedInPlace_data();
    void killedInPlace();
    void killedBeforeRename();
    void syncOrder_data();
    void syncOrder();
    void syncFails_data();
    void syncFails();
    void linksInSharedFolders_data();
    void linksInSharedFolders();
    void boundedReads_data();
    void boundedReads();
    void oneWriterInPlace();
    void leftoverBackupsOfThisFile_data();
    void leftoverBackupsOfThisFile();
    void earlierBackupKept();
    void stateFolderReason();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::optional<QTemporaryDir> m_dir;
};

void TestFileIo::init()
{
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    QVERIFY(writeFile(path("file"), Old));
    QCOMPARE(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0644), 0);
    QVERIFY(makeSocket(path("socket")));
}

void TestFileIo::cleanup()
{
    SyscallFaults::reset();
}

// Every byte value, over more than one read chunk.
void TestFileIo::readsWholeFile()
{
    QByteArray data;
    for (int i = 0; i < 300 * 1024; ++i)
        data += char(i * 7 % 256);
    QVERIFY(writeFile(path("bytes"), data));

    FileIo::InputFile file(path("bytes"));
    QVERIFY(file.isOpen());
    QCOMPARE(file.size(), data.size());
    const FileIo::ReadResult read = file.readAll();
    QVERIFY(read.ok);
    QCOMPARE(read.bytes, data);
}

// A symbolic link to a regular file is read as that file.
void TestFileIo::readsThroughLink()
{
    QVERIFY(QFile::link(path("file"), path("link")));
    FileIo::InputFile file(path("link"));
    QVERIFY(file.isOpen());
    QCOMPARE(file.readAll().bytes, Old);
}

void TestFileIo::readsPieces_data()
{
    QTest::addColumn<ReadFault>("fault");
    QTest::newRow("as they come") << ReadFault::None;
    QTest::newRow("short and interrupted reads") << ReadFault::ShortAndInterrupted;
    QTest::newRow("from several threads at once") << ReadFault::Threads;
}

// As a source, the file gives exactly the bytes it held when it was opened, in pieces of any
// size, and again from its start; reads that the system cuts short or interrupts go on.
void TestFileIo::readsPieces()
{
    QFETCH(ReadFault, fault);
    QByteArray data;
    for (int i = 0; i < 300 * 1024; ++i)
        data += char(i * 7 % 256);
    QVERIFY(writeFile(path("bytes"), data));

    FileIo::InputFile file(path("bytes"));
    QVERIFY(file.isOpen());
    if (fault == ReadFault::ShortAndInterrupted)
        SyscallFaults::shortReads(1000);
    QCOMPARE(file.size(), data.size());
    if (fault == ReadFault::Threads) {
        // Each thread reads every fourth piece into one buffer: no read moves another's offset.
        QByteArray bytes(data.size(), '\0');
        constexpr qint64 Piece = 4099;
        std::vector<std::thread> threads;
        for (int first = 0; first < 4; ++first) {
            threads.emplace_back([&, first] {
                for (qint64 at = first * Piece; at < bytes.size(); at += 4 * Piece)
                    file.read(at, bytes.data() + at, std::min(Piece, bytes.size() - at));
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(bytes, data);
        return;
    }
    QCOMPARE(readInPieces(file, 64 * 1024 + 3), data);
    QCOMPARE(readInPieces(file, file.size()), data);
}

void TestFileIo::pieceReadFailures_data()
{
    QTest::addColumn<ReadFault>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file cut after open") << ReadFault::CutAfterOpen << "Changed";
    QTest::newRow("file grown after open") << ReadFault::GrownAfterOpen << "Changed";
    QTest::newRow("read error") << ReadFault::ReadError << "Input/output error";
    QTest::newRow("file not open") << ReadFault::None << "No such file or directory";
}

// A piece that cannot be read throws with the reason: a file that got shorter since it was
// opened no longer holds the bytes that it had, and one that grew is found by the read that
// reaches its former end.
void TestFileIo::pieceReadFailures()
{
    QFETCH(ReadFault, fault);
    QFETCH(QString, reason);
    const QByteArray data(200 * 1024, 'x');
    QVERIFY(writeFile(path("bytes"), data));

    FileIo::InputFile file(path(fault == ReadFault::None ? "missing" : "bytes"));
    if (fault == ReadFault::CutAfterOpen)
        QVERIFY(QFile::resize(path("bytes"), 100 * 1024));
    if (fault == ReadFault::GrownAfterOpen)
        QVERIFY(QFile::resize(path("bytes"), 300 * 1024));
    if (fault == ReadFault::ReadError)
        SyscallFaults::failReads(EIO);
    try {
        readInPieces(file, 64 * 1024);
        char byte;
        file.read(0, &byte, 1); // a file not open has no bytes to read
        QFAIL("the read did not fail");
    } catch (const ByteSource::ReadFailure &failure) {
        QCOMPARE(shown(failure.failure()), reason);
    }
}

void TestFileIo::openRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << "missing"
                                  << "No such file or directory";
    QTest::newRow("missing folder") << "missing/file"
                                    << "No such file or directory";
    QTest::newRow("dangling link") << "dangling"
                                   << "No such file or directory";
    QTest::newRow("folder") << "folder" << NotRegular;
    QTest::newRow("FIFO") << "fifo" << NotRegular;
    QTest::newRow("link to a FIFO") << "fifolink" << NotRegular;
    QTest::newRow("socket") << "socket" << NotRegular;
    QTest::newRow("/dev/zero") << "/dev/zero" << NotRegular;
    QTest::newRow("no read permission") << "locked"
                                        << "Permission denied";
}

// What cannot be read says why, at once: a FIFO without a writer or an endless device would
// hold the window (a hang here ends in the test's time-out).
void TestFileIo::openRefusals()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    if (name == QLatin1String("locked") && !FaultSandbox::folderPermissionsApply())
        RUN_IN_SANDBOX(FaultSandbox::Kind::NoPrivileges);
    QVERIFY(QFile::link(path("absent"), path("dangling")));
    QVERIFY(QFile::link(path("fifo"), path("fifolink")));
    QVERIFY(writeFile(path("locked"), Old));
    QVERIFY(QFile::setPermissions(path("locked"), QFileDevice::WriteOwner));

    FileIo::InputFile file(name.startsWith('/') ? name : path(name));
    QVERIFY(!file.isOpen());
    QCOMPARE(shown(file.failure()), reason);
    const FileIo::ReadResult read = file.readAll();
    QVERIFY(!read.ok);
    QVERIFY(read.bytes.isEmpty());
    QCOMPARE(shown(read.failure), reason);
}

void TestFileIo::saveResults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason"); // empty: written
    QTest::newRow("over a longer file") << "file" << QString();
    QTest::newRow("new file") << "new" << QString();
    QTest::newRow("empty contents") << "empty" << QString();
    QTest::newRow("folder missing") << "missing/new"
                                    << "No such file or directory";
    QTest::newRow("folder is a file") << "file/new"
                                      << "Not a directory";
    QTest::newRow("path is a folder") << "folder" << NotRegular;
    QTest::newRow("path ends in a slash") << "folder/" << NotRegular;
    QTest::newRow("FIFO") << "fifo" << NotRegular;
    QTest::newRow("socket") << "socket" << NotRegular;
    QTest::newRow("read-only file") << "readonly"
                                    << "Permission denied";
    QTest::newRow("new file in a read-only folder") << "locked/new"
                                                    << "Permission denied";
}

// The parts land one after another and nothing else stays in the folder; a refusal says why and
// leaves every file as it was: a FIFO is not opened (which would wait for a reader) or replaced.
void TestFileIo::saveResults()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const bool permissions = name == QLatin1String("readonly") || name.startsWith("locked");
    if (permissions && !FaultSandbox::folderPermissionsApply())
        RUN_IN_SANDBOX(FaultSandbox::Kind::NoPrivileges);
    QVERIFY(writeFile(path("readonly"), Old));
    QVERIFY(QFile::setPermissions(path("readonly"), QFileDevice::ReadOwner));
    QVERIFY(QDir(m_dir->path()).mkdir("locked"));
    const QMap<QString, QByteArray> before = FaultSandbox::snapshot(m_dir->path());

    FileIo::SaveResult saved;
    {
        ReadOnlyFolder locked(path("locked"));
        saved = name == QLatin1String("empty")
                ? saveParts(path(name), {})
                : saveParts(path(name), {"new", "", " contents\r\n"});
    }
    QCOMPARE(whyNot(saved), reason);
    QCOMPARE(saved.written, reason.isEmpty());
    QMap<QString, QByteArray> expected = before;
    if (saved.written)
        expected.insert(name, name == QLatin1String("empty") ? "" : "new contents\r\n");
    QCOMPARE(FaultSandbox::snapshot(m_dir->path()), expected);
}

// A device is refused, not written or replaced. It is made inside the test's folder: a save
// that went wrong there harms nothing.
void TestFileIo::saveRefusesDevice()
{
    const QByteArray device = QFile::encodeName(path("zero"));
    if (::mknod(device.constData(), S_IFCHR | 0666, makedev(1, 5)) != 0)
        QSKIP("cannot make a device node here (needs the right to make devices)");
    const FileIo::SaveResult saved = save(path("zero"), New);
    QVERIFY(!saved.written);
    QCOMPARE(whyNot(saved), NotRegular);
    const std::optional<struct stat> st = statOf(path("zero"));
    QVERIFY(st && S_ISCHR(st->st_mode));
}

void TestFileIo::keepsTheFile_data()
{
    QTest::addColumn<Keep>("keep");
    QTest::addColumn<bool>("needsRoot"); // to give the file away
    QTest::addColumn<bool>("unprivileged"); // the save runs without root's powers
    QTest::addColumn<bool>("sameInode"); // written in place

    QTest::newRow("hard link") << Keep::HardLink << false << false << true;
    QTest::newRow("hard link, unprivileged") << Keep::HardLink << false << true << true;
    QTest::newRow("mode 0604") << Keep::OddMode << false << true << false;
    QTest::newRow("other owner and group, 0640")
            << Keep::OtherOwnerAndGroup << true << false << false;
    QTest::newRow("group of a member, unprivileged")
            << Keep::GroupOfMember << true << true << false;
    QTest::newRow("other owner, writable by the group, unprivileged")
            << Keep::OtherOwnerWritable << true << true << true;
    QTest::newRow("read-only folder, unprivileged")
            << Keep::ReadOnlyFolder << false << true << true;
    QTest::newRow("extended attribute") << Keep::ExtendedAttribute << false << true << false;
}

// A saved file keeps its links, permissions, owner, group and attributes, and the folder holds
// no temporary file afterwards. Where the save cannot give a new file all of it, the file is
// written in place (the same inode).
void TestFileIo::keepsTheFile()
{
    QFETCH(Keep, keep);
    QFETCH(bool, needsRoot);
    QFETCH(bool, unprivileged);
    QFETCH(bool, sameInode);

    const bool child = FaultSandbox::currentSandbox() == FaultSandbox::Kind::NoPrivileges;
    const QString root = child ? FaultSandbox::preparedFolder() : m_dir->path() + "/keep";
    const QString doc = root + "/doc";
    if (!child) {
        if (needsRoot && !isRoot())
            QSKIP("giving a file to another owner needs root");
        QVERIFY(QDir().mkdir(root));
        QVERIFY(writeFile(doc, Old));
        const QByteArray name = QFile::encodeName(doc);
        switch (keep) {
        case Keep::HardLink:
            QCOMPARE(::link(name.constData(), QFile::encodeName(root + "/other").constData()), 0);
            break;
        case Keep::OddMode:
            QCOMPARE(::chmod(name.constData(), 0604), 0);
            break;
        case Keep::OtherOwnerAndGroup:
            QCOMPARE(::chown(name.constData(), Nobody, NoGroup), 0);
            QCOMPARE(::chmod(name.constData(), 0640), 0);
            break;
        case Keep::GroupOfMember:
            QCOMPARE(::chown(name.constData(), ::geteuid(), NoGroup), 0);
            QCOMPARE(::chmod(name.constData(), 0640), 0);
            break;
        case Keep::OtherOwnerWritable:
            QCOMPARE(::chown(name.constData(), Nobody, ::getegid()), 0);
            QCOMPARE(::chmod(name.constData(), 0660), 0);
            break;
        case Keep::ReadOnlyFolder:
            break;
        case Keep::ExtendedAttribute:
            if (::setxattr(name.constData(), "user.veilnote", "kept", 4, 0) != 0)
                QSKIP("the file system here keeps no user attributes");
            break;
        }
        if (unprivileged && !FaultSandbox::folderPermissionsApply()) {
            const FaultSandbox::Rerun run
                    = FaultSandbox::rerunIn(FaultSandbox::Kind::NoPrivileges, root);
            using Outcome = FaultSandbox::Rerun::Outcome;
            if (run.outcome == Outcome::Unavailable || run.outcome == Outcome::Skipped)
                QSKIP(qPrintable(run.output));
            QVERIFY2(run.outcome == Outcome::Passed, qPrintable(run.output));
            return;
        }
    }

    const std::optional<struct stat> before = statOf(doc);
    QVERIFY(before);
    const QStringList names = entries(root);
    FileIo::SaveResult saved;
    {
        std::optional<ReadOnlyFolder> locked;
        if (keep == Keep::ReadOnlyFolder)
            locked.emplace(root);
        saved = save(doc, New);
    }
    QVERIFY2(saved.written, qPrintable(whyNot(saved)));
    QCOMPARE(readAll(doc), New);
    QCOMPARE(entries(root), names);
    const std::optional<struct stat> after = statOf(doc);
    QVERIFY(after);
    QCOMPARE(ownership(*after), ownership(*before));
    QCOMPARE(after->st_ino == before->st_ino, sameInode);
    if (keep == Keep::HardLink) {
        QCOMPARE(readAll(root + "/other"), New);
        QCOMPARE(statOf(root + "/other")->st_ino, after->st_ino);
        QCOMPARE(after->st_nlink, nlink_t(2));
    }
    if (keep == Keep::ExtendedAttribute) {
        char value[16] = {};
        QCOMPARE(::getxattr(QFile::encodeName(doc).constData(), "user.veilnote", value,
                            sizeof value),
                 ssize_t(4));
        QCOMPARE(QByteArray(value), QByteArray("kept"));
    }
}

void TestFileIo::newFileMode_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 077") << 077;
    QTest::newRow("umask 002") << 002;
}

// A new file gets the mode that a plain open would give it.
void TestFileIo::newFileMode()
{
    QFETCH(int, mask);
    const mode_t previous = ::umask(mode_t(mask));
    const FileIo::SaveResult saved = save(path("new"), New);
    ::umask(previous);
    QVERIFY(saved.written);
    QCOMPARE(statOf(path("new"))->st_mode & 0777, mode_t(0666 & ~mask));
}

void TestFileIo::symbolicLinks_data()
{
    QTest::addColumn<QStringList>("links"); // "name target" pairs, made in order
    QTest::addColumn<QString>("written"); // the file that gets the text; empty: refused
    QTest::addColumn<QString>("reason");

    QTest::newRow("to a file beside it") << QStringList {"doc file"} << "file" << QString();
    QTest::newRow("to a file in a folder")
            << QStringList {"doc folder/inner"} << "folder/inner" << QString();
    QTest::newRow("absolute") << QStringList {"doc %dir/file"} << "file" << QString();
    QTest::newRow("chain") << QStringList {"second file", "doc second"} << "file" << QString();
    QTest::newRow("dangling: the target is made")
            << QStringList {"doc absent"} << "absent" << QString();
    QTest::newRow("dangling into a missing folder")
            << QStringList {"doc missing/absent"} << QString() << "No such file or directory";
    QTest::newRow("loop") << QStringList {"doc loop", "loop doc"} << QString()
                          << "Too many levels of symbolic links";
    QTest::newRow("to a FIFO") << QStringList {"doc fifo"} << QString() << NotRegular;
}

// A save through a symbolic link writes the file it names and leaves the link as it is.
void TestFileIo::symbolicLinks()
{
    QFETCH(QStringList, links);
    QFETCH(QString, written);
    QFETCH(QString, reason);
    QVERIFY(writeFile(path("folder/inner"), Old));
    for (const QString &link : links) {
        QString target = link.section(' ', 1);
        target.replace("%dir", m_dir->path());
        QCOMPARE(::symlink(QFile::encodeName(target).constData(),
                           QFile::encodeName(path(link.section(' ', 0, 0))).constData()),
                 0);
    }
    QMap<QString, QByteArray> expected = FaultSandbox::snapshot(m_dir->path());

    const FileIo::SaveResult saved = save(path("doc"), New);
    QCOMPARE(whyNot(saved), reason);
    QCOMPARE(saved.written, !written.isEmpty());
    if (saved.written)
        expected.insert(written, New);
    QCOMPARE(FaultSandbox::snapshot(m_dir->path()), expected);
}

void TestFileIo::fullDisk_data()
{
    QTest::addColumn<Disk>("disk");
    QTest::newRow("replacing, text beyond the disk") << Disk::Replace;
    QTest::newRow("replacing, disk full") << Disk::ReplaceWhenFull;
    QTest::newRow("in place, text beyond the disk") << Disk::InPlace;
    QTest::newRow("in place, disk full") << Disk::InPlaceWhenFull;
    QTest::newRow("in place, shorter text on a full disk") << Disk::ShorterInPlaceWhenFull;
    QTest::newRow("new file beyond the disk") << Disk::New;
}

// On a 64 KiB disk: a save that does not fit fails with the disk's reason and leaves every file
// byte for byte as it was, with no temporary file. Written in place (here: a file with a second
// link), a text that fits in the file's own room is saved even on a full disk.
void TestFileIo::fullDisk()
{
    QFETCH(Disk, disk);
    RUN_IN_SANDBOX(FaultSandbox::Kind::SmallDisk);
    const QString root = FaultSandbox::smallDiskFolder();
    const QString doc = root + "/doc";
    QByteArray text(200 * 1024, 'w'); // larger than the disk
    if (disk != Disk::New)
        QVERIFY(writeFile(doc, Old));
    if (disk == Disk::InPlace || disk == Disk::InPlaceWhenFull
        || disk == Disk::ShorterInPlaceWhenFull)
        QVERIFY(linkOther(doc));
    if (disk == Disk::ReplaceWhenFull || disk == Disk::InPlaceWhenFull
        || disk == Disk::ShorterInPlaceWhenFull) {
        QVERIFY(FaultSandbox::fillDisk(root, "filler"));
        text = disk == Disk::ShorterInPlaceWhenFull ? New : Old + QByteArray(8 * 1024, 'f');
    }
    QMap<QString, QByteArray> expected = FaultSandbox::snapshot(root);

    const FileIo::SaveResult saved = save(doc, text);
    if (disk == Disk::ShorterInPlaceWhenFull) {
        QVERIFY2(saved.written, qPrintable(whyNot(saved)));
        expected.insert("doc", New);
        expected.insert("other", New);
    } else {
        QVERIFY(!saved.written);
        QCOMPARE(whyNot(saved), QStringLiteral("No space left on device"));
    }
    QCOMPARE(FaultSandbox::snapshot(root), expected);
}

void TestFileIo::reservationGivenBack_data()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("in place") << Way::InPlace;
    QTest::newRow("replacing") << Way::Replace;
}

// On a 4 MiB ext4 disk a text beyond the disk is refused before anything is written, and the
// room that the failed reservation took is given back: the disk has as much free as before.
void TestFileIo::reservationGivenBack()
{
    QFETCH(Way, way);
    RUN_IN_SANDBOX(FaultSandbox::Kind::Ext4Disk);
    const QString root = FaultSandbox::smallDiskFolder();
    const QString doc = root + "/doc";
    QVERIFY(writeFile(doc, Old));
    if (way == Way::InPlace)
        QVERIFY(linkOther(doc));
    const QMap<QString, QByteArray> before = FaultSandbox::snapshot(root);
    ::sync();
    const qint64 free = FaultSandbox::freeSpace(root);

    const FileIo::SaveResult saved = save(doc, QByteArray(8 * 1024 * 1024, 'w'));
    QVERIFY(!saved.written);
    QCOMPARE(whyNot(saved), QStringLiteral("No space left on device"));
    QCOMPARE(FaultSandbox::snapshot(root), before);
    ::sync();
    QCOMPARE(FaultSandbox::freeSpace(root), free);
}

void TestFileIo::copyOnWriteDisk_data()
{
    QTest::addColumn<qint64>("size"); // of the new text
    QTest::addColumn<bool>("written");
    QTest::newRow("text beyond the free room") << qint64(8'000'000) << false;
    QTest::newRow("text within the free room") << qint64(2'000'000) << true;
}

// On btrfs, which writes every changed block anew, the file's own blocks do not hold a text
// written over it: an in-place save needs the whole text free on the disk, or is refused before
// it writes a byte, where it would otherwise stop halfway with the disk full.
void TestFileIo::copyOnWriteDisk()
{
    QFETCH(qint64, size);
    QFETCH(bool, written);
    RUN_IN_SANDBOX(FaultSandbox::Kind::BtrfsDisk);
    const QString root = FaultSandbox::smallDiskFolder();
    const QString docs = root + "/docs"; // apart from the file that fills the disk
    QVERIFY(QDir().mkdir(docs));
    QVERIFY(writeFile(docs + "/doc", QByteArray(8'000'000, 'o')));
    QVERIFY(linkOther(docs + "/doc"));
    // A full disk with some megabytes free again: btrfs counts its free room only roughly while
    // it still has room to give to data.
    QVERIFY(FaultSandbox::fillDisk(root, "filler"));
    QFile filler(root + "/filler");
    QVERIFY(filler.resize(filler.size() - 6'000'000));
    ::sync();
    QVERIFY(FaultSandbox::freeSpace(root) < 8'000'000);
    QMap<QString, QByteArray> expected = FaultSandbox::snapshot(docs);

    const QByteArray text(size, 'n');
    const FileIo::SaveResult saved = save(docs + "/doc", text);
    QCOMPARE(whyNot(saved), written ? QString() : QStringLiteral("No space left on device"));
    QCOMPARE(saved.written, written);
    if (written) {
        expected.insert("doc", text);
        expected.insert("other", text);
    }
    QVERIFY(FaultSandbox::snapshot(docs) == expected);
}

void TestFileIo::fileSizeLimit_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<qint64>("size"); // of the new text, against a limit of 4096 bytes
    QTest::addColumn<bool>("written");
    QTest::newRow("new file beyond the limit") << Way::New << qint64(8192) << false;
    QTest::newRow("replacing, beyond the limit") << Way::Replace << qint64(8192) << false;
    QTest::newRow("in place, beyond the limit") << Way::InPlace << qint64(8192) << false;
    QTest::newRow("in place, up to the limit") << Way::InPlace << qint64(4096) << true;
}

// Under a file size limit (ulimit -f) a save beyond it fails with "File too large" and leaves
// every file as it was; the program lives on (by default the system ends it). In place it is
// refused before anything is written: the writes would stop at the limit, halfway.
void TestFileIo::fileSizeLimit()
{
    QFETCH(Way, way);
    QFETCH(qint64, size);
    QFETCH(bool, written);
    RUN_IN_SANDBOX(FaultSandbox::Kind::Child);
    const QString doc = path("doc");
    if (way != Way::New)
        QVERIFY(writeFile(doc, Old));
    if (way == Way::InPlace)
        QVERIFY(linkOther(doc));
    QMap<QString, QByteArray> expected = FaultSandbox::snapshot(m_dir->path());
    FileIo::ignoreFileSizeSignal();
    rlimit limit {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    limit.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    const QByteArray text(size, 'n');
    const FileIo::SaveResult saved = save(doc, text);
    QCOMPARE(whyNot(saved), written ? QString() : QStringLiteral("File too large"));
    QCOMPARE(saved.written, written);
    if (written) {
        expected.insert("doc", text);
        expected.insert("other", text);
    }
    QCOMPARE(FaultSandbox::snapshot(m_dir->path()), expected);
}

void TestFileIo::inPlaceWriteFails_data()
{
    QTest::addColumn<qint64>("size"); // of the new text
    QTest::addColumn<qint64>("after"); // bytes written before a write fails
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");
    QTest::newRow("longer text, fails partway")
            << qint64(256 * 1024) << qint64(100 * 1024) << EIO << "Input/output error";
    QTest::newRow("shorter text, fails partway")
            << qint64(40) << qint64(20) << ENOSPC << "No space left on device";
    QTest::newRow("fails at once")
            << qint64(40) << qint64(0) << ENOSPC << "No space left on device";
}

// A write over the file in place that fails all the same (a file system whose reservation did
// not hold, a disk error) does not leave a mix of old and new text: the bytes written over are
// put back and the file has its old length again, for every link.
void TestFileIo::inPlaceWriteFails()
{
    QFETCH(qint64, size);
    QFETCH(qint64, after);
    QFETCH(int, error);
    QFETCH(QString, reason);
    QVERIFY(linkOther(path("file")));
    const QMap<QString, QByteArray> before = FaultSandbox::snapshot(m_dir->path());

    SyscallFaults::failWriteAfter(after, error);
    const FileIo::SaveResult saved = save(path("file"), QByteArray(size, 'n'));
    QVERIFY(!saved.written);
    QCOMPARE(whyNot(saved), reason);
    QCOMPARE(FaultSandbox::snapshot(m_dir->path()), before);
}

void TestFileIo::unnamedFileCannotBeLinked_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("new file") << "new";
    QTest::newRow("replacing a file") << "file";
}

// Where an unnamed temporary file cannot be given a name (no /proc, and a kernel that links by
// descriptor only for a process that may search every folder), the save still replaces the file
// atomically, through a file with a hidden name, and leaves no temporary file behind.
void TestFileIo::unnamedFileCannotBeLinked()
{
    QFETCH(QString, name);
    QCOMPARE(::chmod(QFile::encodeName(path("file")).constData(), 0604), 0);
    QMap<QString, QByteArray> expected = FaultSandbox::snapshot(m_dir->path());

    SyscallFaults::failDescriptorLinks(true);
    const FileIo::SaveResult saved = save(path(name), New);
    QVERIFY2(saved.written, qPrintable(whyNot(saved)));
    expected.insert(name, New);
    QCOMPARE(FaultSandbox::snapshot(m_dir->path()), expected);
    QCOMPARE(statOf(path("file"))->st_mode & 07777, mode_t(0604));
}

void TestFileIo::contentsInPieces_data()
{
    QTest::addColumn<bool>("large");
    QTest::newRow("backwards, in small pieces") << false;
    QTest::newRow("forwards, in large vectors") << true;
}

// Contents may come in any order and in vector writes of any size, over every way of saving.
void TestFileIo::contentsInPieces()
{
    QFETCH(bool, large);
    QByteArray bytes((large ? 5'000'000 : 25'000) + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 256);
    QVERIFY(linkOther(path("file")));
    for (const QString name : {"new", "new", "file"}) {
        std::unique_ptr<FileIo::SaveContents> contents;
        if (large)
            contents = std::make_unique<LargeVectorContents>(bytes);
        else
            contents = std::make_unique<BackwardsContents>(bytes);
        const FileIo::SaveResult saved = FileIo::saveFile(path(name), *contents);
        QVERIFY2(saved.written, qPrintable(whyNot(saved)));
        QCOMPARE(readAll(path(name)), bytes);
    }
    QCOMPARE(readAll(path("other")), bytes);
}

// A file that exists but cannot be written says why: its own reason, not that of a temporary
// file that its folder cannot hold.
void TestFileIo::targetsOwnReason()
{
    if (!QFileInfo(QStringLiteral("/proc/version")).isFile())
        QSKIP("no /proc/version here");
    const FileIo::SaveResult saved = save(QStringLiteral("/proc/version"), New);
    QVERIFY(!saved.written);
    // What writing the file itself gives ("Illegal seek" from Linux).
    QVERIFY2(!whyNot(saved).isEmpty()
                     && whyNot(saved) != QLatin1String("No such file or directory"),
             qPrintable(whyNot(saved)));
}

// Where a file must be written in place and no backup of its contents fits, beside it or in the
// state folder, the save is refused before anything is written, with the reason.
void TestFileIo::noRoomForBackup()
{
    RUN_IN_SANDBOX(FaultSandbox::Kind::SmallDisk);
    const QString root = FaultSandbox::smallDiskFolder();
    QVERIFY(QDir(root).mkdir("state"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(root + "/state"));
    const QString doc = root + "/doc";
    QVERIFY(writeFile(doc, QByteArray(40 * 1024, 'o')));
    QVERIFY(linkOther(doc));
    const QMap<QString, QByteArray> before = FaultSandbox::snapshot(root);

    const FileIo::SaveResult saved = save(doc, New);
    QVERIFY(!saved.written);
    QCOMPARE(whyNot(saved), QStringLiteral("NoBackup(No space left on device)"));
    QCOMPARE(FaultSandbox::snapshot(root), before);
}

void TestFileIo::killedInPlace_data()
{
    QTest::addColumn<bool>("readOnlyFolder"); // else a hard link
    QTest::newRow("hard link") << false;
    QTest::newRow("read-only folder, unprivileged") << true;
}

// A save in place killed at any moment of its run leaves the file with its old or its new
// contents in full, or a backup that holds the old ones and that the next save or open finds
// (beside the file, or in the state folder where the folder takes no new file). Nothing else is
// left, and a save that completes leaves no backup.
void TestFileIo::killedInPlace()
{
    QFETCH(bool, readOnlyFolder);
    if (readOnlyFolder && !FaultSandbox::folderPermissionsApply())
        RUN_IN_SANDBOX(FaultSandbox::Kind::NoPrivileges);
    const QString root = path("folder");
    const QString doc = root + "/doc";
    qputenv("XDG_STATE_HOME", QFile::encodeName(path("state")));
    QByteArray old(24 * 1024 * 1024, 'o');
    QByteArray fresh(48 * 1024 * 1024, 'n');
    old.replace(old.size() - 4, 4, "end\n");
    QVERIFY(writeFile(doc, old));
    if (!readOnlyFolder)
        QVERIFY(linkOther(doc));
    const QStringList names = entries(root);
    std::optional<ReadOnlyFolder> locked;
    if (readOnlyFolder)
        locked.emplace(root);
    const auto saveFresh = [&] {
        static_cast<void>(saveParts(doc, {{fresh.constData(), std::size_t(fresh.size())}}));
    };

    // The save's duration, measured once, sets the moments of the kills.
    const qint64 duration = runAndKill(saveFresh, -1);
    QCOMPARE(readAll(doc), fresh);
    QVERIFY(!FileIo::leftoverBackup(doc));
    QRandomGenerator random(12345);
    int backupsLeft = 0;
    for (int round = 0; round < 12; ++round) {
        QVERIFY(writeFile(doc, old));
        runAndKill(saveFresh, qint64(random.bounded(double(duration))));
        const QString wrong = afterKill(doc, old, fresh);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(wrong)));
        QStringList left = entries(root);
        while (const std::optional<FileIo::LeftoverBackup> backup = FileIo::leftoverBackup(doc)) {
            left.removeOne(QFileInfo(backup->backup).fileName());
            QVERIFY(QFile::remove(backup->backup));
            ++backupsLeft;
        }
        QCOMPARE(left, names);
    }
    qInfo("%d of 12 kills left a backup; the save took %lld ms", backupsLeft, duration / 1000000);
    QCOMPARE(QDir(path("state/veilnote")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The key of the files that saves of the file at path make besides it: the hash of its path.
QString keyOf(const QString &path)
{
    const QFileInfo file(path);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return QString::fromLatin1(
            SaveTraces::keyOf(QFile::encodeName(folder + '/' + file.fileName())));
}

// A save killed between naming its temporary file and renaming it over the file leaves the file
// as it was and the temporary file under its hidden name; the next save of the file removes it,
// but no file of another program or user, none of another file, none of the user's own that has
// another form (".doc.veilnote-notes.tmp"), nor one that a running save holds.
void TestFileIo::killedBeforeRename()
{
    const QString doc = path("doc");
    QVERIFY(writeFile(doc, Old));
    runAndKill(
            [&] {
                SyscallFaults::killAtRename(true);
                static_cast<void>(save(doc, New));
            },
            -1);
    QCOMPARE(readAll(doc), Old);
    const QString key = keyOf(doc);
    QStringList left = entries(m_dir->path()).filter(key);
    QCOMPARE(left.size(), 1);
    QVERIFY2(QRegularExpression("^\\." + key + "\\.veilnote-[0-9a-z]{13}\\.tmp$")
                     .match(left.first())
                     .hasMatch(),
             qPrintable(left.first()));
    QCOMPARE(readAll(path(left.first())), New);

    const QString tag = "0000000000abc";
    QStringList foreign = {".doc.12345.tmp",
                           ".doc.veilnote-notes.tmp",
                           ".doc.veilnote-" + tag + ".tmp",
                           "." + key + ".veilnote-x.tmp.old",
                           "." + key + ".veilnote-.tmp",
                           "." + key + ".veilnote-abc.tmp",
                           "." + keyOf(path("other")) + ".veilnote-" + tag + ".tmp"};
    if (isRoot())
        foreign << "." + key + ".veilnote-000000000other.tmp"; // another user's, below
    for (const QString &name : foreign)
        QVERIFY(writeFile(path(name), "another's"));
    if (isRoot()) {
        const QByteArray others = QFile::encodeName(path(foreign.last()));
        QCOMPARE(::chown(others.constData(), Nobody, NoGroup), 0);
    }
    const QString inUse = "." + key + ".veilnote-000000000held.tmp";
    QVERIFY(writeFile(path(inUse), "in use"));
    const int held = ::open(QFile::encodeName(path(inUse)).constData(), O_RDONLY);
    QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);

    const FileIo::SaveResult saved = save(doc, "complete\r\n");
    ::close(held);
    QVERIFY2(saved.written, qPrintable(whyNot(saved)));
    QCOMPARE(readAll(doc), QByteArray("complete\r\n"));
    QStringList expected = QStringList {inUse} + foreign;
    expected.sort();
    QCOMPARE(entries(m_dir->path()).filter(QRegularExpression("^\\.")), expected);
}

void TestFileIo::syncOrder_data()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("replacing") << Way::Replace;
    QTest::newRow("in place") << Way::InPlace;
}

// A save counts as done only once its contents are on disk, in an order that a power cut at any
// moment survives. Replacing: the new file is synced before it is renamed over the old one, and
// the folder after the rename. In place: the backup is synced (with its name) before the first
// write over the file, and the file is synced before the backup goes.
void TestFileIo::syncOrder()
{
    QFETCH(Way, way);
    const QString doc = path("doc");
    QVERIFY(writeFile(doc, Old));
    if (way == Way::InPlace)
        QVERIFY(linkOther(doc));
    const ino_t old = inodeOf(doc);

    SyscallFaults::record(true);
    const FileIo::SaveResult saved = save(doc, New);
    SyscallFaults::record(false);
    QVERIFY2(saved.written, qPrintable(whyNot(saved)));
    QCOMPARE(readAll(doc), New);
    if (way == Way::Replace) {
        QVERIFY(inodeOf(doc) != old);
        const QStringList calls = callsOf({{inodeOf(doc), "new"}, {old, "doc"}});
        expectBefore(calls, "write new", "fsync new");
        expectBefore(calls, "fsync new", "rename new");
        expectBefore(calls, "rename new", "fsync folder");
        QVERIFY2(!calls.contains("write doc"), qPrintable(calls.join(", ")));
    } else {
        QCOMPARE(inodeOf(doc), old);
        // The backup is the one file besides the target that is written, and unlinked at the end.
        ino_t backup = 0;
        for (const SyscallFaults::Call &call : SyscallFaults::recorded()) {
            if (call.what == "unlink" && !call.folder)
                backup = call.inode;
        }
        QVERIFY(backup != 0 && backup != old);
        const QStringList calls = callsOf({{old, "doc"}, {backup, "backup"}});
        expectBefore(calls, "fsync backup", "fsync folder");
        expectBefore(calls, "fsync folder", "write doc");
        expectBefore(calls, "write doc", "fsync doc");
        expectBefore(calls, "fsync doc", "unlink backup");
    }
}

void TestFileIo::syncFails_data()
{
    QTest::addColumn<Way>("way");
    QTest::newRow("replacing: the new file's sync") << Way::Replace;
    QTest::newRow("in place: the file's sync") << Way::InPlace;
    QTest::newRow("new file: its sync") << Way::New;
}

// A sync that fails (a disk that lost the write) fails the save with its error, and the file
// keeps its old contents (in place: put back from the backup), with nothing left beside it.
void TestFileIo::syncFails()
{
    QFETCH(Way, way);
    const QString doc = path("doc");
    if (way != Way::New)
        QVERIFY(writeFile(doc, Old));
    if (way == Way::InPlace)
        QVERIFY(linkOther(doc));
    const QMap<QString, QByteArray> before = FaultSandbox::snapshot(m_dir->path());

    SyscallFaults::failSync(EIO, way == Way::InPlace ? inodeOf(doc) : 0);
    const FileIo::SaveResult saved = save(doc, QByteArray(100 * 1024, 'n'));
    QCOMPARE(whyNot(saved), QStringLiteral("Input/output error"));
    QCOMPARE(FaultSandbox::snapshot(m_dir->path()), before);
}

void TestFileIo::linksInSharedFolders_data()
{
    QTest::addColumn<bool>(
            "sticky"); // the folder is sticky and world-writable, else only the latter
    QTest::addColumn<bool>("linkOfOther"); // the link is the other user's, else the user's
    QTest::addColumn<bool>("folderOfOther"); // the folder is the other user's
    QTest::addColumn<bool>("targetExists"); // the link names the user's file, else nothing yet
    QTest::addColumn<bool>("followed");
    QTest::newRow("another's link, to nothing yet") << true << true << false << false << false;
    QTest::newRow("another's link, to the user's file") << true << true << false << true << false;
    QTest::newRow("the user's own link") << true << false << true << true << true;
    QTest::newRow("the folder owner's link") << true << true << true << true << true;
    QTest::newRow("another's link, folder not sticky") << false << true << false << true << true;
}

// In a sticky folder that every user may write, such as /tmp, a link is followed only where the
// kernel's protected_symlinks rule would follow it, whatever that setting is here: the user's
// own, or the folder owner's. Another user's link is neither saved through nor opened, and
// nothing is written anywhere. The other user is nobody (65534): giving a link to them needs root.
void TestFileIo::linksInSharedFolders()
{
    QFETCH(bool, sticky);
    QFETCH(bool, linkOfOther);
    QFETCH(bool, folderOfOther);
    QFETCH(bool, targetExists);
    QFETCH(bool, followed);
    if (!isRoot())
        QSKIP("giving a link to another user needs root");
    const QString shared = path("shared");
    QVERIFY(QDir().mkdir(shared));
    const QByteArray folder = QFile::encodeName(shared);
    QCOMPARE(::chmod(folder.constData(), sticky ? 01777 : 0777), 0);
    if (folderOfOther)
        QCOMPARE(::chown(folder.constData(), Nobody, NoGroup), 0);
    const QString loot = path("folder/loot.txt");
    if (targetExists)
        QVERIFY(writeFile(loot, Old));
    const QByteArray link = QFile::encodeName(shared + "/notes.txt");
    QCOMPARE(::symlink(QFile::encodeName(loot).constData(), link.constData()), 0);
    if (linkOfOther)
        QCOMPARE(::lchown(link.constData(), Nobody, NoGroup), 0);
    QMap<QString, QByteArray> expected = FaultSandbox::snapshot(m_dir->path());

    FileIo::InputFile opened(shared + "/notes.txt");
    QCOMPARE(opened.isOpen(), followed && targetExists);
    if (!followed)
        QCOMPARE(shown(opened.failure()), QStringLiteral("ForeignLink"));
    const FileIo::SaveResult saved = save(shared + "/notes.txt", New);
    QCOMPARE(whyNot(saved), followed ? QString() : QStringLiteral("ForeignLink"));
    if (followed)
        expected.insert("folder/loot.txt", New);
    QCOMPARE(FaultSandbox::snapshot(m_dir->path()), expected);
}

void TestFileIo::boundedReads_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason"); // empty: read
    QTest::newRow("size 0, no end within the memory") << "/proc/self/pagemap"
                                                      << "NoMemoryToRead";
    QTest::newRow("size 0, to its end") << "/proc/self/status" << QString();
    QTest::newRow("sysfs, a page for its size")
            << "/sys/kernel/mm/transparent_hugepage/enabled" << QString();
    QTest::newRow("grown while read") << "grown"
                                      << "Changed";
    QTest::newRow("cut while read") << "cut"
                                    << "Changed";
}

// Every read has a bound. A file that reports no size (as the kernel's files do) is read to its
// end only as far as the memory left holds it; a sysfs file, whose size is a guess, is read to
// its end; a file read whole gives exactly the size it had when opened, and one that grew or got
// shorter meanwhile changed while it was read.
void TestFileIo::boundedReads()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    if (file.startsWith('/') && !QFileInfo(file).isReadable())
        QSKIP(qPrintable(file + " cannot be read here"));
    RUN_IN_SANDBOX(FaultSandbox::Kind::LowMemory);
    const bool local = !file.startsWith('/');
    if (local)
        QVERIFY(writeFile(path(file), QByteArray(300 * 1024, 'o')));
    FileIo::InputFile input(local ? path(file) : file);
    QVERIFY(input.isOpen());
    if (file == QLatin1String("grown"))
        QVERIFY(writeFile(path(file), QByteArray(300 * 1024 + 1, 'o')));
    if (file == QLatin1String("cut"))
        QVERIFY(QFile::resize(path(file), 1000));
    if (!local)
        QCOMPARE(input.size(), qint64(0));
    QVERIFY(FaultSandbox::limitMemory(64 * 1024 * 1024));

    const FileIo::ReadResult read = input.readAll();
    QCOMPARE(read.ok ? QString() : shown(read.failure), reason);
    if (read.ok)
        QVERIFY(!read.bytes.isEmpty() && read.bytes.endsWith('\n'));
}

// Two programs that save one file in place at once: the first holds the file's lock for its
// whole save (here stopped midway, in another process); the second finds it held, fails with
// Busy and writes nothing, and the first completes with exactly its own text.
void TestFileIo::oneWriterInPlace()
{
    const QString doc = path("doc");
    QVERIFY(writeFile(doc, Old));
    QVERIFY(linkOther(doc));
    const QByteArray first = "first's text, whole\n";
    int told[2];
    int answer[2];
    QCOMPARE(::pipe(told), 0);
    QCOMPARE(::pipe(answer), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        HeldContents contents(first, told[1], answer[0]);
        ::_exit(FileIo::saveFile(doc, contents).written ? 0 : 1);
    }
    char byte = 0;
    QCOMPARE(::read(told[0], &byte, 1), ssize_t(1)); // the first is midway

    UnwantedContents second;
    const FileIo::SaveResult saved = FileIo::saveFile(doc, second);
    const QByteArray midway = readAll(doc);
    QCOMPARE(::write(answer[1], &byte, 1), ssize_t(1));
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    for (const int fd : {told[0], told[1], answer[0], answer[1]})
        ::close(fd);
    QCOMPARE(whyNot(saved), QStringLiteral("Busy"));
    QVERIFY(!second.asked);
    QVERIFY(!midway.contains("B's"));
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(readAll(doc), first);
    QCOMPARE(readAll(path("other")), first);
    QVERIFY(!FileIo::leftoverBackup(doc));
}

void TestFileIo::leftoverBackupsOfThisFile_data()
{
    QTest::addColumn<QString>("planted"); // how the backup is there
    QTest::addColumn<QString>("asked"); // the name that the file is looked up by
    QTest::addColumn<QString>("file"); // the file that the backup is told for; empty: none
    QTest::newRow("as a save makes it") << "own"
                                        << "doc"
                                        << "doc";
    QTest::newRow("asked by another hard-link name") << "own"
                                                     << "other"
                                                     << "other";
    QTest::newRow("asked through a symbolic link") << "own"
                                                   << "link"
                                                   << "doc";
    QTest::newRow("another user's") << "another's"
                                    << "doc" << QString();
    QTest::newRow("not a regular file") << "folder"
                                        << "doc" << QString();
    QTest::newRow("of another file of the same name") << "same name"
                                                      << "doc" << QString();
    QTest::newRow("a tag of another form") << "tag"
                                           << "doc" << QString();
    QTest::newRow("the long name's backup, for another that begins alike") << "long"
                                                                           << "long2" << QString();
    QTest::newRow("older than the file: of a file that had its inode") << "older"
                                                                       << "doc" << QString();
}

// A leftover backup is told only where it is certainly this file's: a regular file of the
// user's own, named exactly as a save names it, for this file's device and inode (under any of
// its hard-link names). The file it is told for is the file itself, not a link to it.
void TestFileIo::leftoverBackupsOfThisFile()
{
    QFETCH(QString, planted);
    QFETCH(QString, asked);
    QFETCH(QString, file);
    if (planted == QLatin1String("another's") && !isRoot())
        QSKIP("giving a file to another user needs root");
    const QString folder = QFileInfo(m_dir->path()).canonicalFilePath();
    const QString doc = folder + "/doc";
    const QString longName = QString(240, 'x');
    QVERIFY(writeFile(doc, "partly new"));
    QVERIFY(linkOther(doc));
    QVERIFY(QFile::link(doc, folder + "/link"));
    QVERIFY(writeFile(folder + "/" + longName + "1", Old));
    QVERIFY(writeFile(folder + "/" + longName + "2", Old));
    QString backup = backupNameOf(doc, folder);
    if (planted == QLatin1String("same name")) // of a file that had this name and is gone
        backup = folder + "/"
                + QFileInfo(backup).fileName().replace(
                        QRegularExpression("-[0-9a-f]+-([0-9a-z]{13})"), "-1-\\1");
    if (planted == QLatin1String("tag"))
        backup.replace(".backup", "x.backup");
    if (planted == QLatin1String("long"))
        backup = backupNameOf(folder + "/" + longName + "1", folder);
    if (planted == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(backup));
    else
        QVERIFY(writeFile(backup, Old));
    if (planted == QLatin1String("another's"))
        QCOMPARE(::chown(QFile::encodeName(backup).constData(), Nobody, NoGroup), 0);
    if (planted == QLatin1String("older")) {
        if (!bornKnown(doc))
            QSKIP("this file system does not tell when a file was made");
        const timespec dayAgo[2] {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(backup).constData(), dayAgo, 0), 0);
    }

    const QString name = asked == QLatin1String("long2") ? longName + "2" : asked;
    const std::optional<FileIo::LeftoverBackup> left = FileIo::leftoverBackup(folder + "/" + name);
    QCOMPARE(left ? QFileInfo(left->file).fileName() : QString(), file);
    if (left) {
        QCOMPARE(left->file, folder + "/" + file);
        QCOMPARE(left->backup, backup);
    }
}

// A save in place cut short while the backup of an earlier cut-short save is still there keeps
// that one, which holds the true former contents, and makes no second; a save that fails puts
// those contents back; the backup stays until the user removes it, and is the one told until a
// save of the file completes.
void TestFileIo::earlierBackupKept()
{
    const QString folder = QFileInfo(m_dir->path()).canonicalFilePath();
    const QString doc = folder + "/doc";
    QVERIFY(writeFile(doc, "half written by a save cut short"));
    QVERIFY(linkOther(doc));
    const QString earlier = backupNameOf(doc, folder);
    QVERIFY(writeFile(earlier, Old));
    const QStringList names = entries(folder);

    runAndKill(
            [&] {
                KilledContents contents(QByteArray(64 * 1024, 'n'));
                static_cast<void>(FileIo::saveFile(doc, contents));
            },
            -1);
    QCOMPARE(entries(folder), names);
    QCOMPARE(readAll(earlier), Old);
    std::optional<FileIo::LeftoverBackup> left = FileIo::leftoverBackup(doc);
    QVERIFY(left);
    QCOMPARE(left->backup, earlier);

    // A save that fails puts back the former contents that the earlier backup holds.
    SyscallFaults::failWriteAfter(10, EIO);
    QCOMPARE(whyNot(save(doc, QByteArray(100, 'n'))), QStringLiteral("Input/output error"));
    QCOMPARE(readAll(doc), Old);
    QCOMPARE(entries(folder), names);

    // Once a save completes, the backup no longer holds the file's former contents: it is
    // kept under another name, never told again nor used to put the file back.
    const FileIo::SaveResult saved = save(doc, New);
    QVERIFY2(saved.written, qPrintable(whyNot(saved)));
    QCOMPARE(readAll(doc), New);
    QString retired = earlier;
    retired.replace(".backup", ".old-backup");
    QStringList renamed = names;
    renamed.replaceInStrings(QFileInfo(earlier).fileName(), QFileInfo(retired).fileName());
    renamed.sort();
    QCOMPARE(entries(folder), renamed);
    QCOMPARE(readAll(retired), Old);
    QVERIFY(!FileIo::leftoverBackup(doc));

    // The next save in place backs up the completed save's text, and a failure puts that back.
    SyscallFaults::failWriteAfter(10, EIO);
    QCOMPARE(whyNot(save(doc, QByteArray(100, 'n'))), QStringLiteral("Input/output error"));
    QCOMPARE(readAll(doc), New);
    QCOMPARE(entries(folder), renamed);
    QCOMPARE(readAll(retired), Old);
    QVERIFY(!FileIo::leftoverBackup(doc));
}

// Where the folder takes no backup and the state folder cannot be made, the refusal names the
// state folder and why, not the folder's refusal.
void TestFileIo::stateFolderReason()
{
    if (!FaultSandbox::folderPermissionsApply())
        RUN_IN_SANDBOX(FaultSandbox::Kind::NoPrivileges);
    const QString root = path("folder");
    const QString doc = root + "/doc";
    QVERIFY(writeFile(doc, Old));
    QVERIFY(writeFile(path("plain"), "a file where a folder should be"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(path("plain")));
    const QMap<QString, QByteArray> before = FaultSandbox::snapshot(m_dir->path());
    FileIo::SaveResult saved;
    {
        ReadOnlyFolder locked(root);
        saved = save(doc, New);
    }
    QCOMPARE(whyNot(saved),
             "NoBackup(" + path("plain") + "/veilnote: " + qt_error_string(ENOTDIR) + ")");
    QCOMPARE(FaultSandbox::snapshot(m_dir->path()), before);
}

QTEST_GUILESS_MAIN(TestFileIo)
#include "tst_fileio.moc"
