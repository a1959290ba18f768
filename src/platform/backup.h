#pragma once

#include "platform/savesteps.h"
#include "platform/savetraces.h"
#include "platform/temporaryfile.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace FileIo::Steps {

// A synced copy of the former contents of a file that a save writes in place, under a name that
// a later save or open finds (SaveTraces). It is locked while the save runs, and stays on disk
// unless it is removed. A backup that an earlier save cut short left may stand in for a new one:
// that one is never removed.
class Backup
{
public:
    // Takes the backup of the file id that an earlier save of target cut short left, beside it
    // or in the state folder, as this one; false where there is none.
    bool takeEarlier(const Target &target, SaveTraces::FileId id);

    // Copies the length bytes of the file id of target open at old: beside it, or in the state
    // folder where its folder refuses new files or has no room. Nothing, or why not.
    std::optional<Failure> make(const Target &target, SaveTraces::FileId id, int old, off_t length);

    // Puts the former contents back into the file open at old, with their length, and syncs
    // it; false when it cannot.
    bool restore(int old) const;

    // Removes a backup that this save made.
    void remove();

    QString path() const;

private:
    int makeIn(const Folder &folder, const QByteArray &key, SaveTraces::FileId id, int old,
               off_t length, Naming naming);
    std::optional<Failure> makeInStateFolder(const Target &target, SaveTraces::FileId id, int old,
                                             off_t length, int besideError);

    std::optional<Folder> m_stateFolder;
    std::vector<QByteArray> m_madeFolders; // for the state folder, deepest first
    int m_folder = -1;
    QByteArray m_folderPath;
    QByteArray m_name;
    Descriptor m_fd;
    off_t m_length = 0; // of the former contents
    bool m_earlier = false;
};

// The backups of the file id that saves of target cut short left, beside it and in the state
// folder, as paths, the oldest first.
std::vector<QByteArray> leftoverBackups(const Target &target, SaveTraces::FileId id);

// Once a save of the file id of target completed, the backups that earlier saves of it cut short
// left no longer hold its former contents: renames them out of the leftovers' pattern, beside it
// and in the state folder, to a name that the user still finds and nothing uses or removes.
void retireLeftoverBackups(const Target &target, SaveTraces::FileId id);

} // namespace FileIo::Steps
