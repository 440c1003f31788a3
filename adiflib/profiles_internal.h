// Profile machinery shared between the profile functions and the conversion run.
#pragma once

#include <array>
#include <cstdint>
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

// A drop table prepared once: names (or prefixes) upper-cased, behind a 256-bit filter
// that turns away almost every name that is not in the table without comparing it.
class DropSet {
public:
    DropSet(std::span<const std::string_view> entries, bool prefixes);

    bool matches(std::string_view upper_name) const noexcept {
        if (matches_everything_) return true;
        if (upper_name.empty()) return false;
        const std::size_t key =
            prefixes_ ? static_cast<unsigned char>(upper_name.front()) : name_key(upper_name);
        if (!(filter_[key >> 6] & (std::uint64_t{1} << (key & 63)))) return false;
        return matches_slow(upper_name);
    }

private:
    static std::size_t name_key(std::string_view s) noexcept {
        return (s.size() * 37 + static_cast<unsigned char>(s.front()) * 11 +
                static_cast<unsigned char>(s.back())) &
               255;
    }
    bool matches_slow(std::string_view upper_name) const noexcept;

    std::vector<std::string> entries_;
    std::uint64_t filter_[4] = {0, 0, 0, 0};
    bool prefixes_;
    bool matches_everything_ = false;
};

// Trims every value and keeps only the digits of QSO_DATE, TIME_ON and TIME_OFF.
void normalize_in_place(Record& rec);

// Upper-cases names and removes the fields whose upper-cased name the set matches, calling
// `on_drop` with each removed name in record order.
void drop_in_place(Record& rec, const DropSet& set,
                   const std::function<void(std::string&&)>& on_drop);

}  // namespace detail
}  // namespace adif
