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

// The byte shuffles that lay out one block's 48 output bytes. Of the sources, `stored` holds
// the 16 shifted codes, `even` the fillers of the block's bytes 0, 2, .. 14 (first fillers in
// bytes 0 to 7, second fillers in bytes 8 to 15) and `odd` those of bytes 1, 3, .. 15. Output
// byte q belongs to the group of block byte 15 - q / 3 (the groups run backwards).
enum class Source { Stored, Even, Odd };

constexpr std::array<std::uint8_t, 48> shuffleFrom(Source source)
{
    std::array<std::uint8_t, 48> mask {};
    for (int q = 0; q < 48; ++q) {
        const int b = 15 - q / 3;
        const int part = q % 3; // 0: stored code, 1: first filler, 2: second filler
        Source from = Source::Stored;
        int index = b;
        if (part != 0) {
            from = b % 2 == 0 ? Source::Even : Source::Odd;
            index = (part == 1 ? 0 : 8) + b / 2;
        }
        mask[q] = from == source ? static_cast<std::uint8_t>(index) : 0x80; // 0x80 gives zero
    }
    return mask;
}

alignas(16) constexpr std::array<std::uint8_t, 48> StoredMask = shuffleFrom(Source::Stored);
alignas(16) constexpr std::array<std::uint8_t, 48> EvenMask = shuffleFrom(Source::Even);
alignas(16) constexpr std::array<std::uint8_t, 48> OddMask = shuffleFrom(Source::Odd);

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

// One block's fillers: byte S of each lane is the filler index from step S. Each merge moves
// the earlier steps' bytes down beside the later ones'.
__attribute__((target("avx2"))) inline __m256i blockFillers(Streams &s, __m256i factors,
                                                            __m256i highFactors)
{
    const __m256i first = fourSteps(s, factors, highFactors);
    const __m256i second = fourSteps(s, factors, highFactors);
    return _mm256_blend_epi32(second, _mm256_srli_epi64(first, 32), 0b01010101);
}

// Output bytes 16 * Slice to 16 * Slice + 15 of a block.
template<int Slice>
__attribute__((target("avx2"))) inline __m128i shuffled(__m128i stored, __m128i even, __m128i odd)
{
    const auto *storedMask = reinterpret_cast<const __m128i *>(StoredMask.data()) + Slice;
    const auto *evenMask = reinterpret_cast<const __m128i *>(EvenMask.data()) + Slice;
    const auto *oddMask = reinterpret_cast<const __m128i *>(OddMask.data()) + Slice;
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(stored, _mm_load_si128(storedMask)),
                                     _mm_shuffle_epi8(even, _mm_load_si128(evenMask))),
                        _mm_shuffle_epi8(odd, _mm_load_si128(oddMask)));
}

__attribute__((target("avx2"))) std::size_t encodeBlocksAvx2(const unsigned char *text,
                                                             std::size_t length,
                                                             unsigned char *&front,
                                                             FillerGenerator &generator)
{
    auto *state = reinterpret_cast<__m256i *>(StateAccess::state(generator));
    Streams s {_mm256_load_si256(state), _mm256_load_si256(state + 1), _mm256_load_si256(state + 2),
               _mm256_load_si256(state + 3)};

    // Lanes 0 and 2 give first fillers (of a block's even and odd bytes), lanes 1 and 3 second.
    constexpr long long Factor1 = 8 * Filler1Span;
    constexpr long long Factor2 = 8 * Filler2Span;
    const __m256i factors = _mm256_set_epi64x(Factor2, Factor1, Factor2, Factor1);
    const __m256i highFactors
            = _mm256_set_epi64x(Factor2 << 32, Factor1 << 32, Factor2 << 32, Factor1 << 32);
    constexpr auto everyByte = [](int base) {
        return static_cast<long long>(0x0101010101010101ULL * static_cast<unsigned>(base));
    };
    const __m256i bases = _mm256_set_epi64x(everyByte(Filler2Base), everyByte(Filler1Base),
                                            everyByte(Filler2Base), everyByte(Filler1Base));
    const __m128i maxCode = _mm_set1_epi8(static_cast<char>(MaxEncodableCode));
    const __m128i shift = _mm_set1_epi8(CharShift);

    unsigned char *out = front;
    std::size_t done = 0;
    for (; done + BlockBytes <= length; done += BlockBytes) {
        const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + done));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(codes, maxCode), maxCode)) != 0xFFFF)
            break; // the plain loop takes this block and fails at the right byte
        const __m256i fillers = _mm256_add_epi8(blockFillers(s, factors, highFactors), bases);
        const __m128i stored = _mm_add_epi8(codes, shift);
        const __m128i even = _mm256_castsi256_si128(fillers);
        const __m128i odd = _mm256_extracti128_si256(fillers, 1);
        out -= 3 * BlockBytes;
        auto *to = reinterpret_cast<__m128i *>(out);
        _mm_storeu_si128(to, shuffled<0>(stored, even, odd));
        _mm_storeu_si128(to + 1, shuffled<1>(stored, even, odd));
        _mm_storeu_si128(to + 2, shuffled<2>(stored, even, odd));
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

} // namespace
#endif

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
