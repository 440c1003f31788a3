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

// a == b with ASCII letters compared case-blind; exact text takes the short way.
inline bool ascii_iequal_any(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    for (; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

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

// The ADIF field called `name` (either case), or nullptr.
inline const FieldRow* find_field(std::string_view name) noexcept {
    constexpr std::size_t mask = FIELD_SLOTS.size() - 1;
    for (std::size_t s = table_hash(FIELD_SEED, name) & mask;; s = (s + 1) & mask) {
        const std::uint16_t slot = FIELD_SLOTS[s];
        if (slot == 0) return nullptr;
        const FieldRow& row = FIELDS[slot - 1u];
        if (ascii_iequal_any(name, row.name)) return &row;
    }
}

// The rows of one value of an enumeration: [first, last), empty when it is no value of it.
// More than one row only for a value listed under several scopes (a subdivision code that
// several DXCC entities use).
struct ValueRows {
    const ValueRow* first = nullptr;
    const ValueRow* last = nullptr;
    bool empty() const noexcept { return first == last; }
};

inline ValueRows find_value(std::uint8_t enumeration, std::string_view text) noexcept {
    constexpr std::size_t mask = VALUE_SLOTS.size() - 1;
    for (std::size_t s = table_hash(value_seed(enumeration), text) & mask;; s = (s + 1) & mask) {
        const std::uint16_t slot = VALUE_SLOTS[s];
        if (slot == 0) return {};
        const ValueRow* row = &VALUES[slot - 1u];
        if (row->enumeration == enumeration && ascii_iequal_any(text, row->text)) {
            const ValueRow* end = row + 1;
            const ValueRow* const table_end = VALUES.data() + VALUES.size();
            while (end != table_end && end->enumeration == enumeration &&
                   ascii_iequal_any(text, end->text))
                ++end;
            return {row, end};
        }
    }
}

// The one row of `text` in an enumeration without scopes, or nullptr.
inline const ValueRow* find_plain_value(std::uint8_t enumeration, std::string_view text) noexcept {
    return find_value(enumeration, text).first;
}

// Whether any value of `enumeration` belongs to the scope `scope` (an entity with
// subdivisions listed, a Mode with submodes).
inline bool has_scope(std::uint8_t enumeration, std::string_view scope) noexcept {
    constexpr std::size_t mask = SCOPE_SLOTS.size() - 1;
    for (std::size_t s = table_hash(scope_seed(enumeration), scope) & mask;; s = (s + 1) & mask) {
        const std::uint16_t slot = SCOPE_SLOTS[s];
        if (slot == 0) return false;
        const ScopeRow& row = SCOPES[slot - 1u];
        if (row.enumeration == enumeration && ascii_iequal_any(scope, row.scope)) return true;
    }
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
inline constexpr std::uint8_t ENUM_BAND = enumeration_number("Band");
inline constexpr std::uint8_t ENUM_MODE = enumeration_number("Mode");
inline constexpr std::uint8_t ENUM_SUBMODE = enumeration_number("Submode");
inline constexpr std::uint8_t ENUM_DXCC = enumeration_number("DXCC_Entity_Code");
inline constexpr std::uint8_t ENUM_CONTINENT = enumeration_number("Continent");
inline constexpr std::uint8_t ENUM_CREDIT = enumeration_number("Credit");
inline constexpr std::uint8_t ENUM_QSL_MEDIUM = enumeration_number("QSL_Medium");
inline constexpr std::uint8_t ENUM_AWARD_SPONSOR = enumeration_number("Award_Sponsor");
inline constexpr std::uint8_t ENUM_SUBDIVISION_ALT =
    enumeration_number("Secondary_Administrative_Subdivision_Alt");
static_assert(ENUM_BAND != NO_ENUMERATION && ENUM_MODE != NO_ENUMERATION &&
              ENUM_SUBMODE != NO_ENUMERATION && ENUM_DXCC != NO_ENUMERATION &&
              ENUM_CONTINENT != NO_ENUMERATION && ENUM_CREDIT != NO_ENUMERATION &&
              ENUM_QSL_MEDIUM != NO_ENUMERATION && ENUM_AWARD_SPONSOR != NO_ENUMERATION &&
              ENUM_SUBDIVISION_ALT != NO_ENUMERATION);

inline constexpr std::size_t FIELD_FREQ = field_number("FREQ");
inline constexpr std::size_t FIELD_FREQ_RX = field_number("FREQ_RX");
inline constexpr std::size_t FIELD_BAND = field_number("BAND");
inline constexpr std::size_t FIELD_BAND_RX = field_number("BAND_RX");
inline constexpr std::size_t FIELD_MODE = field_number("MODE");
inline constexpr std::size_t FIELD_SUBMODE = field_number("SUBMODE");
inline constexpr std::size_t FIELD_TX_PWR = field_number("TX_PWR");
inline constexpr std::size_t FIELD_RX_PWR = field_number("RX_PWR");
static_assert(FIELD_FREQ < FIELDS.size() && FIELD_FREQ_RX < FIELDS.size() &&
              FIELD_BAND < FIELDS.size() && FIELD_BAND_RX < FIELDS.size() &&
              FIELD_MODE < FIELDS.size() && FIELD_SUBMODE < FIELDS.size() &&
              FIELD_TX_PWR < FIELDS.size() && FIELD_RX_PWR < FIELDS.size());
static_assert(FIELDS[FIELD_SUBMODE].scoped_by == FIELDS[FIELD_MODE].scope_slot);

inline std::size_t field_index(const FieldRow& row) noexcept {
    return static_cast<std::size_t>(&row - FIELDS.data());
}

}  // namespace adif::detail
