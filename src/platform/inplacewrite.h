#pragma once

#include "platform/savesteps.h"
#include "platform/savetraces.h"

#include <sys/stat.h>

namespace FileIo::Steps {

// Writes the contents over the file of target open at fd, whose status is st. Nothing is written
// before the former contents are in a synced backup and the disk has reserved room for the new
// ones. Should a write fail all the same, the former contents are put back from the backup. id
// is the file's identity, with the time it was made.
SaveResult writeInPlace(const Target &target, int fd, const struct stat &st, SaveTraces::FileId id,
                        SaveContents &contents);

} // namespace FileIo::Steps
