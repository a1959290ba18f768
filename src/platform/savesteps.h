#pragma once

#include "platform/fileio.h"

#include <QByteArray>

#include <cerrno>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

// The steps that every way of saving shares: descriptors, writes, syncs, folders and copies.
namespace FileIo::Steps {

// Runs a system call again for as long as a signal interrupts it.
template<typename Call>
auto retry(Call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

// A file descriptor that closes itself.
class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor() { reset(); }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// A save that failed with the system's error; running out of memory is a failure of its own.
inline SaveResult failed(int error)
{
    return {false, error == ENOMEM ? Failure::of(Failure::Kind::NoMemory) : Failure::system(error)};
}

inline SaveResult failed(Failure failure)
{
    return {false, std::move(failure)};
}

inline SaveResult succeeded()
{
    return {true, {}};
}

bool unsupported(int error);
bool folderRefuses(int error);
bool diskFull(int error);
bool clearNonBlocking(int fd);

// Writes every byte of data at offset; false with errno set when a write fails.
bool writeAt(int fd, std::string_view data, off_t offset);

// Has contents write themselves into the file open at fd; 0 or the error (ENOMEM when memory ran
// out).
int writeContents(int fd, SaveContents &contents);

// Fills a new, empty file with the contents and syncs it; gives 0 or the error. Room for the
// whole contents is reserved first, so that a full disk fails before anything is written.
int fill(int fd, SaveContents &contents);

// Copies length bytes of the file open at from over the start of the one open at to, in the
// kernel where it can; gives 0 or the error.
int copyFile(int from, int to, off_t length);

// Takes the open file description lock that keeps a second save of the file open at fd out, for
// as long as the file stays open here; false where another holds it. A file system without such
// locks lets the save go on.
bool lockForSave(int fd);

// A folder open for the calls relative to it, and for syncing it where it may be read.
struct Folder
{
    Descriptor fd;
    bool syncable = true;
};

// Opens the folder at path; nothing, with the error, where it cannot.
std::optional<Folder> openFolder(const QByteArray &path, int &error);

// Syncs the folder after a new name, so that the name is on disk too.
SaveResult syncFolder(const Folder &folder);

// The file that a save writes: its name in its folder, the folder's path with its symbolic links
// resolved, and the key of the files that its saves make besides it (SaveTraces).
struct Target
{
    const Folder &folder;
    QByteArray folderPath;
    QByteArray name;
    QByteArray key;

    QByteArray path() const { return folderPath + '/' + name; }
};

// Makes every missing folder of path, for the user alone, and notes the ones it made, deepest
// first; gives 0 or the error.
int makeFolders(const QByteArray &path, std::vector<QByteArray> &made);

// Removes the folders that makeFolders() made, where they hold nothing.
void removeFolders(const std::vector<QByteArray> &made);

} // namespace FileIo::Steps
