/*
 * Reads, normalises and writes ADI text with plain loops whose results can be compared with
 * another implementation. Everything about bytes rests on sequence_at, which measures one UTF-8
 * sequence; validation, decoding, trimming and code point counting all step through text by its
 * result. read_adi turns text into records through trim, parse_integer, take_code_points and
 * set_field, while write_record and write_header produce text whose lengths are counted in the
 * same unit, code points. No state is kept between calls. Text that may be ill-formed has to pass
 * through decode before the functions that count code points see it.
 */
#include "reference.h"

#include <cstdio>
#include <cstdlib>

#include "adiflib/adif.h"

namespace ref {

// The size is passed as the precision because a string_view need not end in a NUL. abort, unlike
// an exception, cannot be caught by the code under test.
void fail(std::string_view what) {
    std::fprintf(stderr, "invariant violated: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

// ---- Unicode ----------------------------------------------------------------------------

namespace {

// The range the second byte of a sequence may take after lead byte `b`, and how many
// continuation bytes follow the lead; need == 0 marks a byte that can start nothing.
struct Lead {
    int need;
    unsigned char lo;
    unsigned char hi;
};

// The narrowed second-byte ranges carry the rules a plain 80..BF test would miss: after E0 and F0
// they shut out overlong forms, after ED the surrogates, after F4 values above U+10FFFF. C0, C1,
// F5 and up, and stray continuation bytes fall through to need 0.
Lead lead(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
    if (b == 0xE0) return {2, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {2, 0x80, 0xBF};
    if (b == 0xED) return {2, 0x80, 0x9F};
    if (b == 0xF0) return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
    if (b == 0xF4) return {3, 0x80, 0x8F};
    return {0, 0, 0};
}

// Length of the well-formed sequence at `i`, or of its maximal subpart as a negative number.
int sequence_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    const Lead l = lead(b);
    if (l.need == 0) return -1;
    std::size_t j = i + 1;
    for (int k = 0; k < l.need; ++k, ++j) {
        // The byte at j is not counted when it fails, so the caller looks at it again as a
        // possible start. E2 82 41 gives -2, and 41 is then read as "A"; E0 80 gives -1, and 80
        // gives -1 of its own.
        if (j >= s.size()) return -static_cast<int>(j - i);
        const auto c = static_cast<unsigned char>(s[j]);
        // Only the first continuation byte has a range that depends on the lead; later ones take
        // the full 80..BF.
        const unsigned char lo = k == 0 ? l.lo : 0x80;
        const unsigned char hi = k == 0 ? l.hi : 0xBF;
        if (c < lo || c > hi) return -static_cast<int>(j - i);
    }
    return static_cast<int>(j - i);
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from = 0) {
    // The bound is written as a sum because hay.size() - needle.size() would wrap around when the
    // needle is the longer one. A start past the end simply finds nothing.
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i)
        if (ascii_iequal(hay.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

// Bytes taken by the first `n` code points of valid UTF-8 `s` (all of it if fewer).
std::size_t take_code_points(std::string_view s, std::uint64_t n) {
    // Valid input is a precondition: a negative result of sequence_at would become a huge unsigned
    // step. Testing i against the size also ends the loop early for a saturated count.
    std::size_t i = 0;
    for (std::uint64_t k = 0; k < n && i < s.size(); ++k)
        i += static_cast<std::size_t>(sequence_at(s, i));
    return i;
}

struct Integer {
    bool ok = false;
    bool negative = false;
    std::uint64_t value = 0;  // saturated
};

Integer parse_integer(std::string_view piece) {
    piece = trim(piece);
    Integer r;
    std::size_t i = 0;
    if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
        r.negative = piece[0] == '-';
        i = 1;
    }
    // Empty text and a lone sign are no number. Returning a fresh Integer also discards the sign
    // already noted.
    if (i == piece.size()) return {};
    for (; i < piece.size(); ++i) {
        if (piece[i] < '0' || piece[i] > '9') return {};
        const auto d = static_cast<std::uint64_t>(piece[i] - '0');
        // The test comes before the multiplication, so nothing wraps. With 1844674407370955161
        // read so far, a 5 gives exactly UINT64_MAX, while a 6 saturates; once there, the value
        // stays there for all further digits.
        r.value = r.value > (UINT64_MAX - d) / 10 ? UINT64_MAX : r.value * 10 + d;
    }
    // "-0" counts as plain zero, so read_adi keeps such a field, with an empty value, instead of
    // skipping it as negative.
    if (r.value == 0) r.negative = false;
    r.ok = true;
    return r;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const int len = sequence_at(bytes, i);
        if (len < 0) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// sequence_at never returns 0, so each turn moves forward. The bytes 41 E2 82 42 become "A", one
// U+FFFD for the two-byte subpart, then "B".
std::string decode(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const int len = sequence_at(bytes, i);
        if (len > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(len)));
            i += static_cast<std::size_t>(len);
        } else {
            out.append(REPLACEMENT);
            i += static_cast<std::size_t>(-len);
        }
    }
    return out;
}

namespace {

// The code point of the well-formed sequence of `len` bytes at `i`.
char32_t code_point_at(std::string_view s, std::size_t i, int len) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The mask strips the length bits from the lead; each later byte then adds six bits. E2 82 AC
    // goes 2, 0x82, 0x20AC.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    return c;
}

}  // namespace

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const int len = sequence_at(text, i);
        check(len > 0, "code_points: text is not valid UTF-8");
        out.push_back(code_point_at(text, i, len));
        i += static_cast<std::size_t>(len);
    }
    return out;
}

bool is_space(char32_t c) {
    // The range 1C..20 takes in four control separators besides the space itself. U+200B and
    // U+FEFF are not in the set, so trimming leaves them in place.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into the caller's buffer and lives no longer than it. Ill-formed bytes
// count as non-space and so stop the trimming. For " a b " begin ends at 1 and end at 4, giving "a
// b" with the inner space kept.
std::string_view trim(std::string_view text) {
    // Walk code point by code point; only complete, well-formed white space is removed.
    std::size_t begin = 0;
    std::size_t end = 0;  // end of the last non-space code point seen
    bool seen = false;
    for (std::size_t i = 0; i < text.size();) {
        int len = sequence_at(text, i);
        bool space = false;
        if (len > 0)
            space = is_space(code_point_at(text, i, len));
        else
            len = -len;
        if (!space) {
            if (!seen) begin = i;
            seen = true;
            end = i + static_cast<std::size_t>(len);
        }
        i += static_cast<std::size_t>(len);
    }
    // Text that is empty or all white space gives an empty view placed at the end of the text.
    return seen ? text.substr(begin, end - begin) : text.substr(text.size());
}

// ---- ADI text ---------------------------------------------------------------------------

void set_field(Fields& rec, std::string name, std::string value) {
    // Names are compared exactly, so callers that want case ignored upper-case them first. Setting
    // A=1, B=2, A=3 leaves A=3, B=2.
    for (auto& [n, v] : rec) {
        if (n == name) {
            v = std::move(value);
            return;
        }
    }
    rec.emplace_back(std::move(name), std::move(value));
}

// A loop, since several marks in a row are all removed.
std::string_view strip_bom(std::string_view text) {
    while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

std::uint64_t count_eor(std::string_view text) {
    std::uint64_t n = 0;
    // This is a search of the raw text, not a parse: a match inside a field value counts too,
    // while "<EOR >", which read_adi accepts as a record end, does not.
    for (std::size_t at = find_ci(text, "<EOR>"); at != std::string_view::npos;
         at = find_ci(text, "<EOR>", at + 5))
        ++n;
    return n;
}

Read read_adi(std::string_view text) {
    text = strip_bom(text);
    Read out;
    std::string_view body = text;
    // The first marker ends the header, which keeps the marker itself. Without one the header
    // stays empty and the whole text is read as records.
    const std::size_t eoh = find_ci(text, "<EOH>");
    if (eoh != std::string_view::npos) {
        out.header = std::string(text.substr(0, eoh + 5));
        body = text.substr(eoh + 5);
    }

    Fields rec;
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t open = body.find('<', pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = body.find('>', open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view tag = trim(body.substr(open + 1, close - open - 1));
        // The position moves past the tag before any continue below, so a skipped tag cannot be
        // read twice.
        pos = close + 1;

        const std::string upper_tag = adif::to_upper(tag);
        if (upper_tag == "EOR") {
            // Two end marks in a row produce no empty record. The clear afterwards matters because
            // a moved-from vector has no guaranteed content.
            if (!rec.empty()) out.records.push_back(std::move(rec));
            rec.clear();
            continue;
        }
        if (upper_tag == "EOH") continue;

        std::vector<std::string_view> pieces;
        for (std::size_t from = 0;;) {
            const std::size_t colon = tag.find(':', from);
            // On the last piece colon is npos, and substr cuts the oversized count to the end of
            // the tag. "CALL:5:S" gives three pieces, of which only the first two are used.
            pieces.push_back(tag.substr(from, colon - from));
            if (colon == std::string_view::npos) break;
            from = colon + 1;
        }
        std::string name = adif::to_upper(trim(pieces[0]));
        if (name.empty()) continue;
        std::uint64_t length = 0;
        if (pieces.size() >= 2) {
            const Integer len = parse_integer(pieces[1]);
            // A negative length drops the field, but a missing or unreadable one stores it with an
            // empty value. In both cases reading goes on right after the tag.
            if (len.ok && len.negative) continue;
            if (len.ok) length = len.value;
        }
        // The length counts code points, so "<NAME:2>é!" takes three bytes. Skipping them keeps a
        // "<" inside the value from opening a tag; a length beyond the text takes what is left.
        const std::size_t bytes = take_code_points(body.substr(pos), length);
        set_field(rec, std::move(name), std::string(body.substr(pos, bytes)));
        pos += bytes;
    }
    // A last record without its end mark is still kept, also when the loop stopped at an unclosed
    // tag.
    if (!rec.empty()) out.records.push_back(std::move(rec));
    return out;
}

// Stricter than read_adi: no white space or sign is accepted within name and length, and a
// candidate that fails is passed over for the next "<". The colon required right after the name
// keeps a longer name with the same beginning from matching. The first complete match wins.
std::optional<std::string> header_value(std::string_view h, std::string_view name) {
    for (std::size_t lt = 0; lt < h.size(); ++lt) {
        if (h[lt] != '<') continue;
        std::size_t j = lt + 1;
        if (j + name.size() > h.size() || !ascii_iequal(h.substr(j, name.size()), name)) continue;
        j += name.size();
        if (j >= h.size() || h[j] != ':') continue;
        ++j;
        std::uint64_t length = 0;
        const std::size_t digits = j;
        while (j < h.size() && h[j] >= '0' && h[j] <= '9') {
            const auto d = static_cast<std::uint64_t>(h[j] - '0');
            length = length > (UINT64_MAX - d) / 10 ? UINT64_MAX : length * 10 + d;
            ++j;
        }
        if (j == digits || j >= h.size()) continue;
        std::size_t close;
        if (h[j] == '>') {
            close = j;
        } else if (h[j] == ':') {
            close = h.find('>', j + 1);
            if (close == std::string_view::npos) continue;
        } else {
            continue;
        }
        const std::string_view rest = h.substr(close + 1);
        return std::string(rest.substr(0, take_code_points(rest, length)));
    }
    return std::nullopt;
}

// The order of the tests decides: text holding both "HRD LOGBOOK" and "LOG4OM" gives "log4om". The
// tag searches leave out the closing part, so they also match longer names with that beginning.
std::string guess_profile(std::string_view text) {
    const std::string up = adif::to_upper(strip_bom(text));
    auto has = [&](std::string_view s) { return up.find(s) != std::string::npos; };
    if (has("HAM RADIO DELUXE") || has("HRD LOGBOOK")) return "log4om";
    if (has("<APP_HAMRADIODELUXE_LICENSE")) return "log4om";
    if (has("LOG4OM")) return "hrd";
    if (has("<CLUBLOG_QSO_DOWNLOAD_STATUS") || has("<HAMQTH_QSO_DOWNLOAD_STATUS") ||
        has("<HRDLOG_QSO_DOWNLOAD_STATUS"))
        return "hrd";
    if (has("<MY_LAT") || has("<MY_LON") || has("<SFI")) return "hrd";
    return "generic";
}

// ---- Normalisation and writing ----------------------------------------------------------

Fields normalize(const Fields& rec) {
    // Names are neither upper-cased nor merged, so duplicates survive and a lower-case "qso_date"
    // is only trimmed. For the three date and time names only digits stay: "2024-01-05" becomes
    // "20240105".
    Fields out;
    for (const auto& [name, value] : rec) {
        std::string v(trim(value));
        if (name == "QSO_DATE" || name == "TIME_ON" || name == "TIME_OFF") {
            std::string digits;
            for (char c : v)
                if (c >= '0' && c <= '9') digits += c;
            v = digits;
        }
        out.emplace_back(name, std::move(v));
    }
    return out;
}

Dropped drop(const Fields& rec, const std::vector<std::string_view>& entries, bool prefixes) {
    std::vector<std::string> upper;
    for (std::string_view e : entries) upper.push_back(adif::to_upper(e));
    Dropped out;
    for (const auto& [name, value] : rec) {
        std::string n = adif::to_upper(name);
        bool hit = false;
        // With prefixes set, an empty entry matches every name, since each string starts with the
        // empty one.
        for (const std::string& e : upper)
            hit = hit || (prefixes ? std::string_view(n).starts_with(e) : n == e);
        if (hit)
            out.names.push_back(std::move(n));
        else
            set_field(out.kept, std::move(n), value);
    }
    return out;
}

Fields upper_names(const Fields& rec) {
    Fields out;
    // Names that differ only in case fall together here: call=A followed by CALL=B leaves a single
    // CALL=B.
    for (const auto& [name, value] : rec) set_field(out, adif::to_upper(name), value);
    return out;
}

namespace {

void write_line(std::string& out, std::string_view name, std::string_view value) {
    out += '<';
    out += name;
    out += ':';
    // Counting through code_points gives the unit read_adi expects, 1 for "é", and aborts through
    // check if the value is not valid UTF-8.
    out += std::to_string(code_points(value).size());
    out += '>';
    out += value;
    out += '\n';
}

}  // namespace

std::string write_record(const Fields& rec) {
    std::string out;
    // The value is trimmed before it is counted, so length and text agree. Equal names are not
    // merged, and an empty record still yields its end mark.
    for (const auto& [name, value] : rec) write_line(out, adif::to_upper(name), trim(value));
    out += "<EOR>\n";
    return out;
}

std::string write_header(std::string_view adif_ver, std::string_view program_id,
                         std::string_view program_version) {
    std::string out(program_id);
    out += " generated ADIF\n";
    write_line(out, "ADIF_VER", adif_ver);
    write_line(out, "PROGRAMID", program_id);
    write_line(out, "PROGRAMVERSION", program_version);
    out += "<EOH>\n";
    return out;
}

}  // namespace ref
