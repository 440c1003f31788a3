// Unicode text rules: decoding, trimming, case mapping and code-point counting.
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utf8.h>

#include <bit>
#include <cstring>

#include "adiflib/detail/internal.h"

namespace adif {

using detail::HIGH_BITS;
using detail::load64;

namespace {

// Offset of the first byte that starts an ill-formed UTF-8 sequence, or n.
std::size_t first_ill_formed(const std::uint8_t* p, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i < n) {
        if (i + 16 <= n && ((load64(reinterpret_cast<const char*>(p + i)) |
                             load64(reinterpret_cast<const char*>(p + i + 8))) &
                            HIGH_BITS) == 0) {
            i += 16;
            continue;
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return start;
    }
    return n;
}

// Length in bytes of the white-space code point starting at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) noexcept {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return is_trim_space(b) ? 1 : 0;
    // The non-ASCII white space starts with C2, E1, E2 or E3; skip the decode otherwise.
    if (b != 0xC2 && (b < 0xE1 || b > 0xE3)) return 0;
    std::size_t j = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), j, s.size(), c);
    return (c >= 0 && is_trim_space(static_cast<char32_t>(c))) ? j - i : 0;
}

// Length in bytes of the white-space code point ending just before s[end], or 0.
std::size_t space_before(std::string_view s, std::size_t end) noexcept {
    auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) return is_trim_space(b) ? 1 : 0;
    if ((b & 0xC0) != 0x80) return 0;  // a lone lead byte: not a complete code point
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    std::size_t j = start;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), j, end, c);
    return (c >= 0 && j == end && is_trim_space(static_cast<char32_t>(c))) ? end - start : 0;
}

template <class Map>
std::string map_case(std::string_view s, Map&& map) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
    UErrorCode status = U_ZERO_ERROR;
    map(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, status);
    if (U_FAILURE(status)) {
        // Only reachable on input ICU refuses (e.g. beyond 2 GiB); keep the text unchanged
        // rather than lose it.
        return std::string(s);
    }
    return out;
}

}  // namespace

std::string decode_text(std::string bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = first_ill_formed(p, n);
    if (i == n) return bytes;

    std::string out;
    // Each replaced byte grows to at most three; most input needs far less than that.
    out.reserve(n + n / 8 + 16);
    out.append(bytes, 0, i);
    char buf[4096];
    std::size_t used = 0;
    while (i < n) {
        // A well-formed run is copied whole.
        const std::size_t good = first_ill_formed(p + i, n - i);
        if (good != 0) {
            out.append(buf, used);
            used = 0;
            out.append(bytes, i, good);
            i += good;
            continue;
        }
        // Then, up to the next ASCII byte, one code point or maximal ill-formed subpart at
        // a time, through a small buffer.
        do {
            if (used + 4 > sizeof buf) {
                out.append(buf, used);
                used = 0;
            }
            const std::size_t start = i;
            UChar32 c;
            U8_NEXT_OR_FFFD(p, i, n, c);
            if (c == 0xFFFD) {
                buf[used++] = '\xEF';
                buf[used++] = '\xBF';
                buf[used++] = '\xBD';
            } else {
                for (std::size_t k = start; k < i; ++k) buf[used++] = static_cast<char>(p[k]);
            }
        } while (i < n && p[i] >= 0x80);
    }
    out.append(buf, used);
    return out;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
    return detail::first_ill_formed_utf8(bytes) == bytes.size();
}

std::size_t detail::first_ill_formed_utf8(std::string_view s) noexcept {
    return first_ill_formed(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

std::size_t detail::valid_utf8_through(std::string_view part, std::size_t from,
                                       bool whole) noexcept {
    const std::size_t bad = from + first_ill_formed_utf8(part.substr(from));
    if (bad == part.size() || (!whole && part.size() - bad < 4)) return bad;
    return std::string_view::npos;
}

bool is_trim_space(char32_t c) noexcept {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2000:
        case 0x2001:
        case 0x2002:
        case 0x2003:
        case 0x2004:
        case 0x2005:
        case 0x2006:
        case 0x2007:
        case 0x2008:
        case 0x2009:
        case 0x200A:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return false;
    }
}

std::string_view trim(std::string_view s) noexcept {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = space_at(s, begin);
        if (len == 0) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t len = space_before(s, end);
        if (len == 0) break;
        end -= len;
    }
    return s.substr(begin, end - begin);
}

void detail::append_upper(std::string& out, std::string_view s) {
    if (detail::is_ascii(s)) {
        std::size_t at = out.size();
        out.append(s);
        for (std::size_t i = at; i < out.size(); ++i) out[i] = detail::ascii_upper(out[i]);
        return;
    }
    out += map_case(s, [](icu::StringPiece src, icu::ByteSink& sink, UErrorCode& status) {
        icu::CaseMap::utf8ToUpper("", 0, src, sink, nullptr, status);
    });
}

std::string to_upper(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    detail::append_upper(out, s);
    return out;
}

std::string to_lower(std::string_view s) {
    if (detail::is_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return map_case(s, [](icu::StringPiece src, icu::ByteSink& sink, UErrorCode& status) {
        icu::CaseMap::utf8ToLower("", 0, src, sink, nullptr, status);
    });
}

std::size_t code_point_count(std::string_view s) noexcept {
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t continuation = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w = load64(p + i);
        if ((w & HIGH_BITS) == 0) continue;
        // A continuation byte is 10xxxxxx: high bit set and the next bit clear.
        std::uint64_t cont = w & ~(w << 1) & HIGH_BITS;
        continuation += static_cast<std::size_t>(std::popcount(cont));
    }
    for (; i < n; ++i)
        if ((static_cast<unsigned char>(p[i]) & 0xC0) == 0x80) ++continuation;
    return n - continuation;
}

std::size_t detail::advance_code_points(std::string_view s, std::uint64_t n) noexcept {
    const char* p = s.data();
    const std::size_t size = s.size();
    if (n >= size) {
        // Every code point takes at least one byte: more wanted than bytes exist is the end,
        // unless the text is all ASCII... which it then equals anyway.
        return size;
    }
    std::size_t i = 0;
    std::uint64_t left = n;
    // Whole ASCII words: one code point per byte.
    while (left >= 8 && i + 8 <= size && (load64(p + i) & HIGH_BITS) == 0) {
        i += 8;
        left -= 8;
    }
    while (left > 0 && i < size) {
        auto b = static_cast<unsigned char>(p[i]);
        if (b < 0x80) {
            ++i;
        } else {
            ++i;
            while (i < size && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80) ++i;
        }
        --left;
        if (left >= 8) {
            while (left >= 8 && i + 8 <= size && (load64(p + i) & HIGH_BITS) == 0) {
                i += 8;
                left -= 8;
            }
        }
    }
    return i;
}

}  // namespace adif
