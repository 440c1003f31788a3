// Reading ADI text: byte-order marks, header and body, the header lookup, the record-end
// pre-count and the record source.
#include <cstring>
#include <limits>

#include "adiflib/internal.h"

namespace adif {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Position of the next `c` at or after `from`, or npos.
std::size_t find_byte(std::string_view s, char c, std::size_t from) noexcept {
    if (from >= s.size()) return std::string_view::npos;
    const void* hit = std::memchr(s.data() + from, c, s.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data())
               : std::string_view::npos;
}

// Whether the four bytes after a "<" at `lt` spell `tail` ("EOH>" or "EOR>"), either case.
bool tag_follows(std::string_view s, std::size_t lt, std::string_view tail) noexcept {
    if (s.size() - lt < 5) return false;
    for (std::size_t k = 0; k < 4; ++k)
        if (detail::ascii_upper(s[lt + 1 + k]) != tail[k]) return false;
    return true;
}

// Offset just past the first "<EOH>" (either case), or 0 when there is none.
std::size_t header_end(std::string_view s) noexcept {
    for (std::size_t lt = find_byte(s, '<', 0); lt != std::string_view::npos;
         lt = find_byte(s, '<', lt + 1)) {
        if (tag_follows(s, lt, "EOH>")) return lt + 5;
    }
    return 0;
}

constexpr std::uint64_t SATURATED = std::numeric_limits<std::uint64_t>::max();

// A length piece: optional white space, an optional sign directly followed by one or more
// ASCII digits, optional white space. Numbers too large for 64 bits saturate; every body
// is shorter than that anyway.
struct Length {
    bool is_integer = false;
    bool negative = false;
    std::uint64_t value = 0;
};

Length parse_length(std::string_view piece) noexcept {
    piece = trim(piece);
    Length len;
    std::size_t i = 0;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        len.negative = piece[i] == '-';
        ++i;
    }
    if (i == piece.size()) return Length{};
    std::uint64_t v = 0;
    for (; i < piece.size(); ++i) {
        char c = piece[i];
        if (c < '0' || c > '9') return Length{};
        auto d = static_cast<std::uint64_t>(c - '0');
        v = (v > (SATURATED - d) / 10) ? SATURATED : v * 10 + d;
    }
    len.is_integer = true;
    len.value = v;
    return len;
}

}  // namespace

std::string_view strip_bom(std::string_view s) noexcept {
    while (s.substr(0, BOM.size()) == BOM) s.remove_prefix(BOM.size());
    return s;
}

std::uint64_t count_eor_fast(std::string_view text) noexcept {
    std::uint64_t count = 0;
    for (std::size_t lt = find_byte(text, '<', 0); lt != std::string_view::npos;) {
        if (tag_follows(text, lt, "EOR>")) {
            ++count;
            lt = find_byte(text, '<', lt + 5);
        } else {
            lt = find_byte(text, '<', lt + 1);
        }
    }
    return count;
}

std::optional<std::string> extract_header_value(std::string_view header_text,
                                                std::string_view field_name) {
    const std::string_view h = header_text;
    for (std::size_t lt = find_byte(h, '<', 0); lt != std::string_view::npos;
         lt = find_byte(h, '<', lt + 1)) {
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
            close = find_byte(h, '>', j + 1);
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
    const std::size_t header_len = header_end(s);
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
    const std::string_view body(*text_);
    std::string name;
    while (pos_ < body.size()) {
        const std::size_t open = find_byte(body, '<', pos_);
        if (open == std::string_view::npos) break;
        const std::size_t close = find_byte(body, '>', open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view tag = trim(body.substr(open + 1, close - open - 1));
        pos_ = close + 1;

        if (tag.size() == 3 && detail::ascii_iequal(tag, "EOR")) {
            if (!rec.empty()) return true;
            continue;
        }
        if (tag.size() == 3 && detail::ascii_iequal(tag, "EOH")) continue;

        const std::size_t colon = tag.find(':');
        const std::string_view name_piece = trim(tag.substr(0, colon));
        if (name_piece.empty()) continue;

        std::uint64_t length = 0;
        if (colon != std::string_view::npos) {
            std::string_view rest = tag.substr(colon + 1);
            Length len = parse_length(rest.substr(0, rest.find(':')));
            if (len.is_integer) {
                if (len.negative && len.value != 0) continue;
                length = len.negative ? 0 : len.value;
            }
        }

        const std::string_view remaining = body.substr(pos_);
        const std::size_t value_bytes = detail::advance_code_points(remaining, length);
        name.clear();
        detail::append_upper(name, name_piece);
        rec.set(name, std::string(remaining.substr(0, value_bytes)));
        // A length past the end takes what remains; the reading is then over.
        pos_ += value_bytes;
    }
    ended_ = true;
    return !rec.empty();
}

}  // namespace adif
