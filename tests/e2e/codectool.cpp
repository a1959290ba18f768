// The encrypted document form from the outside, for the end-to-end scenarios. Files are read
// and written with the codec tests' reference implementation, written apart from the product's
// codec, so a scenario checks the program's files with code that does not share its faults:
//     e2e_codectool decode FILE PASSWORD-OUT TEXT-OUT
//         checks that FILE is a whole encrypted document (groups of a stored code and two
//         fillers in their ranges, then CR LF) and writes its stored password and its text,
//         as bytes, to the two files;
//     e2e_codectool first PASSWORD TEXT-FILE OUT
//         writes to OUT the file that the first encrypted save of a run writes for PASSWORD and
//         the bytes of TEXT-FILE: the body from a fresh filler generator, then CR LF.
// Exits 0 on success, 1 when FILE is no whole encrypted document or a file cannot be used,
// 2 on a usage error.

#include "codec/fillergenerator.h"
#include "referencedocument.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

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

int decode(char *argv[])
{
    const std::optional<std::string> contents = readAll(argv[2]);
    if (!contents)
        return 1;
    const std::optional<DecodedDocument> document = Reference::readFile(*contents);
    if (!document) {
        std::fprintf(stderr,
                     "%s is no encrypted document: not 3N + 2 bytes with N of at least 10, no "
                     "final CR LF, or a group with a stored code or filler out of its range\n",
                     argv[2]);
        return 1;
    }
    return writeAll(argv[3], document->password) && writeAll(argv[4], document->text) ? 0 : 1;
}

int first(char *argv[])
{
    const std::optional<std::string> text = readAll(argv[3]);
    if (!text)
        return 1;
    FillerGenerator generator;
    const std::optional<std::string> body = Reference::encode(argv[2], *text, generator);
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
