#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// A text of `size` bytes made of 78 printable characters and CR LF per line, the same in every
// run.
inline std::string makeLinesText(std::size_t size)
{
    std::string text;
    text.reserve(size);
    std::uint32_t x = 12345;
    while (text.size() < size) {
        for (int i = 0; i < 78 && text.size() < size; ++i) {
            x = x * 1664525 + 1013904223;
            text.push_back(static_cast<char>(' ' + (x >> 24) % 95));
        }
        text.append("\r\n", std::min<std::size_t>(2, size - text.size()));
    }
    return text;
}
