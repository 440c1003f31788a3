// The stage that warns about a record without CALL or QSO_DATE; the record is written all the
// same.
#pragma once

#include <cstdint>

#include "adiflib/adif.h"
#include "adiflib/run/record_fields.h"
#include "adiflib/run/run_context.h"

namespace adif::run {

class RequireCallAndDate {
public:
    explicit RequireCallAndDate(const RunContext& context) : context_(context) {}

    // Counts the record when it lacks either field (an empty value is present); the first
    // MAX_LOGGED such records are logged.
    void operator()(const RecordFields& rec) {
        if (rec.holds(Role::call) && rec.holds(Role::qso_date)) return;
        if (++warnings_ <= MAX_LOGGED) warn(rec.number());
    }

    void finish(ConversionReport& report) const { report.warnings = warnings_; }

    static constexpr std::uint64_t MAX_LOGGED = 20;

private:
    void warn(std::uint64_t number) const;

    const RunContext& context_;
    std::uint64_t warnings_ = 0;
};

}  // namespace adif::run
