// The analysis behind repair_text and diagnose_text: a first look at the text decides how to
// read it, then a scan (in two halves on two threads for a large text) reads it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "adiflib/adif.h"

namespace adif::detail {

// repair_text and diagnose_text with their tuning exposed, for tests that drive both ways of
// scanning and follow the looks at the stop flag; the result does not depend on it.
struct RepairTuning {
    // Texts of at least this many bytes are scanned in two halves on two threads: below it, a
    // second thread costs more than it saves.
    std::size_t two_halves_from_bytes = std::size_t{1} << 20;
    // Hears the position of each look at the stop flag (from either thread of a scan); the
    // flag is looked at only when RepairOptions::stop is set.
    std::function<void(std::size_t)> stop_looked;
    // The caller has found the text valid UTF-8 (is_valid_utf8), which the analysis then does
    // not check again: on a large text that second pass costs as much as the check itself.
    bool valid_utf8_known = false;
    // The usual value (short, ASCII, on one line) read the quick way; tests turn it off to
    // compare with the full reading.
    bool short_cuts = true;

    // The default tuning, but scanning in two halves from `bytes` on.
    static RepairTuning halves_from(std::size_t bytes) {
        RepairTuning t;
        t.two_halves_from_bytes = bytes;
        return t;
    }
};

// `unchanged`, when given, is told whether the repaired text is `bytes` themselves, untouched.
// Whether the first look at `text`, valid UTF-8, plans to restore values of another script
// read wrongly once as Latin-1 (the file's text settles a code page for them).
bool restoration_planned(std::string_view text);

RepairResult repair_text(std::string bytes, const RepairOptions& options,
                         const RepairTuning& tuning, bool* unchanged = nullptr);
Diagnosis diagnose_text(std::string_view bytes, const RepairOptions& options,
                        const RepairTuning& tuning);

}  // namespace adif::detail
