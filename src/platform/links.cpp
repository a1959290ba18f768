#include "platform/links.h"

#include <cerrno>
#include <climits>

#include <sys/stat.h>
#include <unistd.h>

namespace FileIo::Links {
namespace {

// How many symbolic links are followed before giving up, as the kernel does.
constexpr int MaxLinks = 40;

// Whether the kernel's rule lets the user follow the link at path, whose status is link: only a
// link in a sticky, world-writable folder can be refused.
bool mayFollow(const QByteArray &path, const struct stat &link)
{
    struct stat folder
    {
    };
    if (::stat(folderOf(path).constData(), &folder) != 0)
        return true; // the walk on fails with the folder's own error
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

} // namespace

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

std::optional<QByteArray> follow(QByteArray path, Failure &failure)
{
    for (int links = 0; links <= MaxLinks; ++links) {
        struct stat st
        {
        };
        if (::lstat(path.constData(), &st) != 0) {
            if (errno == ENOENT)
                return path; // a new file, or a missing folder that creating it will report
            failure = Failure::system(errno);
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        if (!mayFollow(path, st)) {
            failure = Failure::of(Failure::Kind::ForeignLink);
            return std::nullopt;
        }
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t size = ::readlink(path.constData(), target.data(), std::size_t(PATH_MAX));
        if (size < 0 || size >= PATH_MAX) {
            failure = Failure::system(size < 0 ? errno : ENAMETOOLONG);
            return std::nullopt;
        }
        target.truncate(size);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
    failure = Failure::system(ELOOP);
    return std::nullopt;
}

} // namespace FileIo::Links
