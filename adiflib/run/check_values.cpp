// Checking and fixing values during a run: the counts for the report, the first findings for
// the log, the rewrites counted per field and per from -> to.
#include "adiflib/run/check_values.h"

#include <algorithm>
#include <utility>

#include "adiflib/detail/field_rules.h"
#include "adiflib/detail/profiles_internal.h"
#include "adiflib/run/read_records.h"

namespace adif::run {

namespace {

using detail::count_phrase;

// "Record 5 (IK2XYZ 20240102 1234): SWL «1»: non è un booleano (Y o N)".
std::string finding_line(const ValueFinding& f) {
    std::string line = "Record ";
    detail::append_record_label(line, f.record, f.call, f.qso_date, f.time_on);
    line += ": ";
    line += f.message;
    return line;
}

}  // namespace

// Walks the body in batches read with an empty role table and cuts each batch's flat field list
// back into records. The loop tests batch.last only after the votes, so the final batch counts
// too.
DateOrder vote_date_order(const ValueChecker& checker, std::string_view body,
                          const std::atomic<bool>* stop) {
    const detail::RoleTable roles({}, {});
    BatchReader reader(body, 0, roles);
    Batch batch;
    DateOrderVote vote;
    std::vector<FieldRef> refs;
    do {
        // The flag is looked at once per batch, so a stop takes effect at the next batch. Relaxed
        // order is enough because no other data is read on the strength of the flag.
        if (stop && stop->load(std::memory_order_relaxed)) throw Stopped();
        reader.fill(batch, 512);
        std::size_t begin = 0;
        for (const RecordEnd& r : batch.records) {
            refs.clear();
            // r.end is one past the record's last field in batch.fields: ends of 3 and 7 give
            // fields 0 to 2, then 3 to 6.
            for (std::size_t i = begin; i < r.end; ++i)
                refs.push_back({batch.fields[i].name, detail::trim_fast(batch.fields[i].value)});
            begin = r.end;
            checker.vote_dates(refs, vote);
        }
    } while (!batch.last);
    return vote.order();
}

// Asking for fixes forces the listed mode, whatever value_check says. When the mode is off,
// checker_ stays empty, so nothing may reach check_record(); operator() sees to that.
CheckValues::CheckValues(const RunContext& context)
    : context_(context),
      mode_(context.options.fix_values ? ValueCheck::listed : context.options.value_check),
      fixing_(context.options.fix_values) {
    if (mode_ == ValueCheck::off) return;
    checker_.emplace(parse_userdefs(context.input_header));
    report_.adif_version = std::string(adif_tables_version());
    report_.listed = mode_ == ValueCheck::listed;
    report_.fixing = fixing_;
}

std::string_view CheckValues::trimmed(std::string_view v) noexcept {
    return detail::trim_fast(v);
}

void CheckValues::check_record(RecordFields& rec) {
    refs_.clear();
    for (const FieldView& f : rec) refs_.push_back({f.name, f.value});
    // Without fixes this object is itself the sink, and the findings arrive through found() and
    // counted() while check() runs. With fixes they are held in found_ first, because a rewrite
    // makes the first check's findings obsolete.
    if (!fixing_) {
        take_counts(checker_->check(refs_, rec.number(), static_cast<FindingSink&>(*this)));
        return;
    }
    // A fixed record is checked again, and only that check's findings count.
    found_.clear();
    RecordCheck check = checker_->check(refs_, rec.number(), found_);
    if (fixing_) {
        // A date or time that the normalisation reduced to its digits may have had a form the
        // fixes read (2024-01-02, 10:05), which the check cannot see any more.
        bool reduced = false;
        // Compares the value read with the one now in the record: 2024-01-02 against 20240102
        // counts as reduced, although the check finds nothing left to fix. A field no longer in
        // the record is passed over.
        for (std::size_t i = 0; i < as_read_.size() && !reduced; ++i) {
            const FieldView* f = nullptr;
            const std::string_view name = as_read_[i].name;
            if (name == "QSO_DATE" || name == "TIME_ON" || name == "TIME_OFF") f = rec.find(name);
            reduced = f && f->value != as_read_[i].value;
        }
        if ((check.fixable || reduced) && apply_fixes(rec)) {
            // refs_ still describes the values from before the fixes and lacks an inserted field,
            // so it is rebuilt before the second check.
            refs_.clear();
            for (const FieldView& f : rec) refs_.push_back({f.name, f.value});
            found_.clear();
            check = checker_->check(refs_, rec.number(), found_);
        }
    }
    for (ValueFinding& f : found_) found(std::move(f));
    take_counts(check);
}

// The fixes are decided on as_read_ but written into the normalised record, so fields are matched
// by name, not by position. remember_as_read() must have run for this same record, or the fixes of
// another one would be applied.
bool CheckValues::apply_fixes(RecordFields& rec) {
    RecordFix fix = checker_->fix(as_read_, order_.value_or(DateOrder::unknown));
    // The file's day order is voted on when a date first needs it: a file without day/month
    // dates is not read twice, and the vote over the whole file decides as it would up front.
    if (!order_ && std::any_of(fix.left.begin(), fix.left.end(), [](const LeftValue& l) {
            return l.reason == LeftReason::date_order;
        })) {
        // The result is kept even when it is unknown, so the body is voted on at most once per
        // run. Only a decided order is worth a second fix(); otherwise the first result stands,
        // and its undecided dates are counted below.
        order_ = vote_date_order(*checker_, context_.body, context_.options.stop);
        if (*order_ != DateOrder::unknown) fix = checker_->fix(as_read_, *order_);
    }
    for (const LeftValue& left : fix.left) {
        if (!rec.find(left.field)) continue;  // the profile dropped it
        if (left.reason == LeftReason::date_order)
            ++report_.left_date_order;
        else
            ++report_.left_several_bands;
    }
    bool changed = false;
    const FieldView* after = nullptr;  // the field rewritten last
    for (const ValueFix& f : fix.fixes) {
        // The new text goes into a string obtained from the record, because fix and its strings
        // end with this call while the record is still to be checked and written.
        std::string& value = rec.new_value();
        value = f.to;
        // A new field relies on the fix just before it having set `after`. If that fix's field was
        // dropped, `after` is null and the new field is skipped as well.
        if (f.index == ValueFix::NEW_FIELD) {
            // A SUBMODE, made from its MODE: it stands right after it.
            if (rec.find(f.field) || !after) continue;
            // `value` is still used after this second new_value(), so a string handed out earlier
            // must stay where it is.
            std::string& name = rec.new_value();
            name = f.field;
            rec.insert(static_cast<std::size_t>(after - rec.begin()) + 1, name, value);
        } else {
            FieldView* field = rec.find(f.field);
            after = field;
            if (!field) continue;  // the profile dropped it
            RecordFields::set_value(*field, value);
        }
        count_fix(f);
        changed = true;
    }
    if (changed) ++report_.records_fixed;
    return changed;
}

// The NULs keep the three parts apart: without them, 1 -> 23 and 12 -> 3 in one field would share
// a key. A rewrite already listed goes on being counted when the list is full. One that found no
// room is not indexed, so three occurrences of it add 3 to fixes_not_listed.
void CheckValues::count_fix(const ValueFix& fix) {
    ++report_.values_fixed;
    fixed_by_field_.add(fix.field);
    fix_key_.clear();
    fix_key_ += fix.field;
    fix_key_ += '\0';
    fix_key_ += fix.from;
    fix_key_ += '\0';
    fix_key_ += fix.to;
    if (const auto it = fix_index_.find(fix_key_); it != fix_index_.end()) {
        ++report_.fixes[it->second].count;
    } else if (report_.fixes.size() < MAX_LISTED_FIXES) {
        fix_index_.emplace(fix_key_, report_.fixes.size());
        report_.fixes.push_back({fix.field, fix.from, fix.to, fix.kind, 1});
    } else {
        ++report_.fixes_not_listed;
    }
}

void CheckValues::take_counts(const RecordCheck& check) {
    // Added before the early return, since a record without errors or warnings can still hold such
    // values.
    report_.non_ascii_values += check.non_ascii_values;
    if (check.errors + check.warnings == 0) return;
    report_.errors += check.errors;
    report_.warnings += check.warnings;
    // The comparison adds 0 or 1: a record with 3 errors and no warnings adds 3 to errors, 1 here
    // and nothing to records_with_warnings.
    report_.records_with_errors += check.errors > 0;
    report_.records_with_warnings += check.warnings > 0;
    ++records_with_findings_;
}

// The log and the report's list have separate limits, so a finding's full text is of use until
// both are full.
bool CheckValues::wants_whole() const {
    return mode_ == ValueCheck::listed &&
           (logged_ < MAX_LOGGED_FINDINGS || report_.findings.size() < MAX_REPORTED_FINDINGS);
}

// found() calls this itself, so a finding must be reported through one of the two, or it is
// counted twice.
void CheckValues::counted(CheckRule rule, std::string_view field) {
    ++report_.by_rule[static_cast<std::size_t>(rule)];
    by_field_.add(field);
}

void CheckValues::found(ValueFinding&& f) {
    counted(f.rule, f.field);
    if (mode_ != ValueCheck::listed) return;
    if (logged_ < MAX_LOGGED_FINDINGS) {
        ++logged_;
        // The line is built before the finding is moved into the report's list below.
        context_.log(LOG_WARN, finding_line(f));
    }
    if (report_.findings.size() < MAX_REPORTED_FINDINGS) report_.findings.push_back(std::move(f));
}

// Call it once, after the last record: the counters are emptied and report_ is moved out at the
// end, so the log lines must be built before that.
void CheckValues::finish(ConversionReport& report) {
    if (mode_ == ValueCheck::off) return;
    report_.by_field = by_field_.take();
    report_.fixed_by_field = fixed_by_field_.take();
    if (mode_ == ValueCheck::listed) {
        std::string line = "Controllo valori (ADIF ";
        line += report_.adif_version;
        line += "): ";
        const std::uint64_t findings = report_.errors + report_.warnings;
        if (findings == 0) {
            line += "nessun valore fuori regola";
        } else {
            line += count_phrase(report_.errors, "errore", "errori");
            line += " e ";
            line += count_phrase(report_.warnings, "avviso", "avvisi");
            line += " in ";
            line += count_phrase(records_with_findings_, "record", "record");
            // With 300 findings of which 100 were logged, the line ends by saying that the log
            // holds the first 100.
            if (findings > logged_) {
                line += "; nel log i primi ";
                detail::append_decimal(line, logged_);
            }
        }
        context_.log(findings == 0 ? LOG_INFO : LOG_WARN, line);
    }
    if (fixing_) {
        context_.log(LOG_INFO,
                     "Correzioni certe: " + count_phrase(report_.values_fixed, "valore", "valori") +
                         " in " + count_phrase(report_.records_fixed, "record", "record"));
        if (report_.left_date_order + report_.left_several_bands > 0) {
            std::string line = "Valori lasciati come sono: ";
            if (report_.left_date_order > 0)
                line += count_phrase(report_.left_date_order, "data", "date") +
                        " con giorno e mese in un ordine che il file non decide";
            if (report_.left_date_order > 0 && report_.left_several_bands > 0) line += ", ";
            if (report_.left_several_bands > 0)
                line += count_phrase(report_.left_several_bands, "frequenza", "frequenze") +
                        " senza BAND che cadrebbe in due bande";
            context_.log(LOG_WARN, line);
        }
    }
    report.validation = std::move(report_);
}

}  // namespace adif::run
