#pragma once

#include "bytesource.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <initializer_list>
#include <span>
#include <string_view>

// Whole-file input and output for the file commands. Only regular files are read or written (a
// symbolic link counts as the file it names); a FIFO, a device, a socket or a folder is refused
// with "Not a regular file" at once, without waiting on it. Reasons are readable causes without
// a final full stop, such as "No such file or directory".
namespace FileIo {

// The contents of a file, or why they could not be read.
struct ReadResult
{
    bool ok = false;
    QByteArray bytes; // the whole file when ok
    QString reason; // a readable cause when not ok
};

// A regular file opened for reading. Opening never blocks: the path is checked before it is
// opened, and opened without waiting for a writer. The file is closed when this is destroyed.
//
// As a ByteSource it gives the bytes that the file held when it was opened, a piece at a time:
// bytes that it gained since are not read, and one that got shorter fails with "The file
// changed while it was read". A file that is not open fails every read with its reason.
class InputFile : public ByteSource
{
public:
    explicit InputFile(const QString &path);
    ~InputFile() override;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Why the file could not be opened.
    QString reason() const { return m_reason; }
    // The length of the file in bytes when it was opened.
    qint64 size() const override { return m_size; }

    // Reads exactly n bytes at offset, wherever the file stands (readAll() is not moved).
    void read(qint64 offset, char *out, qint64 n) override;

    // Reads the whole file from where it stands into one buffer of its size, with no zero fill
    // and no second copy, and whatever it gained since it was opened. A file too big for the
    // memory left fails with "Not enough memory to read the file".
    ReadResult readAll();

private:
    int m_fd = -1;
    qint64 m_size = 0;
    QString m_reason;
};

struct SaveResult
{
    bool written = false; // the file holds exactly the new bytes, and they are on disk
    QString reason; // a readable cause when not written
};

// Where a save puts the new contents: writes at offsets of the file it fills. A write that fails
// throws WriteFailure, which ends the save as a failure with that error.
class SaveOutput
{
public:
    class WriteFailure : public std::exception
    {
    public:
        explicit WriteFailure(int error)
            : m_error(error)
        {
        }
        int error() const { return m_error; }
        const char *what() const noexcept override { return "write failure"; }

    private:
        int m_error;
    };

    virtual ~SaveOutput() = default;

    // Writes data at offset.
    virtual void write(qint64 offset, std::string_view data) = 0;
    // Writes the pieces one after another from offset, in as few calls as it can.
    virtual void write(qint64 offset, std::span<const std::string_view> pieces) = 0;
};

// The new contents of a save, written a piece at a time, so that they need never be held whole.
class SaveContents
{
public:
    virtual ~SaveContents() = default;

    // How many bytes the contents have.
    virtual qint64 size() const = 0;
    // Writes every byte, in any order, through out; WriteFailure and std::bad_alloc pass on. One
    // thread at a time may call out, any thread.
    virtual void writeTo(SaveOutput &out) = 0;
};

// Writes contents as the new contents of the file at path, and returns once they are on disk. An
// existing file keeps its permissions, owner, group, extended attributes and hard links, and a
// symbolic link stays a link (the file it names is written).
//
// Where the folder allows it, the bytes go to a temporary file in the same folder that takes the
// place of the target only when every byte is on disk. A file that this cannot keep whole (one
// with other hard links, or an owner or group that a new file cannot get), or one in a folder
// that refuses new files, is written in place: first its former contents are copied to a backup
// and synced (beside it where the folder allows, else in SaveTraces::stateFolder()), then the
// disk reserves room for the new contents (where the file system copies on write, only when it has
// that much room free, and only within the file size limit), and the backup goes once the new
// contents and length are synced. No room for a backup refuses the save before anything is
// written. A failure before the new contents are complete, a full disk included, leaves an
// existing file byte for byte as it was (in place, put back from the backup), and no file behind.
//
// A save that is cut short (the process killed, the power cut) leaves the target with its former
// contents or its new ones, or, in place, a backup that holds the former contents in full, which
// leftoverBackups() finds; on the replacing path at worst a hidden temporary file beside the
// target, which the next save of that file removes. A save removes such temporary files for its
// target first.
SaveResult saveFile(const QString &path, SaveContents &contents);
// The same for contents given whole, as parts one after another.
SaveResult saveFile(const QString &path, std::initializer_list<std::string_view> parts);

// The backups of the former contents of the file at path that saves cut short in place have left
// (their paths); none while a save is under way or after a save completed.
QStringList leftoverBackups(const QString &path);

// Makes a write beyond the process's file size limit (ulimit -f) fail with "File too large", as
// any other failed write, instead of ending the program. The program calls this once at start.
void ignoreFileSizeSignal();

} // namespace FileIo
