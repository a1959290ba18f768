/*
 * Encodes and decodes the document form one byte at a time by counted position. The encoder pads
 * or cuts the password to a ten-byte field, appends the text and writes each plaintext byte as a
 * shifted code with two drawn fillers, last byte first. One reader undoes this strictly and
 * rejects malformed input; the other takes any contents and drops codes below the shift. Both
 * strip trailing spaces from the field.
 */
#include "referencedocument.h"

#include <cmath>

namespace Reference {

namespace {

constexpr int FieldLength = 10;

// floor(span * r) for a draw r. A draw is a multiple of 2^-53, so the product is exact in the
// 64-bit mantissa of long double.
int floorTimes(int span, double r)
{
    return static_cast<int>(std::floor(static_cast<long double>(span) * r));
}

// The byte at position p, counted from 1.
unsigned char at(std::string_view s, std::size_t p)
{
    return static_cast<unsigned char>(s[p - 1]);
}

std::string withoutTrailingSpaces(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

} // namespace

std::optional<std::string> encode(std::string_view password, std::string_view text,
                                  FillerGenerator &generator)
{
    const std::string field = (std::string(password) + "          ").substr(0, FieldLength);
    const std::string plaintext = field + std::string(text);
    const std::size_t n = plaintext.size();
    std::string body(3 * n, '\0');
    // Plaintext character k (from 1) takes positions 3(N - k) + 1 to 3(N - k) + 3.
    for (std::size_t k = 1; k <= n; ++k) {
        const int c = static_cast<unsigned char>(plaintext[k - 1]);
        // Both draws come before the check, so a byte that can't be encoded still spends two and
        // the generator stops right after them.
        const double r1 = generator.next();
        const double r2 = generator.next();
        if (c + CharShift > 255)
            return std::nullopt;
        // With n = 12, k = 1 gives p = 34 and k = 12 gives p = 1.
        const std::size_t p = 3 * (n - k) + 1;
        body[p - 1] = static_cast<char>(c + CharShift);
        body[p] = static_cast<char>(36 + floorTimes(90, r1));
        body[p + 1] = static_cast<char>(160 + floorTimes(95, r2));
    }
    return body;
}

std::optional<DecodedDocument> readFile(std::string_view file)
{
    const std::size_t length = file.size();
    // Testing for fewer than two bytes first keeps the unsigned subtraction from wrapping round.
    if (length < 2 || (length - 2) % 3 != 0)
        return std::nullopt;
    const std::size_t n = (length - 2) / 3;
    if (n < FieldLength || at(file, 3 * n + 1) != 13 || at(file, 3 * n + 2) != 10)
        return std::nullopt;

    std::string plaintext;
    for (std::size_t k = 1; k <= n; ++k) {
        const int stored = at(file, 3 * (n - k) + 1);
        const int filler1 = at(file, 3 * (n - k) + 2);
        const int filler2 = at(file, 3 * (n - k) + 3);
        if (stored < CharShift || filler1 < 36 || filler1 > 125 || filler2 < 160 || filler2 > 254)
            return std::nullopt;
        plaintext += static_cast<char>(stored - CharShift);
    }
    return DecodedDocument {withoutTrailingSpaces(plaintext.substr(0, FieldLength)),
                            plaintext.substr(FieldLength)};
}

DecodedDocument decodeSteps(std::string_view contents)
{
    const long long length = static_cast<long long>(contents.size());
    std::string decoded;
    // For 3N + 2 bytes x starts at 3N + 4, so the first byte visited is the CR at 3N + 1, then the
    // stored codes down to position 1. With fewer than two bytes nothing is visited.
    long long x = length + 2;
    while (x > 3) {
        x -= 3;
        const int d = at(contents, static_cast<std::size_t>(x));
        if (d - CharShift >= 0)
            decoded += static_cast<char>(d - CharShift);
    }
    // D from position 2 to 11, and D from position 12, both counted from 1.
    const std::string field = decoded.size() >= 2 ? decoded.substr(1, FieldLength) : "";
    // In a well-formed file the first character of D comes from the CR, which is why the field
    // starts at 2 and the text at 12.
    const std::string text = decoded.size() >= 12 ? decoded.substr(11) : "";
    return {withoutTrailingSpaces(field), text};
}

} // namespace Reference
