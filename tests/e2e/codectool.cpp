// The encrypted document form from the outside, for the end-to-end scenarios:
//     e2e_codectool decode FILE PASSWORD-OUT TEXT-OUT
//         checks that FILE is a whole encrypted document (groups of a stored code and two
//         fillers in their ranges, then CR LF) and writes its stored password and its text,
//         as bytes, to the two files;
//     e2e_codectool first PASSWORD TEXT-FILE OUT
//         writes to OUT the file that the first encrypted save of a run writes for PASSWORD and
//         the bytes of TEXT-FILE: the body from a fresh filler generator, then CR LF.
// Exits 0 on success, 1 when FILE is no whole encrypted document or a file cannot be used,
// 2 on a usage error.

#include "encrypteddocument.h"
#include "fillergenerator.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int PasswordFieldSize = 10;

std::optional<std::string> readAll(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool writeAll(const char *path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    return true;
}

// Why contents are no whole encrypted document, or nothing when they are one.
std::optional<std::string> formFault(std::string_view contents)
{
    if (!contents.ends_with("\r\n"))
        return "it does not end with CR LF";
    const std::string_view body = contents.substr(0, contents.size() - 2);
    if (body.size() % 3 != 0)
        return "its body of " + std::to_string(body.size()) + " bytes is no whole number of groups";
    if (body.size() < 3 * PasswordFieldSize)
        return "its body is shorter than the password field";
    for (size_t at = 0; at < body.size(); at += 3) {
        const auto stored = static_cast<unsigned char>(body[at]);
        const auto filler1 = static_cast<unsigned char>(body[at + 1]);
        const auto filler2 = static_cast<unsigned char>(body[at + 2]);
        if (stored < CharShift || filler1 < 36 || filler1 > 125 || filler2 < 160 || filler2 > 254)
            return "the group at byte " + std::to_string(at + 1) + " is malformed";
    }
    return std::nullopt;
}

int decode(char *argv[])
{
    const std::optional<std::string> contents = readAll(argv[2]);
    if (!contents)
        return 1;
    if (const std::optional<std::string> fault = formFault(*contents)) {
        std::fprintf(stderr, "%s is no encrypted document: %s\n", argv[2], fault->c_str());
        return 1;
    }
    const DecodedDocument document = DecodeDocument(*contents);
    return writeAll(argv[3], document.password) && writeAll(argv[4], document.text) ? 0 : 1;
}

int first(char *argv[])
{
    const std::optional<std::string> text = readAll(argv[3]);
    if (!text)
        return 1;
    FillerGenerator generator;
    const std::optional<std::string> body = EncodeDocument(argv[2], *text, generator);
    if (!body) {
        std::fprintf(stderr, "the text holds a byte that cannot be encoded\n");
        return 1;
    }
    return writeAll(argv[4], *body + "\r\n") ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (argc == 5 && mode == "decode")
        return decode(argv);
    if (argc == 5 && mode == "first")
        return first(argv);
    std::fprintf(stderr,
                 "usage: %s decode FILE PASSWORD-OUT TEXT-OUT\n"
                 "       %s first PASSWORD TEXT-FILE OUT\n",
                 argv[0], argv[0]);
    return 2;
}
