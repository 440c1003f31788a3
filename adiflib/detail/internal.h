// Helpers shared by the core's translation units; not part of the public interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "adiflib/adif.h"

namespace adif::detail {

inline std::uint64_t load64(const char* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

inline bool is_ascii(std::string_view s) noexcept {
    const char* p = s.data();
    std::size_t n = s.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (load64(p + i) & HIGH_BITS) return false;
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    return true;
}

inline constexpr char ascii_upper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline constexpr bool ascii_iequal(std::string_view a, std::string_view upper) noexcept {
    if (a.size() != upper.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != upper[i]) return false;
    return true;
}

// The bytes of a and b at `at` that differ, as a Word: zero when they are the same.
template <class Word>
inline Word word_diff(std::string_view a, std::string_view b, std::size_t at) noexcept {
    Word x, y;
    std::memcpy(&x, a.data() + at, sizeof x);
    std::memcpy(&y, b.data() + at, sizeof y);
    return static_cast<Word>(x ^ y);
}

// a == b, without a library call for the short texts that field names are: up to 32 bytes,
// words from either end, which may overlap (two or four of 8 bytes, else two of 4 or of 2).
inline bool equal_short(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n > 32) return std::memcmp(a.data(), b.data(), n) == 0;
    if (n >= 8) {
        std::uint64_t diff =
            word_diff<std::uint64_t>(a, b, 0) | word_diff<std::uint64_t>(a, b, n - 8);
        if (n > 16)
            diff |= word_diff<std::uint64_t>(a, b, 8) | word_diff<std::uint64_t>(a, b, n - 16);
        return diff == 0;
    }
    if (n >= 4)
        return (word_diff<std::uint32_t>(a, b, 0) | word_diff<std::uint32_t>(a, b, n - 4)) == 0;
    if (n >= 2)
        return (word_diff<std::uint16_t>(a, b, 0) | word_diff<std::uint16_t>(a, b, n - 2)) == 0;
    return n == 0 || a[0] == b[0];
}

// Offset of the first byte of `s` that starts an ill-formed UTF-8 sequence, or s.size().
std::size_t first_ill_formed_utf8(std::string_view s) noexcept;

// Checks `part` from `from` on for valid UTF-8, `from` ending a character. `part` is the whole
// text when `whole`, else only its start. Returns part.size() when the bytes checked are valid;
// where the check must go on once more of the text is there, when the part's end may cut a
// character; std::string_view::npos when they are not valid.
std::size_t valid_utf8_through(std::string_view part, std::size_t from, bool whole) noexcept;

// Byte offset just past the first `n` code points of valid UTF-8 `s`, or s.size().
std::size_t advance_code_points(std::string_view s, std::uint64_t n) noexcept;

// Length of the header of a text without byte-order marks: through the first "<EOH>"
// (letters in either case), or 0 when there is none.
std::size_t header_length(std::string_view text) noexcept;

// Appends the decimal digits of `v`.
inline void append_decimal(std::string& out, std::uint64_t v) {
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    out.append(p, static_cast<std::size_t>(end - p));
}

// "2 valori" or "1 valore": a count and the word that goes with it.
inline std::string count_phrase(std::uint64_t n, std::string_view one, std::string_view many) {
    std::string out;
    append_decimal(out, n);
    out += ' ';
    out += n == 1 ? one : many;
    return out;
}

// Appends "24 (IK2XYZ 20240102 1234)": a record's number, then those of its call, date and time
// that it has, which tell the user which QSO it is.
inline void append_record_label(std::string& out, std::uint64_t number, std::string_view call,
                                std::string_view qso_date, std::string_view time_on) {
    append_decimal(out, number);
    bool first = true;
    for (std::string_view v : {call, qso_date, time_on}) {
        if (v.empty()) continue;
        out += first ? " (" : " ";
        out += v;
        first = false;
    }
    if (!first) out += ')';
}

// Appends `s` upper-cased (the public to_upper without the temporary).
void append_upper(std::string& out, std::string_view s);

}  // namespace adif::detail
