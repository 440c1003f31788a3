// Text decoded wrongly once: deciding whether a file holds such text, in which code page it was
// written, and giving a value back its original.
#include "adiflib/repair/restoration.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "adiflib/detail/internal.h"
#include "adiflib/repair/samples.h"
#include "adiflib/repair/stop_check.h"
#include "adiflib/repair/text_shape.h"

namespace adif::detail {

namespace {

// Windows-1252's characters at 0x80..0x9F; 0 where it defines none.
constexpr std::array<char16_t, 32> CP1252_HIGH{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The detector's first candidate for the reversed bytes must rate at least this (out of 100):
// below it, ICU is guessing from too little text to trust a change of script.
constexpr std::int32_t MIN_RESTORE_CONFIDENCE = 10;

// Rounds of restore_misread_utf8: a value garbled twice is met now and then, three times
// hardly ever; the bound keeps a crafted value from costing more.
constexpr int MISREAD_ROUNDS = 3;

// Values longer than this are never reversed: no name, place or comment is, and a value that a
// wrong length runs over the rest of the text stays as cheap as its reading.
constexpr std::size_t MISREAD_MAX_BYTES = std::size_t{1} << 20;

// A letter from the IPA and modifier-letter blocks or the letter-like symbols: never beside
// Latin capitals in a name or a place.
bool is_sign_letter(UChar32 c) noexcept {
    return (c >= 0x0250 && c <= 0x02FF) || (c >= 0x2100 && c <= 0x214F);
}

// Whether a value may hold UTF-8 read as Windows-1252: a lead byte read as text (U+00C2 to
// U+00F4, in UTF-8 C3 82 to C3 B4) followed by a continuation byte read as text (U+0080 to
// U+00BF, in UTF-8 C2 80 to C2 BF, or one of Windows-1252's own signs at 0x80..0x9F, whose
// UTF-8 starts with C5, C6, CB or E2). A value without such a pair is left unread: Jörg, José.
bool may_hold_misread_utf8(std::string_view value) noexcept {
    for (std::size_t i = value.find('\xC3'); i != std::string_view::npos && i + 2 < value.size();
         i = value.find('\xC3', i + 1)) {
        const auto t = static_cast<unsigned char>(value[i + 1]);
        if (t < 0x82 || t > 0xB4) continue;
        const auto next = static_cast<unsigned char>(value[i + 2]);
        if (next == 0xC2 || next == 0xC5 || next == 0xC6 || next == 0xCB || next == 0xE2)
            return true;
    }
    return false;
}

}  // namespace

bool misread_utf8_reads_well(std::string_view reversed) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(reversed.data());
    const auto n = static_cast<std::int32_t>(reversed.size());
    std::string shaped;  // U+FFFD as '?': a garbled U+FFFD comes back as one
    shaped.reserve(reversed.size());
    bool capital = false;
    bool sign_letter = false;
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
        if (c == 0xFFFD) {
            shaped += '?';
            continue;
        }
        shaped.append(
            reversed.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        if (u_isalpha(c) || is_sign_letter(c)) {
            if (is_sign_letter(c)) sign_letter = true;
            UErrorCode status = U_ZERO_ERROR;
            if (u_isupper(c) && uscript_getScript(c, &status) == USCRIPT_LATIN) capital = true;
        } else if (c != '\'' && c != 0x2019) {
            if (capital && sign_letter) return false;
            capital = sign_letter = false;
        }
    }
    if (capital && sign_letter) return false;
    return text_shape(shaped).nearly_plausible;
}

bool restore_misread_utf8(std::string_view value, std::string& text) {
    if (value.size() > MISREAD_MAX_BYTES || !may_hold_misread_utf8(value)) return false;
    // Reversed as often as the result is still UTF-8 beyond ASCII; the deepest reading that
    // reads well is the original (the one between may read badly: JÃ©rÃ´me).
    std::string current;
    bool restored = false;
    for (int round = 0; round < MISREAD_ROUNDS; ++round) {
        std::optional<std::string> bytes = reverse_latin1(round == 0 ? value : current);
        if (!bytes || is_ascii(*bytes) || first_ill_formed_utf8(*bytes) != bytes->size()) break;
        current = std::move(*bytes);
        if (misread_utf8_reads_well(current)) {
            text = current;
            restored = true;
        }
    }
    return restored;
}

std::optional<std::string> reverse_latin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto n = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return std::nullopt;
        if (c <= 0xFF) {
            out += static_cast<char>(c);
            continue;
        }
        const auto* hit =
            std::find(CP1252_HIGH.begin(), CP1252_HIGH.end(), static_cast<char16_t>(c));
        if (c > 0xFFFF || hit == CP1252_HIGH.end()) return std::nullopt;
        out += static_cast<char>(0x80 + (hit - CP1252_HIGH.begin()));
    }
    return out;
}

bool restores_cleanly(LegacyDecoder* decoder, std::string_view reversed, std::string& text) {
    text.clear();
    if (!decoder) return false;
    decoder->append(text, reversed);
    const TextShape shape = text_shape(text);
    return shape.nearly_plausible && shape.latin_letters == 0 && shape.other_letters > 0;
}

Restoration choose_restoration(std::span<const std::string> reversed, const CodePage* given) {
    if (reversed.empty()) return {};
    std::string text;
    auto all_clean = [&](const Restoration& r) {
        std::unique_ptr<LegacyDecoder> decoder;
        if (r.cp) decoder = std::make_unique<LegacyDecoder>(*r.cp);
        for (const std::string& bytes : reversed)
            if (!restores_cleanly(decoder.get(), bytes, text)) return false;
        return true;
    };
    if (given) {
        Restoration r;
        if (!given->latin && !given->multibyte) r.cp = given;
        return r && all_clean(r) ? r : Restoration{};
    }
    // UTF-8 read wrongly is restored value by value (restore_misread_utf8); another script's
    // code page only on more than one value's word.
    if (std::all_of(reversed.begin(), reversed.end(),
                    [&](const std::string& r) { return r == reversed.front(); }))
        return {};

    const std::vector<CodePageMatch> matches = detect_code_pages(detector_sample(reversed));
    if (matches.empty()) return {};
    const CodePageMatch& top = matches.front();
    if (top.cp->latin || top.cp->multibyte || top.confidence < MIN_RESTORE_CONFIDENCE) return {};
    for (const CodePageMatch& m : matches)
        if (m.cp->latin && m.confidence >= top.confidence) return {};
    Restoration r;
    r.cp = top.cp;
    return all_clean(r) ? r : Restoration{};
}

bool restore_value(LegacyDecoder* decoder, std::string_view value, std::string& text) {
    const std::optional<std::string> reversed = reverse_latin1(value);
    return reversed && restores_cleanly(decoder, *reversed, text);
}

void MisreadEvidence::add(std::string_view piece) {
    ++candidates;
    misread += !text_shape(piece).plausible;
}

Restoration plan_restoration(std::string_view text, bool valid,
                             std::span<const std::string> reversed, MisreadEvidence evidence,
                             bool sampled_all, const CodePage* given, StopCheck& stop) {
    if (!evidence.evident()) return {};
    Restoration r = choose_restoration(reversed, given);
    if (!r || sampled_all) return r;
    // The sample agreed; every other piece of the file must too.
    std::unique_ptr<LegacyDecoder> check;
    if (r.cp) check = std::make_unique<LegacyDecoder>(*r.cp);
    std::string scratch;
    evidence = {};
    for_each_piece_beyond_ascii(text, stop, [&](std::string_view piece) {
        if (!valid && first_ill_formed_utf8(piece) != piece.size()) return true;
        const std::optional<std::string> bytes = reverse_latin1(piece);
        if (!bytes) return true;
        if (!restores_cleanly(check.get(), *bytes, scratch)) {
            r = Restoration{};
            return false;
        }
        evidence.add(piece);
        return true;
    });
    return r && evidence.evident() ? r : Restoration{};
}

}  // namespace adif::detail
