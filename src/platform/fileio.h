#pragma once

#include "platform/filefailure.h"
#include "platform/inputfile.h"

#include <QString>

#include <exception>
#include <optional>
#include <span>
#include <string_view>

// Whole-file output for the file commands (InputFile reads). Only regular files are written (a
// symbolic link counts as the file it names, where the kernel's rule for shared folders would
// follow it); a FIFO, a device, a socket or a folder is refused at once, without waiting on it.
// Failures come back as values, which the file commands word.
namespace FileIo {

struct SaveResult
{
    bool written = false; // the file holds exactly the new bytes, and they are on disk
    Failure failure; // why not, when not written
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
// symbolic link stays a link (the file it names is written). In a sticky folder that every user
// may write (such as /tmp) a link is followed only when it is the user's own or the folder
// owner's, as the kernel's protected_symlinks rule has it; another's fails with ForeignLink and
// nothing is written.
//
// Where the folder allows it, the bytes go to a temporary file in the same folder that takes the
// place of the target only when every byte is on disk (the file synced before the rename, the
// folder after it). A file that this cannot keep whole (one with other hard links, or an owner or
// group that a new file cannot get), or one in a folder that refuses new files, is written in
// place: first its former contents are copied to a backup and synced (beside it where the folder
// allows, else in SaveTraces::stateFolder()), then the disk reserves room for the new contents
// (where the file system copies on write, only when it has that much room free, and only within
// the file size limit), and the backup goes once the new contents and length are synced. A backup
// that an earlier save cut short left is kept instead: it holds the true former contents, and no
// second is made. Once a save of the file completes, such a backup no longer holds them: it is
// renamed out of the pattern that later saves and opens find (SaveTraces), so that none of them
// tells of it or puts the file back from it, and the next save in place backs up the file anew.
// No room for a backup refuses the save before anything is written. A failure before the new
// contents are complete, a full disk included, leaves an existing file byte for byte as it was
// (in place, put back from the backup), and no file behind.
//
// The file is locked (an open file description lock) for the whole save, and so is its backup: a
// second program that saves it meanwhile fails with Busy and writes nothing.
//
// A save that is cut short (the process killed, the power cut) leaves the target with its former
// contents or its new ones, or, in place, a backup that holds the former contents in full, which
// leftoverBackup() finds; on the replacing path at worst a hidden temporary file beside the
// target, which the next save of that file removes. A save removes such temporary files for its
// target first.
SaveResult saveFile(const QString &path, SaveContents &contents);

// The backup that saves of the file at path cut short in place have left: the file it belongs to
// (its real path, links followed) and the backup that holds its former contents (the oldest, where
// there are several). Nothing while a save is under way or after a save completed. The backup
// is found by the file's device and inode, so under any of its hard-link names in that folder;
// where the file system tells when the file was made, a backup older than the file is of another
// that had its inode before, and is not told.
struct LeftoverBackup
{
    QString file;
    QString backup;
};
std::optional<LeftoverBackup> leftoverBackup(const QString &path);

// Makes a write beyond the process's file size limit (ulimit -f) fail with "File too large", as
// any other failed write, instead of ending the program. The program calls this once at start.
void ignoreFileSizeSignal();

} // namespace FileIo
