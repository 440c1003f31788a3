// The ADIF tables (generated at build time from adiflib/tables/adif_tables.txt) and their
// lookups: a field by name, a value of an enumeration, a part of a scoped enumeration. Names
// and values are compared with their ASCII letters in either case; no lookup allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adiflib/detail/adif_table_types.h"

namespace adif::detail {

#include "adif_tables_data.inc"

// The number of the enumeration called `name`, or NO_ENUMERATION.
constexpr std::uint8_t enumeration_number(std::string_view name) noexcept {
    for (std::size_t i = 0; i < ENUMERATIONS.size(); ++i)
        if (ENUMERATIONS[i] == name) return static_cast<std::uint8_t>(i);
    return NO_ENUMERATION;
}

// The row of the field called exactly `name` (upper case), or FIELDS.size(); for constants.
constexpr std::size_t field_number(std::string_view name) noexcept {
    for (std::size_t i = 0; i < FIELDS.size(); ++i)
        if (FIELDS[i].name == name) return i;
    return FIELDS.size();
}

// Finds the row of `text` in a table of rows whose keys fill the open-addressing `slots`.
template <class Row, std::size_t SLOTS, class Match>
ADIF_ALWAYS_INLINE const Row* lookup(const std::array<std::uint16_t, SLOTS>& slots, const Row* rows,
                                     std::uint64_t seed, std::string_view text,
                                     Match&& match) noexcept {
    static_assert((SLOTS & (SLOTS - 1)) == 0);
    const TextKey raw = raw_key(text);
    for (std::size_t s = key_hash(seed, hash_key(raw), text.size()) & (SLOTS - 1);;
         s = (s + 1) & (SLOTS - 1)) {
        const std::uint16_t slot = slots[s];
        if (slot == 0) return nullptr;
        const Row* row = rows + (slot - 1u);
        if (match(*row, raw)) return row;
    }
}

// The ADIF field called `name` (either case), or nullptr.
ADIF_ALWAYS_INLINE const FieldRow* find_field(std::string_view name) noexcept {
    return lookup(FIELD_SLOTS, FIELDS.data(), FIELD_SEED, name,
                  [name](const FieldRow& row, const TextKey& k) {
                      return key_equal(name, k, row.name, row.key);
                  });
}

// The rows of one value of an enumeration: [first, last), empty when it is no value of it.
// More than one row only for a value listed under several scopes (a subdivision code that
// several DXCC entities use).
struct ValueRows {
    const ValueRow* first = nullptr;
    const ValueRow* last = nullptr;
    bool empty() const noexcept { return first == last; }
};

// The first row of `text` in an enumeration, or nullptr; for an enumeration without scopes,
// its only one.
ADIF_ALWAYS_INLINE const ValueRow* find_plain_value(std::uint8_t enumeration,
                                                    std::string_view text) noexcept {
    return lookup(VALUE_SLOTS, VALUES.data(), value_seed(enumeration), text,
                  [enumeration, text](const ValueRow& row, const TextKey& k) {
                      return row.enumeration == enumeration &&
                             key_equal(text, k, row.text, row.key);
                  });
}

inline ValueRows find_value(std::uint8_t enumeration, std::string_view text) noexcept {
    const ValueRow* first = find_plain_value(enumeration, text);
    if (!first) return {};
    const ValueRow* last = first + 1;
    const ValueRow* const end = VALUES.data() + VALUES.size();
    while (last != end && last->enumeration == enumeration &&
           key_equal(first->text, first->key, last->text, last->key))
        ++last;
    return {first, last};
}

// Whether any value of `enumeration` belongs to the scope `scope` (an entity with
// subdivisions listed, a Mode with submodes).
inline bool has_scope(std::uint8_t enumeration, std::string_view scope) noexcept {
    return lookup(SCOPE_SLOTS, SCOPES.data(), scope_seed(enumeration), scope,
                  [enumeration, scope](const ScopeRow& row, const TextKey& k) {
                      return row.enumeration == enumeration &&
                             key_equal(scope, k, row.scope, row.key);
                  }) != nullptr;
}

// The type a USERDEFn data type indicator stands for; String for none or an unknown one.
constexpr ValueType type_of_indicator(char indicator) noexcept {
    if (indicator >= 'a' && indicator <= 'z') indicator = static_cast<char>(indicator - 32);
    for (const IndicatorRow& row : INDICATORS)
        if (row.indicator == indicator) return row.type;
    return ValueType::string;
}

// The enumerations and fields the check's own rules name. A later table that lacks one fails
// to compile here rather than checking less.
consteval std::uint8_t needed_enumeration(std::string_view name) {
    const std::uint8_t e = enumeration_number(name);
    if (e == NO_ENUMERATION) throw "the tables lack an enumeration the check needs";
    return e;
}

consteval std::size_t needed_field(std::string_view name) {
    const std::size_t f = field_number(name);
    if (f == FIELDS.size()) throw "the tables lack a field the check needs";
    return f;
}

inline constexpr std::uint8_t ENUM_BAND = needed_enumeration("Band");
inline constexpr std::uint8_t ENUM_MODE = needed_enumeration("Mode");
inline constexpr std::uint8_t ENUM_SUBMODE = needed_enumeration("Submode");
inline constexpr std::uint8_t ENUM_DXCC = needed_enumeration("DXCC_Entity_Code");
inline constexpr std::uint8_t ENUM_CONTINENT = needed_enumeration("Continent");
inline constexpr std::uint8_t ENUM_CREDIT = needed_enumeration("Credit");
inline constexpr std::uint8_t ENUM_QSL_MEDIUM = needed_enumeration("QSL_Medium");
inline constexpr std::uint8_t ENUM_AWARD_SPONSOR = needed_enumeration("Award_Sponsor");
inline constexpr std::uint8_t ENUM_SUBDIVISION_ALT =
    needed_enumeration("Secondary_Administrative_Subdivision_Alt");

inline constexpr std::size_t FIELD_FREQ = needed_field("FREQ");
inline constexpr std::size_t FIELD_FREQ_RX = needed_field("FREQ_RX");
inline constexpr std::size_t FIELD_BAND = needed_field("BAND");
inline constexpr std::size_t FIELD_BAND_RX = needed_field("BAND_RX");
inline constexpr std::size_t FIELD_MODE = needed_field("MODE");
inline constexpr std::size_t FIELD_SUBMODE = needed_field("SUBMODE");
inline constexpr std::size_t FIELD_TX_PWR = needed_field("TX_PWR");
inline constexpr std::size_t FIELD_RX_PWR = needed_field("RX_PWR");
static_assert(FIELDS[FIELD_SUBMODE].scoped_by == FIELDS[FIELD_MODE].scope_slot);

inline std::size_t field_index(const FieldRow& row) noexcept {
    return static_cast<std::size_t>(&row - FIELDS.data());
}

}  // namespace adif::detail
