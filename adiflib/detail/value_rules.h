// The shapes of ADIF values, shared by the check and the fixes: numbers compared exactly as
// decimals (never through floating point), dates, times, locators, coordinates and award
// references. Each test looks at the value only; the tables say which test a field needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "adiflib/detail/adif_tables.h"
#include "adiflib/detail/field_rules.h"
#include "adiflib/detail/internal.h"

namespace adif::detail {

constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}
constexpr bool is_alpha(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool is_alnum(char c) noexcept {
    return is_digit(c) || is_alpha(c);
}
// `c` upper-cased lies in [lo, hi] (ASCII letters).
constexpr bool letter_in(char c, char lo, char hi) noexcept {
    const char u = ascii_upper(c);
    return u >= lo && u <= hi;
}

// Whether `s` holds a byte above 0x7F, eight bytes at a time.
inline bool has_non_ascii(std::string_view s) noexcept {
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    const char* p = s.data();
    const std::size_t n = s.size();
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) bits |= load8(p + i);
    if (i < n) bits |= load_tail(p + i, n - i);
    return (bits & high) != 0;
}

// a == b, byte for byte, eight bytes at a time: for the short texts of the tables.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    std::uint64_t differ = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) differ |= load8(a.data() + i) ^ load8(b.data() + i);
    if (i < n) differ |= load_tail(a.data() + i, n - i) ^ load_tail(b.data() + i, n - i);
    return differ == 0;
}

// A decimal number as ADIF writes it, seen as its digits: no leading zeros in `whole`, no
// trailing zeros in `fraction`, so that equal numbers look equal.
struct Decimal {
    bool negative = false;
    std::string_view whole;
    std::string_view fraction;
};

// Reads an ADIF Number: an optional minus, one or more digits with at most one decimal point
// among or around them. False for anything else (a plus sign, blanks, an exponent).
constexpr bool parse_number(std::string_view s, Decimal& d) noexcept {
    d = Decimal{};
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') {
        d.negative = true;
        ++i;
    }
    const std::size_t whole_begin = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    const std::size_t whole_end = i;
    std::size_t fraction_begin = i, fraction_end = i;
    if (i < s.size() && s[i] == '.') {
        fraction_begin = ++i;
        while (i < s.size() && is_digit(s[i])) ++i;
        fraction_end = i;
    }
    if (i != s.size() || (whole_end == whole_begin && fraction_end == fraction_begin)) return false;
    std::size_t w = whole_begin;
    while (w < whole_end && s[w] == '0') ++w;
    std::size_t f = fraction_end;
    while (f > fraction_begin && s[f - 1] == '0') --f;
    d.whole = s.substr(w, whole_end - w);
    d.fraction = s.substr(fraction_begin, f - fraction_begin);
    if (d.whole.empty() && d.fraction.empty()) d.negative = false;  // -0 is 0
    return true;
}

// <0, 0 or >0 as a is below, equal to or above b.
constexpr int compare_decimal(const Decimal& a, const Decimal& b) noexcept {
    if (a.negative != b.negative) return a.negative ? -1 : 1;
    int magnitude = 0;
    if (a.whole.size() != b.whole.size()) {
        magnitude = a.whole.size() < b.whole.size() ? -1 : 1;
    } else if (const int c = a.whole.compare(b.whole); c != 0) {
        magnitude = c < 0 ? -1 : 1;
    } else {
        const std::size_t n =
            a.fraction.size() > b.fraction.size() ? a.fraction.size() : b.fraction.size();
        for (std::size_t i = 0; i < n && magnitude == 0; ++i) {
            const char x = i < a.fraction.size() ? a.fraction[i] : '0';
            const char y = i < b.fraction.size() ? b.fraction[i] : '0';
            if (x != y) magnitude = x < y ? -1 : 1;
        }
    }
    return a.negative ? -magnitude : magnitude;
}

// A table's limit (always a valid Number) as a Decimal.
constexpr Decimal table_decimal(std::string_view s) noexcept {
    Decimal d;
    parse_number(s, d);
    return d;
}

// The limits of each band of BANDS, read once.
inline constexpr auto BAND_LIMITS = [] {
    std::array<std::pair<Decimal, Decimal>, BANDS.size()> limits{};
    for (std::size_t i = 0; i < BANDS.size(); ++i)
        limits[i] = {table_decimal(BANDS[i].lower), table_decimal(BANDS[i].upper)};
    return limits;
}();

// Whether `d` lies in the band of row `band` of BANDS, its limits included.
inline bool band_contains(std::uint8_t band, const Decimal& d) noexcept {
    const auto& [lower, upper] = BAND_LIMITS[band];
    return compare_decimal(lower, d) <= 0 && compare_decimal(d, upper) <= 0;
}

// `d` divided by 10^shift, written as a Number: "14.081011", "0.5", "7.155".
inline std::string scaled_down(const Decimal& d, std::size_t shift) {
    std::string digits(d.whole);
    digits += d.fraction;
    const std::size_t point = d.whole.size();  // digits before the point
    std::string whole, fraction;
    if (point > shift) {
        whole = digits.substr(0, point - shift);
        fraction = digits.substr(point - shift);
    } else {
        fraction = std::string(shift - point, '0') + digits;
    }
    std::size_t lead = 0;
    while (lead < whole.size() && whole[lead] == '0') ++lead;
    whole.erase(0, lead);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    std::string out = d.negative && !(whole.empty() && fraction.empty()) ? "-" : "";
    out += whole.empty() ? "0" : whole;
    if (!fraction.empty()) out += '.' + fraction;
    return out;
}

// `d` multiplied by 10^shift, written as a Number: "1500", "1000".
inline std::string scaled_up(const Decimal& d, std::size_t shift) {
    std::string digits(d.whole);
    std::string_view fraction = d.fraction;
    for (std::size_t i = 0; i < shift; ++i) {
        if (!fraction.empty()) {
            digits += fraction.front();
            fraction.remove_prefix(1);
        } else {
            digits += '0';
        }
    }
    std::size_t lead = 0;
    while (lead + 1 < digits.size() && digits[lead] == '0') ++lead;
    digits.erase(0, lead);
    std::string out = d.negative && (digits != "0" || !fraction.empty()) ? "-" : "";
    out += digits.empty() ? "0" : digits;
    if (!fraction.empty()) {
        out += '.';
        out += fraction;
    }
    return out;
}

// An ADIF Integer: an optional minus and one or more digits.
inline bool is_integer(std::string_view s) noexcept {
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    return !s.empty() && all_digits(s);
}

// An ADIF PositiveInteger: digits only, not all of them zero.
inline bool is_positive_integer(std::string_view s) noexcept {
    return !s.empty() && all_digits(s) && s.find_first_not_of('0') != std::string_view::npos;
}

// The value of two digits at `p`.
constexpr int two_digits(const char* p) noexcept {
    return (p[0] - '0') * 10 + (p[1] - '0');
}

constexpr int days_in_month(int year, int month) noexcept {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

enum class DateShape : std::uint8_t { valid, invalid, before_1930 };

// Whether `s` is an ADIF Date: eight digits YYYYMMDD naming a real day from 1930-01-01 on.
inline DateShape date_shape(std::string_view s) noexcept {
    if (s.size() != 8 || !all_digits(s)) return DateShape::invalid;
    const int year = two_digits(s.data()) * 100 + two_digits(s.data() + 2);
    const int month = two_digits(s.data() + 4);
    const int day = two_digits(s.data() + 6);
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return DateShape::invalid;
    return year < 1930 ? DateShape::before_1930 : DateShape::valid;
}

// Whether `s` is an ADIF Time: HHMM or HHMMSS in range.
inline bool is_time(std::string_view s) noexcept {
    if ((s.size() != 4 && s.size() != 6) || !all_digits(s)) return false;
    return two_digits(s.data()) <= 23 && two_digits(s.data() + 2) <= 59 &&
           (s.size() == 4 || two_digits(s.data() + 4) <= 59);
}

// A Maidenhead locator of 2, 4, 6 or 8 characters: field letters A-R, square digits,
// subsquare letters A-X, extended square digits; letters in either case.
inline bool is_grid_square(std::string_view s) noexcept {
    if (s.size() != 2 && s.size() != 4 && s.size() != 6 && s.size() != 8) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool ok = i < 2   ? letter_in(c, 'A', 'R')
                        : i < 4 ? is_digit(c)
                        : i < 6 ? letter_in(c, 'A', 'X')
                                : is_digit(c);
        if (!ok) return false;
    }
    return true;
}

// Characters 9 and 10 (letters A-X) or 9 to 12 (then two digits) of a locator.
inline bool is_grid_square_ext(std::string_view s) noexcept {
    if (s.size() != 2 && s.size() != 4) return false;
    return letter_in(s[0], 'A', 'X') && letter_in(s[1], 'A', 'X') &&
           (s.size() == 2 || (is_digit(s[2]) && is_digit(s[3])));
}

// XDDD MM.MMM: a direction (N, S, E or W), degrees 000-180, a blank, minutes 00.000-59.999.
inline bool is_location(std::string_view s) noexcept {
    if (s.size() != 11) return false;
    const char x = ascii_upper(s[0]);
    if (x != 'N' && x != 'S' && x != 'E' && x != 'W') return false;
    for (const std::size_t i : {1, 2, 3, 5, 6, 8, 9, 10})
        if (!is_digit(s[i])) return false;
    if (s[4] != ' ' || s[7] != '.') return false;
    const int degrees = (s[1] - '0') * 100 + two_digits(s.data() + 2);
    return degrees <= 180 && two_digits(s.data() + 5) <= 59;
}

// CC-NNN: a Continent and an island group from 001 to 999.
inline bool is_iota(std::string_view s) noexcept {
    if (s.size() != 6 || s[2] != '-' || !all_digits(s.substr(3)) || s.substr(3) == "000")
        return false;
    return find_plain_value(ENUM_CONTINENT, s.substr(0, 2)) != nullptr;
}

// An association (letters and digits), "/", a region (letters and digits), "-" and a
// three-digit number: G/LD-003, W2/WE-003, VK3/VC-001.
inline bool is_sota(std::string_view s) noexcept {
    const std::size_t slash = s.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash > 8) return false;
    const std::string_view region = s.substr(slash + 1);
    if (region.size() < 5 || region.size() > 8 || region[region.size() - 4] != '-') return false;
    for (std::size_t i = 0; i < slash; ++i)
        if (!is_alnum(s[i])) return false;
    for (std::size_t i = 0; i + 4 < region.size(); ++i)
        if (!is_alnum(region[i])) return false;
    return all_digits(region.substr(region.size() - 3));
}

// xxxx-nnnnn[@yyyyyy]: a program of 1 to 4 letters and digits, "-", 4 or 5 digits, and
// optionally "@" and an ISO 3166-2 code of 4 to 6 characters (US-CA); 6 to 17 in all.
inline bool is_pota(std::string_view s) noexcept {
    if (s.size() < 6 || s.size() > 17) return false;
    const std::size_t dash = s.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 4) return false;
    for (std::size_t i = 0; i < dash; ++i)
        if (!is_alnum(s[i])) return false;
    std::string_view rest = s.substr(dash + 1);
    const std::size_t at = rest.find('@');
    const std::string_view number = rest.substr(0, at);
    if ((number.size() != 4 && number.size() != 5) || !all_digits(number)) return false;
    if (at == std::string_view::npos) return true;
    const std::string_view iso = rest.substr(at + 1);
    if (iso.size() < 4 || iso.size() > 6 || !is_alpha(iso[0]) || !is_alpha(iso[1]) || iso[2] != '-')
        return false;
    for (std::size_t i = 3; i < iso.size(); ++i)
        if (!is_alnum(iso[i])) return false;
    return true;
}

// xxFF-nnnn: a program of 1 to 4 letters and digits, "FF-", four digits; 8 to 11 in all.
inline bool is_wwff(std::string_view s) noexcept {
    if (s.size() < 8 || s.size() > 11) return false;
    const std::size_t n = s.size();
    if (!all_digits(s.substr(n - 4)) || s[n - 5] != '-' || ascii_upper(s[n - 6]) != 'F' ||
        ascii_upper(s[n - 7]) != 'F')
        return false;
    for (std::size_t i = 0; i + 7 < n; ++i)
        if (!is_alnum(s[i])) return false;
    return true;
}

// Calls `item(text)` for each item of a list separated by `separator` (empty items too),
// stopping at the first for which it returns false; returns that item's text, or no value.
template <class F>
std::string_view first_bad_item(std::string_view list, char separator, F&& item, bool& bad) {
    bad = false;
    for (std::size_t begin = 0;;) {
        const std::size_t end = list.find(separator, begin);
        const std::string_view text = list.substr(begin, end - begin);
        if (!item(text)) {
            bad = true;
            return text;
        }
        if (end == std::string_view::npos) return {};
        begin = end + 1;
    }
}

}  // namespace adif::detail
