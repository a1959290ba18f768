#include "memory.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QList>

#include <algorithm>

namespace Memory {
namespace {

// A version 1 group without a limit reports a number near 2^63.
constexpr qint64 Unlimited = qint64(1) << 62;

std::optional<QByteArray> readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A byte count as these files write it: a number, with " kB" after it in the proc files.
std::optional<qint64> byteCount(const QByteArray &text)
{
    const QList<QByteArray> words = text.simplified().split(' ');
    bool ok = false;
    const qint64 value = words.value(0).toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return words.value(1) == "kB" ? value * 1024 : value;
}

// The figure on the line of text that starts with key, as in "MemAvailable:   1234 kB".
std::optional<qint64> field(const QByteArray &text, QByteArrayView key)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(key))
            return byteCount(line.mid(key.size()));
    }
    return std::nullopt;
}

std::optional<qint64> fileField(const QString &path, QByteArrayView key)
{
    const std::optional<QByteArray> text = readSmallFile(path);
    return text ? field(*text, key) : std::nullopt;
}

// A file that holds one byte count; "max" (no limit) reads as none.
std::optional<qint64> fileNumber(const QString &path)
{
    const std::optional<QByteArray> text = readSmallFile(path);
    return text ? byteCount(*text) : std::nullopt;
}

// The files of one version of the control groups' memory controller.
struct Controller
{
    QString root; // where the hierarchy is mounted
    QLatin1StringView limit;
    QLatin1StringView usage;
    // The keys in memory.stat of the group's file pages, active and inactive: page cache that
    // the kernel gives back before it lets the group run out of memory.
    QByteArrayView activeFile;
    QByteArrayView inactiveFile;
};

// The room left under the limit of the group folder: the limit less what the group uses, but
// for its page cache, which the kernel gives back when the group needs the room. Nothing
// without a limit.
std::optional<qint64> groupRoom(const Controller &controller, const QString &folder)
{
    const std::optional<qint64> limit = fileNumber(folder + controller.limit);
    const std::optional<qint64> usage = fileNumber(folder + controller.usage);
    if (!limit || *limit >= Unlimited || !usage)
        return std::nullopt;
    const std::optional<QByteArray> stat = readSmallFile(folder + QStringLiteral("/memory.stat"));
    const qint64 file = stat ? field(*stat, controller.activeFile).value_or(0)
                    + field(*stat, controller.inactiveFile).value_or(0)
                             : 0;
    const qint64 reclaimable = std::clamp<qint64>(file, 0, *usage);
    return std::max<qint64>(0, *limit - *usage + reclaimable);
}

// The least room under the group at path and every group above it: each limit binds.
std::optional<qint64> hierarchyRoom(const Controller &controller, QString path)
{
    std::optional<qint64> least;
    for (;;) {
        if (const std::optional<qint64> room = groupRoom(controller, controller.root + path))
            least = std::min(least.value_or(*room), *room);
        if (path.isEmpty() || path == QLatin1String("/"))
            break;
        path.truncate(path.lastIndexOf(QLatin1Char('/')));
    }
    return least;
}

// The room under the memory limits of the process's control groups, from its lines in
// self/cgroup: "0::/path" for version 2, "n:memory:/path" (among other controllers) for
// version 1.
std::optional<qint64> cgroupRoom(const Sources &sources)
{
    const std::optional<QByteArray> groups
            = readSmallFile(sources.proc + QStringLiteral("/self/cgroup"));
    if (!groups)
        return std::nullopt;
    std::optional<qint64> least;
    for (const QByteArray &line : groups->split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        const QString path = QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + 2));
        std::optional<qint64> room;
        if (fields[0] == "0" && fields[1].isEmpty()) {
            room = hierarchyRoom({sources.cgroups, QLatin1StringView("/memory.max"),
                                  QLatin1StringView("/memory.current"), "active_file ",
                                  "inactive_file "},
                                 path);
        } else if (fields[1].split(',').contains("memory")) {
            room = hierarchyRoom({sources.cgroups + QStringLiteral("/memory"),
                                  QLatin1StringView("/memory.limit_in_bytes"),
                                  QLatin1StringView("/memory.usage_in_bytes"), "total_active_file ",
                                  "total_inactive_file "},
                                 path);
        }
        if (room)
            least = std::min(least.value_or(*room), *room);
    }
    return least;
}

// The room left under the soft limit of the address space, when there is one.
std::optional<qint64> addressSpaceRoom(const Sources &sources)
{
    const std::optional<QByteArray> limits
            = readSmallFile(sources.proc + QStringLiteral("/self/limits"));
    if (!limits)
        return std::nullopt;
    const std::optional<qint64> limit = field(*limits, "Max address space");
    const std::optional<qint64> used
            = fileField(sources.proc + QStringLiteral("/self/status"), "VmSize:");
    if (!limit || !used)
        return std::nullopt; // "unlimited" reads as no figure
    return std::max<qint64>(0, *limit - *used);
}

} // namespace

std::optional<qint64> availableMemory(const Sources &sources)
{
    std::optional<qint64> least
            = fileField(sources.proc + QStringLiteral("/meminfo"), "MemAvailable:");
    for (const std::optional<qint64> room : {cgroupRoom(sources), addressSpaceRoom(sources)}) {
        if (room)
            least = std::min(least.value_or(*room), *room);
    }
    return least;
}

} // namespace Memory
