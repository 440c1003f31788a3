// The ADI tag scanner: the one implementation of the reading rules, shared by the public
// record source and the conversion run's allocation-free path.
#pragma once

#include <cstring>
#include <limits>
#include <string_view>

#include "adiflib/detail/field_rules.h"
#include "adiflib/detail/internal.h"
#include "adiflib/detail/simd.h"

namespace adif::detail {

// Position of the next `c` at or after `from` in [0, n), or npos. Searches 16-byte blocks
// for the usual short distance between ADI tags, memchr beyond that.
inline std::size_t find_char(const char* base, std::size_t from, std::size_t n, char c) noexcept {
    if (from < n && base[from] == c) return from;
    std::size_t i = from;
    const std::size_t near_end = from + 64 < n ? from + 64 : n;
    for (; i + 16 <= near_end; i += 16)
        if (const std::uint32_t m = Block(base + i).eq(c)) return i + lowest_bit(m);
    if (near_end == n) {
        for (; i < n; ++i)
            if (base[i] == c) return i;
        return std::string_view::npos;
    }
    const void* hit = std::memchr(base + i, c, n - i);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base)
               : std::string_view::npos;
}

// Position of the first `c` in `s`, or npos; for the short texts of a tag.
inline std::size_t find_in_tag(std::string_view s, char c) noexcept {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == c) return i;
    return std::string_view::npos;
}

// Byte offset just past `n` code points of `p[0, avail)`: advance_code_points() with a
// shortcut for the usual short ASCII value. Sets `ascii` when the value is plain ASCII.
inline std::size_t take_code_points(const char* p, std::size_t avail, std::uint64_t n,
                                    bool& ascii) noexcept {
    ascii = false;
    if (n <= avail) {
        const auto len = static_cast<std::size_t>(n);
        std::size_t i = 0;
        bool plain = true;
        for (; plain && i + 16 <= len; i += 16) plain = Block(p + i).high() == 0;
        if (plain && i < len) {
            const std::size_t rest = len - i;
            if (avail - i >= 16) {
                plain = (Block(p + i).high() & ((1u << rest) - 1)) == 0;
            } else {
                for (std::size_t k = i; k < len; ++k)
                    if (static_cast<unsigned char>(p[k]) >= 0x80) plain = false;
            }
        }
        if (plain) {
            ascii = true;
            return len;
        }
    }
    return advance_code_points(std::string_view(p, avail), n);
}

// A length piece read as an integer: optional white space, an optional sign directly
// followed by one or more ASCII digits, optional white space. Numbers too large for 64 bits
// saturate, which is still longer than any text.
struct Length {
    bool is_integer = false;
    bool negative = false;
    std::uint64_t value = 0;
};

inline Length parse_length(std::string_view piece) noexcept {
    constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();
    // The usual piece: a few digits, nothing else.
    if (!piece.empty() && piece.size() <= 19) {
        std::uint64_t v = 0;
        std::size_t i = 0;
        for (; i < piece.size(); ++i) {
            const auto d = static_cast<unsigned>(static_cast<unsigned char>(piece[i]) - '0');
            if (d > 9) break;
            v = v * 10 + d;
        }
        if (i == piece.size()) return Length{true, false, v};
    }
    piece = trim_fast(piece);
    Length len;
    std::size_t i = 0;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        len.negative = piece[i] == '-';
        ++i;
    }
    if (i == piece.size()) return Length{};
    std::uint64_t v = 0;
    for (; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c < '0' || c > '9') return Length{};
        const auto d = static_cast<std::uint64_t>(c - '0');
        v = (v > (saturated - d) / 10) ? saturated : v * 10 + d;
    }
    len.is_integer = true;
    len.value = v;
    return len;
}

// Reads tags from `body` at `pos` until a record end closes a record that holds a field
// (returns true) or the reading ends (returns false, with `pos` at the end). Each data
// specifier goes to `sink.field(name, value)` with the name trimmed but not upper-cased and
// the value taken by its length in code points, whether that value is plain ASCII, and
// whether the name may need upper-casing (false only when it surely does not);
// `sink.has_fields()` tells whether the
// record being built holds a field.
template <class Sink>
bool scan_record(std::string_view body, std::size_t& pos, Sink& sink) {
    constexpr std::size_t npos = std::string_view::npos;
    const char* const base = body.data();
    const std::size_t n = body.size();
    while (pos < n) {
        const std::size_t open = find_char(base, pos, n, '<');
        if (open == npos) break;

        // Find the tag's end and its first two colons, and note whether the tag holds a byte
        // of 0x60 or above (a lower-case letter or non-ASCII) that would make the name need
        // upper-casing. Most tags fit in one 16-byte block.
        std::size_t close = npos;
        std::size_t colon1 = npos;
        std::size_t colon2 = npos;
        bool maybe_lower = true;
        if (n - (open + 1) >= 16) {
            const Block block(base + open + 1);
            if (const std::uint32_t gt = block.eq('>')) {
                const unsigned k = lowest_bit(gt);
                close = open + 1 + k;
                std::uint32_t colons = block.eq(':') & ((1u << k) - 1);
                std::uint32_t name_bits = (1u << k) - 1;
                if (colons) {
                    const unsigned c1 = lowest_bit(colons);
                    colon1 = open + 1 + c1;
                    name_bits = (1u << c1) - 1;
                    colons &= colons - 1;
                    if (colons) colon2 = open + 1 + lowest_bit(colons);
                }
                maybe_lower = (block.from_0x60() & name_bits) != 0;
            }
        }
        if (close == npos) {
            close = find_char(base, open + 1, n, '>');
            if (close == npos) break;
            const std::string_view all(base + open + 1, close - open - 1);
            if (const std::size_t c1 = find_in_tag(all, ':'); c1 != npos) {
                colon1 = open + 1 + c1;
                const std::size_t c2 = find_in_tag(all.substr(c1 + 1), ':');
                if (c2 != npos) colon2 = colon1 + 1 + c2;
            }
        }
        pos = close + 1;

        // Record and header ends hold no colon; a data specifier usually does.
        if (colon1 == npos) {
            const std::string_view tag =
                trim_fast(std::string_view(base + open + 1, close - open - 1));
            if (tag.size() == 3) {
                if (ascii_iequal(tag, "EOR")) {
                    if (sink.has_fields()) return true;
                    continue;
                }
                if (ascii_iequal(tag, "EOH")) continue;
            }
        }

        const std::size_t name_end = colon1 == npos ? close : colon1;
        const std::string_view name =
            trim_fast(std::string_view(base + open + 1, name_end - open - 1));
        if (name.empty()) continue;

        std::uint64_t length = 0;
        if (colon1 != npos) {
            const std::size_t piece_end = colon2 == npos ? close : colon2;
            const Length len =
                parse_length(std::string_view(base + colon1 + 1, piece_end - colon1 - 1));
            if (len.is_integer) {
                if (len.negative && len.value != 0) continue;  // a negative length: ignored
                length = len.negative ? 0 : len.value;
            }
        }

        bool ascii = false;
        const std::size_t value_bytes = take_code_points(base + pos, n - pos, length, ascii);
        sink.field(name, std::string_view(base + pos, value_bytes), ascii, maybe_lower);
        pos += value_bytes;
    }
    pos = n;
    return false;
}

}  // namespace adif::detail
