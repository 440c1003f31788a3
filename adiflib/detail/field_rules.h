// The per-field rules of writing, in one place: how a value is normalised (trimmed; a date or
// time reduced to its digits), what the length before it counts in each output text, and the
// "<NAME:length>value" line itself. The public record functions and the conversion run's fast
// path both call these.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "adiflib/detail/internal.h"

namespace adif::detail {

// trim(), with a shortcut for text that starts and ends with a visible ASCII character.
inline std::string_view trim_fast(std::string_view s) noexcept {
    if (!s.empty()) {
        auto first = static_cast<unsigned char>(s.front());
        auto last = static_cast<unsigned char>(s.back());
        if (first > 0x20 && first < 0x80 && last > 0x20 && last < 0x80) return s;
    }
    return trim(s);
}

inline bool all_digits(std::string_view s) noexcept {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The fields whose values keep only their ASCII digits.
inline bool is_date_or_time(std::string_view name) noexcept {
    return name == "QSO_DATE" || name == "TIME_ON" || name == "TIME_OFF";
}

// A value as normalisation leaves it: trimmed and, for a date or time field, reduced to its
// ASCII digits. The result views `raw` or, when digits had to be picked out, `digits`.
inline std::string_view normalized_value(std::string_view raw, bool date_or_time,
                                         std::string& digits) {
    std::string_view v = trim_fast(raw);
    if (date_or_time && !all_digits(v)) {
        digits.clear();
        for (char c : v)
            if (c >= '0' && c <= '9') digits += c;
        v = digits;
    }
    return v;
}

// The length written before `value` in `text`: its code points in the ADIF rule, its bytes
// otherwise (a latin1 value has been encoded already, one byte a character). `ascii` says
// the value is known to be plain ASCII, where both counts agree.
inline std::size_t written_length(std::string_view value, bool ascii, OutputText text) noexcept {
    if (ascii || output_text_row(text).lengths == LengthRule::bytes) return value.size();
    return code_point_count(value);
}

inline std::size_t decimal_digits(std::size_t v) noexcept {
    std::size_t d = 1;
    while (v >= 10) {
        v /= 10;
        ++d;
    }
    return d;
}

// Size of the line "<NAME:length>value\n".
inline std::size_t field_line_size(std::string_view name, std::string_view value,
                                   std::size_t length) noexcept {
    return name.size() + value.size() + decimal_digits(length) + 4;
}

// Copies `s` to `w` and returns the end; short texts without a library call.
inline char* copy_text(char* w, std::string_view s) noexcept {
    const char* p = s.data();
    const std::size_t n = s.size();
    if (n >= 8 && n <= 16) {
        std::uint64_t head, tail;
        std::memcpy(&head, p, 8);
        std::memcpy(&tail, p + n - 8, 8);
        std::memcpy(w, &head, 8);
        std::memcpy(w + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t head, tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        std::memcpy(w, &head, 4);
        std::memcpy(w + n - 4, &tail, 4);
    } else if (n < 4) {
        for (std::size_t i = 0; i < n; ++i) w[i] = p[i];
    } else {
        std::memcpy(w, p, n);
    }
    return w + n;
}

inline char* write_decimal(char* w, std::size_t v) noexcept {
    if (v < 100) {
        if (v >= 10) *w++ = static_cast<char>('0' + v / 10);
        *w++ = static_cast<char>('0' + v % 10);
        return w;
    }
    char* end = w + decimal_digits(v);
    char* p = end;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

// Writes "<NAME:length>value\n" at `w` (field_line_size bytes) and returns the end.
inline char* write_field_line(char* w, std::string_view name, std::string_view value,
                              std::size_t length) noexcept {
    *w++ = '<';
    w = copy_text(w, name);
    *w++ = ':';
    w = write_decimal(w, length);
    *w++ = '>';
    w = copy_text(w, value);
    *w++ = '\n';
    return w;
}

inline void append_field_line(std::string& out, std::string_view name, std::string_view value,
                              std::size_t length) {
    const std::size_t at = out.size();
    out.resize(at + field_line_size(name, value, length));
    write_field_line(out.data() + at, name, value, length);
}

// Converts UTF-8 `text` to what `output` writes: itself for UTF-8, ISO-8859-1 bytes for
// latin1 (characters outside it transliterated first). The result views `text` or `buf`;
// `transliterated` is set when a character had to be transliterated. A field name (`name`)
// is not transliterated, since that could put a ">" or ":" into its tag (› becomes ">"):
// a character outside ISO-8859-1 becomes "[U+XXXX]" there.
std::string_view encode_for_output(std::string_view text, bool ascii, OutputText output,
                                   std::string& buf, bool& transliterated, bool name = false);

}  // namespace adif::detail
