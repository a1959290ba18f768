// The file that the first encrypted save of a run writes, for the end-to-end scenarios:
//     e2e_firstdocument PASSWORD TEXT-FILE OUT
// writes to OUT the body for PASSWORD and the bytes of TEXT-FILE from a fresh filler generator,
// then CR LF. The body comes from the codec tests' reference encoder, written apart from the
// product's codec; the generator is the product's, whose fixed start the file depends on.
// Exits 0 on success, 1 when a file cannot be used or the text cannot be encoded, 2 on a usage
// error.

#include "codec/fillergenerator.h"
#include "referencedocument.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PASSWORD TEXT-FILE OUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    const std::string text(std::istreambuf_iterator<char>(in), {});
    FillerGenerator generator;
    const std::optional<std::string> body = Reference::encode(argv[1], text, generator);
    if (!body) {
        std::fprintf(stderr, "the text holds a byte that cannot be encoded\n");
        return 1;
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << *body << "\r\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
