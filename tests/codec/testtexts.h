#pragma once

// Random documents for the codec tests, from a fixed seed so that a failure repeats.

#include "codec/encrypteddocument.h"

#include <QByteArray>

#include <random>
#include <string>

namespace TestTexts {

using Random = std::mt19937;

// A text of `length` encodable bytes, every code from 0 to MaxEncodableCode equally likely,
// with CR LF line breaks thrown in.
inline std::string randomText(Random &random, std::size_t length)
{
    std::uniform_int_distribution<int> code(0, MaxEncodableCode);
    std::uniform_int_distribution<int> lineBreak(0, 15);
    std::string text;
    while (text.size() < length) {
        if (length - text.size() >= 2 && lineBreak(random) == 0)
            text += "\r\n";
        else
            text += static_cast<char>(code(random));
    }
    return text;
}

// A password as the save command lets one through: up to ten encodable bytes, no final space.
inline std::string randomPassword(Random &random)
{
    std::string password
            = randomText(random, std::uniform_int_distribution<std::size_t>(0, 10)(random));
    while (!password.empty() && password.back() == ' ')
        password.pop_back();
    return password;
}

inline QByteArray bytes(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

} // namespace TestTexts
