#pragma once

#include "fillergenerator.h"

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
// EncodeDocument gives. Takes two draws a byte, as EncodeDocument does; gives false at a byte
// above MaxEncodableCode, once its draws are taken, with the groups before it written.
bool EncodeGroups(std::string_view plain, unsigned char *end, FillerGenerator &generator);

struct DecodedDocument
{
    std::string password; // the stored password, without its trailing spaces
    std::string text;
};

// Reads the whole contents of a file, line end included, back into the stored password and the
// text. Never fails: a byte below CharShift is dropped.
DecodedDocument DecodeDocument(std::string_view contents);
