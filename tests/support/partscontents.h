#pragma once

#include "platform/fileio.h"

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

// The contents of a save given whole, as parts one after another, written in one vector write.
class PartsContents : public FileIo::SaveContents
{
public:
    PartsContents(std::initializer_list<std::string_view> parts)
        : m_parts(parts)
    {
    }
    qint64 size() const override
    {
        qint64 total = 0;
        for (const std::string_view part : m_parts)
            total += qint64(part.size());
        return total;
    }
    void writeTo(FileIo::SaveOutput &out) override { out.write(0, std::span(m_parts)); }

private:
    std::vector<std::string_view> m_parts;
};

// Saves the parts as the new contents of the file at path.
inline FileIo::SaveResult saveParts(const QString &path,
                                    std::initializer_list<std::string_view> parts)
{
    PartsContents contents(parts);
    return FileIo::saveFile(path, contents);
}
