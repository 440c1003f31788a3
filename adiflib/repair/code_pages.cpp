// Code pages: their names, their decoders, the detector's candidates and the choice of one for
// the text of a file that is not UTF-8; how a scan reads the bytes, and values that their
// producer cut inside a character.
#include "adiflib/repair/code_pages.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "adiflib/adif.h"
#include "adiflib/detail/internal.h"
#include "adiflib/repair/text_shape.h"

namespace adif {

namespace detail {

namespace {

// Multi-byte code pages, by the shape of their characters.
enum class Shape { single, gb, big5, sjis, eucjp, euckr };

// The shape sits beside the public part of the page. Callers hold pointers to cp alone, and
// shape_of finds the way back to the shape from that address.
struct Entry {
    CodePage cp;
    Shape shape;
};

// The two flags are latin and multibyte. The multibyte flag must agree with the shape, because the
// decoder chooses between its byte table and the ICU converter by the flag but measures characters
// by the shape. windows-1252 must stay first, since windows_1252() returns entry 0.
constexpr std::array<Entry, INPUT_ENCODINGS.size()> ENTRIES{{
    {{"windows-1252", true, false}, Shape::single},
    {{"iso-8859-1", true, false}, Shape::single},
    {{"iso-8859-15", true, false}, Shape::single},
    {{"windows-1250", true, false}, Shape::single},
    {{"iso-8859-2", true, false}, Shape::single},
    {{"windows-1251", false, false}, Shape::single},
    {{"koi8-r", false, false}, Shape::single},
    {{"koi8-u", false, false}, Shape::single},
    {{"ibm866", false, false}, Shape::single},
    {{"iso-8859-5", false, false}, Shape::single},
    {{"windows-1253", false, false}, Shape::single},
    {{"iso-8859-7", false, false}, Shape::single},
    {{"windows-1254", true, false}, Shape::single},
    {{"iso-8859-9", true, false}, Shape::single},
    {{"windows-1255", false, false}, Shape::single},
    {{"iso-8859-8", false, false}, Shape::single},
    {{"windows-1256", false, false}, Shape::single},
    {{"iso-8859-6", false, false}, Shape::single},
    {{"windows-1257", true, false}, Shape::single},
    {{"iso-8859-13", true, false}, Shape::single},
    {{"iso-8859-4", true, false}, Shape::single},
    {{"windows-1258", true, false}, Shape::single},
    {{"macintosh", true, false}, Shape::single},
    {{"gbk", false, true}, Shape::gb},
    {{"gb18030", false, true}, Shape::gb},
    {{"big5", false, true}, Shape::big5},
    {{"shift_jis", false, true}, Shape::sjis},
    {{"euc-jp", false, true}, Shape::eucjp},
    {{"euc-kr", false, true}, Shape::euckr},
}};

// The array's type already fixes the number of entries. This check catches a changed order or a
// forgotten initializer, whose name would be empty, when the library is built.
static_assert(
    [] {
        for (std::size_t i = 0; i < ENTRIES.size(); ++i)
            if (ENTRIES[i].cp.name != INPUT_ENCODINGS[i]) return false;
        return true;
    }(),
    "one entry for each INPUT_ENCODINGS name, in the same order");

// Compares addresses, not names, so cp must be the object inside ENTRIES; a copy of a multi-byte
// page would be taken for a single-byte one. The result is an int that the decoder casts back to
// Shape.
int shape_of(const CodePage& cp) {
    for (const Entry& e : ENTRIES)
        if (&e.cp == &cp) return static_cast<int>(e.shape);
    return static_cast<int>(Shape::single);
}

// No code page's name or alias comes near this length; a longer name is not looked up.
constexpr std::size_t MAX_CODE_PAGE_NAME = 64;

// ICU's own name for the converter that `name` stands for, or "" when it knows none. Looks
// names up in ICU's alias table only: no converter is opened, so no data file is sought.
std::string converter_name(std::string_view name) {
    // The name goes to ICU as a C string, which ends at the first NUL. Without the test, "big5"
    // followed by a NUL and other characters would pass for big5.
    if (name.empty() || name.size() > MAX_CODE_PAGE_NAME ||
        name.find('\0') != std::string_view::npos)
        return {};
    const std::string z(name);
    UErrorCode status = U_ZERO_ERROR;
    // Alias 0 is the converter's own name, so different spellings of one encoding give equal
    // strings and can be compared with ==.
    const char* alias = ucnv_getAlias(z.c_str(), 0, &status);
    if (U_FAILURE(status) || !alias) return {};
    return alias;
}

// ICU's converter names of the INPUT_ENCODINGS entries, looked up once.
const std::array<std::string, ENTRIES.size()>& converter_names() {
    // A function-local static is initialized once even when several threads arrive together, and
    // is only read afterwards.
    static const auto names = [] {
        std::array<std::string, ENTRIES.size()> n;
        for (std::size_t i = 0; i < ENTRIES.size(); ++i) n[i] = converter_name(ENTRIES[i].cp.name);
        return n;
    }();
    return names;
}

}  // namespace

const CodePage& windows_1252() {
    return ENTRIES[0].cp;
}

// Both sides are turned into ICU's converter name before they are compared, so any alias that ICU
// knows finds its entry: "latin1" gives iso-8859-1. Where two entries shared a converter, the
// earlier one would be returned. The pointer stays valid for the whole program.
const CodePage* find_code_page(std::string_view name) {
    const std::string wanted = converter_name(name);
    // Must come before the loop: an entry that ICU did not know would have an empty name too, and
    // an unknown name would then match it.
    if (wanted.empty()) return nullptr;
    const auto& names = converter_names();
    for (std::size_t i = 0; i < ENTRIES.size(); ++i)
        if (names[i] == wanted) return &ENTRIES[i].cp;
    return nullptr;
}

// ---- Decoding ------------------------------------------------------------------------------

struct LegacyDecoder::Icu {
    UConverter* cnv = nullptr;
    ~Icu() {
        if (cnv) ucnv_close(cnv);
    }
};

namespace {

void append_utf8(std::string& out, UChar32 c) {
    char buf[4];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, c, error);
    // A surrogate or a value beyond U+10FFFF has no UTF-8 form, so the replacement character
    // U+FFFD goes out in its place.
    if (error) {
        out += "\xEF\xBF\xBD";
        return;
    }
    out.append(buf, static_cast<std::size_t>(len));
}

// Length of the valid UTF-8 sequence of two bytes or more at p[0], or 0.
std::size_t utf8_sequence(const unsigned char* p, std::size_t n) noexcept {
    std::int32_t i = 0;
    UChar32 c;
    // Four bytes are the longest sequence, and the limit also keeps the length within the 32-bit
    // integer that the macro works with.
    U8_NEXT(p, i, static_cast<std::int32_t>(std::min<std::size_t>(n, 4)), c);
    // An ill-formed sequence leaves c negative, so this one test turns away both ASCII and broken
    // bytes.
    return c < 0x80 ? 0 : static_cast<std::size_t>(i);
}

}  // namespace

// A single-byte page is decoded once here, byte by byte, into a table of UTF-8 strings; a
// multi-byte page keeps the converter for each call. When ICU cannot open the converter nothing is
// thrown: the bytes from 0x80 up are then read as Latin-1.
LegacyDecoder::LegacyDecoder(const CodePage& cp)
    : cp_(cp), shape_(shape_of(cp)), icu_(std::make_unique<Icu>()) {
    UErrorCode status = U_ZERO_ERROR;
    icu_->cnv = ucnv_open(std::string(cp.name).c_str(), &status);
    if (U_FAILURE(status)) {
        if (icu_->cnv) ucnv_close(icu_->cnv);
        icu_->cnv = nullptr;
    }
    if (cp.multibyte) return;
    // The table covers all 256 values, so append_single can index it with any byte. In
    // windows-1252, for example, 0x80 becomes U+20AC, stored as the three bytes E2 82 AC.
    table_.resize(256);
    for (unsigned b = 0; b < 256; ++b) {
        UChar32 c = static_cast<UChar32>(b);
        if (b >= 0x80 && icu_->cnv) {
            const char src = static_cast<char>(b);
            UChar dest[4];
            status = U_ZERO_ERROR;
            // Each byte is converted on its own, so nothing that the one before left in the
            // converter may carry over.
            ucnv_reset(icu_->cnv);
            const std::int32_t len = ucnv_toUChars(icu_->cnv, dest, 4, &src, 1, &status);
            if (U_SUCCESS(status) && len >= 1) {
                std::int32_t k = 0;
                UChar32 got;
                U16_NEXT(dest, k, len, got);
                // An undefined byte comes back as a substitute: keep its Latin-1 reading.
                if (k == len && got != 0xFFFD && got != 0x1A) c = got;
            }
        }
        append_utf8(table_[b], c);
    }
}

// Defined here and not in the class because destroying the unique_ptr needs the complete Icu type,
// which only this source file has.
LegacyDecoder::~LegacyDecoder() = default;

// Each call stands alone: the converter is reset first and flushed at the end, so a character
// split over two calls is not joined. Callers must pass whole characters.
void LegacyDecoder::append(std::string& out, std::string_view bytes) {
    if (!cp_.multibyte) {
        append_single(out, bytes, false);
        return;
    }
    if (!icu_->cnv) {
        for (char ch : bytes) append_utf8(out, static_cast<unsigned char>(ch));
        return;
    }
    ucnv_reset(icu_->cnv);
    const char* src = bytes.data();
    const char* const end = src + bytes.size();
    // Through UTF-16 in chunks; a lead surrogate that ends a chunk waits for its trail.
    UChar buf[2048];
    // One UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair needs four for its
    // two units, so a full chunk of 2048 units fits.
    char utf8[3 * 2048 + 8];
    std::int32_t kept = 0;
    for (bool more = true; more;) {
        UChar* target = buf + kept;
        UErrorCode status = U_ZERO_ERROR;
        // The flush argument is true on every round because src to end is all the input there is.
        // A character cut off at the end is then replaced instead of waiting in the converter for
        // more bytes.
        ucnv_toUnicode(icu_->cnv, &target, buf + 2048, &src, end, nullptr, true, &status);
        // Only a full buffer asks for another round; any other status ends the loop, so an error
        // cannot make it run forever.
        more = status == U_BUFFER_OVERFLOW_ERROR;
        auto len = static_cast<std::int32_t>(target - buf);
        // If unit 2047, the last of a full chunk, is a lead surrogate, only 2047 units are written
        // now. The lead moves to buf[0] and the next round writes behind it; converted alone, it
        // would become U+FFFD.
        kept = more && len > 0 && U16_IS_LEAD(buf[len - 1]) ? 1 : 0;
        len -= kept;
        std::int32_t written = 0;
        UErrorCode to8 = U_ZERO_ERROR;
        u_strToUTF8WithSub(utf8, static_cast<std::int32_t>(sizeof utf8), &written, buf, len, 0xFFFD,
                           nullptr, &to8);
        if (U_SUCCESS(to8)) out.append(utf8, static_cast<std::size_t>(written));
        if (kept) buf[0] = buf[len];
    }
    if (kept) out += "\xEF\xBF\xBD";
}

void LegacyDecoder::append_mixed(std::string& out, std::string_view bytes) {
    if (cp_.multibyte)
        append(out, bytes);
    else
        append_single(out, bytes, true);
}

// With utf8_too, a valid UTF-8 sequence takes precedence over the code page: C3 A9 is copied as
// one character, where windows-1252 would give two. A byte that starts no valid sequence goes
// through the table, and reading resumes at the byte after it.
void LegacyDecoder::append_single(std::string& out, std::string_view bytes, bool utf8_too) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // Through a buffer, a few bytes at a time: every byte grows to at most three (its UTF-8
    // form, or a UTF-8 sequence copied as it is).
    char buf[1024];
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < n) {
        // Four bytes are the most that one step adds, a copied UTF-8 sequence being the longest,
        // so with this room the copies below need no check.
        if (used + 4 > sizeof buf) {
            out.append(buf, used);
            used = 0;
        }
        if (p[i] < 0x80) {
            std::size_t j = i + 1;
            while (j < n && p[j] < 0x80) ++j;
            // The run of ASCII goes straight from the input to out, so what the buffer holds must
            // be written first to keep the order.
            out.append(buf, used);
            used = 0;
            out.append(bytes.data() + i, j - i);
            i = j;
            continue;
        }
        if (utf8_too) {
            if (const std::size_t len = utf8_sequence(p + i, n - i)) {
                std::memcpy(buf + used, p + i, len);
                used += len;
                i += len;
                continue;
            }
        }
        const std::string& c = table_[p[i++]];
        std::memcpy(buf + used, c.data(), c.size());
        used += c.size();
    }
    out.append(buf, used);
}

// Needs n of at least 1. Bytes that do not form a character of the page's shape count as 1, so a
// stray lead does not swallow what follows: in gbk, 0x81 before '<' (0x3C) has length 1 and the
// '<' is still seen.
std::size_t LegacyDecoder::char_length(const unsigned char* p, std::size_t n) const noexcept {
    const unsigned b = p[0];
    if (b < 0x80 || n < 2) return 1;
    const unsigned t = p[1];
    auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
    switch (static_cast<Shape>(shape_)) {
        case Shape::single:
            return 1;
        case Shape::gb:
            if (!in(b, 0x81, 0xFE)) return 1;
            // A digit as second byte can only belong to the four-byte form, such as 81 30 81 30,
            // which needs all four bytes present and in range.
            if (in(t, 0x30, 0x39))
                return n >= 4 && in(p[2], 0x81, 0xFE) && in(p[3], 0x30, 0x39) ? 4 : 1;
            return in(t, 0x40, 0x7E) || in(t, 0x80, 0xFE) ? 2 : 1;
        case Shape::big5:
            return in(b, 0x81, 0xFE) && (in(t, 0x40, 0x7E) || in(t, 0xA1, 0xFE)) ? 2 : 1;
        case Shape::sjis:
            return (in(b, 0x81, 0x9F) || in(b, 0xE0, 0xFC)) &&
                           (in(t, 0x40, 0x7E) || in(t, 0x80, 0xFC))
                       ? 2
                       : 1;
        case Shape::eucjp:
            if (b == 0x8E) return in(t, 0xA1, 0xDF) ? 2 : 1;
            if (b == 0x8F) return n >= 3 && in(t, 0xA1, 0xFE) && in(p[2], 0xA1, 0xFE) ? 3 : 1;
            return in(b, 0xA1, 0xFE) && in(t, 0xA1, 0xFE) ? 2 : 1;
        case Shape::euckr:
            return in(b, 0xA1, 0xFE) && in(t, 0xA1, 0xFE) ? 2 : 1;
    }
    return 1;
}

// Judges by the lead byte alone, for a byte with nothing after it, where char_length can only
// answer 1. The ranges must stay the same as the lead ranges in char_length.
bool LegacyDecoder::starts_longer(unsigned char b) const noexcept {
    switch (static_cast<Shape>(shape_)) {
        case Shape::single:
            return false;
        case Shape::gb:
        case Shape::big5:
            return b >= 0x81 && b <= 0xFE;
        case Shape::sjis:
            return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        case Shape::eucjp:
            return b == 0x8E || b == 0x8F || (b >= 0xA1 && b <= 0xFE);
        case Shape::euckr:
            return b >= 0xA1 && b <= 0xFE;
    }
    return false;
}

// ---- Choosing a code page ------------------------------------------------------------------

std::vector<CodePageMatch> detect_code_pages(std::string_view sample) {
    std::vector<CodePageMatch> out;
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* det = ucsdet_open(&status);
    if (U_FAILURE(status)) return out;
    // ICU does not copy the text, so sample must outlive the detector. The matches belong to the
    // detector too, which is why it is closed only after the loop.
    ucsdet_setText(det, sample.data(),
                   static_cast<std::int32_t>(std::min(sample.size(), DETECTOR_SAMPLE_BYTES)),
                   &status);
    std::int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(det, &count, &status);
    for (std::int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
        UErrorCode s = U_ZERO_ERROR;
        const char* name = ucsdet_getName(matches[i], &s);
        const std::int32_t confidence = ucsdet_getConfidence(matches[i], &s);
        if (U_FAILURE(s) || !name) continue;
        const std::string_view n(name);
        // windows-1252 has the same characters as ISO-8859-1 from 0xA0 up and adds printable ones
        // between 0x80 and 0x9F, so it stands in for it.
        const CodePage* cp = n == "ISO-8859-1" ? &windows_1252() : find_code_page(n);
        if (!cp) continue;
        // Two detected names can lead to one page. ICU lists its matches by falling confidence, so
        // the first one kept has the highest.
        if (std::none_of(out.begin(), out.end(),
                         [&](const CodePageMatch& m) { return m.cp == cp; }))
            out.push_back({cp, confidence});
    }
    ucsdet_close(det);
    return out;
}

// The detector proposes and the decoded text decides: each candidate decodes the same pieces, and
// those with the fewest implausible results stay in the running. Among them windows-1252 wins if
// all are Latin pages; otherwise the detector's confidence chooses.
const CodePage& choose_code_page(std::span<const std::string_view> pieces) {
    std::vector<CodePageMatch> candidates = detect_code_pages(detector_sample(pieces));
    if (std::none_of(candidates.begin(), candidates.end(),
                     [](const CodePageMatch& m) { return m.cp == &windows_1252(); }))
        candidates.push_back({&windows_1252(), 0});

    std::vector<std::size_t> implausible(candidates.size(), 0);
    std::string text;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        LegacyDecoder decoder(*candidates[c].cp);
        std::size_t bytes = 0;
        for (std::string_view piece : pieces) {
            // The limit depends on the pieces alone, so every candidate is judged on the same ones
            // and the counts can be compared.
            if ((bytes += piece.size()) > DETECTOR_SAMPLE_BYTES) break;
            text.clear();
            decoder.append_mixed(text, piece);
            if (!text_shape(text).plausible) ++implausible[c];
        }
    }
    const std::size_t best = *std::min_element(implausible.begin(), implausible.end());
    bool prefer_1252 = true;
    bool have_1252 = false;
    std::size_t chosen = candidates.size();
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (implausible[c] != best) continue;
        if (candidates[c].cp == &windows_1252()) have_1252 = true;
        if (!candidates[c].cp->latin) prefer_1252 = false;
        // Strictly greater, so at equal confidence the earlier candidate stays.
        if (chosen == candidates.size() || candidates[c].confidence > candidates[chosen].confidence)
            chosen = c;
    }
    // Say windows-1250 has confidence 40 and windows-1252 has 0, with equal counts: windows-1252
    // is returned. If windows-1251 ties with them at 50, a page that is not Latin is in play, and
    // windows-1251 is returned.
    if (have_1252 && prefer_1252) return windows_1252();
    return *candidates[chosen].cp;
}

// ---- Reading the bytes ---------------------------------------------------------------------

std::size_t ByteReading::char_length(const unsigned char* p, std::size_t n) const noexcept {
    if (p[0] < 0x80) return 1;
    if (mode_ == TextMode::whole) return decoder_->char_length(p, n);
    std::int32_t j = 0;
    UChar32 c;
    U8_NEXT(p, j, static_cast<std::int32_t>(std::min<std::size_t>(n, 4)), c);
    // An ill-formed byte counts as one character, in step with append_single, which reads such
    // bytes one at a time through the table.
    return c < 0 ? 1 : static_cast<std::size_t>(j);
}

bool ByteReading::changes(std::string_view bytes) const noexcept {
    switch (mode_) {
        case TextMode::utf8:
            return false;
        case TextMode::mixed:
            // Well-formed UTF-8 is copied as it is in mixed mode, so only an ill-formed byte means
            // that the output will differ.
            return first_ill_formed_utf8(bytes) != bytes.size();
        case TextMode::whole:
            return !is_ascii(bytes);
    }
    return false;
}

void ByteReading::append(std::string& out, std::string_view bytes) const {
    if (mode_ == TextMode::whole)
        decoder_->append(out, bytes);
    else
        decoder_->append_mixed(out, bytes);
}

// Returns how many leading bytes are left once a lone lead byte at the end is dropped. In
// shift_jis, 81 40 81 gives 2: the first pair is whole, and the last 0x81 waits for a byte that
// never comes.
std::size_t whole_characters(const LegacyDecoder& decoder, std::string_view raw) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    std::size_t whole = 0;
    while (whole < raw.size()) {
        const std::size_t len = decoder.char_length(p + whole, raw.size() - whole);
        if (whole + len > raw.size()) break;
        if (whole + 1 == raw.size() && decoder.starts_longer(p[whole])) break;
        whole += len;
    }
    return whole;
}

namespace {

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Whether s[bad, size) is the beginning of a valid UTF-8 sequence that the text cuts short.
bool is_broken_tail(std::string_view s, std::size_t bad) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t rest = s.size() - bad;
    const std::uint8_t lead = p[bad];
    std::size_t need;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        // The second byte has a narrower range after some leads: E0 80 would be an overlong form
        // and ED A0 a surrogate, so neither can begin a valid character.
        if (rest >= 2 && !U8_IS_VALID_LEAD3_AND_T1(lead, p[bad + 1])) return false;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (rest >= 2 && !U8_IS_VALID_LEAD4_AND_T1(lead, p[bad + 1])) return false;
    } else {
        return false;
    }
    // With all its bytes present the sequence is not cut short but wrong in some other way, and is
    // not handled here.
    if (rest >= need) return false;
    for (std::size_t k = 1; k < rest; ++k)
        if (!U8_IS_TRAIL(p[bad + k])) return false;
    return true;
}

}  // namespace

// Removes a character cut off at the end of the value but keeps the blanks that pad it: "Gen", C3
// A8, "v", C3 and a space lose only the last C3. text is written only when the result is true.
bool cut_broken_utf8_tail(std::string_view raw, std::size_t bad, bool by_bytes, std::string& text) {
    std::size_t end = raw.size();
    while (end > 0 && is_blank(raw[end - 1])) --end;
    if (bad >= end || !is_broken_tail(raw.substr(0, end), bad)) return false;
    // With only ASCII before it, a lone C3 could as well be a letter of a single-byte page, so the
    // cut is made only when by_bytes is set.
    if (!by_bytes && is_ascii(raw.substr(0, bad))) return false;
    text.assign(raw.substr(0, bad));
    text += raw.substr(end);
    return true;
}

}  // namespace detail

std::optional<std::string> canonical_input_encoding(std::string_view name) {
    const detail::CodePage* cp = detail::find_code_page(name);
    if (!cp) return std::nullopt;
    return std::string(cp->name);
}

// Compares through ICU's names and not through ENTRIES, so it also works for encodings outside the
// table, such as "utf8" against "UTF-8". Two unknown names do not match each other, because an
// empty result is refused first.
bool names_encoding(std::string_view name, std::string_view encoding) {
    const std::string wanted = detail::converter_name(name);
    return !wanted.empty() && wanted == detail::converter_name(encoding);
}

}  // namespace adif
