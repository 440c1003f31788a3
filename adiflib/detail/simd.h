// 16-byte block helpers for the scanners. SSE2 is part of every x86-64 processor; other
// targets get the same results from plain loops.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define ADIF_HAVE_SSE2 1
#else
#define ADIF_HAVE_SSE2 0
#endif

namespace adif::detail {

// Index of the lowest set bit of a non-zero mask.
inline unsigned lowest_bit(std::uint32_t mask) noexcept {
    return static_cast<unsigned>(std::countr_zero(mask));
}

// A byte repeated over a block, made once for comparisons with many blocks.
class Splat {
public:
    explicit Splat(char c) noexcept : c_(c) {
#if ADIF_HAVE_SSE2
        v_ = _mm_set1_epi8(c);
#endif
    }
    char byte() const noexcept {
        return c_;
    }

private:
    friend class Block;
    char c_;
#if ADIF_HAVE_SSE2
    __m128i v_;
#endif
};

// Pairs of bytes in a row as a constant table, for Block::starts_of: grouped by their first
// byte, so that each distinct byte is compared with a block once however many pairs share it.
// Made by pair_table().
template <std::size_t Firsts, std::size_t Seconds>
struct PairTable {
    std::array<char, Firsts> firsts{};
    std::array<char, Seconds> seconds{};
    // Bit j of follows[g]: the pair firsts[g], seconds[j] is in the table.
    std::array<std::uint32_t, Firsts> follows{};
};

namespace pair_table_detail {

// Where `c` stands among the first `count` of `bytes`, added at the end if it is not there.
template <std::size_t N>
constexpr std::size_t index_of(std::array<char, N>& bytes, std::size_t& count, char c) {
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] == c) return i;
    bytes[count] = c;
    return count++;
}

// How many distinct bytes stand at `at` (0 or 1) in the pairs.
template <std::size_t N>
constexpr std::size_t distinct(const std::array<std::array<char, 2>, N>& pairs, std::size_t at) {
    std::array<char, N> seen{};
    std::size_t count = 0;
    for (const auto& pair : pairs) index_of(seen, count, pair[at]);
    return count;
}

}  // namespace pair_table_detail

// The table of `Pairs`, a constant array of pairs of bytes (repeats allowed).
template <auto Pairs>
constexpr auto pair_table() {
    using namespace pair_table_detail;
    PairTable<distinct(Pairs, 0), distinct(Pairs, 1)> table;
    std::size_t firsts = 0;
    std::size_t seconds = 0;
    for (const auto& pair : Pairs) {
        const std::size_t g = index_of(table.firsts, firsts, pair[0]);
        table.follows[g] |= 1u << index_of(table.seconds, seconds, pair[1]);
    }
    return table;
}

// A 16-byte block of text, read from memory the caller guarantees to hold 16 bytes. Each
// query returns a 16-bit mask with bit i set for byte i.
class Block {
public:
    explicit Block(const char* p) noexcept {
#if ADIF_HAVE_SSE2
        v_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
#else
        for (int i = 0; i < 16; ++i) b_[i] = static_cast<unsigned char>(p[i]);
#endif
    }

    std::uint32_t eq(char c) const noexcept {
#if ADIF_HAVE_SSE2
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v_, _mm_set1_epi8(c))));
#else
        std::uint32_t m = 0;
        for (int i = 0; i < 16; ++i)
            if (b_[i] == static_cast<unsigned char>(c)) m |= 1u << i;
        return m;
#endif
    }

    // Bytes that are the ASCII letter `lower` (given in lower case) in either case.
    std::uint32_t eq_letter(char lower) const noexcept {
#if ADIF_HAVE_SSE2
        const __m128i folded = _mm_or_si128(v_, _mm_set1_epi8(0x20));
        return static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(folded, _mm_set1_epi8(lower))));
#else
        std::uint32_t m = 0;
        for (int i = 0; i < 16; ++i)
            if ((b_[i] | 0x20) == static_cast<unsigned char>(lower)) m |= 1u << i;
        return m;
#endif
    }

    // Bytes equal to the splat's byte, and the same for an ASCII letter in either case (the
    // splat made of the lower-case letter).
    std::uint32_t eq(const Splat& c) const noexcept {
#if ADIF_HAVE_SSE2
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v_, c.v_)));
#else
        return eq(c.c_);
#endif
    }
    std::uint32_t eq_letter(const Splat& lower) const noexcept {
#if ADIF_HAVE_SSE2
        const __m128i folded = _mm_or_si128(v_, _mm_set1_epi8(0x20));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, lower.v_)));
#else
        return eq_letter(lower.c_);
#endif
    }
    // Bytes that start one of the pairs of bytes in a row of `Table` (a PairTable), `next`
    // being the block one byte on from this one. With `fold`, ASCII letters match in either
    // case (the pairs given in lower case), as do a few other bytes (one 0x20 apart from a
    // byte given): a filter, which a closer look must confirm.
    template <auto Table>
    std::uint32_t starts_of(const Block& next, bool fold) const noexcept;

    // Bytes of 0x80 and above (parts of non-ASCII characters).
    std::uint32_t high() const noexcept {
#if ADIF_HAVE_SSE2
        return static_cast<std::uint32_t>(_mm_movemask_epi8(v_));
#else
        std::uint32_t m = 0;
        for (int i = 0; i < 16; ++i)
            if (b_[i] >= 0x80) m |= 1u << i;
        return m;
#endif
    }

    // Control bytes: below 0x20, and 0x7F.
    std::uint32_t control() const noexcept {
#if ADIF_HAVE_SSE2
        const __m128i below = _mm_cmplt_epi8(v_, _mm_set1_epi8(0x20));  // signed: 0x80.. too
        return (static_cast<std::uint32_t>(_mm_movemask_epi8(below)) & ~high()) | eq(0x7F);
#else
        std::uint32_t m = 0;
        for (int i = 0; i < 16; ++i)
            if (b_[i] < 0x20 || b_[i] == 0x7F) m |= 1u << i;
        return m;
#endif
    }

    // Bytes of 0x60 and above: lower-case ASCII letters (and a few signs) or non-ASCII.
    std::uint32_t from_0x60() const noexcept {
#if ADIF_HAVE_SSE2
        const __m128i above = _mm_cmpgt_epi8(v_, _mm_set1_epi8(0x5F));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(above)) | high();
#else
        std::uint32_t m = 0;
        for (int i = 0; i < 16; ++i)
            if (b_[i] >= 0x60) m |= 1u << i;
        return m;
#endif
    }

private:
#if ADIF_HAVE_SSE2
    __m128i v_;
#else
    unsigned char b_[16];
#endif
};

template <auto Table>
std::uint32_t Block::starts_of(const Block& next, bool fold) const noexcept {
    constexpr std::size_t firsts = Table.firsts.size();
    constexpr std::size_t seconds = Table.seconds.size();
    static_assert(seconds <= 32, "a group's seconds are bits of a word");
#if ADIF_HAVE_SSE2
    const __m128i case_bit = _mm_set1_epi8(fold ? 0x20 : 0);
    const __m128i here = _mm_or_si128(v_, case_bit);
    const __m128i after = _mm_or_si128(next.v_, case_bit);
    __m128i second[seconds];
    [&]<std::size_t... J>(std::index_sequence<J...>) {
        ((second[J] = _mm_cmpeq_epi8(after, _mm_set1_epi8(Table.seconds[J]))), ...);
    }
    (std::make_index_sequence<seconds>{});
    // The seconds that may follow one first byte, together.
    auto follows = [&]<std::size_t G, std::size_t... J>(std::index_sequence<J...>) {
        __m128i m = _mm_setzero_si128();
        ((m = (Table.follows[G] >> J & 1u) ? _mm_or_si128(m, second[J]) : m), ...);
        return m;
    };
    const __m128i any = [&]<std::size_t... G>(std::index_sequence<G...>) {
        __m128i m = _mm_setzero_si128();
        ((m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8(Table.firsts[G])),
                                            follows.template operator()<G>(
                                                std::make_index_sequence<seconds>{})))),
         ...);
        return m;
    }
    (std::make_index_sequence<firsts>{});
    return static_cast<std::uint32_t>(_mm_movemask_epi8(any));
#else
    const unsigned char case_bit = fold ? 0x20 : 0;
    std::uint32_t m = 0;
    for (int i = 0; i < 16; ++i) {
        const auto here = static_cast<unsigned char>(b_[i] | case_bit);
        const auto after = static_cast<unsigned char>(next.b_[i] | case_bit);
        for (std::size_t g = 0; g < firsts; ++g) {
            if (here != static_cast<unsigned char>(Table.firsts[g])) continue;
            for (std::size_t j = 0; j < seconds; ++j)
                if ((Table.follows[g] >> j & 1u) != 0 &&
                    after == static_cast<unsigned char>(Table.seconds[j]))
                    m |= 1u << i;
        }
    }
    return m;
#endif
}

}  // namespace adif::detail
