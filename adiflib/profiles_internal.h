// Profile machinery shared between the profile functions and the conversion run.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/adif.h"

namespace adif {

struct UpperWithAscii {
    char32_t code_point;
    std::string_view upper;  // '\0' marks a non-ASCII character of the mapping
};
extern const std::array<UpperWithAscii, 17> UPPER_WITH_ASCII;

namespace detail {

// A drop table prepared once: names (or prefixes) upper-cased, with a quick length filter.
class DropSet {
public:
    DropSet(std::span<const std::string_view> entries, bool prefixes);
    bool matches(std::string_view upper_name) const noexcept;

private:
    std::vector<std::string> entries_;
    bool prefixes_;
    bool matches_everything_ = false;
    bool long_entries_ = false;
    std::uint64_t length_mask_ = 0;
};

// Trims every value and keeps only the digits of QSO_DATE, TIME_ON and TIME_OFF.
void normalize_in_place(Record& rec);

// Upper-cases every name, merging names that become equal. True when nothing changed.
bool upper_names_in_place(Record& rec);

// Upper-cases names and removes the fields whose upper-cased name the set matches, calling
// `on_drop` with each removed name in record order.
void drop_in_place(Record& rec, const DropSet& set,
                   const std::function<void(std::string&&)>& on_drop);

}  // namespace detail
}  // namespace adif
