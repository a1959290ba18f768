#pragma once

#include "ui/textarea.h"
#include "windowtext.h"

// The whole text of a text area, read as the saves read it.
inline CodePage::Encoded readAllText(const TextArea &area)
{
    return readAllText(area, area.length());
}
