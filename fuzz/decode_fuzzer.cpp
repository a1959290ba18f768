// Any contents: the decoder never fails and reads exactly what the decoding steps give; the
// reading of a file in parts accepts exactly what the reference reads as an encrypted document,
// once the line ends after the body are put right, and reads the same from it.

#include "codec/encrypteddocument.h"
#include "fuzzcheck.h"
#include "referencedocument.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view contents(reinterpret_cast<const char *>(data), size);
    const DecodedDocument doc = DecodeDocument(contents);

    FUZZ_CHECK(doc.password.size() <= 10);
    FUZZ_CHECK(doc.password.empty() || doc.password.back() != ' ');
    FUZZ_CHECK(doc.text.size() <= size / 3);

    const DecodedDocument expected = Reference::decodeSteps(contents);
    FUZZ_CHECK(doc.password == expected.password);
    FUZZ_CHECK(doc.text == expected.text);

    const std::size_t tail = std::min(size, EncryptedForm::TailBytes);
    const auto body = EncryptedForm::BodyLength(size, contents.substr(size - tail));
    if (!body)
        return 0;
    const auto *groups = data;
    const std::size_t count = static_cast<std::size_t>(*body) / 3;
    const auto read = Reference::readFile(std::string(contents.substr(0, *body)) + "\r\n");
    FUZZ_CHECK(EncryptedForm::ValidGroups(groups, count) == read.has_value());
    if (read) {
        std::string plaintext(count, '\0');
        EncryptedForm::DecodeGroups(groups, count, plaintext.data());
        FUZZ_CHECK(EncryptedForm::StoredPassword(groups + 3 * (count - 10)) == read->password);
        FUZZ_CHECK(plaintext.substr(10) == read->text);
    }
    return 0;
}
