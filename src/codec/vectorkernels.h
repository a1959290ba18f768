#pragma once

// Internal to the codec: vector versions of the encoder's and decoder's inner loops, used where
// the processor has them. Each gives exactly what the plain loop gives.

#include "fillergenerator.h"

#include <cstddef>
#include <optional>

namespace VectorKernels {

// Writes the groups of whole blocks of 16 plaintext bytes from `text`, as the plain encoder
// does: each group in front of the last, `front` moving back 48 bytes a block. The generator
// must be at the start of a step. Stops before a block that holds a byte that cannot be
// stored, taking none of its draws. Gives the number of bytes done: 0 where the processor lacks
// the instructions.
std::size_t encodeBlocks(const unsigned char *text, std::size_t length, unsigned char *&front,
                         FillerGenerator &generator);

// How many whole blocks of 16 groups (48 bytes) from `groups`, out of `blocks`, are known to hold
// only groups that the encoder can have written (see EncryptedForm::ValidGroups()): the caller
// looks at the rest plainly. 0 where the processor lacks the instructions.
std::size_t validBlocks(const unsigned char *groups, std::size_t blocks);

// Decodes whole blocks of 16 groups as EncryptedForm::DecodeGroups() does: out[i] is the byte of
// the group at groups + 3 * (16 * blocks - 1 - i). Gives the number of blocks done: 0 where the
// processor lacks the instructions.
std::size_t decodeBlocks(const unsigned char *groups, std::size_t blocks, char *out);

// Decodes whole blocks as decodeBlocks() does and, in the same pass, tells whether every group of
// them is one that the encoder can have written (see EncryptedForm::ValidGroups()); out is
// written either way. Nothing, with out untouched, where the processor lacks the instructions.
std::optional<bool> decodeValidBlocks(const unsigned char *groups, std::size_t blocks, char *out);

} // namespace VectorKernels
