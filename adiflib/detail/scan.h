// The ADI record reading: the tag cursor's tags read as records, each value taken by its
// length in code points. Shared by the public record source and the conversion run's
// allocation-free path.
#pragma once

#include <string_view>

#include "adiflib/detail/internal.h"
#include "adiflib/detail/simd.h"
#include "adiflib/detail/tag_cursor.h"

namespace adif::detail {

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

// Reads tags from `body` at `pos` until a record end closes a record that holds a field
// (returns true) or the reading ends (returns false, with `pos` at the end). Each data
// specifier goes to `sink.field(name, value, ascii, maybe_lower)`: the name trimmed but not
// upper-cased, the value taken by its length in code points, whether that value is plain
// ASCII, and whether the name may need upper-casing (false only when it surely does not).
// `sink.has_fields()` tells whether the record being built holds a field.
//
// With `Start`, `body` is only a start of the text, more of which is still to come: a field
// goes to the sink only once the next tag has been found, since until then the value's end
// may depend on what follows (the bytes of a character cut short). When the reading ends,
// `pos` is where to go on with the same sink once more of the text is there: the first tag
// whose field the sink has not had, or the end when no "<" follows.
template <bool Start = false, class Sink>
bool scan_record(std::string_view body, std::size_t& pos, Sink& sink) {
    const char* const base = body.data();
    const std::size_t n = body.size();
    TagCursor cursor(body, pos);
    Tag tag;
    struct Held {
        std::string_view name;
        std::string_view value;
        bool ascii = false;
        bool noted = false;
        std::size_t open = 0;  // where its tag starts
    } held;
    bool holding = false;
    while (cursor.next<TagNote::maybe_lower>(tag)) {
        if constexpr (Start) {
            if (holding) {
                sink.field(held.name, held.value, held.ascii, held.noted);
                holding = false;
            }
        }
        const TagMeaning m = cursor.read(tag);
        if (m.kind == TagKind::field) {
            const std::size_t at = cursor.pos();
            bool ascii = false;
            const std::size_t value_bytes = take_code_points(base + at, n - at, m.length, ascii);
            const std::string_view value(base + at, value_bytes);
            if constexpr (Start) {
                held = {m.name, value, ascii, tag.noted, tag.open};
                holding = true;
            } else {
                sink.field(m.name, value, ascii, tag.noted);
            }
            cursor.move_to(at + value_bytes);
        } else if (m.kind == TagKind::record_end && sink.has_fields()) {
            pos = cursor.pos();
            return true;
        }
    }
    if constexpr (Start) {
        pos = holding ? held.open : tag.open == std::string_view::npos ? n : tag.open;
        return false;
    }
    pos = n;
    return false;
}

}  // namespace adif::detail
