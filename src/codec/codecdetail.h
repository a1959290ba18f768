#pragma once

// Internal to the codec: the group constants and the generator access of the fast kernels.

#include "encrypteddocument.h"
#include "fillergenerator.h"

#include <cstddef>
#include <cstdint>

namespace FillerDetail {

inline constexpr std::size_t FieldLength = 10;
inline constexpr int Filler1Base = 36;
inline constexpr int Filler1Span = 90;
inline constexpr int Filler2Base = 160;
inline constexpr int Filler2Span = 95;

// base + floor(span * draw) for the draw made from `bits`, in exact integer arithmetic: the
// draw is m * 2^-53 with m = bits >> 11, and span * m is below 2^60.
inline unsigned char fillerFromBits(std::uint64_t bits, int base, int span)
{
    return static_cast<unsigned char>(base
                                      + ((static_cast<std::uint64_t>(span) * (bits >> 11)) >> 53));
}

// Lets the vector kernels step the generator's streams in registers.
struct StateAccess
{
    using State = std::uint64_t[4][FillerGenerator::Lanes];

    // True when the next draw is the first output of a step, so whole steps can be taken.
    static bool atStepStart(const FillerGenerator &g)
    {
        return g.m_taken == FillerGenerator::Lanes;
    }
    static State &state(FillerGenerator &g) { return g.m_state; }
};

} // namespace FillerDetail
