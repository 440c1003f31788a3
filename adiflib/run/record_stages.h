// The stages each record goes through between reading and writing, in order. A new stage is a
// member here and one call in operator(); the run's loop stays as it is.
#pragma once

#include "adiflib/adif.h"
#include "adiflib/run/check_values.h"
#include "adiflib/run/drop_by_profile.h"
#include "adiflib/run/encode_output.h"
#include "adiflib/run/normalise.h"
#include "adiflib/run/record_fields.h"
#include "adiflib/run/require_call_and_date.h"
#include "adiflib/run/run_context.h"

namespace adif::run {

class RecordStages {
public:
    explicit RecordStages(const RunContext& context)
        : context_(context),
          check_values_(context),
          require_call_and_date_(context),
          encode_(context.options.output_text, context.options.stop) {}

    // Takes the record from its fields as read to its fields as written. A stage that throws
    // fails this record only (std::bad_alloc and Stopped end the run).
    void operator()(RecordFields& rec) {
        check_values_.remember_as_read(rec);
        normalise_(rec);
        drop_(rec);
        // The values are fixed and checked as they will be written: a field the profile drops
        // is neither fixed nor checked.
        check_values_(rec);
        require_call_and_date_(rec);
        encode_(rec);
    }

    // Adds what the stages counted to the report, and logs their closing lines.
    void finish(ConversionReport& report) {
        drop_.finish(report);
        require_call_and_date_.finish(report);
        encode_.finish(context_, report);
        check_values_.finish(report);
    }

private:
    const RunContext& context_;
    Normalise normalise_;
    DropByProfile drop_;
    CheckValues check_values_;
    RequireCallAndDate require_call_and_date_;
    EncodeForOutput encode_;
};

}  // namespace adif::run
