// The diagnosis of valid UTF-8 folded into a conversion's reading of the records.
#include "adiflib/repair/damage_watch.h"

#include <cstring>

#include "adiflib/detail/internal.h"
#include "adiflib/detail/simd.h"
#include "adiflib/repair/analysis.h"
#include "adiflib/repair/restoration.h"

namespace adif::detail {

namespace {

// A byte below 0x20, or 0x7F.
bool has_control(std::string_view s) noexcept {
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

// Whether `value` holds "<" or a line end: where another length convention may end it.
bool holds_tag_start_or_line_end(std::string_view value) noexcept {
    const char* p = value.data();
    const std::size_t n = value.size();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const Block b(p + i);
        if ((b.eq('<') | b.eq('\n') | b.eq('\r')) != 0) return true;
    }
    for (; i < n; ++i)
        if (p[i] == '<' || p[i] == '\n' || p[i] == '\r') return true;
    return false;
}

}  // namespace

bool DamageWatch::field(std::string_view name, std::string_view value, bool ascii) {
    if (!clean_) return false;
    if (ascii_iequal(name, "CALL") || ascii_iequal(name, "QSO_DATE")) qso_ = true;
    // The tag's length piece follows its name: a tag without one holds no colon at all. The
    // value starts just past the tag's ">".
    const char* after_name = name.data() + name.size();
    const char* tag_close = value.data() - 1;
    const bool has_length =
        tag_close > after_name &&
        std::memchr(after_name, ':', static_cast<std::size_t>(tag_close - after_name)) != nullptr;
    if (!has_length || has_control(name) || holds_tag_start_or_line_end(value)) return damage();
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
