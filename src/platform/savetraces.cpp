#include "savetraces.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SaveTraces {
namespace {

// Names stay within the 255 bytes that a file name may have.
constexpr qsizetype KeyBytes = 200;
constexpr qsizetype StateNameBytes = 100;

QByteArray prefixOf(const QByteArray &key)
{
    return '.' + key.left(KeyBytes) + ".veilnote-";
}

QByteArray suffixOf(Kind kind)
{
    return kind == Kind::Temporary ? QByteArrayLiteral(".tmp") : QByteArrayLiteral(".backup");
}

// Whether name is prefix, a tag of base-36 digits, then suffix.
bool matches(const QByteArray &name, const QByteArray &prefix, const QByteArray &suffix)
{
    if (name.size() <= prefix.size() + suffix.size() || !name.startsWith(prefix)
        || !name.endsWith(suffix))
        return false;
    const QByteArray tag = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    for (const char c : tag) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return tag.size() <= 13; // the digits of a 64-bit number
}

// Whether the regular file name in the folder is held by no running save. The lock taken to
// tell is held on fd, which the caller closes.
bool unheld(int folder, const QByteArray &name, int &fd)
{
    fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

QByteArray fileName(const QByteArray &key, Kind kind, quint64 tag)
{
    return prefixOf(key) + QByteArray::number(tag, 36) + suffixOf(kind);
}

QByteArray stateKey(const QByteArray &path)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const QByteArray hash = QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex();
    return name.left(StateNameBytes) + '.' + hash.left(16);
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

std::vector<QByteArray> leftovers(int folder, const QByteArray &key, Kind kind)
{
    std::vector<QByteArray> found;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return found;
    DIR *entries = ::fdopendir(listed);
    if (!entries) {
        ::close(listed);
        return found;
    }
    const QByteArray prefix = prefixOf(key);
    const QByteArray suffix = suffixOf(kind);
    while (const dirent *entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (!matches(name, prefix, suffix))
            continue;
        int fd = -1;
        if (unheld(folder, name, fd))
            found.push_back(name);
        if (fd >= 0)
            ::close(fd);
    }
    ::closedir(entries);
    return found;
}

void removeLeftoverTemporaries(int folder, const QByteArray &key)
{
    for (const QByteArray &name : leftovers(folder, key, Kind::Temporary)) {
        // Checked again under the lock, so that a save that starts meanwhile keeps its file.
        int fd = -1;
        if (unheld(folder, name, fd))
            ::unlinkat(folder, name.constData(), 0);
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace SaveTraces
