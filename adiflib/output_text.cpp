// Output texts: their names, and ISO-8859-1 output with transliteration of what it lacks.
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "adiflib/detail/field_rules.h"
#include "adiflib/detail/internal.h"

namespace adif {

static_assert(
    [] {
        for (std::size_t i = 0; i < OUTPUT_TEXT_ROWS.size(); ++i) {
            const OutputTextRow& row = OUTPUT_TEXT_ROWS[i];
            if (static_cast<std::size_t>(row.text) != i) return false;
            if (row.name.empty() || row.label.empty() || row.choice.empty()) return false;
            for (std::size_t j = 0; j < i; ++j)
                if (OUTPUT_TEXT_ROWS[j].name == row.name) return false;
            // A text whose encoding is one byte a character counts those bytes either way.
            if (row.encoding == TextEncoding::latin1 && row.lengths != LengthRule::bytes)
                return false;
        }
        return true;
    }(),
    "output text rows follow the enumeration, with distinct names");

std::string_view output_text_name(OutputText text) noexcept {
    return output_text_row(text).name;
}

std::optional<OutputText> output_text_from_name(std::string_view name) noexcept {
    for (const OutputTextRow& row : OUTPUT_TEXT_ROWS)
        if (row.name == name) return row.text;
    return std::nullopt;
}

std::string_view output_text_label(OutputText text) noexcept {
    const auto i = static_cast<std::size_t>(text);
    return i < OUTPUT_TEXT_ROWS.size() ? OUTPUT_TEXT_ROWS[i].label : std::string_view();
}

namespace {

// Runs of characters outside ISO-8859-1 go to Latin letters, and what is still outside it
// then (Š, ł, ō from a romanisation) to ASCII; ISO-8859-1 itself is never touched.
constexpr const char* TRANSLITERATION =
    "[^\\u0000-\\u00FF] Any-Latin; [^\\u0000-\\u00FF] Latin-ASCII";

// At most this many code points go to ICU at once. ICU edits its text in place, moving all
// that follows at each replacement, so one call costs the square of its length; a longer run
// goes in pieces, cut where the text allows (Transliteration::cut), at a cost per character
// that no longer grows with the run. Ordinary values never come near it.
constexpr std::int32_t PIECE = 1024;
// How often, in code points, the loops that do not call ICU look at the stop flag.
constexpr std::uint32_t STOP_EVERY = 1u << 16;

void check_stop(const std::atomic<bool>* stop) {
    if (stop && stop->load(std::memory_order_relaxed)) throw Stopped();
}

bool in_latin1(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int64_t>(text.size());
    for (std::int64_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0 || c > 0xFF) return false;
    }
    return true;
}

// Building a transliterator loads ICU's rule data, and one instance must not be used by two
// threads at a time: the prototype is built once, and each thread keeps a clone of it.
std::unique_ptr<icu::Transliterator> transliterator_clone() {
    static std::once_flag once;
    static std::unique_ptr<icu::Transliterator> prototype;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        prototype.reset(icu::Transliterator::createInstance(
            icu::UnicodeString(TRANSLITERATION, -1, US_INV), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) prototype.reset();
    });
    return std::unique_ptr<icu::Transliterator>(prototype ? prototype->clone() : nullptr);
}

// The Han characters that ICU's Han-Latin reads together with a neighbour (重 before 庆 is
// chóng, alone zhòng): every Han character of a rule other than "[characters] > syllable;".
bool read_in_context(UChar32 c) {
    static std::once_flag once;
    static std::unordered_set<UChar32> found;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> han(icu::Transliterator::createInstance(
            icu::UnicodeString("Han-Latin", -1, US_INV), UTRANS_FORWARD, status));
        if (U_FAILURE(status) || !han) return;
        icu::UnicodeString rules;
        han->toRules(rules, false);
        for (std::int32_t at = 0; at < rules.length();) {
            std::int32_t end = rules.indexOf(u'\n', at);
            if (end < 0) end = rules.length();
            const icu::UnicodeString line = rules.tempSubStringBetween(at, end);
            at = end + 1;
            if (line.startsWith(u"::") ||
                (line.startsWith(u"[") && line.indexOf(u'{') < 0 && line.indexOf(u'}') < 0))
                continue;
            for (std::int32_t i = 0; i < line.length(); i = line.moveIndex32(i, 1)) {
                UErrorCode script_status = U_ZERO_ERROR;
                const UChar32 ch = line.char32At(i);
                if (uscript_getScript(ch, &script_status) == USCRIPT_HAN) found.insert(ch);
            }
        }
    });
    return found.contains(c);
}

// Characters that take no place of their own: variation selectors, joiners, combining marks
// left over after transliteration (the keycap of 1️⃣).
bool leaves_no_trace(UChar32 c) noexcept {
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
           u_charType(c) == U_NON_SPACING_MARK || u_charType(c) == U_ENCLOSING_MARK;
}

// Appends "[U+XXXX]": four hexadecimal digits, or as many as the code point needs.
void append_code(std::string& out, UChar32 c) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    const auto v = static_cast<std::uint32_t>(c);
    const int digits = v > 0xFFFFF ? 6 : v > 0xFFFF ? 5 : 4;
    out += "[U+";
    for (int d = digits - 1; d >= 0; --d) out += HEX[(v >> (4 * d)) & 0xF];
    out += ']';
}

constexpr UChar32 REPLACEMENT = 0xFFFD;
constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";
constexpr std::string_view REPLACEMENT_CODE = "[U+FFFD]";

// The next code point of `text` at `i` (moved past it); an ill-formed sequence reads as
// U+FFFD, as it does when ICU decodes the text.
UChar32 next_code_point(std::string_view text, std::size_t& i) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int64_t>(text.size());
    auto at = static_cast<std::int64_t>(i);
    UChar32 c;
    U8_NEXT(p, at, n, c);
    i = static_cast<std::size_t>(at);
    return c < 0 ? REPLACEMENT : c;
}

bool is_latin1_letter(unsigned char b) noexcept {
    return u_isalpha(b) != 0;
}

// Transliterations already made on this thread, keyed by the text given to ICU. ICU's is
// slow, and names, places and words come back again and again in a log. The filters of
// TRANSLITERATION make ICU take each run of characters outside ISO-8859-1 apart from the
// text around it, so a run always gives the same result. Bounded: emptied when full.
class RunCache {
public:
    template <class Make>
    const std::string& get(std::string_view run, Make&& make) {
        if (auto it = map_.find(run); it != map_.end()) return it->second;
        if (map_.size() >= MAX_RUNS || bytes_ >= MAX_BYTES) {
            map_.clear();
            bytes_ = 0;
        }
        std::string result = make(run);
        bytes_ += run.size() + result.size();
        return map_.emplace(std::string(run), std::move(result)).first->second;
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    static constexpr std::size_t MAX_RUNS = 1 << 16;
    static constexpr std::size_t MAX_BYTES = std::size_t{8} << 20;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> map_;
    std::size_t bytes_ = 0;
};

// What one thread needs to transliterate: its own ICU instances (one must not serve two
// threads at once) and what it has already worked out. Every result is ISO-8859-1 bytes.
class Transliteration {
public:
    // Appends the transliteration of `run`, a maximal run of characters outside ISO-8859-1:
    // what ICU gives for the whole run, put together piece by piece.
    void append_run(std::string_view run, std::string& out, const std::atomic<bool>* stop) {
        if (append_direct(run, out, stop)) return;
        for (std::size_t at = 0; at < run.size();) {
            check_stop(stop);
            const std::string_view rest = run.substr(at);
            std::size_t end = advance(rest, PIECE);
            if (end < rest.size()) end = cut(rest.substr(0, end));
            const std::string_view piece = rest.substr(0, end);
            if (!append_direct(piece, out, stop))
                out += cache_.get(piece, [this](std::string_view p) { return by_icu(p); });
            at += end;
        }
    }

private:
    // Byte offset past the first `n` code points of `text`, or its size.
    static std::size_t advance(std::string_view text, std::int32_t n) noexcept {
        std::size_t i = 0;
        for (std::int32_t k = 0; k < n && i < text.size(); ++k) next_code_point(text, i);
        return i;
    }

    // The two kinds of run whose transliteration is known without ICU, at any length: one of
    // U+FFFD alone, which ICU leaves as it is, and one of Han characters read one by one
    // (han_syllable), which ICU gives as their syllables with one blank between two.
    // Appends it and says true, else leaves `out` as it was.
    bool append_direct(std::string_view run, std::string& out, const std::atomic<bool>* stop) {
        if (run.starts_with(REPLACEMENT_UTF8)) return append_replacements(run, out, stop);
        const std::size_t mark = out.size();
        std::uint32_t count = 0;
        bool replacements = true;
        bool han = true;
        for (std::size_t i = 0; i < run.size();) {
            const UChar32 c = next_code_point(run, i);
            if (++count % STOP_EVERY == 0) check_stop(stop);
            if (replacements && c == REPLACEMENT) {
                han = false;
                append_code(out, c);
                continue;
            }
            replacements = false;
            const std::string* syllable = han ? han_syllable(c) : nullptr;
            if (!syllable) {
                out.resize(mark);
                return false;
            }
            if (count > 1) out += ' ';
            out += *syllable;
        }
        return true;
    }

    // append_direct for a run that starts with U+FFFD as decoding writes it: what ill-formed
    // bytes become, millions of them in a row in a damaged file, sized once and written
    // without a look at each.
    static bool append_replacements(std::string_view run, std::string& out,
                                    const std::atomic<bool>* stop) {
        constexpr std::size_t SIZE = REPLACEMENT_UTF8.size();
        std::size_t n = 0;
        while (n * SIZE < run.size() && run.compare(n * SIZE, SIZE, REPLACEMENT_UTF8) == 0) ++n;
        if (n * SIZE != run.size()) return false;
        out.reserve(out.size() + n * REPLACEMENT_CODE.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (i % STOP_EVERY == STOP_EVERY - 1) check_stop(stop);
            out += REPLACEMENT_CODE;
        }
        return true;
    }

    // The syllable of a Han character that ICU's Han-Latin reads the same wherever it stands:
    // a letter of the Han script that normalisation leaves alone, outside the rules that read
    // a neighbour, transliterated into letters. Null for any other character.
    const std::string* han_syllable(UChar32 c) {
        // Nothing below the CJK radicals is Han. The table holds Han letters only, so that
        // it stays within the number of them whatever the text.
        UErrorCode status = U_ZERO_ERROR;
        if (c < 0x2E80 || u_charType(c) != U_OTHER_LETTER ||
            uscript_getScript(c, &status) != USCRIPT_HAN)
            return nullptr;
        auto [it, added] = syllables_.try_emplace(c);
        if (added) it->second = plain_han_syllable(c);
        return it->second.empty() ? nullptr : &it->second;
    }

    // The syllable of Han letter `c`, or "" when ICU does not read it alone.
    std::string plain_han_syllable(UChar32 c) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
        icu::UnicodeString decomposition;
        if (U_FAILURE(status) || nfkc->getDecomposition(c, decomposition) || read_in_context(c))
            return {};
        std::string syllable = by_icu(icu::UnicodeString(c));
        for (char b : syllable)
            if (!is_latin1_letter(static_cast<unsigned char>(b))) return {};
        return syllable;
    }

    std::string by_icu(std::string_view piece) {
        return by_icu(icu::UnicodeString::fromUTF8(
            icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size()))));
    }

    // ICU's transliteration of `text`: what is then within ISO-8859-1 as its bytes, what
    // takes no place left out, anything else as its code.
    std::string by_icu(icu::UnicodeString text) {
        if (icu_) icu_->transliterate(text);
        std::string out;
        out.reserve(static_cast<std::size_t>(text.length()));
        for (std::int32_t i = 0; i < text.length();) {
            const UChar32 c = text.char32At(i);
            i += U16_LENGTH(c);
            if (c <= 0xFF)
                out += static_cast<char>(c);
            else if (!leaves_no_trace(c))
                append_code(out, c);
        }
        return out;
    }

    // Where a piece that begins `window` (PIECE code points of a longer run) ends: after the
    // last blank or sentence end of its second half, else at its last word boundary there
    // (ICU's rules, with dictionaries for Thai or Chinese), else at its last boundary between
    // character clusters, else at its end. A byte offset into `window`.
    std::size_t cut(std::string_view window) {
        // The window in UTF-16 for ICU, with the byte offset of each UTF-16 unit.
        icu::UnicodeString text;
        std::vector<std::size_t> offset;
        std::size_t after_pause = 0;
        for (std::size_t i = 0; i < window.size();) {
            const std::size_t start = i;
            const UChar32 c = next_code_point(window, i);
            if (after_pause == start && start > 0 && is_continuation(c)) after_pause = 0;
            text.append(c);
            offset.resize(static_cast<std::size_t>(text.length()), start);
            if (u_isUWhiteSpace(c) || u_hasBinaryProperty(c, UCHAR_S_TERM)) after_pause = i;
        }
        offset.push_back(window.size());
        const std::int32_t half = text.length() / 2;
        if (after_pause >= offset[static_cast<std::size_t>(half)] && after_pause < window.size())
            return after_pause;
        // Made on the first long run only: ICU loads their rules and dictionaries.
        if (!words_) words_ = breaker(true);
        if (!clusters_) clusters_ = breaker(false);
        for (icu::BreakIterator* it : {words_.get(), clusters_.get()}) {
            if (!it) continue;
            it->setText(text);
            const std::int32_t at = it->preceding(text.length());
            if (at > half && at < text.length()) return offset[static_cast<std::size_t>(at)];
        }
        return window.size();
    }

    // A character that belongs with the one before it: a mark, a joiner, a variation selector.
    static bool is_continuation(UChar32 c) noexcept {
        return leaves_no_trace(c) || u_charType(c) == U_COMBINING_SPACING_MARK;
    }

    static std::unique_ptr<icu::BreakIterator> breaker(bool words) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            words ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
                  : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }

    std::unique_ptr<icu::Transliterator> icu_ = transliterator_clone();
    std::unique_ptr<icu::BreakIterator> words_;
    std::unique_ptr<icu::BreakIterator> clusters_;
    RunCache cache_;
    // Han characters met so far: their syllable, or "" for one that is not read alone.
    std::unordered_map<UChar32, std::string> syllables_;
};

// Appends `text` in ISO-8859-1: its characters within it as their bytes, each run of the
// others transliterated (or, for a name, each of them as its code). Says whether there was
// such a run.
bool append_latin1(std::string_view text, std::string& out, bool name,
                   const std::atomic<bool>* stop) {
    thread_local Transliteration transliteration;
    bool transliterated = false;
    std::size_t run = std::string_view::npos;  // start of the run outside ISO-8859-1 being read
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const UChar32 c = next_code_point(text, i);
        if (++count % STOP_EVERY == 0) check_stop(stop);
        if (c > 0xFF) {
            transliterated = true;
            if (name)
                append_code(out, c);
            else if (run == std::string_view::npos)
                run = start;
            continue;
        }
        if (run != std::string_view::npos) {
            transliteration.append_run(text.substr(run, start - run), out, stop);
            run = std::string_view::npos;
        }
        out += static_cast<char>(c);
    }
    if (run != std::string_view::npos) transliteration.append_run(text.substr(run), out, stop);
    return transliterated;
}

}  // namespace

std::string transliterate_latin1(std::string_view text, const std::atomic<bool>* stop) {
    if (in_latin1(text)) return std::string(text);
    std::string latin1;
    latin1.reserve(text.size());
    append_latin1(text, latin1, false, stop);
    // Back to UTF-8: every character is below U+0100.
    std::string out;
    out.reserve(latin1.size() + latin1.size() / 4);
    for (char b : latin1) {
        const auto u = static_cast<unsigned char>(b);
        if (u < 0x80) {
            out += b;
        } else {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::string_view detail::encode_for_output(std::string_view text, bool ascii, OutputText output,
                                           std::string& buf, bool& transliterated, bool name,
                                           const std::atomic<bool>* stop) {
    transliterated = false;
    if (output != OutputText::latin1 || ascii || detail::is_ascii(text)) return text;
    buf.clear();
    buf.reserve(text.size());
    transliterated = append_latin1(text, buf, name, stop);
    return buf;
}

}  // namespace adif
