#pragma once

#include <bit>
#include <cstdint>

namespace FillerDetail {
struct StateAccess;
}

// The source of the filler characters: a uniform generator of numbers in [0, 1) that starts
// from the same fixed state in every run and is never seeded. One object lives for the whole
// run, so each encoding continues the sequence where the previous one stopped.
//
// The bits come from four xoshiro256+ streams that step together and are read in turn: the
// draws 4k to 4k + 3 are the k-th outputs of streams 0 to 3. Four streams let the encoder step
// them side by side in vector registers; a draw keeps only the top 53 bits, away from the weak
// low bits of xoshiro256+.
class FillerGenerator
{
public:
    static constexpr int Lanes = 4;

    FillerGenerator();

    // The next draw: a double in [0, 1) built from 53 random bits; never 1.0.
    double next() { return static_cast<double>(nextBits() >> 11) * 0x1.0p-53; }

    // The next 64 raw bits.
    std::uint64_t nextBits()
    {
        if (m_taken == Lanes)
            step();
        return m_outputs[m_taken++];
    }

    // Moves on by `draws` draws, as that many calls of next() would, in time that grows with the
    // number of bits of `draws` only: each stream is linear over GF(2), so whole steps are taken
    // by applying precomputed powers of its transition.
    void discard(std::uint64_t draws);

private:
    friend struct FillerDetail::StateAccess;

    // Advances every stream by one output into m_outputs.
    void step()
    {
        for (int j = 0; j < Lanes; ++j) {
            std::uint64_t &s0 = m_state[0][j];
            std::uint64_t &s1 = m_state[1][j];
            std::uint64_t &s2 = m_state[2][j];
            std::uint64_t &s3 = m_state[3][j];
            m_outputs[j] = s0 + s3;
            const std::uint64_t t = s1 << 17;
            s2 ^= s0;
            s3 ^= s1;
            s1 ^= s2;
            s0 ^= s3;
            s2 ^= t;
            s3 = std::rotl(s3, 45);
        }
        m_taken = 0;
    }

    // Word w of stream j is m_state[w][j], so that one word of all streams loads as a vector.
    alignas(32) std::uint64_t m_state[4][Lanes];
    std::uint64_t m_outputs[Lanes] = {};
    int m_taken = Lanes; // outputs of the last step already handed out
};
