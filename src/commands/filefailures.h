#pragma once

#include "platform/filefailure.h"

#include <QString>

// The words for why a file could not be read or written, as the end of "Cannot open …: " or
// "Cannot save …: ", without a final full stop (such as "No such file or directory").
QString failureText(const FileIo::Failure &failure);
