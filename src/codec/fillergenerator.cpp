#include "fillergenerator.h"

#include <array>
#include <memory>
#include <mutex>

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

// The 256-bit state of one stream: bit 64 * w + b is bit b of word w.
using Vector = std::array<std::uint64_t, 4>;

// One step of a stream's state (the output is not part of it).
Vector stepped(Vector s)
{
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return s;
}

// A linear map of states, by its columns: column i is the image of the state with bit i alone.
struct Matrix
{
    std::array<Vector, 256> columns;

    Vector apply(const Vector &v) const
    {
        Vector out {};
        for (int w = 0; w < 4; ++w) {
            for (std::uint64_t bits = v[w]; bits != 0; bits &= bits - 1) {
                const Vector &c = columns[std::size_t(64 * w + std::countr_zero(bits))];
                for (int k = 0; k < 4; ++k)
                    out[k] ^= c[k];
            }
        }
        return out;
    }
};

// The transitions of 2^i steps, for i from 0 to 63, made once on first use (about 10 ms).
class StepPowers
{
public:
    static const StepPowers &get()
    {
        static const std::unique_ptr<StepPowers> powers(new StepPowers);
        return *powers;
    }
    const Matrix &power(int i) const { return m_powers[std::size_t(i)]; }

private:
    StepPowers()
    {
        for (int i = 0; i < 256; ++i) {
            Vector unit {};
            unit[std::size_t(i / 64)] = std::uint64_t(1) << (i % 64);
            m_powers[0].columns[std::size_t(i)] = stepped(unit);
        }
        for (std::size_t p = 1; p < m_powers.size(); ++p) {
            for (std::size_t i = 0; i < 256; ++i)
                m_powers[p].columns[i] = m_powers[p - 1].apply(m_powers[p - 1].columns[i]);
        }
    }
    std::array<Matrix, 64> m_powers;
};

} // namespace

FillerGenerator::FillerGenerator()
{
    std::uint64_t x = StartSeed;
    for (int lane = 0; lane < Lanes; ++lane) {
        for (auto &word : m_state)
            word[lane] = splitMix64(x);
    }
}

void FillerGenerator::discard(std::uint64_t draws)
{
    // The outputs of the last step that are still to be handed out.
    for (; draws > 0 && m_taken < Lanes; --draws)
        ++m_taken;
    const std::uint64_t steps = draws / Lanes;
    if (steps > 0) {
        const StepPowers &powers = StepPowers::get();
        for (int lane = 0; lane < Lanes; ++lane) {
            Vector s {m_state[0][lane], m_state[1][lane], m_state[2][lane], m_state[3][lane]};
            for (std::uint64_t left = steps; left != 0; left &= left - 1)
                s = powers.power(std::countr_zero(left)).apply(s);
            for (int w = 0; w < 4; ++w)
                m_state[w][lane] = s[std::size_t(w)];
        }
    }
    // Part of one more step: its first outputs are taken.
    if (const auto rest = int(draws % Lanes); rest > 0) {
        step();
        m_taken = rest;
    }
}
