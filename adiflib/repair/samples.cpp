// A first look at a file's text beyond ASCII, before the scan.
#include "adiflib/repair/samples.h"

#include "adiflib/detail/internal.h"

namespace adif::detail {

// The foreign samples are views into `text`, which has to outlive them; the reversed ones own
// their bytes.
TextSamples sample_text_beyond_ascii(std::string_view text, bool valid, StopCheck& stop) {
    TextSamples s;
    std::size_t foreign_bytes = 0;
    std::size_t reversed_bytes = 0;
    for_each_piece_beyond_ascii(text, stop, [&](std::string_view piece) {
        if (!valid && first_ill_formed_utf8(piece) != piece.size()) {
            // The limit is tested before adding, so the last piece may go past it.
            if (foreign_bytes < FOREIGN_SAMPLE_BYTES) {
                s.foreign.push_back(piece);
                foreign_bytes += piece.size();
            }
        } else if (reversed_bytes < REVERSED_SAMPLE_BYTES) {
            if (std::optional<std::string> r = reverse_latin1(piece)) {
                reversed_bytes += r->size();
                s.reversed.push_back(std::move(*r));
                s.evidence.add(piece);
            }
        } else {
            s.reversed_all = false;
        }
        return !(reversed_bytes >= REVERSED_SAMPLE_BYTES &&
                 (valid || foreign_bytes >= FOREIGN_SAMPLE_BYTES));
    });
    // The walk can end on the very piece that fills the sample, before the branch above clears the
    // flag. A full sample therefore counts as incomplete, and plan_restoration walks the text
    // again.
    if (reversed_bytes >= REVERSED_SAMPLE_BYTES) s.reversed_all = false;
    return s;
}

}  // namespace adif::detail
