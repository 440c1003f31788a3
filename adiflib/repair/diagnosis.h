// The diagnosis: what the repair finds, counted into the public RepairSummary and Diagnosis,
// and the Italian texts that name it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "adiflib/adif.h"

namespace adif::detail {

// Records listed by number in a summary: enough to find the first changes in an editor, few
// enough for one line of a report.
inline constexpr std::size_t LISTED_RECORDS = 20;

// Adds `n` lengths of `kind`, a kind met for the first time at the end.
void count_lengths(LengthCounts& counts, LengthKind kind, std::uint64_t n = 1);

// Whether the list of changed records has room for another.
inline bool listing_changed_records(const RepairSummary& s) noexcept {
    return s.changed_records.size() < LISTED_RECORDS;
}

// Counts a record whose reading changed, listed (by number alone) while the list has room.
void count_changed_record(RepairSummary& s, std::uint64_t number);

// Adds the diagnosis of the text that follows `into`'s: counts summed, its records numbered on
// from `into`'s.
void append_diagnosis(Diagnosis& into, const Diagnosis& later);

}  // namespace adif::detail
