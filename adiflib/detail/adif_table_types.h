// The shapes of the ADIF tables and the hash their lookups use. The tables themselves are
// generated at build time from adiflib/tables/adif_tables.txt by gen_adif_tables, which
// includes this header too, so that the slots it computes are the ones the lookups probe.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The lookups are a few instructions each and run for every field of every record: inlined
// wherever they are called.
#if defined(__GNUC__)
#define ADIF_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define ADIF_ALWAYS_INLINE inline
#endif

namespace adif::detail {

// The data types a field can have, as far as checking tells them apart.
enum class ValueType : std::uint8_t {
    string,
    multiline_string,
    intl_string,
    intl_multiline_string,
    boolean,
    number,
    integer,
    positive_integer,
    date,
    time,
    enumeration,
    grid_square,
    grid_square_ext,
    grid_square_list,
    location,
    iota_ref,
    sota_ref,
    pota_ref,
    pota_ref_list,
    wwff_ref,
    credit_list,                 // CreditList, AwardList: Credit items, or Award items
    sponsored_award_list,        // items that start with an Award_Sponsor prefix
    secondary_subdivision_list,  // "MA,Franklin:MA,Hampshire"
    secondary_subdivision_alt_list,
};

inline constexpr std::uint8_t NO_ENUMERATION = 0xFF;
inline constexpr std::uint8_t NO_SCOPE = 0xFF;
inline constexpr std::uint8_t NO_BAND = 0xFF;

// Field flags.
inline constexpr std::uint8_t FIELD_IMPORT_ONLY = 1;
inline constexpr std::uint8_t FIELD_HEADER = 2;  // a header field (ADIF_VER, PROGRAMID, ...)

// Value flags.
inline constexpr std::uint8_t VALUE_IMPORT_ONLY = 1;
inline constexpr std::uint8_t VALUE_DELETED = 2;

// A text as the lookups see it: its first and its last eight bytes with their ASCII letters
// upper-cased (zeros past the end of a shorter text). With the length, it decides a text of
// up to 16 bytes without looking at the text again.
struct TextKey {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
};

struct FieldRow {
    std::string_view name;  // upper case
    TextKey key;
    ValueType type;
    std::uint8_t enumeration;   // the enumeration of its values, or NO_ENUMERATION
    std::uint8_t enumeration2;  // a list's second enumeration (Award beside Credit), or none
    // The scope slot of the field whose value selects the part of the enumeration that
    // applies (DXCC for STATE, MODE for SUBMODE), or NO_SCOPE.
    std::uint8_t scoped_by;
    // This field's scope slot when another field is scoped by it, or NO_SCOPE.
    std::uint8_t scope_slot;
    std::uint8_t flags;
    std::string_view minimum;  // "" when none
    std::string_view maximum;  // "" when none
};

struct ValueRow {
    std::string_view text;  // as the tables spell it
    TextKey key;
    // The value of the scoping field it belongs to: the parent Mode of a Submode, the DXCC
    // entity of a subdivision; "" when none.
    std::string_view scope;
    std::uint8_t enumeration;
    std::uint8_t flags;
    std::uint8_t band;  // its row in BANDS for a Band value, else NO_BAND
};

struct BandRow {
    std::string_view lower;  // MHz, as the tables write them (".1357", "54.000001")
    std::string_view upper;
};

// A part of a scoped enumeration: the values that belong to one value of the scoping field
// (the subdivisions of one DXCC entity).
struct ScopeRow {
    std::string_view scope;
    TextKey key;
    std::uint8_t enumeration;
};

// A data type indicator of a USERDEFn declaration ("N") and the type it stands for.
struct IndicatorRow {
    char indicator;
    ValueType type;
};

constexpr std::uint64_t byteswap64(std::uint64_t w) noexcept {
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((w >> (8 * i)) & 0xFF) << (8 * (7 - i));
    return r;
}

// ASCII letters of the eight bytes in `w` upper-cased; every other byte unchanged.
constexpr std::uint64_t fold_ascii_word(std::uint64_t w) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t low7 = w & (0x7F * ones);
    const std::uint64_t from_a = low7 + (0x80 - 'a') * ones;      // high bit: byte >= 'a'
    const std::uint64_t past_z = low7 + (0x80 - 'z' - 1) * ones;  // high bit: byte > 'z'
    const std::uint64_t lower = from_a & ~past_z & ~w & (0x80 * ones);
    return w ^ (lower >> 2);
}

// Eight bytes at `p` as a little-endian word.
ADIF_ALWAYS_INLINE std::uint64_t load8(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = byteswap64(w);
    return w;
}

// Four bytes at `p` as a little-endian word.
ADIF_ALWAYS_INLINE std::uint64_t load4(const char* p) noexcept {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        w = static_cast<std::uint32_t>(byteswap64(w) >> 32);
    return w;
}

// The bytes of `p[0, n)`, n at most 8, as a little-endian word with zeros past `n`; reads
// nothing outside them.
ADIF_ALWAYS_INLINE std::uint64_t load_tail(const char* p, std::size_t n) noexcept {
    if (n >= 8) return load8(p);
    if (n >= 4) return load4(p) | load4(p + n - 4) << (8 * (n - 4));
    if (n == 0) return 0;
    const auto byte = [p](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    };
    return byte(0) | byte(n / 2) | byte(n - 1);
}

// The first and last eight bytes of `s` as they are: the key of a text already in upper case.
ADIF_ALWAYS_INLINE TextKey raw_key(std::string_view s) noexcept {
    const char* p = s.data();
    const std::size_t n = s.size();
    if (n >= 8) return {load8(p), load8(p + n - 8)};
    return {load_tail(p, n), 0};
}

inline TextKey fold_key(const TextKey& k) noexcept {
    return {fold_ascii_word(k.head), fold_ascii_word(k.tail)};
}

inline TextKey text_key(std::string_view s) noexcept {
    return fold_key(raw_key(s));
}

// The key a lookup hashes: every spelling of a text, whatever the case of its letters, gives
// the same one. Cheaper than the exact fold (it also folds "`" onto "@" and the like, which
// only costs a comparison more).
ADIF_ALWAYS_INLINE TextKey hash_key(const TextKey& raw) noexcept {
    constexpr std::uint64_t bit5 = 0x2020202020202020ULL;
    return {raw.head & ~((raw.head >> 1) & bit5), raw.tail & ~((raw.tail >> 1) & bit5)};
}

// The hash of a text of `n` bytes with key `k`, under `seed` (an enumeration's number, so
// that equal values of two enumerations fall apart).
ADIF_ALWAYS_INLINE std::uint64_t key_hash(std::uint64_t seed, const TextKey& k,
                                          std::size_t n) noexcept {
    std::uint64_t h = (k.head ^ (seed + 1) * 0x9E3779B97F4A7C15ULL) * 0xFF51AFD7ED558CCDULL;
    h ^= (k.tail + n) * 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 31);
}

// The middle of two texts longer than 16 bytes, ASCII letters compared case-blind.
inline bool middle_equal(std::string_view s, std::string_view text) noexcept {
    for (std::size_t i = 8; i + 8 < s.size(); i += 8)
        if (fold_ascii_word(load8(s.data() + i)) != fold_ascii_word(load8(text.data() + i)))
            return false;
    return true;
}

// key_equal for a text not spelled as the tables spell it: its key upper-cased first. Kept out
// of line, so that the usual lookup does not pay for it.
#if defined(__GNUC__)
[[gnu::noinline, gnu::cold]]
#endif
inline bool
folded_key_equal(std::string_view s, const TextKey& k, std::string_view text,
                 const TextKey& text_k) noexcept {
    const TextKey folded = fold_key(k);
    return folded.head == text_k.head && folded.tail == text_k.tail && middle_equal(s, text);
}

// Whether `s`, whose raw key is `k`, is `text`, whose key is `text_k`, ASCII letters compared
// case-blind: the keys decide (a text as the tables spell it at once), and past 16 bytes the
// middle too.
ADIF_ALWAYS_INLINE bool key_equal(std::string_view s, const TextKey& k, std::string_view text,
                                  const TextKey& text_k) noexcept {
    if (s.size() != text.size()) return false;
    if (k.head != text_k.head || k.tail != text_k.tail) return folded_key_equal(s, k, text, text_k);
    return s.size() <= 16 || middle_equal(s, text);
}

// a == b with ASCII letters compared case-blind, eight bytes at a time; the same bytes (a
// name as the tables spell it) take the short way.
inline bool ascii_iequal_any(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    std::uint64_t differ = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) differ |= load8(p + i) ^ load8(q + i);
    if (i < n) differ |= load_tail(p + i, n - i) ^ load_tail(q + i, n - i);
    if (differ == 0) return true;
    for (i = 0; i + 8 <= n; i += 8)
        if (fold_ascii_word(load8(p + i)) != fold_ascii_word(load8(q + i))) return false;
    return i == n ||
           fold_ascii_word(load_tail(p + i, n - i)) == fold_ascii_word(load_tail(q + i, n - i));
}

// The seeds of the three lookups.
inline constexpr std::uint64_t FIELD_SEED = 0;
constexpr std::uint64_t value_seed(std::uint8_t enumeration) noexcept {
    return 1 + enumeration;
}
constexpr std::uint64_t scope_seed(std::uint8_t enumeration) noexcept {
    return 0x1000 + enumeration;
}

}  // namespace adif::detail
