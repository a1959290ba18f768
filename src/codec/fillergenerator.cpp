#include "fillergenerator.h"

namespace {

// The start state is spread from one fixed number by SplitMix64, as the authors of xoshiro
// advise: a state of small numbers would begin with a run of near-zero draws.
constexpr std::uint64_t StartSeed = 0x5645494C4E4F5445; // any fixed value

constexpr std::uint64_t splitMix64(std::uint64_t &x)
{
    std::uint64_t z = (x += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
}

} // namespace

FillerGenerator::FillerGenerator()
{
    std::uint64_t x = StartSeed;
    for (int lane = 0; lane < Lanes; ++lane) {
        for (auto &word : m_state)
            word[lane] = splitMix64(x);
    }
}
