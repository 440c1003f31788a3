// How a decoded text reads: whether it looks like words of one script each, or like text read
// in the wrong code page.
#pragma once

#include <cstddef>
#include <string_view>

namespace adif::detail {

// How a decoded text reads. Implausible: a C1 control, U+FFFD or an unassigned or private
// character; a word whose letters belong to two scripts (ASCII letters count as Latin,
// Han and kana as one); a Latin word of three letters or more none of which is ASCII (a
// Cyrillic or Greek word read in a Latin code page); a sign, symbol or non-decimal number
// beyond ASCII standing against a letter (Wa³brzych, £ódŸ). Nearly plausible: the same,
// except that a word of another script may hold fewer ASCII letters than letters of its own
// (Владимиp, typed with a Latin "p"), which read the same in any code page.
struct TextShape {
    bool plausible = true;
    bool nearly_plausible = true;
    std::size_t latin_letters = 0;  // non-ASCII Latin letters
    std::size_t other_letters = 0;  // letters of any other script
};
TextShape text_shape(std::string_view utf8);

}  // namespace adif::detail
