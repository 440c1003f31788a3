// The diagnosis of valid UTF-8 folded into a conversion's reading of the records.
#include "adiflib/repair/damage_watch.h"

#include <cstring>

#include "adiflib/detail/internal.h"
#include "adiflib/detail/simd.h"
#include "adiflib/repair/analysis.h"
#include "adiflib/repair/restoration.h"

namespace adif::detail {

namespace {

// A byte below 0x20, or 0x7F, in `s`; the text goes on to `text_end`, so that a name is
// looked at a block at a time.
bool has_control(std::string_view s, const char* text_end) noexcept {
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        if (Block(p + i).control() != 0) return true;
    if (i == n) return false;
    if (text_end - (p + i) >= 16) return (Block(p + i).control() & ((1u << (n - i)) - 1)) != 0;
    bool found = false;
    for (; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        found |= (b < 0x20) | (b == 0x7F);
    }
    return found;
}

// Whether `value` holds "<" or a line end, where another length convention may end it; the
// text goes on to `text_end`, so that a short value is looked at in one block.
bool holds_tag_start_or_line_end(std::string_view value, const char* text_end) noexcept {
    const char* p = value.data();
    const std::size_t n = value.size();
    auto marks = [](const Block& b) { return b.eq('<') | b.eq('\n') | b.eq('\r'); };
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        if (marks(Block(p + i)) != 0) return true;
    if (i == n) return false;
    if (text_end - (p + i) >= 16) return (marks(Block(p + i)) & ((1u << (n - i)) - 1)) != 0;
    for (; i < n; ++i)
        if (p[i] == '<' || p[i] == '\n' || p[i] == '\r') return true;
    return false;
}

}  // namespace

bool DamageWatch::any_field(std::string_view name, std::string_view value, bool ascii,
                            const char* text_end) {
    if (!qso_ && (ascii_iequal(name, "CALL") || ascii_iequal(name, "QSO_DATE"))) qso_ = true;
    // The tag's length piece follows its name: a tag without one holds no colon at all. The
    // value starts just past the tag's ">".
    const char* after_name = name.data() + name.size();
    const char* tag_close = value.data() - 1;
    const bool has_length =
        tag_close > after_name &&
        (*after_name == ':' ||
         std::memchr(after_name, ':', static_cast<std::size_t>(tag_close - after_name)));
    if (!has_length || has_control(name, text_end) || holds_tag_start_or_line_end(value, text_end))
        return damage();
    if (!ascii && !is_ascii(value) && restore_misread_utf8(value, scratch_)) return damage();
    return false;
}

bool DamageWatch::record(bool ended) noexcept {
    if (!clean_) return false;
    if (!ended) return damage();
    ++records_;
    return false;
}

std::optional<Diagnosis> DamageWatch::diagnosis(std::string_view text) const {
    if (!clean_ || restoration_planned(text)) return std::nullopt;
    Diagnosis d;
    d.records = records_;
    d.no_qso = !qso_;
    return d;
}

}  // namespace adif::detail
