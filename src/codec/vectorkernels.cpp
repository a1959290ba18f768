#include "vectorkernels.h"

#include "codecdetail.h"

#include <array>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEILNOTE_HAVE_AVX2_KERNELS 1
#include <immintrin.h>
#endif

namespace VectorKernels {

#ifdef VEILNOTE_HAVE_AVX2_KERNELS
namespace {

using namespace FillerDetail;

constexpr std::size_t BlockBytes = 16; // plaintext bytes of one block: 32 draws, 8 steps

// Where the fillers of a block lie in the 32 bytes the kernel builds for it: the low half holds
// those of block bytes 0 to 7, the high half those of bytes 8 to 15. In each half, byte
// 4 * lane + k comes from step k of the half's four steps; a step's lanes are the first and
// second fillers of an even block byte, then those of the odd byte after it.
constexpr int fillerIndex(int b, int part)
{
    const int lane = 2 * (b % 2) + (part - 1);
    return 4 * lane + (b % 8) / 2;
}

// A byte shuffle of 32 bytes whose low half gives part of output slice `lowSlice` (output bytes
// 16 * slice to 16 * slice + 15 of a block) and whose high half part of `highSlice` (-1: none).
// It takes either the shifted codes (a copy of the block's 16 codes in each half) or the fillers
// that lie in its own half. Output byte q belongs to the group of block byte 15 - q / 3: the
// groups run backwards.
constexpr std::array<std::uint8_t, 32> shuffleMask(int lowSlice, int highSlice, bool codes)
{
    std::array<std::uint8_t, 32> mask {};
    for (int half = 0; half < 2; ++half) {
        const int slice = half == 0 ? lowSlice : highSlice;
        for (int i = 0; i < 16; ++i) {
            std::uint8_t from = 0x80; // gives zero
            if (slice >= 0) {
                const int q = 16 * slice + i;
                const int b = 15 - q / 3;
                const int part = q % 3; // 0: stored code, 1: first filler, 2: second filler
                if (codes && part == 0)
                    from = static_cast<std::uint8_t>(b);
                else if (!codes && part != 0 && (b >= 8) == (half == 1))
                    from = static_cast<std::uint8_t>(fillerIndex(b, part));
            }
            mask[16 * half + i] = from;
        }
    }
    return mask;
}

// Slices 2 and 0 take their fillers from one half each; slice 1 from both.
alignas(32) constexpr std::array<std::uint8_t, 32> OuterCodes = shuffleMask(2, 0, true);
alignas(32) constexpr std::array<std::uint8_t, 32> OuterFillers = shuffleMask(2, 0, false);
alignas(32) constexpr std::array<std::uint8_t, 32> MiddleCodes = shuffleMask(1, -1, true);
alignas(32) constexpr std::array<std::uint8_t, 32> MiddleFillers = shuffleMask(1, 1, false);

struct Streams
{
    __m256i s0, s1, s2, s3;
};

// One step of the four streams: their outputs, lanes 0 to 3.
__attribute__((target("avx2"))) inline __m256i step(Streams &s)
{
    const __m256i result = _mm256_add_epi64(s.s0, s.s3);
    const __m256i t = _mm256_slli_epi64(s.s1, 17);
    s.s2 = _mm256_xor_si256(s.s2, s.s0);
    s.s3 = _mm256_xor_si256(s.s3, s.s1);
    s.s1 = _mm256_xor_si256(s.s1, s.s2);
    s.s0 = _mm256_xor_si256(s.s0, s.s3);
    s.s2 = _mm256_xor_si256(s.s2, t);
    s.s3 = _mm256_or_si256(_mm256_slli_epi64(s.s3, 45), _mm256_srli_epi64(s.s3, 19));
    return result;
}

// The filler index of every lane of one step's output, in the top byte of each 64-bit lane (the
// lower bytes hold leftovers). With m = bits >> 11, floor(span * m / 2^53) is the top byte of
// m * 8 * span, which stays below 2^63. The product comes from two 32-bit multiplies: the low
// half of m times the factor in full, and the high half (21 bits) times the factor, whose
// product fits 32 bits and lands in the high half as it is.
__attribute__((target("avx2"))) inline __m256i fillerIndexes(__m256i bits, __m256i factors,
                                                             __m256i highFactors)
{
    const __m256i m = _mm256_srli_epi64(bits, 11);
    return _mm256_add_epi64(_mm256_mul_epu32(m, factors), _mm256_mullo_epi32(m, highFactors));
}

// Two steps' filler indexes: the first's in byte 6 of each lane, the second's in byte 7.
__attribute__((target("avx2"))) inline __m256i twoSteps(Streams &s, __m256i factors,
                                                        __m256i highFactors)
{
    const __m256i first = fillerIndexes(step(s), factors, highFactors);
    const __m256i second = fillerIndexes(step(s), factors, highFactors);
    return _mm256_blendv_epi8(second, _mm256_srli_epi64(first, 8),
                              _mm256_set1_epi64x(0x00FF000000000000));
}

// Four steps' filler indexes in bytes 4 to 7 of each lane.
__attribute__((target("avx2"))) inline __m256i fourSteps(Streams &s, __m256i factors,
                                                         __m256i highFactors)
{
    const __m256i first = twoSteps(s, factors, highFactors);
    const __m256i second = twoSteps(s, factors, highFactors);
    return _mm256_blend_epi16(second, _mm256_srli_epi64(first, 16), 0b01000100);
}

// One block's filler indexes, laid out as fillerIndex() says: the high dwords of the two
// four-step results, gathered into one half each.
__attribute__((target("avx2"))) inline __m256i blockFillers(Streams &s, __m256i factors,
                                                            __m256i highFactors)
{
    const __m256i first = fourSteps(s, factors, highFactors);
    const __m256i second = fourSteps(s, factors, highFactors);
    // Per half: lanes 2h and 2h + 1 of the first, then of the second.
    const __m256i mixed = _mm256_castps_si256(_mm256_shuffle_ps(
            _mm256_castsi256_ps(first), _mm256_castsi256_ps(second), _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm256_permute4x64_epi64(mixed, _MM_SHUFFLE(3, 1, 2, 0));
}

__attribute__((target("avx2"))) inline __m256i shuffleBy(__m256i bytes,
                                                         const std::array<std::uint8_t, 32> &mask)
{
    return _mm256_shuffle_epi8(bytes,
                               _mm256_load_si256(reinterpret_cast<const __m256i *>(mask.data())));
}

__attribute__((target("avx2"))) std::size_t encodeBlocksAvx2(const unsigned char *text,
                                                             std::size_t length,
                                                             unsigned char *&front,
                                                             FillerGenerator &generator)
{
    auto *state = reinterpret_cast<__m256i *>(StateAccess::state(generator));
    Streams s {_mm256_load_si256(state), _mm256_load_si256(state + 1), _mm256_load_si256(state + 2),
               _mm256_load_si256(state + 3)};

    // Lanes 0 and 2 give first fillers (of a step's even and odd bytes), lanes 1 and 3 second.
    constexpr long long Factor1 = 8 * Filler1Span;
    constexpr long long Factor2 = 8 * Filler2Span;
    const __m256i factors = _mm256_set_epi64x(Factor2, Factor1, Factor2, Factor1);
    const __m256i highFactors
            = _mm256_set_epi64x(Factor2 << 32, Factor1 << 32, Factor2 << 32, Factor1 << 32);
    constexpr auto fourBytes
            = [](int base) { return static_cast<int>(0x01010101U * static_cast<unsigned>(base)); };
    const __m256i bases = _mm256_set_epi32(fourBytes(Filler2Base), fourBytes(Filler1Base),
                                           fourBytes(Filler2Base), fourBytes(Filler1Base),
                                           fourBytes(Filler2Base), fourBytes(Filler1Base),
                                           fourBytes(Filler2Base), fourBytes(Filler1Base));
    const __m256i maxCode = _mm256_set1_epi8(static_cast<char>(MaxEncodableCode));
    const __m256i shift = _mm256_set1_epi8(CharShift);

    unsigned char *out = front;
    std::size_t done = 0;
    for (; done + BlockBytes <= length; done += BlockBytes) {
        // The block's codes in both halves.
        const __m256i codes = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + done)));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(codes, maxCode), maxCode)) != -1)
            break; // the plain loop takes this block and fails at the right byte
        const __m256i fillers = _mm256_add_epi8(blockFillers(s, factors, highFactors), bases);
        const __m256i stored = _mm256_add_epi8(codes, shift);

        const __m256i outer
                = _mm256_or_si256(shuffleBy(stored, OuterCodes), shuffleBy(fillers, OuterFillers));
        const __m256i middle = _mm256_or_si256(shuffleBy(stored, MiddleCodes),
                                               shuffleBy(fillers, MiddleFillers));
        out -= 3 * BlockBytes;
        auto *to = reinterpret_cast<__m128i *>(out);
        _mm_storeu_si128(to, _mm256_extracti128_si256(outer, 1));
        _mm_storeu_si128(
                to + 1,
                _mm_or_si128(_mm256_castsi256_si128(middle), _mm256_extracti128_si256(middle, 1)));
        _mm_storeu_si128(to + 2, _mm256_castsi256_si128(outer));
    }

    _mm256_store_si256(state, s.s0);
    _mm256_store_si256(state + 1, s.s1);
    _mm256_store_si256(state + 2, s.s2);
    _mm256_store_si256(state + 3, s.s3);
    front = out;
    return done;
}

bool hasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

bool hasSsse3()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

// The bounds of the bytes of a block of 16 groups: byte p is a stored code when p % 3 is 0, a
// first filler when it is 1, a second filler when it is 2.
struct GroupBounds
{
    __m128i low[3];
    __m128i high[3];

    GroupBounds()
    {
        alignas(16) unsigned char lo[48];
        alignas(16) unsigned char hi[48];
        for (int p = 0; p < 48; ++p) {
            const int part = p % 3;
            lo[p] = static_cast<unsigned char>(part == 0           ? CharShift
                                                       : part == 1 ? Filler1Base
                                                                   : Filler2Base);
            hi[p] = static_cast<unsigned char>(part == 0           ? 255
                                                       : part == 1 ? Filler1Base + Filler1Span - 1
                                                                   : Filler2Base + Filler2Span - 1);
        }
        for (int k = 0; k < 3; ++k) {
            low[k] = _mm_load_si128(reinterpret_cast<const __m128i *>(lo + 16 * k));
            high[k] = _mm_load_si128(reinterpret_cast<const __m128i *>(hi + 16 * k));
        }
    }
};

// A vector of 0xFF bytes where v lies within its bounds.
inline __m128i withinBounds(__m128i v, __m128i low, __m128i high)
{
    return _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(v, low), high), v);
}

// Byte k of the result is byte 45 - 3k of the block (the stored codes, last group first), taken
// from the part of the block that `slice` (0 to 2) names; other bytes are zero.
constexpr std::array<std::uint8_t, 16> storedCodesMask(int slice)
{
    std::array<std::uint8_t, 16> mask {};
    for (int k = 0; k < 16; ++k) {
        const int q = 45 - 3 * k;
        mask[std::size_t(k)] = q / 16 == slice ? std::uint8_t(q % 16) : std::uint8_t(0x80);
    }
    return mask;
}

__attribute__((target("ssse3"))) std::size_t decodeBlocksSsse3(const unsigned char *groups,
                                                               std::size_t blocks, char *out)
{
    static constexpr std::array<std::uint8_t, 16> masks[3]
            = {storedCodesMask(0), storedCodesMask(1), storedCodesMask(2)};
    const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(masks[0].data()));
    const __m128i m1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(masks[1].data()));
    const __m128i m2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(masks[2].data()));
    const __m128i shift = _mm_set1_epi8(CharShift);
    auto *to = reinterpret_cast<__m128i *>(out + 16 * blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto *from = reinterpret_cast<const __m128i *>(groups + 48 * b);
        const __m128i codes
                = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(from), m0),
                                            _mm_shuffle_epi8(_mm_loadu_si128(from + 1), m1)),
                               _mm_shuffle_epi8(_mm_loadu_si128(from + 2), m2));
        _mm_storeu_si128(--to, _mm_sub_epi8(codes, shift));
    }
    return blocks;
}

// Decodes whole blocks as decodeBlocksSsse3() does and checks them as validBlocks() does, in the
// same pass: false when any group of them is one that the encoder cannot have written.
__attribute__((target("ssse3"))) bool decodeValidBlocksSsse3(const unsigned char *groups,
                                                             std::size_t blocks, char *out)
{
    static const GroupBounds bounds;
    static constexpr std::array<std::uint8_t, 16> masks[3]
            = {storedCodesMask(0), storedCodesMask(1), storedCodesMask(2)};
    const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(masks[0].data()));
    const __m128i m1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(masks[1].data()));
    const __m128i m2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(masks[2].data()));
    const __m128i shift = _mm_set1_epi8(CharShift);
    __m128i all = _mm_set1_epi8(-1);
    auto *to = reinterpret_cast<__m128i *>(out + 16 * blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto *from = reinterpret_cast<const __m128i *>(groups + 48 * b);
        const __m128i v0 = _mm_loadu_si128(from);
        const __m128i v1 = _mm_loadu_si128(from + 1);
        const __m128i v2 = _mm_loadu_si128(from + 2);
        const __m128i ok = _mm_and_si128(withinBounds(v0, bounds.low[0], bounds.high[0]),
                                         withinBounds(v1, bounds.low[1], bounds.high[1]));
        all = _mm_and_si128(all,
                            _mm_and_si128(ok, withinBounds(v2, bounds.low[2], bounds.high[2])));
        const __m128i codes
                = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, m0), _mm_shuffle_epi8(v1, m1)),
                               _mm_shuffle_epi8(v2, m2));
        _mm_storeu_si128(--to, _mm_sub_epi8(codes, shift));
    }
    return _mm_movemask_epi8(all) == 0xFFFF;
}

} // namespace
#endif

std::optional<bool> decodeValidBlocks(const unsigned char *groups, std::size_t blocks, char *out)
{
#ifdef VEILNOTE_HAVE_AVX2_KERNELS
    if (hasSsse3())
        return decodeValidBlocksSsse3(groups, blocks, out);
#else
    (void)groups;
    (void)blocks;
    (void)out;
#endif
    return std::nullopt;
}

std::size_t validBlocks(const unsigned char *groups, std::size_t blocks)
{
#ifdef VEILNOTE_HAVE_AVX2_KERNELS
    static const GroupBounds bounds;
    std::size_t b = 0;
    // Runs of blocks are checked together; the run that fails is then looked at block by block.
    constexpr std::size_t Run = 64;
    const auto blockValid = [&](std::size_t at) {
        const auto *v = reinterpret_cast<const __m128i *>(groups + 48 * at);
        const __m128i ok = _mm_and_si128(
                _mm_and_si128(withinBounds(_mm_loadu_si128(v), bounds.low[0], bounds.high[0]),
                              withinBounds(_mm_loadu_si128(v + 1), bounds.low[1], bounds.high[1])),
                withinBounds(_mm_loadu_si128(v + 2), bounds.low[2], bounds.high[2]));
        return ok;
    };
    for (; b + Run <= blocks; b += Run) {
        __m128i all = _mm_set1_epi8(-1);
        for (std::size_t k = 0; k < Run; ++k)
            all = _mm_and_si128(all, blockValid(b + k));
        if (_mm_movemask_epi8(all) != 0xFFFF)
            break;
    }
    for (; b < blocks; ++b) {
        if (_mm_movemask_epi8(blockValid(b)) != 0xFFFF)
            return b;
    }
    return blocks;
#else
    (void)groups;
    (void)blocks;
    return 0;
#endif
}

std::size_t decodeBlocks(const unsigned char *groups, std::size_t blocks, char *out)
{
#ifdef VEILNOTE_HAVE_AVX2_KERNELS
    if (hasSsse3())
        return decodeBlocksSsse3(groups, blocks, out);
#else
    (void)groups;
    (void)blocks;
    (void)out;
#endif
    return 0;
}

std::size_t encodeBlocks(const unsigned char *text, std::size_t length, unsigned char *&front,
                         FillerGenerator &generator)
{
#ifdef VEILNOTE_HAVE_AVX2_KERNELS
    if (hasAvx2())
        return encodeBlocksAvx2(text, length, front, generator);
#else
    (void)text;
    (void)length;
    (void)front;
    (void)generator;
#endif
    return 0;
}

} // namespace VectorKernels
