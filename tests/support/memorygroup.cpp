/*
 * Makes a child control group with a memory limit under the group this process is in, through the
 * files the kernel shows in /proc and /sys/fs/cgroup. The constructor finds the parent folder and
 * its version, makes the child and sets the limit; a failed step leaves m_folder empty and a
 * reason in m_whyNot. After that, join() moves the calling process in, and the destructor removes
 * the folder.
 */
#include "memorygroup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    // The flush matters: write() may only fill QFile's buffer, and a value the kernel refuses
    // shows as an error only when it is really written.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
}

// The folder of this process's memory group, and which version it is.
struct OwnGroup
{
    QString folder;
    bool version2 = false;
};

OwnGroup ownGroup()
{
    QFile self(QStringLiteral("/proc/self/cgroup"));
    if (!self.open(QIODevice::ReadOnly))
        return {};
    OwnGroup v2;
    for (const QByteArray &line : self.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        // Cut by length, not taken from fields[2], as a path may hold colons: "5:cpu,memory:/a:b"
        // skips 1 + 10 + 2 characters and gives "/a:b".
        const QString path = QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2));
        if (fields[1].split(',').contains("memory"))
            return {QStringLiteral("/sys/fs/cgroup/memory") + path, false};
        // Kept only as a fallback, since a later line may still name a version 1 memory
        // controller.
        if (fields[0] == "0" && fields[1].isEmpty())
            v2 = {QStringLiteral("/sys/fs/cgroup") + path, true};
    }
    return v2;
}

} // namespace

MemoryGroup::MemoryGroup(qint64 limit)
{
    const OwnGroup own = ownGroup();
    if (own.folder.isEmpty() || !QFileInfo::exists(own.folder)) {
        m_whyNot = QStringLiteral("no memory control group to make a child of");
        return;
    }
    static int count = 0;
    const QString folder = QStringLiteral("%1/veilnote-test-%2-%3")
                                   .arg(own.folder)
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(++count);
    if (!QDir().mkdir(folder)) {
        m_whyNot = QStringLiteral("cannot make a control group in %1").arg(own.folder);
        return;
    }
    const QString limitFile = own.version2 ? QStringLiteral("/memory.max")
                                           : QStringLiteral("/memory.limit_in_bytes");
    if (!writeText(folder + limitFile, QByteArray::number(limit))) {
        QDir().rmdir(folder);
        m_whyNot = QStringLiteral("the control group in %1 takes no memory limit").arg(own.folder);
        return;
    }
    // Set last, because isValid() and the destructor take a non-empty folder to mean a group with
    // its limit in place.
    m_folder = folder;
    m_usage = own.version2 ? QStringLiteral("/memory.current")
                           : QStringLiteral("/memory.usage_in_bytes");
}

MemoryGroup::~MemoryGroup()
{
    if (!m_folder.isEmpty())
        QDir().rmdir(m_folder);
}

bool MemoryGroup::join() const
{
    return isValid()
            && writeText(m_folder + QStringLiteral("/cgroup.procs"),
                         QByteArray::number(::getpid()));
}
