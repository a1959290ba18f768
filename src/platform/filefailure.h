#pragma once

#include <QString>

namespace FileIo {

// Why a file could not be read or written, as a value: the step or kind of failure, the system's
// error where one is the cause, and the path that the failure concerns where it is not the file
// itself (the backup that holds the former contents, the state folder). The file commands word
// it; nothing here is shown as it is.
struct Failure
{
    enum class Kind {
        System, // the system call failed with error
        NotRegular, // a FIFO, a device, a socket or a folder
        NoMemoryToRead, // the file is larger than the memory left
        NoMemory, // the save ran out of memory
        Changed, // the file got shorter or longer while it was read
        NoBackup, // no backup could be made (error; path: the state folder when it was the cause)
        KeptInBackup, // the write failed with error and the former contents are in path
        ForeignLink, // a link that another user made in a sticky, world-writable folder
        Busy, // another program holds the file's lock for a save in place
    };

    Kind kind = Kind::System;
    int error = 0;
    QString path;

    static Failure system(int error) { return {Kind::System, error, {}}; }
    static Failure of(Kind kind) { return {kind, 0, {}}; }
};

} // namespace FileIo
