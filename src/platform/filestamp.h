#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// What tells one state of a file on disk from another: which file it is (device and inode), its
// size and its modification time. A file that another program rewrote in place, replaced or
// touched since has another stamp.
struct FileStamp
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;

    bool operator==(const FileStamp &) const = default;
    // Whether both stamps are of one file (another name of it, a hard link or a symbolic link to
    // it, gives the same), whatever its state.
    bool sameFile(const FileStamp &other) const
    {
        return device == other.device && inode == other.inode;
    }

    // The stamp of the file that a save of path would reach (symbolic links followed), or
    // nothing when there is none (no such file, or it cannot be looked at).
    static std::optional<FileStamp> of(const QString &path);
};
