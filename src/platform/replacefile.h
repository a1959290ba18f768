#pragma once

#include "platform/savesteps.h"
#include "platform/temporaryfile.h"

#include <optional>

#include <sys/stat.h>

// Saves that replace the target in one step: a temporary file in the same folder is filled and
// synced, then renamed over the target (or linked where none was), and the folder synced.
namespace FileIo::Steps {

// Creates the file of target, which does not exist, with the contents. An unnamed file that
// cannot be linked into the folder (where /proc is missing, older kernels link by descriptor only
// for a process that may search every folder) is made once more, with a hidden name.
SaveResult createFile(const Target &target, SaveContents &contents,
                      Naming naming = Naming::Unnamed);

// Replaces the regular file of target, open for writing at old with status st, with a new file
// that has its owner, group, permissions and extended attributes. Nothing where a new file
// cannot have all of them, or the folder takes no new file or no rename over the target: the
// file is then to be written in place. As in createFile(), an unnamed file that cannot be linked
// is made once more with a hidden name.
std::optional<SaveResult> replaceFile(const Target &target, int old, const struct stat &st,
                                      SaveContents &contents, Naming naming = Naming::Unnamed);

} // namespace FileIo::Steps
