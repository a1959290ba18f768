#include "platform/replacefile.h"

#include "platform/temporaryfile.h"

#include <algorithm>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace FileIo::Steps {
namespace {

// The names of the extended attributes of the file open at fd, or nothing on an error. A file
// system without them gives none.
std::optional<std::vector<QByteArray>> attributeNames(int fd)
{
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0)
        return unsupported(errno) ? std::optional(std::vector<QByteArray>()) : std::nullopt;
    std::vector<char> list(std::size_t(size) + 1);
    size = ::flistxattr(fd, list.data(), list.size());
    if (size < 0)
        return std::nullopt;
    std::vector<QByteArray> names;
    for (const char *name = list.data(); name < list.data() + size; name += qstrlen(name) + 1)
        names.emplace_back(name);
    return names;
}

// Gives the file open at to exactly the extended attributes (access lists among them) of the one
// open at from; false when it cannot.
bool copyAttributes(int from, int to)
{
    const std::optional<std::vector<QByteArray>> names = attributeNames(from);
    const std::optional<std::vector<QByteArray>> present = attributeNames(to);
    if (!names || !present)
        return false;
    for (const QByteArray &name : *present) {
        if (std::find(names->begin(), names->end(), name) == names->end()
            && ::fremovexattr(to, name.constData()) != 0)
            return false;
    }
    for (const QByteArray &name : *names) {
        const ssize_t size = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (size < 0)
            return false;
        std::vector<char> value(std::size_t(size) + 1);
        const ssize_t got = ::fgetxattr(from, name.constData(), value.data(), value.size());
        if (got < 0 || ::fsetxattr(to, name.constData(), value.data(), std::size_t(got), 0) != 0)
            return false;
    }
    return true;
}

// Gives the new file open at fd the owner, group, permissions and extended attributes of the old
// one (open at old, with status st); false when it cannot have all of them.
bool takeOver(int old, const struct stat &st, int fd)
{
    struct stat now
    {
    };
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid)
        && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears the set-user and set-group bits.
    if (::fchmod(fd, st.st_mode & 07777) != 0 || !copyAttributes(old, fd))
        return false;
    // The system may drop a bit that the process may not set (set-group for a foreign group).
    return ::fstat(fd, &now) == 0 && now.st_uid == st.st_uid && now.st_gid == st.st_gid
            && (now.st_mode & 07777) == (st.st_mode & 07777);
}

} // namespace

SaveResult createFile(const Target &target, SaveContents &contents, Naming naming)
{
    TemporaryFile file(target.folder.fd.get());
    if (const int error = file.create(target.key, 0666, naming))
        return failed(error);
    if (const int error = fill(file.fd(), contents))
        return failed(error);
    const bool unnamed = file.isUnnamed();
    if (const int error = file.publishNew(target.name, target.key)) {
        if (!unnamed)
            return failed(error);
        file.discard();
        return createFile(target, contents, Naming::Hidden);
    }
    return syncFolder(target.folder);
}

std::optional<SaveResult> replaceFile(const Target &target, int old, const struct stat &st,
                                      SaveContents &contents, Naming naming)
{
    TemporaryFile file(target.folder.fd.get());
    if (const int error = file.create(target.key, 0600, naming)) {
        // ENOENT: a folder that holds no names but its own, such as /proc; the file itself then
        // tells whether it takes the contents.
        if (folderRefuses(error) || error == ENOENT)
            return std::nullopt;
        return failed(error);
    }
    if (!takeOver(old, st, file.fd()))
        return std::nullopt;
    if (const int error = fill(file.fd(), contents))
        return failed(error);
    if (file.isUnnamed() && file.nameHidden(target.key) != 0) {
        file.discard();
        return replaceFile(target, old, st, contents, Naming::Hidden);
    }
    if (const int error = file.publish(target.name)) {
        // A folder that lets the process add a name but not replace that one (a sticky folder,
        // a name in use): the file is written in place, once the copy is gone.
        if (!folderRefuses(error) && error != EBUSY)
            return failed(error);
        return std::nullopt;
    }
    return syncFolder(target.folder);
}

} // namespace FileIo::Steps
