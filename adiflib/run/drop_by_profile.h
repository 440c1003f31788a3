// The profile's stage: the fields its tables name leave the record, and each is counted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "adiflib/adif.h"
#include "adiflib/run/record_fields.h"

namespace adif::run {

// Counts per name, in the order each name was first counted. A run drops few distinct
// names, so a short list is searched directly; an index takes over past that.
class Counter {
public:
    void add(std::string_view name);
    CountMap take() { return std::move(counts_); }

private:
    static constexpr std::size_t LINEAR_LIMIT = 16;
    NameIndex index_;
    bool indexed_ = false;
    CountMap counts_;
};

class DropByProfile {
public:
    // Removes the fields whose role is to be dropped; the roles come from the run's table,
    // built from the profile's lists (none in keep-all mode).
    void operator()(RecordFields& rec) {
        if ((rec.roles() & DROPPED_ROLES) == 0) return;
        rec.remove_if([this](const FieldView& f) {
            if (f.role == Role::drop_by_name) {
                by_name_.add(f.name);
                return true;
            }
            if (f.role == Role::drop_by_prefix) {
                by_prefix_.add(f.name);
                return true;
            }
            return false;
        });
    }

    // The counts, keyed by the full field name, in the order of first drop.
    void finish(ConversionReport& report) {
        report.dropped_fields = by_name_.take();
        report.dropped_prefixes = by_prefix_.take();
    }

private:
    Counter by_name_;
    Counter by_prefix_;
};

}  // namespace adif::run
