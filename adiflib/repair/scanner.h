// The repair's scan: one pass over (a stretch of) a file's bytes, tag by tag through the tag
// cursor, that reads each value as its producer meant it, counts what it changed and, when
// asked, writes the repaired text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/detail/tag_cursor.h"
#include "adiflib/repair/code_pages.h"
#include "adiflib/repair/lengths.h"
#include "adiflib/repair/output.h"
#include "adiflib/repair/restoration.h"
#include "adiflib/repair/stop_check.h"
#include "adiflib/repair/trailers.h"

namespace adif::detail {

// Where a record stands in the input: from just after the record before it to just after its
// own end.
struct RecordSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// How a file is read, decided before its scan.
struct ReadingPlan {
    TextMode mode = TextMode::utf8;
    const CodePage* cp = nullptr;  // the code page of the text that is not UTF-8
    Restoration restore;           // the text decoded wrongly once, if any
    // The upper-cased names of the fields the header declares (USERDEFn).
    std::vector<std::string> user_fields;
    // The usual value read the quick way (LengthReader); off only where tests compare.
    bool short_cuts = true;
};

// The upper-cased names of the user fields that the header of `in` declares.
std::vector<std::string> declared_user_fields(std::string_view in);

class RepairScanner {
public:
    // `from`: where the scan starts, npos for the start of the text (its header included);
    // elsewhere it must be just after a record end. `emit`: build the repaired text.
    RepairScanner(std::string_view in, const ReadingPlan& plan, bool emit, TiePolicy ties,
                  std::size_t from, StopCheck stop);

    // Scans from the start up to `until`, or to the end of the text (npos). Stopping early,
    // it says whether it stopped right after a record end at `until`, where a scan started
    // there takes over. Throws Stopped when the stop flag is raised.
    bool run(std::size_t until = std::string_view::npos);

    Diagnosis& diagnosis() noexcept { return d_; }
    // Where the changed records that the diagnosis lists stand, in its order.
    const std::vector<RecordSpan>& listed_spans() const noexcept { return listed_; }
    const LengthVotes& votes() const noexcept { return votes_; }
    Output& output() noexcept { return out_; }

private:
    struct RecordState {
        bool has_fields = false;
        bool qso = false;  // holds a CALL or a QSO_DATE
        bool changed = false;
        TrailerWatch trailer;
    };

    // The steps of run() for each tag and value: inline, defined in scanner.cpp beside their
    // only caller, so that the compiler keeps the loop in one piece.
    inline void on_tag(const Tag& tag);
    inline void on_value(const Tag& tag, std::string_view inside, std::size_t colon1,
                         std::size_t piece_end, std::uint64_t length, bool decoded_tag);
    // Ends the record that started at record_start_ and ends just before `end`.
    void end_record(std::size_t end);
    // The value's text as its producer meant it; `changed` when that is not its bytes as they
    // stand. `by_bytes`: the length counted bytes, so its producer wrote UTF-8.
    std::string_view value_text(std::string_view raw, bool by_bytes, bool& changed);

    // Writes [from, to) as the reading decodes it.
    void plain(std::size_t from, std::size_t to) {
        if (reading_.mode() != TextMode::utf8) decode_plain(from, to);
    }
    void decode_plain(std::size_t from, std::size_t to);
    void text_between(std::size_t from, std::size_t to) {
        if (!rec_.trailer.holding() && from < to) plain(from, to);
    }
    // Writes a trailer record's text [from, to) without its data specifiers.
    void drop_trailer(std::size_t from, std::size_t to);

    std::string_view in_;
    std::unique_ptr<LegacyDecoder> decoder_;
    std::unique_ptr<LegacyDecoder> restore_decoder_;
    ByteReading reading_;
    LengthReader lengths_;
    Restoration restore_;
    TiePolicy ties_;
    std::size_t from_;
    Output out_;
    StopCheck stop_;
    TagCursor cursor_;
    LengthVotes votes_;
    Diagnosis d_;
    RecordState rec_;
    std::size_t record_start_ = 0;
    std::vector<RecordSpan> listed_;
    std::string tag_buf_;
    std::string value_buf_;
};

}  // namespace adif::detail
