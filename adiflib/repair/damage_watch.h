// The diagnosis of valid UTF-8 folded into a conversion's reading of the records.
//
// Over valid UTF-8 the diagnosis's scan reads the same tags and values as the conversion, for
// as long as it finds nothing to read otherwise. The watch looks at each field the conversion
// reads for anything that could make the diagnosis find something or read on differently: a
// field without a length (a possible trailer), a name holding a control byte, a value holding
// "<" or a line break (where another length convention may end it), text decoded wrongly once,
// a last record without its record end. While it has seen none, the diagnosis of the text is
// what the watch counted: the records, and whether any field is a CALL or a QSO_DATE; once
// the text's first look plans no restoration of another script, that is the whole diagnosis.
// When it has seen one, the diagnosis itself is to be made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adiflib/adif.h"
#include "adiflib/detail/simd.h"

namespace adif::detail {

class DamageWatch {
public:
    // A field as the conversion's reading takes it: its name as written in its tag (trimmed,
    // a view into the text), its value, whether the value is surely ASCII, and where the text
    // read so far ends. True when the watch sees its first sign of damage here.
    bool field(std::string_view name, std::string_view value, bool ascii, const char* text_end) {
        if (!clean_) return false;
        // The usual field, looked at here: a length right after the name, an ASCII value, and
        // a name and a value of 16 bytes at most, each looked at in one block of the text.
        if (qso_ && ascii && name.size() <= 16 && value.size() <= 16 &&
            name.data()[name.size()] == ':' && text_end - name.data() >= 16 &&
            text_end - value.data() >= 16) {
            const Block n(name.data());
            const Block v(value.data());
            const std::uint32_t marks = v.eq('<') | v.eq('\n') | v.eq('\r');
            if (((n.control() & low_bits(name.size())) | (marks & low_bits(value.size()))) != 0)
                return damage();
            return false;
        }
        return any_field(name, value, ascii, text_end);
    }
    // A record taken, `ended` by its record end or not (the text ended first). True when the
    // watch sees its first sign of damage here.
    bool record(bool ended) noexcept;

    // Whether no sign of damage was seen.
    bool clean() const noexcept { return clean_; }
    // Once the reading is over: the diagnosis of `text` (the whole text, valid UTF-8), when
    // the watch can tell it.
    std::optional<Diagnosis> diagnosis(std::string_view text) const;

private:
    static std::uint32_t low_bits(std::size_t n) noexcept { return (1u << n) - 1; }
    // field(), for any field.
    bool any_field(std::string_view name, std::string_view value, bool ascii, const char* text_end);

    bool damage() noexcept {
        const bool first = clean_;
        clean_ = false;
        return first;
    }

    bool clean_ = true;
    bool qso_ = false;  // a field named CALL or QSO_DATE was read
    std::uint64_t records_ = 0;
    std::string scratch_;
};

}  // namespace adif::detail
