#pragma once

#include "fillergenerator.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The encrypted document form. Texts are bytes (codes 0 to 255) held in std::string.

// Added to every stored code when encoding, taken off when decoding. Files written with one
// value can only be read with the same value.
inline constexpr int CharShift = 1;

// The highest code that can be stored.
inline constexpr int MaxEncodableCode = 255 - CharShift;

// The password followed by ten spaces, cut to ten bytes.
std::string PasswordField(std::string_view password);

// The three bytes that stand for one plaintext byte: the shifted code, then two fillers.
struct CodeGroup
{
    unsigned char stored;
    unsigned char filler1; // 36 + floor(90 * r1): 36 to 125
    unsigned char filler2; // 160 + floor(95 * r2): 160 to 254
};

// Forms the group of a plaintext code c (c + CharShift must be at most 255) from two draws.
CodeGroup MakeCodeGroup(unsigned char c, double r1, double r2);

// Turns a password and a document text into the body of an encrypted document (without its
// final CR LF). Takes two draws from the generator for every plaintext byte, in plaintext
// order. Gives nothing when a byte above MaxEncodableCode is met; the draws for that byte are
// spent, those of later bytes are not.
std::optional<std::string> EncodeDocument(std::string_view password, std::string_view text,
                                          FillerGenerator &generator);

// Writes the groups of the plaintext bytes plain, taken in order, each in front of the one before:
// the group of the first byte ends at end, that of the last starts at end - 3 * plain.size(). A
// body built from the groups of consecutive pieces, each placed in front of the last, is what
// EncodeDocument gives. Takes two draws a byte, as EncodeDocument does. Gives how many bytes it
// encoded: plain.size(), or the index of the first byte above MaxEncodableCode, at which it
// stops once that byte's draws are taken, with the groups before it written.
std::size_t EncodeGroups(std::string_view plain, unsigned char *end, FillerGenerator &generator);

struct DecodedDocument
{
    std::string password; // the stored password, without its trailing spaces
    std::string text;
};

// Reads the whole contents of a file, line end included, back into the stored password and the
// text. Never fails: a byte below CharShift is dropped.
DecodedDocument DecodeDocument(std::string_view contents);

// Reading a file that may be an encrypted document a part at a time, without holding it whole.
// The body is what the encoder gave: whole groups, the group of the last plaintext byte first.
namespace EncryptedForm {

inline constexpr std::size_t GroupBytes = 3;
// The plaintext bytes of the password field, whose groups end the body.
inline constexpr std::size_t FieldGroups = 10;
// How many of a file's last bytes BodyLength() looks at.
inline constexpr std::size_t TailBytes = 5;

// The length of the body of a file of fileSize bytes whose last bytes are last (its final
// min(fileSize, TailBytes) bytes), or nothing when its length or its end cannot be that of an
// encrypted document. After the body come zero, one or two line ends, each CR LF or LF: the
// final CR LF as written, taken off, turned into LF or doubled. The body ends in a second
// filler (160 to 254), never a CR or LF, so the line ends come off exactly.
std::optional<std::uint64_t> BodyLength(std::uint64_t fileSize, std::string_view last);

// True when the count groups at groups, taken from a group's start, could all have been written
// by the encoder: a stored code of at least CharShift and both fillers within their ranges.
bool ValidGroups(const unsigned char *groups, std::size_t count);

// The stored password, without its trailing spaces, from the body's last FieldGroups groups.
std::string StoredPassword(const unsigned char *fieldGroups);

// The plaintext bytes of the count groups at groups, in plaintext order: out[i] is the byte of
// the group at groups + 3 * (count - 1 - i), which ValidGroups() has accepted.
void DecodeGroups(const unsigned char *groups, std::size_t count, char *out);

// DecodeGroups() and ValidGroups() in one pass over the groups: decodes them into out and gives
// whether every one could have been written by the encoder (out is meaningless when not).
bool DecodeValidGroups(const unsigned char *groups, std::size_t count, char *out);

} // namespace EncryptedForm
