// Reading ADI text: byte-order marks, header and body, the header lookup, the record-end
// pre-count and the record source.
#include <array>
#include <cstring>
#include <limits>

#include "adiflib/detail/internal.h"
#include "adiflib/detail/scan.h"
#include "adiflib/detail/simd.h"

namespace adif {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Whether the four bytes after a "<" at `lt` spell `tail` ("EOH>" or "EOR>"), the letters in
// either case. OR-ing 0x20 into an ASCII letter gives its lower case, and only the two cases
// of that letter give it, so one 32-bit comparison does.
bool tag_follows(std::string_view s, std::size_t lt, std::string_view tail) noexcept {
    if (s.size() - lt < 5) return false;
    constexpr unsigned char fold_bytes[4] = {0x20, 0x20, 0x20, 0x00};
    const unsigned char lower[4] = {
        static_cast<unsigned char>(tail[0] | 0x20), static_cast<unsigned char>(tail[1] | 0x20),
        static_cast<unsigned char>(tail[2] | 0x20), static_cast<unsigned char>(tail[3])};
    std::uint32_t fold, want, got;
    std::memcpy(&fold, fold_bytes, 4);
    std::memcpy(&want, lower, 4);
    std::memcpy(&got, s.data() + lt + 1, 4);
    return (got | fold) == want;
}

// Position of the first "<" in `s` (from `from`) that starts "<" + `tail`, either case,
// or npos. Walks 16-byte blocks of "<" positions.
std::size_t find_tag(std::string_view s, std::size_t from, std::string_view tail) noexcept {
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t i = from;
    for (; i + 16 <= n; i += 16) {
        for (std::uint32_t m = detail::Block(p + i).eq('<'); m != 0; m &= m - 1) {
            const std::size_t lt = i + detail::lowest_bit(m);
            if (tag_follows(s, lt, tail)) return lt;
        }
    }
    for (; i < n; ++i)
        if (p[i] == '<' && tag_follows(s, i, tail)) return i;
    return std::string_view::npos;
}

}  // namespace

std::size_t detail::header_length(std::string_view s) noexcept {
    const std::size_t lt = find_tag(s, 0, "EOH>");
    return lt == std::string_view::npos ? 0 : lt + 5;
}

namespace {
constexpr std::uint64_t SATURATED = std::numeric_limits<std::uint64_t>::max();
}  // namespace

std::string_view strip_bom(std::string_view s) noexcept {
    while (s.substr(0, BOM.size()) == BOM) s.remove_prefix(BOM.size());
    return s;
}

std::uint64_t count_eor_fast(std::string_view text) noexcept {
    // "<EOR>" holds no "<" after its first character, so occurrences never overlap and
    // every "<" can be tested on its own. Only a "<" before an E (either case) is worth
    // testing: most tags start otherwise.
    const detail::Splat lt('<');
    const detail::Splat e('e');
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + 17 <= n; i += 16)
        for (std::uint32_t m = detail::Block(p + i).eq(lt) & detail::Block(p + i + 1).eq_letter(e);
             m != 0; m &= m - 1)
            count += tag_follows(text, i + detail::lowest_bit(m), "EOR>");
    for (; i < n; ++i) count += p[i] == '<' && tag_follows(text, i, "EOR>");
    return count;
}

std::optional<std::string> extract_header_value(std::string_view header_text,
                                                std::string_view field_name) {
    const std::string_view h = header_text;
    for (std::size_t lt = detail::find_char(h.data(), 0, h.size(), '<');
         lt != std::string_view::npos; lt = detail::find_char(h.data(), lt + 1, h.size(), '<')) {
        std::size_t j = lt + 1;
        if (h.size() - j < field_name.size() + 2) return std::nullopt;
        bool name_ok = true;
        for (std::size_t k = 0; k < field_name.size(); ++k) {
            if (detail::ascii_upper(h[j + k]) != detail::ascii_upper(field_name[k])) {
                name_ok = false;
                break;
            }
        }
        if (!name_ok) continue;
        j += field_name.size();
        if (h[j] != ':') continue;
        ++j;
        std::size_t digits_begin = j;
        std::uint64_t length = 0;
        while (j < h.size() && h[j] >= '0' && h[j] <= '9') {
            auto d = static_cast<std::uint64_t>(h[j] - '0');
            length = (length > (SATURATED - d) / 10) ? SATURATED : length * 10 + d;
            ++j;
        }
        if (j == digits_begin || j == h.size()) continue;
        std::size_t close;
        if (h[j] == '>') {
            close = j;
        } else if (h[j] == ':') {
            close = detail::find_char(h.data(), j + 1, h.size(), '>');
            // No ">" anywhere after this point: no later candidate can close either.
            if (close == std::string_view::npos) return std::nullopt;
        } else {
            continue;
        }
        std::string_view rest = h.substr(close + 1);
        return std::string(rest.substr(0, detail::advance_code_points(rest, length)));
    }
    return std::nullopt;
}

std::optional<std::string> extract_adif_ver_from_header(std::string_view header) {
    std::optional<std::string> value = extract_header_value(header, "ADIF_VER");
    if (!value) return std::nullopt;
    std::string_view trimmed = trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

AdiSplit iter_adi_records(std::string text) {
    return iter_adi_records(std::make_shared<const std::string>(std::move(text)));
}

AdiSplit iter_adi_records(std::shared_ptr<const std::string> text) {
    if (!text) text = std::make_shared<const std::string>();
    std::string_view all(*text);
    std::string_view s = strip_bom(all);
    const std::size_t start = all.size() - s.size();
    const std::size_t header_len = detail::header_length(s);
    std::string header(s.substr(0, header_len));
    return AdiSplit{std::move(header), RecordSource(std::move(text), start + header_len)};
}

RecordSource::RecordSource(std::shared_ptr<const std::string> text, std::size_t body_begin)
    : text_(text ? std::move(text) : std::make_shared<const std::string>()), pos_(body_begin) {}

std::optional<Record> RecordSource::next() {
    Record rec;
    if (!next(rec)) return std::nullopt;
    return rec;
}

bool RecordSource::next(Record& rec) {
    rec.clear();
    if (ended_) return false;
    struct Sink {
        Record& rec;
        std::string name;
        bool has_fields() const noexcept { return !rec.empty(); }
        void field(std::string_view raw_name, std::string_view value, bool /*ascii*/,
                   bool /*maybe_lower*/) {
            name.clear();
            detail::append_upper(name, raw_name);
            rec.set(name, std::string(value));
        }
    } sink{rec, {}};
    if (detail::scan_record(*text_, pos_, sink)) return true;
    ended_ = true;
    return !rec.empty();
}

}  // namespace adif
