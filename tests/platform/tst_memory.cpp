// The memory probe, on fixture files laid out as the proc and control-group file systems.

#include "memorygroup.h"
#include "platform/memory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/wait.h>
#include <unistd.h>

using Files = QMap<QString, QByteArray>;
using Figure = std::optional<qint64>;
Q_DECLARE_METATYPE(Figure)

namespace {

constexpr qint64 MiB = 1024 * 1024;

const QByteArray MemInfo = "MemTotal:       16777216 kB\n"
                           "MemFree:         1048576 kB\n"
                           "MemAvailable:    4194304 kB\n"
                           "Buffers:           10240 kB\n";
const QByteArray NoAddressLimit
        = "Limit                     Soft Limit           Hard Limit           Units     \n"
          "Max stack size            8388608              unlimited            bytes     \n"
          "Max address space         unlimited            unlimited            bytes     \n";
const QByteArray AddressLimit
        = "Limit                     Soft Limit           Hard Limit           Units     \n"
          "Max address space         2147483648           unlimited            bytes     \n";
// VmPeak stands before VmSize and is larger. Taking the peak for the usage would leave 2097152 -
// 1100000 = 997152 kB under AddressLimit instead of 1048576 kB.
const QByteArray Status = "Name:\tveilnote\nVmPeak:\t 1100000 kB\nVmSize:\t 1048576 kB\n";

} // namespace

class TestMemory : public QObject
{
    Q_OBJECT
private slots:
    void figures_data();
    void figures();
    void thisMachine();
    void groupWithActivePageCache();
};

// A row maps paths below a temporary folder to file contents. The proc and cg folders are the two
// roots that figures() hands to the probe; a Figure without a value means that no figure is
// expected.
void TestMemory::figures_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<Figure>("available");

    const Files base {{"proc/meminfo", MemInfo},
                      {"proc/self/limits", NoAddressLimit},
                      {"proc/self/status", Status}};
    // QMap::insert replaces the value of a key that is already there, so a row can add
    // control-group files or put AddressLimit in place of the base's limits file.
    const auto with = [&base](const Files &more) {
        Files files = base;
        files.insert(more);
        return files;
    };
    const qint64 memAvailable = 4096 * MiB;

    QTest::newRow("system memory alone") << base << Figure(memAvailable);
    // Unknown differs from none left: without files the result has no value, while the group over
    // its limit further down gives 0.
    QTest::newRow("nothing to read") << Files {} << Figure();
    QTest::newRow("version 2, no limit")
            << with({{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
                     {"cg/user.slice/app.scope/memory.max", "max\n"},
                     {"cg/user.slice/app.scope/memory.current", "1000\n"},
                     {"cg/user.slice/memory.max", "max\n"},
                     {"cg/user.slice/memory.current", "1000\n"}})
            << Figure(memAvailable);
    QTest::newRow("version 2, own limit") << with({{"proc/self/cgroup", "0::/app.scope\n"},
                                                   {"cg/app.scope/memory.max", "536870912\n"},
                                                   {"cg/app.scope/memory.current", "268435456\n"}})
                                          << Figure(256 * MiB);
    // The page cache that the kernel gives back first counts as room.
    QTest::newRow("version 2, limit of a parent, page cache")
            << with({{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
                     {"cg/user.slice/app.scope/memory.max", "max\n"},
                     {"cg/user.slice/app.scope/memory.current", "100\n"},
                     {"cg/user.slice/memory.max", "536870912\n"},
                     {"cg/user.slice/memory.current", "268435456\n"},
                     {"cg/user.slice/memory.stat", "anon 1\ninactive_file 1048576\nfile 9\n"}})
            << Figure(257 * MiB);
    // Active file pages are page cache as well: the kernel reclaims them too before the group
    // runs out of memory.
    QTest::newRow("version 2, active and inactive page cache")
            << with({{"proc/self/cgroup", "0::/app.scope\n"},
                     {"cg/app.scope/memory.max", "536870912\n"},
                     {"cg/app.scope/memory.current", "536870912\n"},
                     {"cg/app.scope/memory.stat",
                      "anon 1\nactive_anon 5\nactive_file 209715200\ninactive_file 104857600\n"}})
            << Figure(300 * MiB);
    // The statistics claim 200 MiB and one byte of cache against a usage of 100 MiB. Cache can
    // offset no more than the usage, so the room is 512 MiB and not 612.
    QTest::newRow("version 2, page cache beyond the usage")
            << with({{"proc/self/cgroup", "0::/app.scope\n"},
                     {"cg/app.scope/memory.max", "536870912\n"},
                     {"cg/app.scope/memory.current", "104857600\n"},
                     {"cg/app.scope/memory.stat", "active_file 209715200\ninactive_file 1\n"}})
            << Figure(512 * MiB);
    // The parent has the larger limit but less room: 1073741824 - 1020054732 = 53687092 bytes,
    // against 104857600 in the group itself. So the rooms have to be compared, not the limits.
    // Neither group has a memory.stat file, which counts as no page cache.
    QTest::newRow("version 2, the least of two limits")
            << with({{"proc/self/cgroup", "0::/a/b\n"},
                     {"cg/a/b/memory.max", "104857600\n"},
                     {"cg/a/b/memory.current", "0\n"},
                     {"cg/a/memory.max", "1073741824\n"},
                     {"cg/a/memory.current", "1020054732\n"}})
            << Figure(1073741824 - 1020054732);
    QTest::newRow("version 2, over its limit") << with({{"proc/self/cgroup", "0::/app\n"},
                                                        {"cg/app/memory.max", "1000\n"},
                                                        {"cg/app/memory.current", "5000\n"}})
                                               << Figure(0);
    // 256 MiB less 128 MiB used, plus 1 MiB and 2 MiB from the total_ lines, gives 131 MiB. The
    // plain lines would add 12 bytes instead. The path comes from the memory line and is looked up
    // below cg/memory.
    QTest::newRow("version 1, limit")
            << with({{"proc/self/cgroup", "5:cpu,cpuacct:/x\n4:memory:/box/app\n0::/\n"},
                     {"cg/memory/box/app/memory.limit_in_bytes", "268435456\n"},
                     {"cg/memory/box/app/memory.usage_in_bytes", "134217728\n"},
                     {"cg/memory/box/app/memory.stat",
                      "active_file 7\ninactive_file 5\ntotal_active_file 1048576\n"
                      "total_inactive_file 2097152\n"}})
            << Figure(131 * MiB);
    // 9223372036854771712 is 2^63 - 4096, the highest multiple of 4096 that a signed 64-bit number
    // holds. The room under it is so large that the system's figure stays the least.
    QTest::newRow("version 1, no limit")
            << with({{"proc/self/cgroup", "4:memory:/box\n"},
                     {"cg/memory/box/memory.limit_in_bytes", "9223372036854771712\n"},
                     {"cg/memory/box/memory.usage_in_bytes", "134217728\n"}})
            << Figure(memAvailable);
    QTest::newRow("address space limit")
            << with({{"proc/self/limits", AddressLimit}}) << Figure(1024 * MiB);
    QTest::newRow("address space limit alone")
            << Files {{"proc/self/limits", AddressLimit}, {"proc/self/status", Status}}
            << Figure(1024 * MiB);
}

void TestMemory::figures()
{
    QFETCH(Files, files);
    QFETCH(Figure, available);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = dir.filePath(it.key());
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // The QFile closes when the iteration ends, which flushes its buffer, so the probe finds
        // the full contents.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(it.value()), it.value().size());
    }

    const Figure got = Memory::availableMemory({dir.filePath("proc"), dir.filePath("cg")});
    QCOMPARE(got, available);
}

// The real files give a figure (the system's available memory at least), no more than the
// machine has.
void TestMemory::thisMachine()
{
    const Figure got = Memory::availableMemory();
    QVERIFY(got.has_value());
    QVERIFY(*got > 0);
    QVERIFY(*got < qint64(1) << 50);
}

// In a real control group whose usage is mostly page cache that was read twice (active file
// pages), that cache counts as room: the figure is the limit less what the group holds besides
// its page cache.
void TestMemory::groupWithActivePageCache()
{
    // Twice the 128 MiB that the child writes, which leaves space for the whole file in the
    // group's page cache.
    constexpr qint64 Limit = 256 * MiB;
    const MemoryGroup group(Limit);
    if (!group.isValid())
        QSKIP(qPrintable(group.whyNot()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("cache");

    // A child in the group writes the file (its pages are charged to the group) and reads it
    // twice, then gives the group's figures and the room.
    int channel[2];
    QCOMPARE(::pipe(channel), 0);
    const pid_t child = ::fork();
    // The child reports through the pipe and leaves with _exit. A QVERIFY that failed here would
    // return into a second copy of the test run, and would destroy the child's copies of dir and
    // group while the parent still uses both.
    if (child == 0) {
        // -1 means not measured. If joining fails, all four stay so and the parent sees a negative
        // usage.
        qint64 figures[4] = {-1, -1, -1, -1};
        if (group.join()) {
            QFile out(path);
            if (out.open(QIODevice::WriteOnly)) {
                const QByteArray piece(MiB, 'c');
                for (int i = 0; i < 128; ++i)
                    out.write(piece);
                out.close();
            }
            // The second pass touches pages that are in the cache already, which is what can move
            // them to the kernel's active list.
            for (int pass = 0; pass < 2; ++pass) {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly)) {
                    while (!file.read(MiB).isEmpty()) { }
                }
            }
            // Gives the number behind key on the first line that starts with it, or the first
            // line's number when key is empty; -1 if the file does not open or no line matches.
            // The key "active_file " turns "active_file 209715200" into 209715200 and passes over
            // "inactive_file 5".
            const auto number = [](const QString &name, QByteArrayView key) -> qint64 {
                QFile file(name);
                if (!file.open(QIODevice::ReadOnly))
                    return -1;
                for (const QByteArray &line : file.readAll().split('\n')) {
                    if (key.isEmpty() || line.startsWith(key))
                        return line.mid(key.size()).trimmed().toLongLong();
                }
                return -1;
            };
            // Version 1 keeps its memory groups below a folder named memory, and its total_ lines
            // take in the groups underneath.
            const bool v1 = group.statFile().contains(QLatin1String("/memory/"));
            figures[0] = number(group.usageFile(), {});
            figures[1] = number(group.statFile(), v1 ? "total_active_file " : "active_file ");
            figures[2] = number(group.statFile(), v1 ? "total_inactive_file " : "inactive_file ");
            figures[3] = Memory::availableMemory().value_or(-1);
        }
        // The 32 bytes fit a pipe in one piece. The result can be dropped because the parent
        // checks how much it received.
        static_cast<void>(::write(channel[1], figures, sizeof figures));
        ::_exit(0);
    }
    ::close(channel[1]);
    // The parent has closed its own write end, so a child that dies without writing makes read
    // return 0 rather than wait for ever.
    qint64 figures[4] = {};
    const ssize_t got = ::read(channel[0], figures, sizeof figures);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    QCOMPARE(got, ssize_t(sizeof figures));
    const auto [usage, active, inactive, available] = figures;
    QVERIFY2(usage >= 0, "the child could not join the group");
    // Too few active pages could not tell the two ways of counting apart. With usage 140, active
    // 120 and inactive 8 MiB, the check below asks for at least 256 - 140 + 8 + 60 = 184 MiB:
    // counting both kinds gives 244, the inactive pages alone 124.
    if (active < 32 * MiB)
        QSKIP(qPrintable(QStringLiteral("the kernel kept the page cache inactive here (%1 MiB "
                                        "active, %2 MiB inactive)")
                                 .arg(active / MiB)
                                 .arg(inactive / MiB)));
    qInfo("usage %lld MiB, active file %lld MiB, inactive file %lld MiB, room %lld MiB",
          usage / MiB, active / MiB, inactive / MiB, available / MiB);
    // The room that counts the inactive pages alone falls short of it by the active ones.
    QVERIFY(available >= Limit - usage + inactive + active / 2);
    QVERIFY(available <= Limit);
}

QTEST_GUILESS_MAIN(TestMemory)
#include "tst_memory.moc"
