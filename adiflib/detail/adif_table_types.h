// The shapes of the ADIF tables and the hash their lookups use. The tables themselves are
// generated at build time from adiflib/tables/adif_tables.txt by gen_adif_tables, which
// includes this header too, so that the slots it computes are the ones the lookups probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

struct FieldRow {
    std::string_view name;  // upper case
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
    std::uint8_t enumeration;
};

// A data type indicator of a USERDEFn declaration ("N") and the type it stands for.
struct IndicatorRow {
    char indicator;
    ValueType type;
};

// ASCII letters of the eight bytes in `w` upper-cased; every other byte unchanged.
constexpr std::uint64_t fold_ascii_word(std::uint64_t w) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t low7 = w & (0x7F * ones);
    const std::uint64_t from_a = low7 + (0x80 - 'a') * ones;      // high bit: byte >= 'a'
    const std::uint64_t past_z = low7 + (0x80 - 'z' - 1) * ones;  // high bit: byte > 'z'
    const std::uint64_t lower = from_a & ~past_z & ~w & (0x80 * ones);
    return w ^ (lower >> 2);
}

// Up to eight bytes of `p` as a little-endian word, zeros past `n`.
inline std::uint64_t load_word(const char* p, std::size_t n) noexcept {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i)
        w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return w;
}

// The hash of `text` with its ASCII letters upper-cased, under `seed` (an enumeration's
// number, so that equal values of two enumerations fall apart).
inline std::uint64_t table_hash(std::uint64_t seed, std::string_view text) noexcept {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t h = (seed + 1) * 0x9E3779B97F4A7C15ULL ^ n * 0xC2B2AE3D27D4EB4FULL;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        h = (h ^ fold_ascii_word(load_word(p + i, 8))) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    if (i < n) {
        h = (h ^ fold_ascii_word(load_word(p + i, n - i))) * 0xC4CEB9FE1A85EC53ULL;
        h ^= h >> 32;
    }
    return h ^ (h >> 29);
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
