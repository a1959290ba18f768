#include "platform/fileio.h"

#include "platform/backup.h"
#include "platform/inplacewrite.h"
#include "platform/links.h"
#include "platform/replacefile.h"
#include "platform/savesteps.h"
#include "platform/savetraces.h"

#include <QFile>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>

namespace FileIo {
namespace {

using namespace Steps;

// The path of a folder with its symbolic links resolved, so that every save of a file names it
// the same way; the path as given where it cannot be resolved.
QByteArray absoluteFolder(const QByteArray &folder)
{
    char resolved[PATH_MAX];
    return ::realpath(folder.constData(), resolved) ? QByteArray(resolved) : folder;
}

// The file that a save to path writes: the end of the chain of symbolic links that may be
// followed, its name and its folder, open. Nothing, with the failure, where it cannot be.
struct Found
{
    Folder folder;
    QByteArray folderPath;
    QByteArray name;
};

std::optional<Found> findTarget(const QString &path, Failure &failure)
{
    const std::optional<QByteArray> target = Links::follow(QFile::encodeName(path), failure);
    if (!target)
        return std::nullopt;
    const QByteArray name = Links::nameOf(*target);
    if (name.isEmpty() || name == "." || name == "..") {
        failure = Failure::of(Failure::Kind::NotRegular); // a folder
        return std::nullopt;
    }
    int error = 0;
    std::optional<Folder> folder = openFolder(Links::folderOf(*target), error);
    if (!folder) {
        failure = Failure::system(error);
        return std::nullopt;
    }
    return Found {std::move(*folder), absoluteFolder(Links::folderOf(*target)), name};
}

Target targetOf(const Found &found)
{
    const QByteArray path = found.folderPath + '/' + found.name;
    return {found.folder, found.folderPath, found.name, SaveTraces::keyOf(path)};
}

// Removes what saves of the file that were cut short left behind, but for backups, which only
// the user removes.
void removeLeftovers(const Target &target)
{
    SaveTraces::removeLeftoverTemporaries(target.folder.fd.get(), target.key);
    int error = 0;
    if (const std::optional<Folder> state = openFolder(SaveTraces::stateFolder(), error))
        SaveTraces::removeLeftoverTemporaries(state->fd.get(), target.key);
}

// Opens the existing regular file name of the folder for writing, and for reading too where the
// file allows it (a save in place copies the bytes that it writes over to a backup first). Never
// opened unless it is a regular file: a FIFO would wait for a reader.
Descriptor openExisting(const Folder &folder, const QByteArray &name, struct stat &st,
                        Failure &failure)
{
    const auto openOld = [&](int access) {
        return Descriptor(retry([&] {
            return ::openat(folder.fd.get(), name.constData(),
                            access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        }));
    };
    Descriptor old = openOld(O_RDWR);
    if (!old.valid() && errno == EACCES)
        old = openOld(O_WRONLY);
    if (!old.valid() || ::fstat(old.get(), &st) != 0) {
        failure = Failure::system(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        failure = Failure::of(Failure::Kind::NotRegular);
        return {};
    }
    return old;
}

// Chooses how to save: a new file where none is; the file replaced in one step where a new one
// keeps all of it; else written in place (other hard links would keep the old contents).
SaveResult save(const QString &path, SaveContents &contents)
{
    Failure failure;
    const std::optional<Found> found = findTarget(path, failure);
    if (!found)
        return failed(failure);
    const Target target = targetOf(*found);
    removeLeftovers(target);

    struct stat st
    {
    };
    if (::fstatat(target.folder.fd.get(), target.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? createFile(target, contents) : failed(errno);
    if (!S_ISREG(st.st_mode))
        return failed(Failure::of(Failure::Kind::NotRegular));
    const Descriptor old = openExisting(target.folder, target.name, st, failure);
    if (!old.valid())
        return failed(failure);
    if (!lockForSave(old.get()))
        return failed(Failure::of(Failure::Kind::Busy));
    const SaveTraces::FileId id {st.st_dev, st.st_ino, SaveTraces::bornOf(old.get())};
    std::optional<SaveResult> result;
    if (st.st_nlink == 1)
        result = replaceFile(target, old.get(), st, contents);
    if (!result)
        result = writeInPlace(target, old.get(), st, id, contents);
    // The file now holds the new contents: an earlier backup is no longer its former contents.
    if (result->written)
        retireLeftoverBackups(target, id);
    return *result;
}

} // namespace

SaveResult saveFile(const QString &path, SaveContents &contents)
{
    // The save's own allocations (names, attribute lists) come before it writes, or after it has
    // put the old contents back; a temporary file removes itself on the way out.
    try {
        return save(path, contents);
    } catch (const std::bad_alloc &) {
        return failed(ENOMEM);
    } catch (...) {
        return failed(EIO);
    }
}

std::optional<LeftoverBackup> leftoverBackup(const QString &path)
{
    Failure failure;
    const std::optional<Found> found = findTarget(path, failure);
    if (!found)
        return std::nullopt;
    const Target target = targetOf(*found);
    struct stat st
    {
    };
    if (::fstatat(target.folder.fd.get(), target.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(st.st_mode))
        return std::nullopt;
    const SaveTraces::FileId id {st.st_dev, st.st_ino,
                                 SaveTraces::bornOf(target.folder.fd.get(), target.name)};
    const std::vector<QByteArray> backups = leftoverBackups(target, id);
    if (backups.empty())
        return std::nullopt;
    return LeftoverBackup {QFile::decodeName(target.path()), QFile::decodeName(backups.front())};
}

void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace FileIo
