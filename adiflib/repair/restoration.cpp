// Text decoded wrongly once: deciding whether a file holds such text, in which code page it was
// written, and giving a value back its original.
#include "adiflib/repair/restoration.h"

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

}  // namespace

// Turns each character back into one byte: up to U+00FF the byte is the character's own value,
// beyond that it is 0x80 plus the character's index in CP1252_HIGH. ™ (U+2122) stands at index 25
// and gives 0x99. One character without a byte refuses the whole text, so a partial reversal is
// never returned.
std::optional<std::string> reverse_latin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto n = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // U8_NEXT advances i and sets c negative on an ill-formed sequence, which cannot be
        // reversed.
        if (c < 0) return std::nullopt;
        if (c <= 0xFF) {
            out += static_cast<char>(c);
            continue;
        }
        // The cast keeps only the low 16 bits, so U+10000 would become 0 and match one of the
        // table's undefined slots. The test of c > 0xFFFF below refuses it, and a real U+0000 was
        // already handled above.
        const auto* hit =
            std::find(CP1252_HIGH.begin(), CP1252_HIGH.end(), static_cast<char16_t>(c));
        if (c > 0xFFFF || hit == CP1252_HIGH.end()) return std::nullopt;
        out += static_cast<char>(0x80 + (hit - CP1252_HIGH.begin()));
    }
    return out;
}

// A false result may leave a rejected reading in `text`, so callers use it only after true. The
// decoder may be null for UTF-8 and has to be the one for r.cp otherwise.
bool restores_cleanly(const Restoration& r, LegacyDecoder* decoder, std::string_view reversed,
                      std::string& text) {
    text.clear();
    if (r.utf8) {
        // Plain ASCII is well-formed UTF-8 as well, but reversing it changes nothing, so it does
        // not count as a restoration.
        if (first_ill_formed_utf8(reversed) != reversed.size() || is_ascii(reversed)) return false;
        text.assign(reversed);
        return true;
    }
    if (!decoder) return false;
    decoder->append(text, reversed);
    const TextShape shape = text_shape(text);
    // One Latin letter in the shape is enough to refuse the reading, and so is text without any
    // letter of another script.
    return shape.nearly_plausible && shape.latin_letters == 0 && shape.other_letters > 0;
}

// One sample that does not read cleanly rejects a candidate, and no second candidate of the
// detector is tried after the first.
Restoration choose_restoration(std::span<const std::string> reversed, const CodePage* given) {
    if (reversed.empty()) return {};
    std::string text;
    auto all_clean = [&](const Restoration& r) {
        std::unique_ptr<LegacyDecoder> decoder;
        if (r.cp) decoder = std::make_unique<LegacyDecoder>(*r.cp);
        for (const std::string& bytes : reversed)
            if (!restores_cleanly(r, decoder.get(), bytes, text)) return false;
        return true;
    };
    // With a given code page neither UTF-8 nor the detector is tried; a Latin or multi-byte one
    // leaves `r` empty, hence no restoration.
    if (given) {
        Restoration r;
        if (!given->latin && !given->multibyte) r.cp = given;
        return r && all_clean(r) ? r : Restoration{};
    }
    // UTF-8 goes first because text of a single-byte code page rarely forms valid multi-byte
    // sequences by chance: JÃ¶rg reverses to 4A C3 B6 72 67, which is valid.
    if (Restoration utf8{true, nullptr}; all_clean(utf8)) return utf8;

    const std::vector<CodePageMatch> matches = detect_code_pages(detector_sample(reversed));
    if (matches.empty()) return {};
    const CodePageMatch& top = matches.front();
    if (top.cp->latin || top.cp->multibyte || top.confidence < MIN_RESTORE_CONFIDENCE) return {};
    // A tie counts against the restoration: a Latin candidate rated 40 beside a first candidate
    // rated 40 returns empty.
    for (const CodePageMatch& m : matches)
        if (m.cp->latin && m.confidence >= top.confidence) return {};
    Restoration r;
    r.cp = top.cp;
    return all_clean(r) ? r : Restoration{};
}

bool restore_value(const Restoration& r, LegacyDecoder* decoder, std::string_view value,
                   std::string& text) {
    const std::optional<std::string> reversed = reverse_latin1(value);
    return reversed && restores_cleanly(r, decoder, *reversed, text);
}

// The bool adds 0 or 1, so misread never exceeds candidates.
void MisreadEvidence::add(std::string_view piece) {
    ++candidates;
    misread += !text_shape(piece).plausible;
}

Restoration plan_restoration(std::string_view text, bool valid,
                             std::span<const std::string> reversed, MisreadEvidence evidence,
                             bool sampled_all, const CodePage* given, StopCheck& stop) {
    // Ends before any detection when the samples read well: with 10 candidates, 4 of them misread,
    // 8 is less than 10.
    if (!evidence.evident()) return {};
    Restoration r = choose_restoration(reversed, given);
    if (!r || sampled_all) return r;
    // The sample agreed; every other piece of the file must too.
    std::unique_ptr<LegacyDecoder> check;
    if (r.cp) check = std::make_unique<LegacyDecoder>(*r.cp);
    std::string scratch;
    // The walk below starts again at the beginning of the text and meets the sampled pieces too,
    // so keeping the old counts would count them twice.
    evidence = {};
    for_each_piece_beyond_ascii(text, stop, [&](std::string_view piece) {
        // Returning true only skips this piece and the walk goes on; false ends it.
        if (!valid && first_ill_formed_utf8(piece) != piece.size()) return true;
        const std::optional<std::string> bytes = reverse_latin1(piece);
        if (!bytes) return true;
        // One candidate that does not read cleanly overturns the choice for the whole file.
        if (!restores_cleanly(r, check.get(), *bytes, scratch)) {
            r = Restoration{};
            return false;
        }
        evidence.add(piece);
        return true;
    });
    // The proportion has to hold over the whole file: 6 misread of 10 samples pass, but 6 of 20
    // pieces in all do not.
    return r && evidence.evident() ? r : Restoration{};
}

}  // namespace adif::detail
