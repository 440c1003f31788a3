// A first look at a file's text beyond ASCII, before the scan: samples of the pieces that are
// not UTF-8, for the choice of a code page, and of the pieces that may have been decoded
// wrongly once, for the restoration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/detail/simd.h"
#include "adiflib/repair/restoration.h"
#include "adiflib/repair/stop_check.h"

namespace adif::detail {

// How far a piece of text around a byte beyond ASCII reaches on either side of it: values and
// stretches between tags are far shorter, and the bound keeps the walk linear on a text without
// tags.
inline constexpr std::size_t PIECE_REACH = 4096;
// Enough pieces that are not UTF-8 for the detector (DETECTOR_SAMPLE_BYTES) and for weighing
// its candidates.
inline constexpr std::size_t FOREIGN_SAMPLE_BYTES = 64 * 1024;
// Enough reversed pieces to choose a restoration by; the file's other pieces only confirm it.
inline constexpr std::size_t REVERSED_SAMPLE_BYTES = 32 * 1024;

// Position of the first byte of 0x80 or above at or after `from`, or n.
inline std::size_t find_high(const char* b, std::size_t from, std::size_t n) noexcept {
    std::size_t i = from;
    for (; i + 16 <= n; i += 16)
        if (const std::uint32_t m = Block(b + i).high()) return i + lowest_bit(m);
    for (; i < n; ++i)
        if (static_cast<unsigned char>(b[i]) >= 0x80) return i;
    return n;
}

// Calls f(piece) for each run of text between "<" and ">" delimiters that holds a byte of
// 0x80 or above, in order, until f returns false. Each piece reaches at most PIECE_REACH
// bytes to either side of its first such byte, so the walk stays linear.
template <class F>
void for_each_piece_beyond_ascii(std::string_view s, StopCheck& stop, F&& f) {
    const char* b = s.data();
    const std::size_t n = s.size();
    std::size_t done = 0;
    for (;;) {
        // Searched a stretch at a time, so that a long run of ASCII text still looks at `stop`.
        std::size_t h = done;
        for (;;) {
            stop.at(h);
            const std::size_t to = n - h > STOP_CHECK_BYTES ? h + STOP_CHECK_BYTES : n;
            h = find_high(b, h, to);
            if (h < to) break;
            if (to == n) return;
        }
        std::size_t begin = h;
        while (begin > done && h - begin < PIECE_REACH && b[begin - 1] != '<' &&
               b[begin - 1] != '>')
            --begin;
        std::size_t end = h;
        while (end < n && end - h < PIECE_REACH && b[end] != '<' && b[end] != '>') ++end;
        if (!f(s.substr(begin, end - begin))) return;
        done = end;
    }
}

struct TextSamples {
    // The first pieces that are not UTF-8 (none in valid UTF-8), up to FOREIGN_SAMPLE_BYTES.
    std::vector<std::string_view> foreign;
    // The first other pieces beyond ASCII that reverse to bytes (reverse_latin1), up to
    // REVERSED_SAMPLE_BYTES, and what they show.
    std::vector<std::string> reversed;
    MisreadEvidence evidence;
    bool reversed_all = true;  // every such piece of the file is in `reversed`
};

// The samples of `text`, valid UTF-8 or not (`valid`), in one walk that ends once both are full.
TextSamples sample_text_beyond_ascii(std::string_view text, bool valid, StopCheck& stop);

}  // namespace adif::detail
