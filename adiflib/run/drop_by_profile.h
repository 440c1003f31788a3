// The profile's stage: the fields its tables name leave the record, and each is counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"
#include "adiflib/run/record_fields.h"

namespace adif::run {

// Counts per name, in the order each name was first counted. A run drops few distinct
// names, so a short list is searched directly; an index takes over past that. The names are
// kept one after the other in one string, a few bytes each beside their text.
class Counter {
public:
    // Counts `name` now.
    void add(std::string_view name);
    // Counts `name` by the next flush(), which must come while `name` is still valid: once the
    // index has taken over, its look-up waits for its slot to be fetched.
    void add_later(std::string_view name);
    void flush();
    // Makes room at once for up to `names` new names of `bytes` bytes in all, which a large
    // record may bring.
    void expect(std::size_t names, std::size_t bytes);
    // The counts; the counter is left empty.
    CountMap take();

private:
    struct Pending {
        std::string_view name;
        std::uint32_t hash = 0;
    };
    std::string_view name_at(std::size_t i) const noexcept {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(names_).substr(begin, ends_[i] - begin);
    }
    void add_new(std::string_view name);
    void add_indexed(std::string_view name, std::uint32_t hash);
    // Indexes the names counted so far, in a table sized for `names` names.
    void start_index(std::size_t names);

    static constexpr std::size_t LINEAR_LIMIT = 16;
    std::string names_;              // every name, one after the other
    std::vector<std::size_t> ends_;  // where each name ends in names_
    std::vector<std::uint64_t> counts_;
    NameIndex index_;
    bool indexed_ = false;
    std::size_t next_ = 0;  // the name after the one counted last, before the index
    LookupQueue<Pending> pending_;
};

class DropByProfile {
public:
    // Removes the fields whose role is to be dropped; the roles come from the run's table,
    // built from the profile's lists (none in keep-all mode).
    void operator()(RecordFields& rec) {
        if ((rec.roles() & DROPPED_ROLES) == 0) return;
        if (rec.size() > LARGE_RECORD) expect_drops(rec);
        rec.remove_if([this](const FieldView& f) {
            if (f.role == Role::drop_by_name) {
                by_name_.add_later(f.name);
                return true;
            }
            if (f.role == Role::drop_by_prefix) {
                by_prefix_.add_later(f.name);
                return true;
            }
            return false;
        });
        // The names are valid until the record is written.
        by_name_.flush();
        by_prefix_.flush();
    }

    // The counts, keyed by the full field name, in the order of first drop.
    void finish(ConversionReport& report) {
        report.dropped_fields = by_name_.take();
        report.dropped_prefixes = by_prefix_.take();
    }

private:
    static constexpr std::size_t LARGE_RECORD = 1024;
    void expect_drops(const RecordFields& rec);

    Counter by_name_;
    Counter by_prefix_;
};

}  // namespace adif::run
