// Length conventions: where a declared length ends a value in each convention, and which of
// them a value was written in.
#include "adiflib/repair/lengths.h"

#include <algorithm>

#include "adiflib/detail/internal.h"
#include "adiflib/detail/tag_cursor.h"

namespace adif::detail {

namespace {

// Finds where a declared length ends a value under the code-point count or another convention, and
// picks between them by what follows the value. LengthReader::read() hands decide() the values
// that hold "<" or a line break, or any that its quick path leaves when lengths are weighed.
// decide() tries the conventions through extent(), tests the landing places with skip_blanks() and
// lands(), and records the outcome in the value and the votes. kind_of() then names what the
// chosen convention shows in that value. Positions are byte offsets into the one text, whatever
// unit is being counted.
constexpr std::size_t npos = std::string_view::npos;

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::size_t LengthReader::legacy_chars_end(std::size_t p, std::uint64_t count,
                                           bool& reached_end) const noexcept {
    std::size_t i = p;
    std::uint64_t left = count;
    while (left > 0 && i < n_) {
        // Eight bytes without a high bit count as eight characters. This holds because i is at the
        // start of a character, so none of them can be the trail byte of an earlier one.
        if (left >= 8 && i + 8 <= n_ && (load64(b_ + i) & HIGH_BITS) == 0) {
            i += 8;
            left -= 8;
            continue;
        }
        i += char_len(i);
        --left;
    }
    // Characters still owed mean that the text ran out first; a value ending exactly at the end of
    // the text does not set this.
    reached_end = left > 0;
    return std::min(i, n_);
}

std::size_t LengthReader::count_chars(std::size_t from, std::size_t to) const noexcept {
    if (reading_.mode() == TextMode::utf8) return code_point_count(text_.substr(from, to - from));
    // A character that starts before `to` counts whole, even if it ends past it.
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
        // Leaves reached_end untouched, so the caller must set it to false beforehand, as decide()
        // does.
        if (i > limit) return i;  // past where it could end in front of the tag
        const char ch = b_[i];
        // With "ab\r\ncd", a length of 5 covers all 6 bytes.
        if (c.lines == Lines::crlf_as_one && ch == '\r' && i + 1 < n_ && b_[i + 1] == '\n') {
            i += 2;
            --left;
        } else if (c.lines == Lines::lf_as_two && ch == '\n' && (i == 0 || b_[i - 1] != '\r')) {
            // With "ab\ncd", a length of 6 covers all 5 bytes. A line feed after a carriage return
            // counts as one, the pair already making two. With a single unit left only 1 is taken
            // off, or the unsigned count would wrap.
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
            // Without a tag to stop at, the search may go as far again as the value is long, plus
            // the slack: a value of 10 bytes is followed up to 28 bytes from p.
            const std::size_t limit = t != npos ? t : e + (e - p) + MULTILINE_SLACK;
            for (const Convention& c : CONVENTIONS) {
                bool c_end = false;
                const std::size_t ec = extent(p, length, c, limit, c_end);
                // A convention that agrees with the code points says nothing about which was
                // meant.
                if (c_end || ec == e) continue;
                if (t != npos) {
                    // Must end at the swallowed tag itself, with only blanks between; stopping
                    // earlier would leave part of the value outside.
                    if (ec > t || skip_blanks(ec) != t) continue;
                } else if (ec < e || first_well_formed_tag(text_, e, ec) != npos ||
                           !lands(ec, false)) {
                    continue;
                }
                found = &c;
                found_end = ec;
                break;
            }
            // The end of the text counts as a good landing for the code points but not for the
            // other conventions, which favours the standard reading. For "né<EOR>" with length 3,
            // the code points end after "<" and land badly, while the byte count ends right before
            // the tag, so it wins and `other` goes up.
            const bool chars_land = lands(e, true);
            if (found && !chars_land) {
                ++votes.other;
            } else if (found && t != npos) {
                // Both end in front of a tag: the value may hold tag text on purpose.
                ++votes.ties;
                // The tie is counted either way, but only take_other moves the end of the value.
                if (ties != TiePolicy::take_other) found = nullptr;
            } else {
                // Also reached when another convention fits a multi-line value without a swallowed
                // tag while the code points land well: they are kept, and this is no tie.
                if (chars_land) ++votes.chars;
                found = nullptr;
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

LengthKind LengthReader::kind_of(const Convention& used, std::size_t p,
                                 std::size_t e) const noexcept {
    const std::string_view raw = text_.substr(p, e - p);
    const bool whole = reading_.mode() == TextMode::whole;
    // Counting in bytes shows only where some character takes more than one. An ASCII value with a
    // CRLF, read by the convention of bytes with CRLF as one, is thus reported as crlf_as_one.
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
