// The tag cursor: finds each tag "<...>" of an ADI text and reads what it says. The one
// implementation of the tag rules, shared by the record reading (scan.h) and the repair.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "adiflib/detail/adif_table_types.h"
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

// What the cursor notes about a tag besides its bounds. The note is free when the tag fits in
// one 16-byte block; otherwise it says "maybe".
enum class TagNote {
    maybe_lower,    // the name may need upper-casing: it holds a byte of 0x60 or above
    maybe_control,  // the tag may hold a control byte (below 0x20, or 0x7F)
};

// A tag of the text: where its "<" and ">" stand, and its first two colons counted from just
// after the "<" (npos: none).
struct Tag {
    std::size_t open = 0;
    std::size_t close = 0;
    std::size_t colon1 = std::string_view::npos;
    std::size_t colon2 = std::string_view::npos;
    bool noted = true;  // what the TagNote asks about: false only when it surely does not hold
};

enum class TagKind {
    record_end,  // <EOR>, letters in either case, blanks around allowed
    header_end,  // <EOH>, the same
    field,       // a data specifier: a name, with a length when the tag holds a colon
    ignored,     // no name, or a negative length: the reading goes on after the tag
};

struct TagMeaning {
    TagKind kind = TagKind::ignored;
    std::string_view name;     // field: trimmed, in the case written
    bool has_length = false;   // field: the tag holds a length piece (a colon after the name)
    std::uint64_t length = 0;  // field: the declared length; 0 when absent or not a number
};

// What the text between a tag's "<" and ">" says, given its first two colons (positions in
// `inside`, npos: none). Record and header ends hold no colon; a data specifier usually does.
inline TagMeaning read_tag(std::string_view inside, std::size_t colon1,
                           std::size_t colon2) noexcept {
    constexpr std::size_t npos = std::string_view::npos;
    if (colon1 == npos) {
        const std::string_view word = trim_fast(inside);
        if (word.size() == 3) {
            if (ascii_iequal(word, "EOR")) return {TagKind::record_end, {}, false, 0};
            if (ascii_iequal(word, "EOH")) return {TagKind::header_end, {}, false, 0};
        }
        if (word.empty()) return {TagKind::ignored, {}, false, 0};
        return {TagKind::field, word, false, 0};
    }
    const std::string_view name = trim_fast(std::string_view(inside.data(), colon1));
    if (name.empty()) return {TagKind::ignored, {}, false, 0};
    const std::size_t piece_end = colon2 == npos ? inside.size() : colon2;
    const Length len =
        parse_length(std::string_view(inside.data() + colon1 + 1, piece_end - colon1 - 1));
    if (len.negative && len.is_integer && len.value != 0) return {TagKind::ignored, {}, false, 0};
    return {TagKind::field, name, true, len.is_integer && !len.negative ? len.value : 0};
}

// Walks the tags of a text from a position on. The reading of a value is its user's: after a
// data specifier, move_to() the end of its value.
class TagCursor {
public:
    TagCursor(std::string_view text, std::size_t pos) noexcept
        : base_(text.data()), n_(text.size()), pos_(pos) {}

    std::size_t pos() const noexcept { return pos_; }
    void move_to(std::size_t pos) noexcept { pos_ = pos; }

    // The text between the tag's "<" and ">".
    std::string_view inside(const Tag& tag) const noexcept {
        return std::string_view(base_ + tag.open + 1, tag.close - tag.open - 1);
    }
    // What the tag says, read from its own bytes.
    TagMeaning read(const Tag& tag) const noexcept {
        return read_tag(inside(tag), tag.colon1, tag.colon2);
    }

    // Finds the first tag at or after pos() and moves just past its ">". False, without
    // moving, when no "<" follows (tag.open is npos) or the first one is never closed
    // (tag.open is its position).
    // Inline: it runs for every tag of the text.
    template <TagNote note>
    ADIF_ALWAYS_INLINE bool next(Tag& tag) noexcept {
        constexpr std::size_t npos = std::string_view::npos;
        const std::size_t open = find_char(base_, pos_, n_, '<');
        tag.open = open;
        if (open == npos) return false;
        tag.colon1 = tag.colon2 = npos;
        // Most tags fit in one 16-byte block, the rest of the usual ones (long APP_ names) in
        // two: their end, colons and note come from those.
        if (n_ - (open + 1) >= 16) {
            const Block block(base_ + open + 1);
            if (const std::uint32_t gt = block.eq('>')) {
                fill_from<note>(tag, open, lowest_bit(gt), block.eq(':'), noted_bits<note>(block));
                return true;
            }
            if (n_ - (open + 1) >= 32) {
                const Block second(base_ + open + 17);
                if (const std::uint32_t gt = second.eq('>')) {
                    fill_from<note>(tag, open, 16 + lowest_bit(gt),
                                    block.eq(':') | second.eq(':') << 16,
                                    noted_bits<note>(block) | noted_bits<note>(second) << 16);
                    return true;
                }
            }
        }
        const std::size_t close = find_char(base_, open + 1, n_, '>');
        if (close == npos) return false;
        tag.close = close;
        tag.noted = true;
        const std::string_view all = inside(tag);
        if (const std::size_t c1 = find_in_tag(all, ':'); c1 != npos) {
            tag.colon1 = c1;
            const std::size_t c2 = find_in_tag(all.substr(c1 + 1), ':');
            if (c2 != npos) tag.colon2 = c1 + 1 + c2;
        }
        pos_ = close + 1;
        return true;
    }

private:
    // The bytes of a block that the note looks for.
    template <TagNote note>
    static std::uint32_t noted_bits(const Block& block) noexcept {
        if constexpr (note == TagNote::maybe_lower)
            return block.from_0x60();
        else
            return block.control();
    }

    // Fills `tag` from the masks of the bytes after its "<": its ">" is at offset k (below
    // 32), `colons` and `noted` mark those bytes (any past k are ignored).
    template <TagNote note>
    ADIF_ALWAYS_INLINE void fill_from(Tag& tag, std::size_t open, unsigned k, std::uint32_t colons,
                                      std::uint32_t noted) noexcept {
        const std::uint32_t inside_bits = (1u << k) - 1;
        colons &= inside_bits;
        std::uint32_t name_bits = inside_bits;
        if (colons) {
            const unsigned c1 = lowest_bit(colons);
            tag.colon1 = c1;
            name_bits = (1u << c1) - 1;
            colons &= colons - 1;
            if (colons) tag.colon2 = lowest_bit(colons);
        }
        tag.noted = (noted & (note == TagNote::maybe_lower ? name_bits : inside_bits)) != 0;
        tag.close = open + 1 + k;
        pos_ = tag.close + 1;
    }

    const char* base_;
    std::size_t n_;
    std::size_t pos_;
};

// ---- Well-formed tags ----------------------------------------------------------------------
// Where a value may hold "<" on purpose, only a well-formed tag counts as the start of the
// next one: "<EOR>" or "<EOH>" (letters in either case), or "<NAME:DIGITS>" or
// "<NAME:DIGITS:TYPE>" with a name of visible ASCII characters and parts within these bounds.

// The longest ADIF 3.1.6 field name has 26 characters; programs' own APP_ names run longer,
// but none as far as this.
inline constexpr std::size_t MAX_TAG_NAME = 64;
// A length of 2^64 has 20 digits: no real length has more.
inline constexpr std::size_t MAX_TAG_DIGITS = 20;
// A type indicator is one letter; room for the odd longer one a program writes.
inline constexpr std::size_t MAX_TAG_TYPE = 16;

inline bool is_tag_name_char(char c) noexcept {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7F && b != '<' && b != '>' && b != ':';
}

// The well-formed tag that starts at text[i]: its name ("EOR" or "EOH" as written for
// those) and where it ends, just past its ">".
struct WellFormedTag {
    std::string_view name;
    std::size_t end = 0;
};

inline std::optional<WellFormedTag> well_formed_tag_at(std::string_view text,
                                                       std::size_t i) noexcept {
    const char* b = text.data();
    const std::size_t n = text.size();
    if (i >= n || b[i] != '<') return std::nullopt;
    if (n - i >= 5 && b[i + 4] == '>') {
        const std::string_view word(b + i + 1, 3);
        if (ascii_iequal(word, "EOR") || ascii_iequal(word, "EOH"))
            return WellFormedTag{word, i + 5};
    }
    std::size_t j = i + 1;
    const std::size_t name_end = j + MAX_TAG_NAME < n ? j + MAX_TAG_NAME : n;
    while (j < name_end && is_tag_name_char(b[j])) ++j;
    if (j == i + 1 || j >= n || b[j] != ':') return std::nullopt;
    const std::string_view name(b + i + 1, j - i - 1);
    const std::size_t digits = ++j;
    const std::size_t digits_end = j + MAX_TAG_DIGITS < n ? j + MAX_TAG_DIGITS : n;
    while (j < digits_end && b[j] >= '0' && b[j] <= '9') ++j;
    if (j == digits || j >= n) return std::nullopt;
    if (b[j] == '>') return WellFormedTag{name, j + 1};
    if (b[j] != ':') return std::nullopt;
    ++j;
    const std::size_t type_end = j + MAX_TAG_TYPE < n ? j + MAX_TAG_TYPE : n;
    while (j < type_end && is_tag_name_char(b[j])) ++j;
    if (j < n && b[j] == '>') return WellFormedTag{name, j + 1};
    return std::nullopt;
}

// Position of the first well-formed tag that starts in [from, to), or npos.
inline std::size_t first_well_formed_tag(std::string_view text, std::size_t from,
                                         std::size_t to) noexcept {
    for (std::size_t i = from; i < to; ++i) {
        const std::size_t lt = find_char(text.data(), i, to, '<');
        if (lt == std::string_view::npos) return std::string_view::npos;
        if (well_formed_tag_at(text, lt)) return lt;
        i = lt;
    }
    return std::string_view::npos;
}

}  // namespace adif::detail
