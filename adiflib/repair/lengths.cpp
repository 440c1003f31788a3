// Length conventions: where a declared length ends a value in each convention, and which of
// them a value was written in.
#include "adiflib/repair/lengths.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "adiflib/detail/adif_tables.h"
#include "adiflib/detail/internal.h"
#include "adiflib/detail/tag_cursor.h"

namespace adif::detail {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// How many tags after a length that runs into one must read cleanly, at most, before the record
// ends: no record holds as many fields, and the bound keeps the look short.
constexpr std::size_t CLEAN_READ_TAGS = 512;

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::size_t LengthReader::legacy_chars_end(std::size_t p, std::uint64_t count,
                                           bool& reached_end) const noexcept {
    std::size_t i = p;
    std::uint64_t left = count;
    while (left > 0 && i < n_) {
        if (left >= 8 && i + 8 <= n_ && (load64(b_ + i) & HIGH_BITS) == 0) {
            i += 8;
            left -= 8;
            continue;
        }
        i += char_len(i);
        --left;
    }
    reached_end = left > 0;
    return std::min(i, n_);
}

std::size_t LengthReader::count_chars(std::size_t from, std::size_t to) const noexcept {
    if (reading_.mode() == TextMode::utf8) return code_point_count(text_.substr(from, to - from));
    std::size_t count = 0;
    for (std::size_t i = from; i < to; i += char_len(i)) ++count;
    return count;
}

std::size_t LengthReader::extent(std::size_t p, std::uint64_t count, const Convention& c,
                                 std::size_t limit, bool& reached_end) const noexcept {
    using Lines = Convention::Lines;
    std::size_t i = p;
    std::uint64_t left = count;
    while (left > 0 && i < n_) {
        if (i > limit) return i;  // past where it could end in front of the tag
        const char ch = b_[i];
        if (c.lines == Lines::crlf_as_one && ch == '\r' && i + 1 < n_ && b_[i + 1] == '\n') {
            i += 2;
            --left;
        } else if (c.lines == Lines::lf_as_two && ch == '\n' && (i == 0 || b_[i - 1] != '\r')) {
            i += 1;
            left -= left >= 2 ? 2 : 1;
        } else {
            i += c.bytes ? 1 : char_len(i);
            --left;
        }
    }
    reached_end = left > 0;
    return std::min(i, n_);
}

std::size_t LengthReader::skip_blanks(std::size_t i) const noexcept {
    while (i < n_ && is_blank(b_[i])) ++i;
    return i;
}

bool LengthReader::lands(std::size_t e, bool end_counts) const noexcept {
    const std::size_t i = skip_blanks(e);
    return i == n_ ? end_counts : well_formed_tag_at(text_, i).has_value();
}

bool LengthReader::ends_at_line_end(std::size_t p, std::size_t e) const noexcept {
    // The code points end the value just before a line break (or the blanks that lead to one),
    // with text after it: text set apart from the value, which a longer count would swallow.
    std::size_t i = e;
    while (i < n_ && (b_[i] == ' ' || b_[i] == '\t')) ++i;
    return e > p && i < n_ && (b_[i] == '\r' || b_[i] == '\n');
}

bool LengthReader::ends_cleanly(std::size_t e) const noexcept {
    return e >= n_ || is_blank(b_[e]) || well_formed_tag_at(text_, e).has_value();
}

void LengthReader::decide(std::size_t p, std::uint64_t length, TiePolicy ties, bool line_break,
                          ValueLength& v, LengthVotes& votes) const noexcept {
    std::size_t e = v.end;
    if (v.first_lt != npos || line_break) {
        const std::size_t t =
            v.first_lt == npos ? npos : first_well_formed_tag(text_, v.first_lt, e);
        if ((t != npos || line_break) && !v.reached_end) {
            // Where the code-point count swallows a tag, or cuts a multi-line value short of
            // one, the first other convention that ends the value right in front of that tag.
            const Convention* found = nullptr;
            std::size_t found_end = e;
            const std::size_t limit = t != npos ? t : e + (e - p) + MULTILINE_SLACK;
            for (const Convention& c : CONVENTIONS) {
                bool c_end = false;
                const std::size_t ec = extent(p, length, c, limit, c_end);
                if (c_end || ec == e) continue;
                if (t != npos) {
                    if (ec > t || skip_blanks(ec) != t) continue;
                } else if (ec < e || first_well_formed_tag(text_, e, ec) != npos ||
                           !lands(ec, false) || ends_at_line_end(p, e)) {
                    continue;
                }
                found = &c;
                found_end = ec;
                break;
            }
            const bool chars_land = lands(e, true);
            if (found && !chars_land) {
                ++votes.other;
            } else if (found && t != npos) {
                // Both end in front of a tag: the value may hold tag text on purpose.
                ++votes.ties;
                v.other_ends_early = true;
                if (ties != TiePolicy::take_other) found = nullptr;
            } else {
                if (chars_land) ++votes.chars;
                found = nullptr;
            }
            if (!found && t != npos && !chars_land && names_known_field(t) &&
                reads_cleanly_from(t)) {
                // No convention reads the length: it runs into the tag, and the value ends in
                // front of it.
                found = &OVERRUN;
                found_end = t;
                while (found_end > p && is_blank(b_[found_end - 1])) --found_end;
            }
            if (found) {
                v.end = found_end;
                v.used = found;
            }
        } else if (ties == TiePolicy::weigh && t == npos && !v.reached_end && lands(e, true)) {
            ++votes.chars;
        }
    } else if (ties == TiePolicy::weigh && !v.reached_end && e - p > length && lands(e, true) &&
               !lands(p + length, false)) {
        // A value beyond ASCII whose count only the code points explain.
        ++votes.chars;
    }
}

bool LengthReader::names_known_field(std::size_t t) const noexcept {
    const std::optional<WellFormedTag> tag = well_formed_tag_at(text_, t);
    if (!tag) return false;
    const std::string_view name = tag->name;
    if (ascii_iequal(name, "EOR")) return true;
    if (name.size() > 4 && ascii_iequal(name.substr(0, 4), "APP_")) return true;
    if (find_field(name)) return true;
    return std::any_of(user_fields_.begin(), user_fields_.end(),
                       [&](const std::string& u) { return ascii_iequal(name, u); });
}

bool LengthReader::reads_cleanly_from(std::size_t t) const noexcept {
    std::size_t i = t;
    for (std::size_t k = 0; k < CLEAN_READ_TAGS; ++k) {
        const std::optional<WellFormedTag> tag = well_formed_tag_at(text_, i);
        if (!tag) return false;
        if (ascii_iequal(tag->name, "EOR")) return true;
        if (ascii_iequal(tag->name, "EOH")) return false;
        // The length: the digits after the name's colon.
        std::uint64_t length = 0;
        for (std::size_t d = i + 1 + tag->name.size() + 1;
             d < tag->end && b_[d] >= '0' && b_[d] <= '9'; ++d)
            length = length > (UINT64_MAX - 9) / 10 ? UINT64_MAX : length * 10 + (b_[d] - '0');
        bool reached_end = false;
        const std::size_t e = chars_end(tag->end, length, reached_end);
        if (reached_end) return false;
        i = skip_blanks(e);
        if (i >= n_) return true;
        if (first_well_formed_tag(text_, tag->end, e) != npos) return false;
    }
    return false;
}

LengthKind LengthReader::kind_of(const Convention& used, std::size_t p,
                                 std::size_t e) const noexcept {
    if (used.overrun) return LengthKind::overrun;
    const std::string_view raw = text_.substr(p, e - p);
    const bool whole = reading_.mode() == TextMode::whole;
    const bool bytes = used.bytes && count_chars(p, e) != e - p;
    if (used.lines == Convention::Lines::crlf_as_one && raw.find("\r\n") != npos) {
        if (!bytes) return LengthKind::crlf_as_one;
        return whole ? LengthKind::codepage_bytes_crlf_as_one : LengthKind::utf8_bytes_crlf_as_one;
    }
    if (used.lines == Convention::Lines::lf_as_two && raw.find('\n') != npos) {
        if (!bytes) return LengthKind::lf_as_two;
        return whole ? LengthKind::codepage_bytes_lf_as_two : LengthKind::utf8_bytes_lf_as_two;
    }
    return whole ? LengthKind::codepage_bytes : LengthKind::utf8_bytes;
}

}  // namespace adif::detail
