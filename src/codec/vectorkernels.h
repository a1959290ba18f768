#pragma once

// Internal to the codec: vector versions of the encoder's and decoder's inner loops, used where
// the processor has them. Each gives exactly what the plain loop gives.

#include "fillergenerator.h"

#include <cstddef>

namespace VectorKernels {

// Writes the groups of whole blocks of 16 plaintext bytes from `text`, as the plain encoder
// does: each group in front of the last, `front` moving back 48 bytes a block. The generator
// must be at the start of a step. Stops before a block that holds a byte that cannot be
// stored, taking none of its draws. Gives the number of bytes done: 0 where the processor lacks
// the instructions.
std::size_t encodeBlocks(const unsigned char *text, std::size_t length, unsigned char *&front,
                         FillerGenerator &generator);

} // namespace VectorKernels
