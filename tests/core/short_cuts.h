// The analysis behind repair_text and diagnose_text takes short cuts on the usual text (a
// short ASCII value read from one block; UTF-8 that its caller has checked not checked again).
// Tests and the repair fuzzer compare them with the full reading here.
#pragma once

#include <string>

#include "adiflib/adif.h"
#include "adiflib/repair/analysis.h"

namespace adif_test {

// What the analysis of `bytes` with its short cuts gives differently from the full reading:
// the repaired text, its summary, its diagnosis, or the diagnosis alone (also when told that
// valid UTF-8 is valid); empty when nothing differs.
inline std::string short_cut_difference(const std::string& bytes,
                                        const adif::RepairOptions& options = {}) {
    adif::detail::RepairTuning full;
    full.short_cuts = false;
    const adif::RepairResult slow = adif::detail::repair_text(bytes, options, full);
    const adif::RepairResult quick = adif::repair_text(bytes, options);
    if (quick.text != slow.text) return "the repaired text";
    if (!(quick.summary == slow.summary)) return "the repair's summary";
    if (!(quick.diagnosis == slow.diagnosis)) return "the repair's diagnosis";
    if (!(adif::diagnose_text(bytes, options) == slow.diagnosis)) return "the diagnosis";
    if (adif::is_valid_utf8(bytes)) {
        adif::detail::RepairTuning checked;
        checked.valid_utf8_known = true;
        if (!(adif::detail::diagnose_text(bytes, options, checked) == slow.diagnosis))
            return "the diagnosis of text known to be valid UTF-8";
    }
    return {};
}

}  // namespace adif_test
