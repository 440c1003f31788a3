// Length conventions: where a declared length ends a value when it counts code points, bytes
// (of UTF-8 or of a code page), or line ends otherwise (a CRLF as one, a line feed as two), and
// which of them a value was written in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adiflib/adif.h"
#include "adiflib/detail/scan.h"
#include "adiflib/detail/simd.h"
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
};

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
    const Convention* used = nullptr;  // the convention that ends it there; null: code points
    bool reached_end = false;          // the length runs past the end of the text
    // The first "<" within the code-point count's value, npos for none.
    std::size_t first_lt = std::string_view::npos;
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
    LengthReader(std::string_view text, const ByteReading& reading) noexcept
        : text_(text), b_(text.data()), n_(text.size()), reading_(reading) {}

    // Bytes of the character at text[i].
    std::size_t char_len(std::size_t i) const noexcept {
        return reading_.char_length(reinterpret_cast<const unsigned char*>(b_) + i, n_ - i);
    }
    // Just past `count` characters from p (the end of the text at most); `reached_end` when
    // the text ends first.
    std::size_t chars_end(std::size_t p, std::uint64_t count, bool& reached_end) const noexcept {
        if (reading_.mode() != TextMode::utf8) return legacy_chars_end(p, count, reached_end);
        bool ascii = false;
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
        v.end = chars_end(p, length, v.reached_end);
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
    // its end cuts through: that many QSOs merged into others.
    std::uint64_t swallowed_record_ends(std::size_t p, const ValueLength& v) const noexcept {
        if (v.first_lt == std::string_view::npos || v.first_lt >= v.end) return 0;
        return count_eor_fast(text_.substr(p, std::min(v.end + EOR_OVERHANG, n_) - p));
    }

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
};

}  // namespace adif::detail
