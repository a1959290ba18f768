#include "platform/savetraces.h"

#include <QCryptographicHash>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SaveTraces {
namespace {

constexpr qsizetype KeyDigits = 32; // of the path's hash, in hexadecimal
constexpr qsizetype TagDigits = 13; // a 64-bit number in base 36

const QByteArray Mark = QByteArrayLiteral(".veilnote-");
const QByteArray TemporarySuffix = QByteArrayLiteral(".tmp");
const QByteArray BackupSuffix = QByteArrayLiteral(".backup");
const QByteArray RetiredSuffix = QByteArrayLiteral(".old-backup");

// A file system whose times count in steps of up to two seconds may round a backup's time below
// the time of the file it was made from.
constexpr qint64 TimeSlack = 2;

QByteArray tagOf(quint64 tag)
{
    return QByteArray::number(tag, 36).rightJustified(TagDigits, '0');
}

bool allOf(const QByteArray &text, const char *digits)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return c != 0 && std::strchr(digits, c);
    });
}

bool isKey(const QByteArray &text)
{
    return text.size() == KeyDigits && allOf(text, "0123456789abcdef");
}

bool isTag(const QByteArray &text)
{
    return text.size() == TagDigits && allOf(text, "0123456789abcdefghijklmnopqrstuvwxyz");
}

QByteArray hexOf(quint64 number)
{
    return QByteArray::number(number, 16);
}

// The identity that the name of a backup, in exactly the form backupName() gives, carries.
std::optional<FileId> backupIdOf(const QByteArray &name)
{
    const qsizetype start = 1 + KeyDigits + Mark.size();
    if (!name.startsWith('.') || !name.endsWith(BackupSuffix) || name.size() <= start
        || !isKey(name.mid(1, KeyDigits)) || name.mid(1 + KeyDigits, Mark.size()) != Mark)
        return std::nullopt;
    const QList<QByteArray> parts
            = name.mid(start, name.size() - start - BackupSuffix.size()).split('-');
    if (parts.size() != 3 || !isTag(parts[2]))
        return std::nullopt;
    for (const QByteArray &part : {parts[0], parts[1]}) {
        if (!allOf(part, "0123456789abcdef") || part.size() > 16
            || part != hexOf(part.toULongLong(nullptr, 16)))
            return std::nullopt;
    }
    return FileId {dev_t(parts[0].toULongLong(nullptr, 16)),
                   ino_t(parts[1].toULongLong(nullptr, 16))};
}

bool isTemporaryOf(const QByteArray &name, const QByteArray &key)
{
    const QByteArray prefix = '.' + key + Mark;
    return name.size() == prefix.size() + TagDigits + TemporarySuffix.size()
            && name.startsWith(prefix) && name.endsWith(TemporarySuffix)
            && isTag(name.mid(prefix.size(), TagDigits));
}

// The file name in the folder, open at fd, when it is a regular file of the user's own that no
// running save holds; the lock taken to tell is held on fd, which closes with it.
struct Unheld
{
    int fd = -1;
    struct stat st
    {
    };
    ~Unheld()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool unheld(int folder, const QByteArray &name, Unheld &file)
{
    file.fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return file.fd >= 0 && ::fstat(file.fd, &file.st) == 0 && S_ISREG(file.st.st_mode)
            && file.st.st_uid == ::geteuid() && ::flock(file.fd, LOCK_EX | LOCK_NB) == 0;
}

// Calls found with each name in the folder open at folder.
template<typename Found>
void forEachName(int folder, Found found)
{
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR *entries = ::fdopendir(listed);
    if (!entries) {
        ::close(listed);
        return;
    }
    while (const dirent *entry = ::readdir(entries))
        found(QByteArray(entry->d_name));
    ::closedir(entries);
}

// Calls found with the name and the status of each backup of the file id in the folder open at
// folder that no running save holds, while its lock is held.
template<typename Found>
void forEachLeftoverBackup(int folder, FileId id, Found found)
{
    std::vector<QByteArray> names;
    forEachName(folder, [&](const QByteArray &name) {
        const std::optional<FileId> of = backupIdOf(name);
        if (of && of->device == id.device && of->inode == id.inode)
            names.push_back(name);
    });
    for (const QByteArray &name : names) {
        Unheld file;
        if (unheld(folder, name, file)
            && (id.born == 0 || qint64(file.st.st_mtim.tv_sec) + TimeSlack >= id.born))
            found(name, file.st);
    }
}

} // namespace

QByteArray keyOf(const QByteArray &path)
{
    return QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(KeyDigits);
}

QByteArray temporaryName(const QByteArray &key, quint64 tag)
{
    return '.' + key + Mark + tagOf(tag) + TemporarySuffix;
}

QByteArray backupName(const QByteArray &key, FileId id, quint64 tag)
{
    return '.' + key + Mark + hexOf(quint64(id.device)) + '-' + hexOf(quint64(id.inode)) + '-'
            + tagOf(tag) + BackupSuffix;
}

QByteArray stateFolder()
{
    QByteArray base = qgetenv("XDG_STATE_HOME");
    if (!base.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/'))
            return {};
        base = home + "/.local/state";
    }
    return base + "/veilnote";
}

qint64 bornOf(int folder, const QByteArray &name)
{
    struct statx st
    {
    };
    const int flags = AT_SYMLINK_NOFOLLOW | (name.isEmpty() ? AT_EMPTY_PATH : 0);
    if (::statx(folder, name.constData(), flags, STATX_BTIME, &st) != 0
        || !(st.stx_mask & STATX_BTIME))
        return 0;
    return st.stx_btime.tv_sec;
}

std::vector<QByteArray> leftoverBackups(int folder, FileId id)
{
    std::vector<std::pair<timespec, QByteArray>> found;
    forEachLeftoverBackup(folder, id, [&](const QByteArray &name, const struct stat &st) {
        found.emplace_back(st.st_mtim, name);
    });
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        return std::pair(a.first.tv_sec, a.first.tv_nsec)
                < std::pair(b.first.tv_sec, b.first.tv_nsec);
    });
    std::vector<QByteArray> names;
    for (auto &entry : found)
        names.push_back(std::move(entry.second));
    return names;
}

void retireLeftoverBackups(int folder, FileId id)
{
    bool renamed = false;
    forEachLeftoverBackup(folder, id, [&](const QByteArray &name, const struct stat &) {
        const QByteArray retired = name.left(name.size() - BackupSuffix.size()) + RetiredSuffix;
        const char *from = name.constData();
        const char *to = retired.constData();
        // Never over another file; a file system that cannot rename so links the new name.
        if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0
            || (errno == EINVAL && ::linkat(folder, from, folder, to, 0) == 0
                && ::unlinkat(folder, from, 0) == 0))
            renamed = true;
    });
    const int listed = renamed ? ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (listed >= 0) {
        ::fsync(listed);
        ::close(listed);
    }
}

void removeLeftoverTemporaries(int folder, const QByteArray &key)
{
    std::vector<QByteArray> names;
    forEachName(folder, [&](const QByteArray &name) {
        if (isTemporaryOf(name, key))
            names.push_back(name);
    });
    for (const QByteArray &name : names) {
        // Checked under the lock, so that a save that starts meanwhile keeps its file.
        Unheld file;
        if (unheld(folder, name, file))
            ::unlinkat(folder, name.constData(), 0);
    }
}

} // namespace SaveTraces
