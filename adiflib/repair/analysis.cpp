// The analysis behind repair_text and diagnose_text: a first look at the text beyond ASCII
// decides the code page and the restoration, then a scan reads the text tag by tag; where
// lengths tie between conventions, the file's other lengths decide how to read them.
#include "adiflib/repair/analysis.h"

#include <array>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "adiflib/detail/field_rules.h"
#include "adiflib/detail/internal.h"
#include "adiflib/detail/scan.h"
#include "adiflib/detail/tag_cursor.h"
#include "adiflib/repair/code_pages.h"
#include "adiflib/repair/diagnosis.h"
#include "adiflib/repair/restoration.h"
#include "adiflib/repair/samples.h"
#include "adiflib/repair/scanner.h"
#include "adiflib/repair/stop_check.h"

namespace adif {

namespace detail {

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct ScanResult {
    Diagnosis diagnosis;
    LengthVotes votes;
    bool changed = false;            // the text needs a change
    std::string text;                // the repaired text, when it changed and was asked for
    std::vector<RecordSpan> listed;  // where the diagnosis's listed changed records stand
};

// The fields that tell which QSO a changed record is, in the order of ChangedRecord's members.
constexpr std::array<std::string_view, 3> QSO_IDENTITY_FIELDS{"CALL", "QSO_DATE", "TIME_ON"};

const CodePage* given_code_page(const RepairOptions& options) {
    if (options.encoding.empty()) return nullptr;
    const CodePage* cp = find_code_page(options.encoding);
    if (!cp) throw ConversionError("Codifica non valida: " + options.encoding);
    return cp;
}

// Whether `text` is valid UTF-8, checked a stretch at a time so that `stop` is looked at.
bool valid_utf8(std::string_view text, StopCheck& stop) {
    std::size_t i = 0;
    while (i < text.size()) {
        stop.at(i);
        const std::size_t to =
            text.size() - i > STOP_CHECK_BYTES ? i + STOP_CHECK_BYTES : text.size();
        // A character that the stretch's end cuts is read again from its start.
        i = valid_utf8_through(text.substr(0, to), i, to == text.size());
        if (i == npos) return false;
    }
    return true;
}

// Just after the first record end ("<EOR>", either case) at or past the middle of the body,
// or npos when there is none or nothing follows it.
std::size_t split_point(std::string_view in) {
    const std::string_view text = strip_bom(in);
    const std::size_t body = in.size() - text.size() + header_length(text);
    for (std::size_t i = body + (in.size() - body) / 2; i + 5 <= in.size(); ++i) {
        i = find_char(in.data(), i, in.size(), '<');
        if (i == npos || in.size() - i < 5) return npos;
        if (ascii_iequal(in.substr(i + 1, 3), "EOR") && in[i + 4] == '>')
            return i + 5 < in.size() ? i + 5 : npos;
    }
    return npos;
}

ScanResult result_of(RepairScanner& scanner) {
    ScanResult r;
    r.diagnosis = std::move(scanner.diagnosis());
    r.votes = scanner.votes();
    r.changed = scanner.output().changed();
    r.listed = scanner.listed_spans();
    return r;
}

// One scan of the whole text, in two halves on two threads when the text is large and the
// first half ends exactly where the second began; else in one pass. Both give the same.
ScanResult scan(std::string_view in, const ReadingPlan& plan, bool emit, TiePolicy ties,
                const RepairOptions& options, const RepairTuning& tuning) {
    auto stop_check = [&] { return StopCheck(options.stop, &tuning.stop_looked); };
    const std::size_t split = in.size() >= tuning.two_halves_from_bytes ? split_point(in) : npos;
    if (split != npos) {
        RepairScanner first(in, plan, emit, ties, npos, stop_check());
        RepairScanner second(in, plan, emit, ties, split, stop_check());
        std::exception_ptr failure;
        std::thread other;
        try {
            other = std::thread([&] {
                try {
                    second.run();
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: one pass does.
        }
        bool joined = false;
        if (other.joinable()) {
            try {
                joined = first.run(split);
            } catch (...) {
                other.join();
                throw;
            }
            other.join();
            if (failure) std::rethrow_exception(failure);
        }
        if (joined) {
            ScanResult result = result_of(first);
            append_diagnosis(result.diagnosis, second.diagnosis());
            for (const RecordSpan& span : second.listed_spans())
                if (result.listed.size() < LISTED_RECORDS) result.listed.push_back(span);
            result.votes.other += second.votes().other;
            result.votes.chars += second.votes().chars;
            result.votes.ties += second.votes().ties;
            result.changed = result.changed || second.output().changed();
            if (emit && result.changed) {
                result.text = first.output().take(split);
                second.output().append_to(result.text, in.size());
            }
            return result;
        }
    }
    RepairScanner whole(in, plan, emit, ties, npos, stop_check());
    whole.run();
    ScanResult result = result_of(whole);
    if (emit && result.changed) result.text = whole.output().take(in.size());
    return result;
}

// How to read the text, from a first look at it: the code page of what is not UTF-8 and the
// text decoded wrongly once, if any.
ReadingPlan plan_reading(std::string_view in, const CodePage* given, const RepairOptions& options,
                         const RepairTuning& tuning) {
    StopCheck stop(options.stop, &tuning.stop_looked);
    const bool valid = tuning.valid_utf8_known || valid_utf8(in, stop);
    StopCheck sampling(options.stop, &tuning.stop_looked);
    const TextSamples samples = sample_text_beyond_ascii(in, valid, sampling);
    ReadingPlan plan;
    plan.user_fields = declared_user_fields(in);
    plan.short_cuts = tuning.short_cuts;
    StopCheck confirming(options.stop, &tuning.stop_looked);
    plan.restore = plan_restoration(in, valid, samples.reversed, samples.evidence,
                                    samples.reversed_all, given, confirming);
    if (!valid) {
        plan.cp = given ? given : &choose_code_page(samples.foreign);
        plan.mode = plan.cp->multibyte ? TextMode::whole : TextMode::mixed;
    }
    return plan;
}

// Gives each listed changed record the call, date and time that the converted log holds for
// it: the record's bytes read again as the scan read them, then as the conversion reads records.
void identify_changed_records(std::string_view in, const ReadingPlan& plan, TiePolicy ties,
                              const std::vector<RecordSpan>& spans,
                              std::vector<ChangedRecord>& records, const RepairOptions& options,
                              const RepairTuning& tuning) {
    struct Fields {
        std::array<std::string_view, QSO_IDENTITY_FIELDS.size()> values{};
        bool any = false;
        std::string upper;
        bool has_fields() const noexcept { return any; }
        void field(std::string_view name, std::string_view value, bool, bool) {
            any = true;
            upper.clear();
            append_upper(upper, name);
            for (std::size_t i = 0; i < QSO_IDENTITY_FIELDS.size(); ++i)
                if (upper == QSO_IDENTITY_FIELDS[i]) values[i] = value;  // the last one counts
        }
    };
    std::string digits;
    for (std::size_t r = 0; r < records.size() && r < spans.size(); ++r) {
        RepairScanner again(in, plan, true, ties, spans[r].begin,
                            StopCheck(options.stop, &tuning.stop_looked));
        again.run(spans[r].end);
        const std::string text = again.output().take(spans[r].end);
        Fields fields;
        std::size_t pos = 0;
        scan_record(text, pos, fields);
        std::string* const targets[] = {&records[r].call, &records[r].qso_date,
                                        &records[r].time_on};
        for (std::size_t i = 0; i < QSO_IDENTITY_FIELDS.size(); ++i)
            targets[i]->assign(normalized_value(fields.values[i],
                                                is_date_or_time(QSO_IDENTITY_FIELDS[i]), digits));
    }
}

ScanResult analyse(std::string_view in, const RepairOptions& options, bool emit,
                   const RepairTuning& tuning) {
    const CodePage* given = given_code_page(options);
    const ReadingPlan plan = plan_reading(in, given, options, tuning);
    TiePolicy ties = TiePolicy::keep;
    ScanResult result = scan(in, plan, emit, ties, options, tuning);
    if (result.diagnosis.ambiguous_lengths > 0) {
        // Ties are rare: only then are the file's other lengths weighed, and where another
        // convention reads more of them, the ties are read that way too.
        const ScanResult weighed = scan(in, plan, false, TiePolicy::weigh, options, tuning);
        if (weighed.votes.other > weighed.votes.chars) {
            ties = TiePolicy::take_other;
            result = scan(in, plan, emit, ties, options, tuning);
        }
    }
    identify_changed_records(in, plan, ties, result.listed, result.diagnosis.repair.changed_records,
                             options, tuning);
    RepairSummary& s = result.diagnosis.repair;
    if (plan.cp) {
        s.encoding = std::string(plan.cp->name);
        s.encoding_given = given != nullptr;
    }
    // UTF-8 read wrongly is restored in any file; a code page of another script only where the
    // file's text settles it, and then it names the file's restoration.
    if (s.values_restored > 0)
        s.restored_from = plan.restore ? std::string(plan.restore.name()) : std::string("utf-8");
    return result;
}

}  // namespace

bool restoration_planned(std::string_view text) {
    RepairTuning tuning;
    tuning.valid_utf8_known = true;
    return static_cast<bool>(plan_reading(text, nullptr, RepairOptions{}, tuning).restore);
}

RepairResult repair_text(std::string bytes, const RepairOptions& options,
                         const RepairTuning& tuning, bool* unchanged) {
    ScanResult a = analyse(bytes, options, true, tuning);
    RepairResult r;
    r.text = a.changed ? std::move(a.text) : std::move(bytes);
    if (unchanged) *unchanged = !a.changed;
    r.diagnosis = std::move(a.diagnosis);
    r.summary = r.diagnosis.repair;
    return r;
}

Diagnosis diagnose_text(std::string_view bytes, const RepairOptions& options,
                        const RepairTuning& tuning) {
    return analyse(bytes, options, false, tuning).diagnosis;
}

}  // namespace detail

RepairResult repair_text(std::string bytes, const RepairOptions& options) {
    return detail::repair_text(std::move(bytes), options, detail::RepairTuning{});
}

Diagnosis diagnose_text(std::string_view bytes, const RepairOptions& options) {
    return detail::diagnose_text(bytes, options, detail::RepairTuning{});
}

}  // namespace adif
