// Output texts: their names, and ISO-8859-1 output with transliteration of what it lacks.
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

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

// Building a transliterator loads ICU's rule data, and one instance must not be used by two
// threads at a time: the prototype is built once, and each thread keeps a clone of it.
icu::Transliterator* transliterator() {
    static std::once_flag once;
    static std::unique_ptr<icu::Transliterator> prototype;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        prototype.reset(icu::Transliterator::createInstance(
            icu::UnicodeString(TRANSLITERATION, -1, US_INV), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) prototype.reset();
    });
    thread_local std::unique_ptr<icu::Transliterator> mine(prototype ? prototype->clone()
                                                                     : nullptr);
    return mine.get();
}

bool in_latin1(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0 || c > 0xFF) return false;
    }
    return true;
}

// Characters that take no place of their own: variation selectors, joiners, combining marks
// left over after transliteration (the keycap of 1️⃣).
bool leaves_no_trace(UChar32 c) noexcept {
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
           u_charType(c) == U_NON_SPACING_MARK || u_charType(c) == U_ENCLOSING_MARK;
}

void append_code(std::string& out, UChar32 c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "[U+%04X]", static_cast<unsigned>(c));
    out += buf;
}

// `text` with every character outside ISO-8859-1 written as "[U+XXXX]".
std::string latin1_or_code(std::string_view text) {
    std::string out;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c >= 0 && c <= 0xFF)
            out.append(text.data() + start, static_cast<std::size_t>(i - start));
        else
            append_code(out, c < 0 ? 0xFFFD : c);
    }
    return out;
}

}  // namespace

namespace {

// The transliteration of one run of characters outside ISO-8859-1, as UTF-8 of ISO-8859-1
// characters.
std::string transliterate_run(std::string_view run) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(run.data(), static_cast<std::int32_t>(run.size())));
    if (icu::Transliterator* t = transliterator()) t->transliterate(u);
    std::string out;
    for (std::int32_t i = 0; i < u.length();) {
        const UChar32 c = u.char32At(i);
        i += U16_LENGTH(c);
        if (c <= 0xFF)
            icu::UnicodeString(c).toUTF8String(out);
        else if (!leaves_no_trace(c))
            append_code(out, c);
    }
    return out;
}

// Transliterations already made on this thread. ICU's is slow, and names, places and words
// come back again and again in a log. The filters of TRANSLITERATION make ICU take each run
// of characters outside ISO-8859-1 apart from the text around it, so a run always gives the
// same result. Bounded: emptied when full.
class RunCache {
public:
    const std::string& get(std::string_view run) {
        if (auto it = map_.find(run); it != map_.end()) return it->second;
        if (map_.size() >= MAX_RUNS || bytes_ >= MAX_BYTES) {
            map_.clear();
            bytes_ = 0;
        }
        std::string result = transliterate_run(run);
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

}  // namespace

std::string transliterate_latin1(std::string_view text) {
    if (in_latin1(text)) return std::string(text);
    thread_local RunCache cache;
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    std::int32_t run = -1;  // start of the run outside ISO-8859-1 being read
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c > 0xFF || c < 0) {
            if (run < 0) run = start;
            continue;
        }
        if (run >= 0) {
            out += cache.get(
                text.substr(static_cast<std::size_t>(run), static_cast<std::size_t>(start - run)));
            run = -1;
        }
        out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
    if (run >= 0) out += cache.get(text.substr(static_cast<std::size_t>(run)));
    return out;
}

std::string_view detail::encode_for_output(std::string_view text, bool ascii, OutputText output,
                                           std::string& buf, bool& transliterated, bool name) {
    transliterated = false;
    if (output != OutputText::latin1 || ascii || detail::is_ascii(text)) return text;
    std::string translit;
    if (!in_latin1(text)) {
        translit = name ? latin1_or_code(text) : transliterate_latin1(text);
        transliterated = true;
        text = translit;
    }
    // Every character is now below U+0100: its UTF-8 form is one or two bytes.
    buf.clear();
    buf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            buf += static_cast<char>(b);
        } else {
            const auto next = static_cast<unsigned char>(text[++i]);
            buf += static_cast<char>(((b & 0x03) << 6) | (next & 0x3F));
        }
    }
    return buf;
}

}  // namespace adif
