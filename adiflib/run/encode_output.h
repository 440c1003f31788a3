// The stage that puts each field into the output text: the value encoded (ISO-8859-1 with
// transliteration, when asked), the length written before it, and the size of the record's
// text, for the writer.
#pragma once

#include <cstdint>

#include "adiflib/adif.h"
#include "adiflib/detail/field_rules.h"
#include "adiflib/run/record_fields.h"
#include "adiflib/run/run_context.h"

namespace adif::run {

class EncodeForOutput {
public:
    explicit EncodeForOutput(OutputText text)
        : text_(text),
          latin1_(output_text_row(text).encoding == TextEncoding::latin1),
          count_code_points_(output_text_row(text).lengths == LengthRule::code_points) {}

    void operator()(RecordFields& rec) {
        std::size_t size = 6;  // "<EOR>\n"
        for (FieldView& f : rec) {
            if (latin1_) encode_latin1(rec, f);
            f.length = f.ascii || !count_code_points_ ? f.value.size() : code_point_count(f.value);
            size += detail::field_line_size(f.name, f.value, f.length);
        }
        rec.text_size = size;
    }

    // Values that held a character outside ISO-8859-1, which was transliterated.
    std::uint64_t transliterated() const noexcept { return transliterated_; }

    // Logs and reports the transliterations.
    void finish(const RunContext& context, ConversionReport& report) const;

private:
    void encode_latin1(RecordFields& rec, FieldView& f);

    OutputText text_;
    bool latin1_;
    bool count_code_points_;
    std::uint64_t transliterated_ = 0;
};

}  // namespace adif::run
