// Length conventions: where a declared length ends a value when it counts code points, bytes
// (of UTF-8 or of a code page), or line ends otherwise (a CRLF as one, a line feed as two), and
// which of them a value was written in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "adiflib/adif.h"
#include "adiflib/detail/scan.h"
#include "adiflib/detail/simd.h"
#include "adiflib/detail/tag_cursor.h"
#include "adiflib/repair/code_pages.h"

namespace adif::detail {

// A length convention other than the code-point count.
struct Convention {
    bool bytes;  // counts bytes, not characters
    enum class Lines {
        as_written,   // every line end as its characters
        crlf_as_one,  // a CRLF as one unit
        lf_as_two,    // a lone line feed as two (CRLF lengths on text saved with LF)
    } lines;
    // No count at all: the length runs into the next tag, and the value ends in front of it.
    bool overrun = false;
};

// The reading of a length that runs into the next tag in every convention.
inline constexpr Convention OVERRUN{false, Convention::Lines::as_written, true};

// The conventions in the order they are tried: the first that ends a value right is taken.
inline constexpr Convention CONVENTIONS[] = {
    {true, Convention::Lines::as_written}, {true, Convention::Lines::crlf_as_one},
    {true, Convention::Lines::lf_as_two},  {false, Convention::Lines::crlf_as_one},
    {false, Convention::Lines::lf_as_two},
};

// Where the code-point count and another convention both end a value in front of a tag: keep
// the code points; keep them and weigh the file's other lengths (the lengths that only one
// convention reads well are counted); or take the other convention.
enum class TiePolicy { keep, weigh, take_other };

// How a scan's lengths side with the code-point count or another convention.
struct LengthVotes {
    std::uint64_t other = 0;  // lengths that only another convention reads well
    // Lengths of values beyond ASCII or over several lines that only the code points read
    // well (counted when weighing).
    std::uint64_t chars = 0;
    std::uint64_t ties = 0;  // lengths that both end in front of a tag
};

// How one declared length reads.
struct ValueLength {
    std::size_t end = 0;               // where the value ends
    std::size_t chars_end = 0;         // where the code-point count ends it
    const Convention* used = nullptr;  // the convention that ends it there; null: code points
    bool reached_end = false;          // the length runs past the end of the text
    // The first "<" within the code-point count's value, npos for none.
    std::size_t first_lt = std::string_view::npos;
    // Another convention ends the value in front of a tag that the code points swallow, though
    // the code points were kept (a tie).
    bool other_ends_early = false;
    // The code-point count's value [p, chars_end) is surely ASCII; false where not known.
    bool ascii = false;
};

// A value that its code-point count reads in several lines and no tag in reach may end past
// that count by as much again, and a few bytes more (a CRLF length on LF text counts two per
// line end): how far another convention is followed.
inline constexpr std::size_t MULTILINE_SLACK = 8;
// "<EOR>" less its last byte: a record end that starts inside a value and ends past it was
// swallowed by it all the same.
inline constexpr std::size_t EOR_OVERHANG = 4;

// Reads declared lengths over one text in each convention, as a scan reads its bytes.
class LengthReader {
public:
    // `user_fields`: the upper-cased names of the fields the file's header declares.
    // `short_cuts`: read the usual value (short, ASCII, on one line) the quick way, which
    // gives the same; off only where tests compare the two.
    LengthReader(std::string_view text, const ByteReading& reading,
                 std::span<const std::string> user_fields = {}, bool short_cuts = true) noexcept
        : text_(text),
          b_(text.data()),
          n_(text.size()),
          reading_(reading),
          user_fields_(user_fields),
          short_cuts_(short_cuts) {}

    // Bytes of the character at text[i].
    std::size_t char_len(std::size_t i) const noexcept {
        return reading_.char_length(reinterpret_cast<const unsigned char*>(b_) + i, n_ - i);
    }
    // Just past `count` characters from p (the end of the text at most); `reached_end` when
    // the text ends first.
    std::size_t chars_end(std::size_t p, std::uint64_t count, bool& reached_end) const noexcept {
        bool ascii = false;
        return chars_end(p, count, reached_end, ascii);
    }
    // The same, saying also whether the text taken is surely ASCII (UTF-8 text only).
    std::size_t chars_end(std::size_t p, std::uint64_t count, bool& reached_end,
                          bool& ascii) const noexcept {
        ascii = false;
        if (reading_.mode() != TextMode::utf8) return legacy_chars_end(p, count, reached_end);
        const std::size_t e = p + take_code_points(b_ + p, n_ - p, count, ascii);
        reached_end = e == n_ && !ascii && count_chars(p, n_) < count;
        return e;
    }
    // Characters in [from, to).
    std::size_t count_chars(std::size_t from, std::size_t to) const noexcept;
    // Just past `count` units of convention `c` from p; gives up with a position past `limit`
    // once it is there.
    std::size_t extent(std::size_t p, std::uint64_t count, const Convention& c, std::size_t limit,
                       bool& reached_end) const noexcept;

    std::size_t skip_blanks(std::size_t i) const noexcept;
    // Whether a value ending at `e` is followed, blanks aside, by a well-formed tag or (when
    // `end_counts`) by the end of the text.
    bool lands(std::size_t e, bool end_counts) const noexcept;

    // How the length `length` of the value at p reads: by the code points, unless they swallow
    // the start of a well-formed tag, or cut a multi-line value short of one, where another
    // convention ends the value exactly in front of it (blanks aside) and the code points do
    // not. Where both do, `ties` decides. Counts the votes.
    ValueLength read(std::size_t p, std::uint64_t length, TiePolicy ties,
                     LengthVotes& votes) const noexcept {
        ValueLength v;
        if (short_cuts_ && ties != TiePolicy::weigh && reading_.mode() == TextMode::utf8 &&
            length <= 16 && n_ - p >= 16) {
            // The usual value: short, and within one 16-byte block that shows at once whether
            // it is ASCII on one line without "<", what the loop below finds the long way.
            const Block block(b_ + p);
            const std::uint32_t inside = (1u << length) - 1;
            if (((block.high() | block.eq('<') | block.eq('\n') | block.eq('\r')) & inside) == 0) {
                v.end = v.chars_end = p + length;
                v.ascii = true;
                return v;
            }
        }
        v.end = v.chars_end = chars_end(p, length, v.reached_end, v.ascii);
        v.ascii = v.ascii && short_cuts_;
        // Only a value holding "<" or a line break can have been read by another convention.
        bool line_break = false;
        for (std::size_t i = p; i < v.end; i += 16) {
            std::uint32_t lt, lines;
            if (n_ - i >= 16) {
                const Block block(b_ + i);
                const std::uint32_t inside = v.end - i >= 16 ? 0xFFFFu : (1u << (v.end - i)) - 1;
                lt = block.eq('<') & inside;
                lines = (block.eq('\n') | block.eq('\r')) & inside;
            } else {
                lt = lines = 0;
                for (std::size_t k = i; k < v.end; ++k) {
                    lt |= static_cast<std::uint32_t>(b_[k] == '<') << (k - i);
                    lines |= static_cast<std::uint32_t>(b_[k] == '\n' || b_[k] == '\r') << (k - i);
                }
            }
            if (lt && v.first_lt == std::string_view::npos) v.first_lt = i + lowest_bit(lt);
            if (lines) line_break = true;
            if (v.first_lt != std::string_view::npos && line_break) break;
        }
        if (v.first_lt == std::string_view::npos && !line_break && ties != TiePolicy::weigh)
            return v;  // the usual value: nothing another convention could read otherwise
        decide(p, length, ties, line_break, v, votes);
        return v;
    }

    // The kind of length that the value [p, e) read by `used` shows: the parts of the
    // convention that tell it apart from the code-point count in this value.
    LengthKind kind_of(const Convention& used, std::size_t p, std::size_t e) const noexcept;

    // Record ends inside the value [p, v.end) that its declared length swallowed, with one that
    // its end cuts through: that many QSOs merged into others. Counted only where the length is
    // shown wrong (it runs past the text, its end falls inside text that is neither a tag nor
    // white space, or another convention ends the value sooner): "<EOR>" typed inside a value
    // whose length is right merges nothing.
    std::uint64_t swallowed_record_ends(std::size_t p, const ValueLength& v) const noexcept {
        if (v.first_lt == std::string_view::npos || v.first_lt >= v.end) return 0;
        if (!v.reached_end && !v.other_ends_early && ends_cleanly(v.end)) return 0;
        return count_eor_fast(text_.substr(p, std::min(v.end + EOR_OVERHANG, n_) - p));
    }
    // Calls f(name) for each tag that the code-point count of the value v swallows where the
    // reading ends it sooner: the fields (and "EOR" for the QSOs) the standard reading loses.
    template <class F>
    void for_each_swallowed_tag(const ValueLength& v, F&& f) const {
        for (std::size_t i = first_well_formed_tag(text_, v.end, v.chars_end);
             i != std::string_view::npos; i = first_well_formed_tag(text_, i + 1, v.chars_end)) {
            if (const std::optional<WellFormedTag> tag = well_formed_tag_at(text_, i)) f(tag->name);
        }
    }
    // Whether the code points end the value [p, e) at the end of a line (blanks aside): what
    // follows is free text set apart from a multi-line value, not the rest of it.
    bool ends_at_line_end(std::size_t p, std::size_t e) const noexcept;
    // Whether a value ending at `e` is followed by the end of the text, white space or a
    // well-formed tag.
    bool ends_cleanly(std::size_t e) const noexcept;

    // Whether the data specifier starting at `t`, which a length swallows, names a field the
    // file can hold (an ADIF field, an APP_ field, a declared user field) or is <EOR>.
    bool names_known_field(std::size_t t) const noexcept;
    // Whether the text from the tag at `t` on reads as tags and values whose lengths end each in
    // front of the next tag (blanks aside) up to a record end or the end of the text.
    bool reads_cleanly_from(std::size_t t) const noexcept;

private:
    std::size_t legacy_chars_end(std::size_t p, std::uint64_t count,
                                 bool& reached_end) const noexcept;
    // read() where the value holds "<" or a line break, or the lengths are weighed.
    void decide(std::size_t p, std::uint64_t length, TiePolicy ties, bool line_break,
                ValueLength& v, LengthVotes& votes) const noexcept;

    std::string_view text_;
    const char* b_;
    std::size_t n_;
    const ByteReading& reading_;
    std::span<const std::string> user_fields_;
    bool short_cuts_;
};

}  // namespace adif::detail
