// Trailers: a record made only of data specifiers without a length (<APP_LoTW_EOF>, <EOF>)
// that a program writes after the last QSO. It is no QSO, so the repaired text leaves its tags
// out; the text around them stays.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "adiflib/detail/tag_cursor.h"
#include "adiflib/repair/code_pages.h"

namespace adif::detail {

// Watches the fields of one record for a trailer: from its first field without a length, as
// long as no field with a length came before, the record's text is held back until a field
// with a length shows it is no trailer, or the record ends as one.
class TrailerWatch {
public:
    bool holding() const noexcept { return held_ != std::string_view::npos; }
    std::size_t held_from() const noexcept { return held_; }
    // Whether a field with a length came: the record is no trailer.
    bool lengthed() const noexcept { return lengthed_; }

    // A field without a length, whose tag opens at `open`.
    void lengthless_field(std::size_t open) noexcept {
        if (!lengthed_ && !holding()) held_ = open;
    }
    // A field with a length. Returns where the text held back starts (npos: none held), to be
    // written as it stands.
    std::size_t lengthed_field() noexcept {
        lengthed_ = true;
        return release();
    }
    // Lets go of the text held back and returns where it starts (npos: none held).
    std::size_t release() noexcept { return std::exchange(held_, std::string_view::npos); }
    void reset() noexcept { *this = TrailerWatch{}; }

private:
    bool lengthed_ = false;
    std::size_t held_ = std::string_view::npos;
};

// Walks the text [from, to) of a trailer record: keep(a, b) for each stretch that stays (text
// and tags other than data specifiers), drop(a, b) for each data specifier without a length.
// A tag beyond ASCII is judged as `reading` decodes it.
template <class Keep, class Drop>
void split_trailer_text(std::string_view in, std::size_t from, std::size_t to,
                        const ByteReading& reading, Keep&& keep, Drop&& drop) {
    constexpr std::size_t npos = std::string_view::npos;
    const char* b = in.data();
    std::string decoded;
    std::size_t i = from;
    while (i < to) {
        const std::size_t open = find_char(b, i, to, '<');
        const std::size_t close = open == npos ? npos : find_char(b, open + 1, to, '>');
        if (close == npos) {
            keep(i, to);
            return;
        }
        keep(i, open);
        std::string_view inside(b + open + 1, close - open - 1);
        if (reading.changes(inside)) {
            decoded.clear();
            reading.append(decoded, inside);
            inside = decoded;
        }
        const TagMeaning m = read_tag(inside, find_in_tag(inside, ':'), npos);
        if (m.kind == TagKind::field && !m.has_length)
            drop(open, close + 1);
        else
            keep(open, close + 1);
        i = close + 1;
    }
}

}  // namespace adif::detail
