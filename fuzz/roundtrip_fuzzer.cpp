// Encoding then decoding gives back the password and the text, the file matches the reference
// encoder's and the one built a piece at a time, and an unencodable byte fails with exactly its
// draws spent.
//
// Input: one control byte (bits 0 to 3: password length, taken modulo 11; bits 4 to 6: draws
// taken from the generator before encoding), the password bytes, then the text.

#include "codec/encrypteddocument.h"
#include "codec/fillergenerator.h"
#include "fuzzcheck.h"
#include "referencedocument.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void drawOn(FillerGenerator &generator, int draws)
{
    for (int i = 0; i < draws; ++i)
        generator.nextBits();
}

// The index in the plaintext of the first byte that cannot be stored, or npos.
std::size_t firstUnencodable(const std::string &plaintext)
{
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
        if (static_cast<unsigned char>(plaintext[i]) > MaxEncodableCode)
            return i;
    }
    return std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto control = static_cast<unsigned char>(input[0]);
    const std::size_t passwordLength = std::min<std::size_t>((control & 0x0F) % 11, size - 1);
    const int drawsBefore = (control >> 4) & 0x07;

    // The save command lets no password through that ends in a space.
    std::string password(input.substr(1, passwordLength));
    while (!password.empty() && password.back() == ' ')
        password.pop_back();
    const std::string text(input.substr(1 + passwordLength));

    FillerGenerator generator;
    drawOn(generator, drawsBefore);
    const auto body = EncodeDocument(password, text, generator);

    const std::size_t failing = firstUnencodable(PasswordField(password) + text);
    if (failing != std::string::npos) {
        FUZZ_CHECK(!body);
        FillerGenerator expected;
        drawOn(expected, drawsBefore + 2 * static_cast<int>(failing + 1));
        FUZZ_CHECK(generator.nextBits() == expected.nextBits());
        return 0;
    }

    FUZZ_CHECK(body);
    FUZZ_CHECK(body->size() == 3 * (10 + text.size()));
    const std::string file = *body + "\r\n";
    const DecodedDocument doc = DecodeDocument(file);
    FUZZ_CHECK(doc.password == password);
    FUZZ_CHECK(doc.text == text);

    const auto read = Reference::readFile(file);
    FUZZ_CHECK(read && read->password == password && read->text == text);

    FillerGenerator referenceGenerator;
    drawOn(referenceGenerator, drawsBefore);
    FUZZ_CHECK(Reference::encode(password, text, referenceGenerator) == body);

    // The same body from pieces of 1 to 64 bytes (their lengths taken from the plaintext), each
    // piece's groups in front of the last, as the encrypted save writes them: once from one
    // generator going on, once from a fresh generator for each piece that jumps ahead to the
    // piece's first draw, as the save's threads do.
    FillerGenerator pieceGenerator;
    drawOn(pieceGenerator, drawsBefore);
    const std::string plaintext = PasswordField(password) + text;
    std::string pieces(body->size(), '\0');
    std::string jumpedPieces(body->size(), '\0');
    auto *end = reinterpret_cast<unsigned char *>(pieces.data()) + pieces.size();
    auto *jumpedEnd = reinterpret_cast<unsigned char *>(jumpedPieces.data()) + pieces.size();
    for (std::size_t at = 0; at < plaintext.size();) {
        const std::size_t n = std::min<std::size_t>(
                plaintext.size() - at, 1 + static_cast<unsigned char>(plaintext[at]) % 64);
        const std::string_view piece = std::string_view(plaintext).substr(at, n);
        FUZZ_CHECK(EncodeGroups(piece, end, pieceGenerator) == n);
        FillerGenerator jumped;
        jumped.discard(static_cast<std::uint64_t>(drawsBefore) + 2 * at);
        FUZZ_CHECK(EncodeGroups(piece, jumpedEnd, jumped) == n);
        end -= 3 * n;
        jumpedEnd -= 3 * n;
        at += n;
    }
    FUZZ_CHECK(pieces == *body);
    FUZZ_CHECK(jumpedPieces == *body);
    return 0;
}
