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

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FaultSandbox {
namespace {

const QString SandboxVariable = QStringLiteral("VEILNOTE_FAULT_SANDBOX");
const QString PreparedVariable = QStringLiteral("VEILNOTE_FAULT_PREPARED");
const QString SmallDiskPrefix = QStringLiteral("small-disk:");
const QString NoPrivilegesValue = QStringLiteral("no-privileges");
const QString LowMemoryValue = QStringLiteral("low-memory");

// Mounts the tmpfs on the folder given as $0, then runs the rest of the arguments.
const QString MountScript
        = QStringLiteral("mount -t tmpfs -o size=64k veilnote-test \"$0\" && exec \"$@\"");

QString sandboxValue()
{
    return qEnvironmentVariable(qPrintable(SandboxVariable));
}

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

Rerun runChild(const QString &program, const QStringList &arguments, const QString &sandbox,
               const QString &prepared)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(SandboxVariable, sandbox);
    environment.insert(PreparedVariable, prepared);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(program, arguments);
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        return {Rerun::Outcome::Failed, QStringLiteral("the sandboxed child did not finish")};
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    // Without the test header the sandbox itself could not be set up.
    if (!output.contains(QLatin1String("********* Start testing")))
        return unavailable(QStringLiteral("cannot set up the sandbox: ") + output.trimmed());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return {Rerun::Outcome::Failed, output};
    const QRegularExpressionMatch skip = QRegularExpression(QStringLiteral("^SKIP +: .*$"),
                                                            QRegularExpression::MultilineOption)
                                                 .match(output);
    if (skip.hasMatch())
        return {Rerun::Outcome::Skipped, skip.captured()};
    return {Rerun::Outcome::Passed, output};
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
    return std::nullopt;
}

QString smallDiskFolder()
{
    const QString value = sandboxValue();
    return value.startsWith(SmallDiskPrefix) ? value.mid(SmallDiskPrefix.size()) : QString();
}

QString preparedFolder()
{
    return qEnvironmentVariable(qPrintable(PreparedVariable));
}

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
    const rlimit addressSpace {limit, limit};
    return setrlimit(RLIMIT_AS, &addressSpace) == 0;
}

bool folderPermissionsApply()
{
    QTemporaryDir probe;
    if (!probe.isValid())
        return false;
    QFile::setPermissions(probe.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QFile file(probe.filePath(QStringLiteral("probe")));
    const bool refused = !file.open(QIODevice::WriteOnly);
    file.close();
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
        // The mount point outlives the child; the mount lives only in the child's namespace.
        static QTemporaryDir mountPoints;
        static int count = 0;
        const QString mountPoint = mountPoints.filePath(QString::number(++count));
        if (!QDir().mkpath(mountPoint))
            return unavailable(QStringLiteral("cannot make a mount point"));
        return runChild(unshare,
                        {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                         MountScript, mountPoint, self, currentRow()},
                        SmallDiskPrefix + mountPoint, prepared);
    }
    if (kind == Kind::LowMemory)
        return runChild(self, {currentRow()}, LowMemoryValue, prepared);
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return unavailable(QStringLiteral("setpriv is not installed"));
    return runChild(setpriv,
                    {QStringLiteral("--groups=65534"), QStringLiteral("--inh-caps=-all"),
                     QStringLiteral("--bounding-set=-all"), self, currentRow()},
                    NoPrivilegesValue, prepared);
}

QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = base.relativeFilePath(path);
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            files.insert(name, "<gone>");
        } else if (S_ISDIR(st.st_mode)) {
            files.insert(name + QLatin1Char('/'), {});
        } else if (S_ISLNK(st.st_mode)) {
            files.insert(name, "-> " + QFile::encodeName(it.fileInfo().symLinkTarget()));
        } else if (S_ISFIFO(st.st_mode)) {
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
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(512, 'f');
    while (filler.write(block) == block.size()) { }
    // Partial blocks may still fit; write byte by byte until the disk refuses.
    while (filler.write("f", 1) == 1) { }
    return true;
}

} // namespace FaultSandbox
