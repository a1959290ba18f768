/*
 * Starts the running test program a second time under a prepared fault and turns the result into a
 * verdict. rerunIn() picks the wrapper command, runOnImage() first builds a disk image where one
 * is needed, and runChild() starts the process and judges its output. Parent and child share no
 * memory: the parent writes the sandbox name, with the mount point appended for disks, into
 * environment variables, and currentSandbox(), smallDiskFolder() and preparedFolder() read them
 * back in the child. The remaining functions limit memory, probe permissions, record a folder
 * tree, and fill or measure a disk from within whichever process calls them.
 */
#include "faultsandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace FaultSandbox {
namespace {

const QString SandboxVariable = QStringLiteral("VEILNOTE_FAULT_SANDBOX");
const QString PreparedVariable = QStringLiteral("VEILNOTE_FAULT_PREPARED");
// The mount point follows the colon, as in "small-disk:/tmp/x/1"; currentSandbox() looks at the
// prefix and smallDiskFolder() at the rest, so both sides must use the same constant.
const QString SmallDiskPrefix = QStringLiteral("small-disk:");
const QString NoPrivilegesValue = QStringLiteral("no-privileges");
const QString LowMemoryValue = QStringLiteral("low-memory");
const QString ChildValue = QStringLiteral("child");
const QString BtrfsDiskPrefix = QStringLiteral("btrfs-disk:");
const QString Ext4DiskPrefix = QStringLiteral("ext4-disk:");

// Mounts the tmpfs on the folder given as $0, then runs the rest of the arguments.
const QString MountScript
        = QStringLiteral("mount -t tmpfs -o size=64k veilnote-test \"$0\" && exec \"$@\"");

// Mounts the image $0 on the folder $1, then runs the rest of the arguments.
const QString LoopMountScript
        = QStringLiteral("mount -o loop \"$0\" \"$1\" && shift && exec \"$@\"");

// A disk image with a file system of its own.
struct DiskImage
{
    QString prefix; // of the sandbox variable's value
    QString mkfs; // the program that makes the file system
    QStringList options;
    qint64 size;
};

// Empty when the variable is not set, which matches no sandbox, so an ordinary run counts as the
// parent.
QString sandboxValue()
{
    return qEnvironmentVariable(qPrintable(SandboxVariable));
}

// Names the row as Qt Test takes it on its command line: "saves:full disk" for a tagged row, or
// just "saves" when the tag is null. Call it while a test function runs, as the name comes from
// there.
QString currentRow()
{
    QString row = QString::fromUtf8(QTest::currentTestFunction());
    if (const char *tag = QTest::currentDataTag())
        row += QLatin1Char(':') + QString::fromUtf8(tag);
    return row;
}

Rerun unavailable(const QString &why)
{
    return {Rerun::Outcome::Unavailable, why};
}

// The order of the checks decides the verdict: no end in time, no test header, a bad exit, a skip,
// and only then a pass. A wrapper that cannot set up its fault also exits with an error, so the
// header must be checked before the exit code or a missing facility would count as a failed test.
Rerun runChild(const QString &program, const QStringList &arguments, const QString &sandbox,
               const QString &prepared)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(SandboxVariable, sandbox);
    // Set even when empty, so that a value inherited from this process cannot reach the child.
    environment.insert(PreparedVariable, prepared);
    // One malloc arena for every thread: the room that other threads' arenas reserved before
    // the limit would otherwise still take allocations that the limit is to refuse.
    if (sandbox == LowMemoryValue)
        environment.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Messages of the shell, mount or setpriv go to standard error; merged, they become the reason
    // given when the sandbox cannot be set up.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, arguments);
    // Two minutes. This is also false when the program could not be started, which then ends as
    // Failed too.
    if (!child.waitForFinished(120000)) {
        child.kill();
        // Collects the killed process before the QProcess is destroyed.
        child.waitForFinished();
        return {Rerun::Outcome::Failed, QStringLiteral("the sandboxed child did not finish")};
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    // Without the test header the sandbox itself could not be set up.
    if (!output.contains(QLatin1String("********* Start testing")))
        return unavailable(QStringLiteral("cannot set up the sandbox: ") + output.trimmed());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {Rerun::Outcome::Failed, output};
    // A skipped test still exits with 0, so its line has to be looked for before the run counts as
    // passed. The multiline option lets ^ and $ match at each line, and the captured line becomes
    // the output.
    const QRegularExpressionMatch skip = QRegularExpression(QStringLiteral("^SKIP +: .*$"),
                                                            QRegularExpression::MultilineOption)
                                                 .match(output);
    if (skip.hasMatch())
        return {Rerun::Outcome::Skipped, skip.captured()};
    return {Rerun::Outcome::Passed, output};
}

// A folder that outlives the child, for mount points and disk images; the mounts live only in
// the child's namespace.
QString newFolder()
{
    // Static, so the folders stay until the program ends and each call gets a new number: "1",
    // then "2". An empty text means that the folder could not be made.
    static QTemporaryDir folders;
    static int count = 0;
    const QString folder = folders.filePath(QString::number(++count));
    return QDir().mkpath(folder) ? folder : QString();
}

Rerun runOnImage(const DiskImage &disk, const QString &prepared)
{
    if (::geteuid() != 0)
        return unavailable(QStringLiteral("mounting a disk image needs root"));
    // The mkfs programs often lie in folders that an ordinary PATH leaves out; these are tried
    // only when PATH has no match.
    const QStringList sbin {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")};
    QString mkfs = QStandardPaths::findExecutable(disk.mkfs);
    if (mkfs.isEmpty())
        mkfs = QStandardPaths::findExecutable(disk.mkfs, sbin);
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (mkfs.isEmpty() || unshare.isEmpty())
        return unavailable(disk.mkfs + QStringLiteral(" or unshare is not installed"));
    const QString folder = newFolder();
    const QString mountPoint = folder + QStringLiteral("/disk");
    const QString image = folder + QStringLiteral("/disk.img");
    QFile file(image);
    // The empty folder is tested first: the paths would otherwise be "/disk" and "/disk.img", and
    // the later conditions would create them at the root.
    if (folder.isEmpty() || !QDir().mkpath(mountPoint) || !file.open(QIODevice::WriteOnly)
        || !file.resize(disk.size))
        return unavailable(QStringLiteral("cannot make a disk image"));
    file.close();
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(mkfs, disk.options + QStringList {image});
    if (!make.waitForFinished(60000) || make.exitStatus() != QProcess::NormalExit
        || make.exitCode() != 0)
        return unavailable(disk.mkfs + QStringLiteral(" failed: ")
                           + QString::fromLocal8Bit(make.readAll()).trimmed());
    // sh -c takes the image as $0 and the mount point as $1. The script's shift drops $1 once the
    // disk is mounted, which leaves the program and its row as "$@".
    const Rerun run = runChild(unshare,
                               {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                LoopMountScript, image, mountPoint,
                                QCoreApplication::applicationFilePath(), currentRow()},
                               disk.prefix + mountPoint, prepared);
    // The child has ended, so the image can go now instead of taking room until the program ends.
    QFile::remove(image);
    return run;
}

} // namespace

std::optional<Kind> currentSandbox()
{
    const QString value = sandboxValue();
    if (value.startsWith(SmallDiskPrefix))
        return Kind::SmallDisk;
    if (value == NoPrivilegesValue)
        return Kind::NoPrivileges;
    if (value == LowMemoryValue)
        return Kind::LowMemory;
    if (value == ChildValue)
        return Kind::Child;
    if (value.startsWith(BtrfsDiskPrefix))
        return Kind::BtrfsDisk;
    if (value.startsWith(Ext4DiskPrefix))
        return Kind::Ext4Disk;
    return std::nullopt;
}

QString smallDiskFolder()
{
    const QString value = sandboxValue();
    for (const QString &prefix : {SmallDiskPrefix, BtrfsDiskPrefix, Ext4DiskPrefix}) {
        if (value.startsWith(prefix))
            return value.mid(prefix.size());
    }
    return {};
}

QString preparedFolder()
{
    return qEnvironmentVariable(qPrintable(PreparedVariable));
}

// Address space is what RLIMIT_AS counts, hence the size of the mappings and not the memory in
// use. With 50000 pages of 4096 bytes and a headroom of 10000000, the limit is 214800000 bytes.
bool limitMemory(qint64 headroom)
{
    // The first field of statm is the size of every mapping, in pages.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const qint64 pages = statm.readLine().split(' ').value(0).toLongLong(&ok);
    if (!ok)
        return false;
    const auto limit = rlim_t(pages * sysconf(_SC_PAGESIZE) + headroom);
    // Soft and hard limit are the same, so an unprivileged process cannot raise it again.
    const rlimit addressSpace {limit, limit};
    return setrlimit(RLIMIT_AS, &addressSpace) == 0;
}

// Tries a real write instead of looking at the user id, because root is bound by permissions or
// not depending on its capabilities. Without a probe folder the answer is false.
bool folderPermissionsApply()
{
    QTemporaryDir probe;
    if (!probe.isValid())
        return false;
    QFile::setPermissions(probe.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile file(probe.filePath(QStringLiteral("probe")));
    const bool refused = !file.open(QIODevice::WriteOnly);
    file.close();
    // Write permission comes back so that the temporary folder can be removed with anything in it.
    QFile::setPermissions(probe.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return refused;
}

Rerun rerunIn(Kind kind, const QString &prepared)
{
    const QString self = QCoreApplication::applicationFilePath();
    if (kind == Kind::SmallDisk) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            return unavailable(QStringLiteral("unshare is not installed"));
        const QString mountPoint = newFolder();
        if (mountPoint.isEmpty())
            return unavailable(QStringLiteral("cannot make a mount point"));
        // -r maps the user to root in a new user namespace, which is what lets an ordinary user
        // mount the tmpfs. The mount point is $0 and so not part of "$@"; this script needs no
        // shift.
        return runChild(unshare,
                        {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                         MountScript, mountPoint, self, currentRow()},
                        SmallDiskPrefix + mountPoint, prepared);
    }
    if (kind == Kind::LowMemory)
        return runChild(self, {currentRow()}, LowMemoryValue, prepared);
    if (kind == Kind::Child)
        return runChild(self, {currentRow()}, ChildValue, prepared);
    if (kind == Kind::BtrfsDisk) {
        // Data and metadata in block groups of their own, as on any btrfs of some size. The
        // image is sparse: it takes only what is written to it.
        return runOnImage({BtrfsDiskPrefix,
                           QStringLiteral("mkfs.btrfs"),
                           {QStringLiteral("-q"), QStringLiteral("-f")},
                           128 * 1024 * 1024},
                          prepared);
    }
    if (kind == Kind::Ext4Disk) {
        return runOnImage({Ext4DiskPrefix,
                           QStringLiteral("mkfs.ext4"),
                           {QStringLiteral("-q"), QStringLiteral("-F")},
                           4 * 1024 * 1024},
                          prepared);
    }
    // Reached for NoPrivileges, the one kind not handled above.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return unavailable(QStringLiteral("setpriv is not installed"));
    // The user id stays the same. When root executes a program, it regains the capabilities in its
    // inheritable and bounding sets, so both are emptied; replacing the groups also ends access
    // through the old ones.
    return runChild(setpriv,
                    {QStringLiteral("--groups=65534"), QStringLiteral("--inh-caps=-all"),
                     QStringLiteral("--bounding-set=-all"), self, currentRow()},
                    NoPrivilegesValue, prepared);
}

QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    const QDir base(root);
    // System brings in broken links, fifos and sockets. Linked folders are not entered, as
    // FollowSymlinks is not given.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = base.relativeFilePath(path);
        struct stat st
        {
        };
        // lstat() describes a link itself and not its target. It fails when an entry vanished
        // after it was listed.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            files.insert(name, "<gone>");
        } else if (S_ISDIR(st.st_mode)) {
            // The slash tells an empty folder from an empty file, as both have empty contents.
            files.insert(name + QLatin1Char('/'), {});
        } else if (S_ISLNK(st.st_mode)) {
            // Qt gives the target as an absolute path, also for a link that stores a relative one.
            files.insert(name, "-> " + QFile::encodeName(it.fileInfo().symLinkTarget()));
        } else if (S_ISFIFO(st.st_mode)) {
            // Opening a fifo to read would wait for a writer.
            files.insert(name, "<fifo>");
        } else if (S_ISSOCK(st.st_mode)) {
            files.insert(name, "<socket>");
        } else if (!S_ISREG(st.st_mode)) {
            files.insert(name, "<device>");
        } else {
            QFile file(path);
            files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>");
        }
    }
    return files;
}

bool fillDisk(const QString &folder, const QString &name)
{
    QFile filler(QDir(folder).filePath(name));
    // Unbuffered, so that each write reaches the disk's file system and its result shows at once
    // whether there was room. An existing file of that name is emptied first.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(512, 'f');
    // Ends at a short write or an error. An empty 64 KiB disk takes at most 128 of these blocks.
    while (filler.write(block) == block.size()) { }
    // Partial blocks may still fit; write byte by byte until the disk refuses.
    while (filler.write("f", 1) == 1) { }
    return true;
}

// Gives -1 when the disk cannot be queried, so that 0 still means full. 16 available blocks of
// 4096 bytes give 65536; both factors are widened before they are multiplied.
qint64 freeSpace(const QString &folder)
{
    struct statvfs disk
    {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0)
        return -1;
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}

} // namespace FaultSandbox
