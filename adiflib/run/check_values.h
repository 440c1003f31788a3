// The stage that checks each record's values against the ADIF tables as they will be written,
// after the fixes of the values whose correct form is certain, when those are asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/run/drop_by_profile.h"
#include "adiflib/run/record_fields.h"
#include "adiflib/run/run_context.h"

namespace adif::run {

// The file-wide order of day and month in the dates of an ADI body as read: a pass over every
// record's Date fields. Raised, `stop` ends it early with Stopped.
DateOrder vote_date_order(const ValueChecker& checker, std::string_view body,
                          const std::atomic<bool>* stop);

// Without fixes, each finding is counted (and listed, up to the lists' limits) as the check
// finds it, so a record's findings are never all held at once.
class CheckValues final : private FindingSink {
public:
    // Reads the input header's user-defined fields.
    explicit CheckValues(const RunContext& context);

    // Before the normalisation: keeps the record's values as read (trimmed), which the fixes
    // decide on. Does nothing unless fixing.
    void remember_as_read(const RecordFields& rec) {
        if (!fixing_) return;
        as_read_.clear();
        for (const FieldView& f : rec) as_read_.push_back({f.name, trimmed(f.value)});
    }

    // Fixes (when asked) and checks the record as it will be written.
    void operator()(RecordFields& rec) {
        if (mode_ != ValueCheck::off) check_record(rec);
    }

    // Puts the counts into the report and logs the totals.
    void finish(ConversionReport& report);

private:
    static std::string_view trimmed(std::string_view v) noexcept;
    void check_record(RecordFields& rec);
    // Rewrites what fix() finds certain; true when a value changed.
    bool apply_fixes(RecordFields& rec);
    void count_fix(const ValueFix& fix);
    // The record's counts, once its findings are taken.
    void take_counts(const RecordCheck& check);
    bool wants_whole() const override;
    void found(ValueFinding&& finding) override;
    void counted(CheckRule rule, std::string_view field) override;

    const RunContext& context_;
    ValueCheck mode_;
    bool fixing_;
    std::optional<ValueChecker> checker_;
    std::optional<DateOrder> order_;  // voted on the first time a date needs it
    ValueCheckReport report_;
    Counter by_field_;
    Counter fixed_by_field_;
    // "field\0from\0to" -> index in report_.fixes.
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> fix_index_;
    std::string fix_key_;
    std::vector<FieldRef> refs_;
    std::vector<FieldRef> as_read_;
    std::vector<ValueFinding> found_;
    std::uint64_t logged_ = 0;
    std::uint64_t records_with_findings_ = 0;
};

}  // namespace adif::run
