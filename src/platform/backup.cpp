/*
 * Holds a copy of a file's former contents while a save writes over that file. A Backup is filled
 * either by takeEarlier(), which adopts and locks a leftover copy, or by make(), which tries the
 * target's folder and then the state folder. Both store the open descriptor, the length, the
 * folder path and the name; restore(), path() and remove() work from these.
 */
#include "platform/backup.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace FileIo::Steps {
namespace {

// The state folder, open, where it is one.
std::optional<Folder> openStateFolder()
{
    int error = 0;
    const QByteArray state = SaveTraces::stateFolder();
    return state.isEmpty() ? std::nullopt : openFolder(state, error);
}

} // namespace

std::vector<QByteArray> leftoverBackups(const Target &target, SaveTraces::FileId id)
{
    std::vector<QByteArray> paths;
    for (const QByteArray &name : SaveTraces::leftoverBackups(target.folder.fd.get(), id))
        paths.push_back(target.folderPath + '/' + name);
    if (const std::optional<Folder> state = openStateFolder()) {
        for (const QByteArray &name : SaveTraces::leftoverBackups(state->fd.get(), id))
            paths.push_back(SaveTraces::stateFolder() + '/' + name);
    }
    return paths;
}

void retireLeftoverBackups(const Target &target, SaveTraces::FileId id)
{
    SaveTraces::retireLeftoverBackups(target.folder.fd.get(), id);
    if (const std::optional<Folder> state = openStateFolder())
        SaveTraces::retireLeftoverBackups(state->fd.get(), id);
}

bool Backup::takeEarlier(const Target &target, SaveTraces::FileId id)
{
    for (const QByteArray &path : leftoverBackups(target, id)) {
        Descriptor fd(retry([&] {
            return ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        }));
        // Held while the save runs, so that no other save takes it for a leftover.
        if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat st
        {
        };
        if (::fstat(fd.get(), &st) != 0)
            continue;
        // The length is the backup's own, since the target may already be partly overwritten.
        m_length = st.st_size;
        m_fd = std::move(fd);
        m_folderPath = path.left(path.lastIndexOf('/'));
        m_name = path.mid(path.lastIndexOf('/') + 1);
        m_earlier = true;
        return true;
    }
    return false;
}

std::optional<Failure> Backup::make(const Target &target, SaveTraces::FileId id, int old,
                                    off_t length)
{
    m_folderPath = target.folderPath;
    const int error = makeIn(target.folder, target.key, id, old, length, Naming::Unnamed);
    if (error == 0)
        return std::nullopt;
    if (folderRefuses(error) || diskFull(error))
        return makeInStateFolder(target, id, old, length, error);
    return Failure {Failure::Kind::NoBackup, error, {}};
}

// Makes the backup in the state folder, where the target's folder failed with besideError.
std::optional<Failure> Backup::makeInStateFolder(const Target &target, SaveTraces::FileId id,
                                                 int old, off_t length, int besideError)
{
    const QByteArray state = SaveTraces::stateFolder();
    if (state.isEmpty())
        return Failure {Failure::Kind::NoBackup, besideError, {}};
    int error = makeFolders(state, m_madeFolders);
    if (error == 0 && !(m_stateFolder = openFolder(state, error)))
        error = error ? error : EIO;
    if (error != 0) {
        removeFolders(m_madeFolders);
        return Failure {Failure::Kind::NoBackup, error, QFile::decodeName(state)};
    }
    m_folderPath = state;
    // makeIn() keeps only the descriptor's number in m_folder, so m_stateFolder must stay open
    // until remove() has unlinked the name.
    const int second = makeIn(*m_stateFolder, target.key, id, old, length, Naming::Unnamed);
    if (second == 0)
        return std::nullopt;
    m_stateFolder.reset();
    removeFolders(m_madeFolders);
    // A full disk beside the target is reported over whatever failed here: ENOSPC and then EACCES
    // gives ENOSPC, but EACCES and then EROFS gives EROFS.
    return Failure {Failure::Kind::NoBackup, diskFull(besideError) ? besideError : second, {}};
}

bool Backup::restore(int old) const
{
    // With 10 former bytes and 25 written since, the copy covers the first 10 and ftruncate drops
    // the other 15. Before a backup is taken or made m_length is 0, and this would empty the file.
    return (m_length == 0 || copyFile(m_fd.get(), old, m_length) == 0)
            && retry([&] { return ::ftruncate(old, m_length); }) == 0
            && retry([&] { return ::fsync(old); }) == 0;
}

void Backup::remove()
{
    if (m_name.isEmpty() || m_earlier)
        return; // none was made, or it is not this save's to remove
    ::unlinkat(m_folder, m_name.constData(), 0);
    // The lock goes with the descriptor, so the name is removed first; otherwise another save
    // could lock the file in between and adopt it as a leftover.
    m_fd.reset();
    // The state folder goes with its last backup, and any folder made for it: the program
    // leaves no traces.
    if (m_stateFolder) {
        ::rmdir(m_folderPath.constData());
        removeFolders(m_madeFolders);
    }
}

QString Backup::path() const
{
    return QFile::decodeName(m_folderPath + '/' + m_name);
}

// Gives 0 or an errno value. The copy is locked, filled and synced before it gets its backup name,
// so that a leftover found under that name is complete.
int Backup::makeIn(const Folder &folder, const QByteArray &key, SaveTraces::FileId id, int old,
                   off_t length, Naming naming)
{
    TemporaryFile file(folder.fd.get());
    if (const int error = file.create(key, 0600, naming, O_RDWR))
        return error;
    if (!lockForSave(file.fd()))
        return EAGAIN;
    // Reserving the room first lets a full disk fail before the copy starts. fallocate rejects a
    // length of 0, hence the test.
    if (length > 0 && retry([&] { return ::fallocate(file.fd(), 0, 0, length); }) != 0
        && !unsupported(errno))
        return errno;
    if (const int error = copyFile(old, file.fd(), length))
        return error;
    if (retry([&] { return ::fsync(file.fd()); }) != 0)
        return errno;
    const bool unnamed = file.isUnnamed();
    const auto nameFor = [&](quint64 tag) { return SaveTraces::backupName(key, id, tag); };
    if (const int error = file.publishUnique(nameFor, m_name)) {
        // An unnamed file that cannot be given its name is made once more as a hidden one; that
        // try is not unnamed, so its error ends the recursion.
        if (!unnamed)
            return error;
        file.discard();
        return makeIn(folder, key, id, old, length, Naming::Hidden);
    }
    m_fd = file.takeFd();
    m_folder = folder.fd.get();
    m_length = length;
    // Only a backup whose name is on disk keeps the former contents through a power cut.
    if (!syncFolder(folder).written) {
        // errno is read before remove(), whose own system calls may change it.
        const int error = errno;
        remove();
        return error;
    }
    return 0;
}

} // namespace FileIo::Steps
