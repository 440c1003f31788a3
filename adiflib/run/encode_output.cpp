/*
 * Re-encodes non-ASCII values and names for ISO-8859-1 output and counts the changed values for
 * the log and report.
 */
#include "adiflib/run/encode_output.h"

namespace adif::run {

void EncodeForOutput::encode_latin1(RecordFields& rec, FieldView& f) {
    bool changed = false;
    if (!f.ascii) {
        f.value = detail::encode_for_output(f.value, false, text_, rec.new_value(), changed);
        if (changed) ++transliterated_;
    }
    // The ascii flag covers only the value, so the name is tested itself; its change comes after
    // the count and is not included.
    if (!detail::is_ascii(f.name))
        f.name = detail::encode_for_output(f.name, false, text_, rec.new_value(), changed, true);
}

void EncodeForOutput::finish(const RunContext& context, ConversionReport& report) const {
    if (transliterated_ > 0)
        context.log(LOG_INFO, numbered("Valori traslitterati in ISO-8859-1: ", transliterated_));
    // Set even when zero, unlike the log line.
    if (report.repairs) report.repairs->values_transliterated = transliterated_;
}

}  // namespace adif::run
