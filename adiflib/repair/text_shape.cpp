// How a decoded text reads: whether it looks like words of one script each, or like text read
// in the wrong code page.
#include "adiflib/repair/text_shape.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace adif::detail {

namespace {

// Words of accented letters alone are short in Latin languages (è, où, ça, già); from this many
// letters on, none of them ASCII, a word is Cyrillic or Greek read in a Latin code page.
constexpr std::size_t ALL_ACCENTED_WORD = 3;

// Scripts that share words: Han with the Japanese syllabaries.
UScriptCode word_script(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode s = uscript_getScript(c, &status);
    if (U_FAILURE(status)) return USCRIPT_COMMON;
    if (s == USCRIPT_HIRAGANA || s == USCRIPT_KATAKANA || s == USCRIPT_KATAKANA_OR_HIRAGANA)
        return USCRIPT_HAN;
    return s;
}

bool is_letter(std::int8_t type) {
    return type >= U_UPPERCASE_LETTER && type <= U_OTHER_LETTER;
}

bool is_mark(std::int8_t type) {
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
           type == U_COMBINING_SPACING_MARK;
}

// A sign that does not stand against a letter in ordinary text. Quotes, brackets, dashes,
// inverted marks, the middle dot and the ellipsis do.
bool sign_against_letters(UChar32 c, std::int8_t type) {
    switch (type) {
        case U_MATH_SYMBOL:
        case U_CURRENCY_SYMBOL:
        case U_MODIFIER_SYMBOL:
        case U_OTHER_SYMBOL:
        case U_OTHER_NUMBER:
            return c != 0xB0;  // the degree sign follows letters (N°)
        case U_OTHER_PUNCTUATION:
            return c != 0xA1 && c != 0xBF && c != 0xB7 && c != 0x2026;
        default:
            return false;
    }
}

}  // namespace

TextShape text_shape(std::string_view utf8) {
    TextShape shape;
    const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto n = static_cast<std::int32_t>(utf8.size());
    // The word being read: its letters by kind, and the one script of those beyond ASCII.
    std::size_t ascii = 0;
    std::size_t latin = 0;
    std::size_t other = 0;
    UScriptCode script = USCRIPT_COMMON;
    bool clash = false;
    bool prev_letter = false;
    bool prev_sign = false;
    auto implausible = [&shape] {
        shape.plausible = false;
        shape.nearly_plausible = false;
    };
    auto end_word = [&] {
        if (clash || (latin >= ALL_ACCENTED_WORD && ascii == 0 && other == 0)) implausible();
        if (ascii > 0 && other > 0) {
            // ASCII letters inside a word of another script: a typing slip at most (a Latin
            // "p" for the Cyrillic "р"), never more of them than of the script itself.
            shape.plausible = false;
            if (ascii >= other) shape.nearly_plausible = false;
        }
        ascii = latin = other = 0;
        script = USCRIPT_COMMON;
        clash = false;
    };
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) c = 0xFFFD;
        if (c < 0x80) {
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            if (letter) {
                ++ascii;
                if (prev_sign) implausible();
            } else {
                end_word();
            }
            prev_letter = letter;
            prev_sign = false;
            continue;
        }
        const auto type = static_cast<std::int8_t>(u_charType(c));
        if (c == 0xFFFD || c < 0xA0 || type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR ||
            type == U_SURROGATE)
            implausible();
        if (is_letter(type) || (is_mark(type) && prev_letter)) {
            if (is_letter(type)) {
                const UScriptCode s = word_script(c);
                if (s != USCRIPT_COMMON && s != USCRIPT_INHERITED) {
                    if (script != USCRIPT_COMMON && script != s) clash = true;
                    script = s;
                    if (s == USCRIPT_LATIN) {
                        ++latin;
                        ++shape.latin_letters;
                    } else {
                        ++other;
                        ++shape.other_letters;
                    }
                }
            }
            if (prev_sign) implausible();
            prev_letter = true;
            prev_sign = false;
            continue;
        }
        end_word();
        const bool sign = sign_against_letters(c, type);
        if (sign && prev_letter) implausible();
        prev_letter = false;
        prev_sign = sign;
    }
    end_word();
    return shape;
}

}  // namespace adif::detail
