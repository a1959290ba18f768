// Any contents: the decoder never fails and reads exactly what the decoding steps give.

#include "codec/encrypteddocument.h"
#include "fuzzcheck.h"
#include "referencedocument.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view contents(reinterpret_cast<const char *>(data), size);
    const DecodedDocument doc = DecodeDocument(contents);

    // Of the eleven bytes kept first, the one from the line end is left out of the password.
    FUZZ_CHECK(doc.password.size() <= 10);
    FUZZ_CHECK(doc.password.empty() || doc.password.back() != ' ');
    // Only every third byte is visited and the first eleven kept are not text: 35 bytes give 12
    // visits, so at most one text byte.
    FUZZ_CHECK(doc.text.size() <= size / 3);

    const DecodedDocument expected = Reference::decodeSteps(contents);
    FUZZ_CHECK(doc.password == expected.password);
    FUZZ_CHECK(doc.text == expected.text);
    return 0;
}
