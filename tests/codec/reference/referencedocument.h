#pragma once

// A second implementation of the encrypted document form, written plainly from the file's
// position table with no thought for speed. The codec tests and fuzzers check the codec
// against it. Plain C++, so that the fuzzers can build it too.

#include "codec/encrypteddocument.h"
#include "codec/fillergenerator.h"

#include <optional>
#include <string>
#include <string_view>

namespace Reference {

// The body, each group put at its positions in the file's table.
std::optional<std::string> encode(std::string_view password, std::string_view text,
                                  FillerGenerator &generator);

// Reads a whole well-formed file (body and CR LF) position by position. Gives nothing for
// contents that no encoder could have written: a length that is not 3N + 2 with N at least 10,
// no final CR LF, a stored code below the shift or a filler outside its range.
std::optional<DecodedDocument> readFile(std::string_view file);

// The decoding steps exactly as laid down, positions counted from 1, for any contents.
DecodedDocument decodeSteps(std::string_view contents);

} // namespace Reference
