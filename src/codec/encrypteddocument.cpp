#include "encrypteddocument.h"

#include "codecdetail.h"
#include "vectorkernels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

using namespace FillerDetail;

namespace {

// floor(span * r) exactly: the rounded product can land on the next whole number when the
// true product lies just below it, and the fused residual tells when it did.
int floorTimes(int span, double r)
{
    int k = static_cast<int>(span * r); // r is at least 0, so truncation is the floor
    if (k > 0 && std::fma(span, r, -k) < 0)
        --k;
    return k;
}

// Writes the groups of `bytes` in plaintext order, each one in front of the last: `front`
// points just past the place of the first group and moves back three bytes a group. Stops
// with false at a byte that cannot be stored, once its two draws are taken.
bool writeGroups(std::string_view bytes, unsigned char *&front, FillerGenerator &generator)
{
    // A local copy of the generator cannot be touched by the byte stores, which lets the
    // compiler keep it out of memory.
    FillerGenerator local = generator;
    unsigned char *out = front;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        const std::uint64_t bits1 = local.nextBits();
        const std::uint64_t bits2 = local.nextBits();
        if (c > MaxEncodableCode) [[unlikely]] {
            generator = local;
            front = out;
            return false;
        }
        out -= 3;
        out[0] = static_cast<unsigned char>(c + CharShift);
        out[1] = fillerFromBits(bits1, Filler1Base, Filler1Span);
        out[2] = fillerFromBits(bits2, Filler2Base, Filler2Span);
    }
    generator = local;
    front = out;
    return true;
}

// The text's groups: whole blocks by the vector kernel where it can run, the rest plainly. The
// kernel starts at a step of the generator; after an earlier encoding of odd length the first
// byte is done plainly, and its two draws bring the generator back there.
bool writeTextGroups(std::string_view text, unsigned char *&front, FillerGenerator &generator)
{
    std::size_t done = 0;
    if (!StateAccess::atStepStart(generator) && !text.empty()) {
        if (!writeGroups(text.substr(0, 1), front, generator))
            return false;
        done = 1;
    }
    if (StateAccess::atStepStart(generator))
        done += VectorKernels::encodeBlocks(reinterpret_cast<const unsigned char *>(text.data())
                                                    + done,
                                            text.size() - done, front, generator);
    return writeGroups(text.substr(done), front, generator);
}

} // namespace

std::string PasswordField(std::string_view password)
{
    std::string field(password.substr(0, FieldLength));
    field.resize(FieldLength, ' ');
    return field;
}

CodeGroup MakeCodeGroup(unsigned char c, double r1, double r2)
{
    return {static_cast<unsigned char>(c + CharShift),
            static_cast<unsigned char>(Filler1Base + floorTimes(Filler1Span, r1)),
            static_cast<unsigned char>(Filler2Base + floorTimes(Filler2Span, r2))};
}

std::optional<std::string> EncodeDocument(std::string_view password, std::string_view text,
                                          FillerGenerator &generator)
{
    const std::string field = PasswordField(password);
    std::string body(3 * (field.size() + text.size()), '\0');

    // The groups are written from the back of the body, so the body is built at its final
    // size with the draws still taken in plaintext order.
    auto *front = reinterpret_cast<unsigned char *>(body.data()) + body.size();
    const bool ok = writeGroups(field, front, generator) && writeTextGroups(text, front, generator);
    if (!ok)
        return std::nullopt;
    return body;
}

std::size_t EncodeGroups(std::string_view plain, unsigned char *end, FillerGenerator &generator)
{
    unsigned char *front = end;
    writeTextGroups(plain, front, generator);
    return std::size_t(end - front) / 3;
}

DecodedDocument DecodeDocument(std::string_view contents)
{
    DecodedDocument doc;
    const std::size_t length = contents.size();
    if (length < 2)
        return doc;

    // The visited bytes are every third one back from the last but one, `visits` in all.
    const auto *bytes = reinterpret_cast<const unsigned char *>(contents.data());
    std::size_t at = length - 2;
    std::size_t visits = (length - 2) / 3 + 1;

    // The first eleven kept bytes: the one from the line end and the password field.
    constexpr std::size_t HeadLength = 1 + FieldLength;
    unsigned char head[HeadLength];
    std::size_t kept = 0;
    for (; visits > 0 && kept < HeadLength; --visits, at -= 3) {
        const unsigned char d = bytes[at];
        head[kept] = static_cast<unsigned char>(d - CharShift);
        kept += d >= CharShift;
    }
    std::size_t fieldEnd = kept;
    while (fieldEnd > 1 && head[fieldEnd - 1] == ' ')
        --fieldEnd;
    if (fieldEnd > 1)
        doc.password.assign(reinterpret_cast<const char *>(head + 1), fieldEnd - 1);
    if (visits == 0)
        return doc;

    // The rest is the text. Every visit writes its byte and only a kept byte moves on, so the
    // loop has no branch but its own; the text shrinks afterwards if bytes were dropped. `at`
    // wraps below zero after the last visit, which unsigned arithmetic allows.
    doc.text.resize(visits);
    char *out = doc.text.data();
    std::size_t n = 0;
    const auto take = [&](std::size_t position) {
        const unsigned char d = bytes[position];
        out[n] = static_cast<char>(d - CharShift);
        n += d >= CharShift;
    };
    for (; visits >= 4; visits -= 4, at -= 12) {
        take(at);
        take(at - 3);
        take(at - 6);
        take(at - 9);
    }
    for (; visits > 0; --visits, at -= 3)
        take(at);
    doc.text.resize(n);
    return doc;
}

namespace EncryptedForm {

namespace {

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

bool validGroup(const unsigned char *g)
{
    return g[0] >= CharShift && g[1] >= Filler1Base && g[1] < Filler1Base + Filler1Span
            && g[2] >= Filler2Base && g[2] < Filler2Base + Filler2Span;
}

} // namespace

std::optional<std::uint64_t> BodyLength(std::uint64_t fileSize, std::string_view last)
{
    // The run of CR and LF bytes at the end, which the body's last byte never is.
    std::size_t run = 0;
    while (run < last.size() && isLineEnd(last[last.size() - 1 - run]))
        ++run;
    if (run == last.size() && run < fileSize)
        return std::nullopt; // more line-end bytes than two line ends hold
    std::string_view ends = last.substr(last.size() - run);
    for (int lineEnds = 0; lineEnds < 2 && !ends.empty(); ++lineEnds) {
        if (ends.ends_with("\r\n"))
            ends.remove_suffix(2);
        else if (ends.ends_with('\n'))
            ends.remove_suffix(1);
        else
            return std::nullopt;
    }
    if (!ends.empty())
        return std::nullopt;
    const std::uint64_t body = fileSize - run;
    if (body % GroupBytes != 0 || body < GroupBytes * FieldGroups)
        return std::nullopt;
    return body;
}

bool ValidGroups(const unsigned char *groups, std::size_t count)
{
    std::size_t done = 16 * VectorKernels::validBlocks(groups, count / 16);
    for (; done < count; ++done) {
        if (!validGroup(groups + GroupBytes * done))
            return false;
    }
    return true;
}

std::string StoredPassword(const unsigned char *fieldGroups)
{
    std::string field(FieldGroups, ' ');
    DecodeGroups(fieldGroups, FieldGroups, field.data());
    while (!field.empty() && field.back() == ' ')
        field.pop_back();
    return field;
}

void DecodeGroups(const unsigned char *groups, std::size_t count, char *out)
{
    // The blocks at the start of groups give the end of out.
    const std::size_t blocks
            = VectorKernels::decodeBlocks(groups, count / 16, out + count - 16 * (count / 16));
    const std::size_t done = 16 * blocks;
    for (std::size_t g = done; g < count; ++g)
        out[count - 1 - g] = static_cast<char>(groups[GroupBytes * g] - CharShift);
}

bool DecodeValidGroups(const unsigned char *groups, std::size_t count, char *out)
{
    const std::size_t blocks = count / 16;
    const std::size_t rest = count - 16 * blocks;
    const std::optional<bool> valid = VectorKernels::decodeValidBlocks(groups, blocks, out + rest);
    if (!valid) {
        if (!ValidGroups(groups, count))
            return false;
        DecodeGroups(groups, count, out);
        return true;
    }
    // The groups after the blocks give the start of out.
    for (std::size_t g = 16 * blocks; g < count; ++g) {
        if (!validGroup(groups + GroupBytes * g))
            return false;
        out[count - 1 - g] = static_cast<char>(groups[GroupBytes * g] - CharShift);
    }
    return *valid;
}

} // namespace EncryptedForm
