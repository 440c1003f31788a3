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
#include "adiflib/detail/internal.h"

namespace adif {

struct UpperWithAscii {
    char32_t code_point;
    std::string_view upper;  // '\0' marks a non-ASCII character of the mapping
};
extern const std::array<UpperWithAscii, 17> UPPER_WITH_ASCII;

namespace detail {

// What the run does with a field, decided once from its name.
enum class Role : std::uint8_t {
    keep,
    call,
    qso_date,
    time_on,
    time_off,
    drop_by_name,    // in the profile's field table
    drop_by_prefix,  // begins with one of the profile's prefixes
};

// Decides the role of each field name for one run: a 256-bit filter on (length, first and
// last character) turns away the ordinary names, and only the few that pass are compared.
class RoleTable {
public:
    RoleTable(std::span<const std::string_view> drop_names,
              std::span<const std::string_view> drop_prefixes) {
        for (std::string_view n : drop_names) {
            // A field name is never empty, so an empty entry drops nothing.
            if (!n.empty()) add(to_upper(n), Role::drop_by_name);
        }
        add("CALL", Role::call);
        add("QSO_DATE", Role::qso_date);
        add("TIME_ON", Role::time_on);
        add("TIME_OFF", Role::time_off);
        for (std::string_view p : drop_prefixes) {
            std::string upper = to_upper(p);
            if (upper.empty())
                every_name_has_prefix_ = true;
            else
                set_bit(prefix_filter_, static_cast<unsigned char>(upper.front()));
            prefixes_.push_back(std::move(upper));
        }
    }

    // `name_key` is key(name), which the caller has already computed.
    Role role(std::string_view name, std::size_t name_key) const noexcept {
        if (name.empty()) return every_name_has_prefix_ ? Role::drop_by_prefix : Role::keep;
        Role exact = Role::keep;
        if (test_bit(name_filter_, name_key & 255)) {
            for (const auto& [entry, r] : names_) {
                if (equal_short(entry, name)) {
                    exact = r;
                    break;
                }
            }
        }
        if (exact == Role::drop_by_name) return exact;
        if (every_name_has_prefix_ ||
            test_bit(prefix_filter_, static_cast<unsigned char>(name.front()))) {
            for (const std::string& p : prefixes_)
                if (name.size() >= p.size() && equal_short(name.substr(0, p.size()), p))
                    return Role::drop_by_prefix;
        }
        return exact;
    }

    Role role(std::string_view name) const noexcept { return role(name, key(name)); }

    // A cheap fingerprint of a name: its length, first and last characters.
    static std::size_t key(std::string_view s) noexcept {
        if (s.empty()) return 0;
        return s.size() * 37 + static_cast<unsigned char>(s.front()) * 11 +
               static_cast<unsigned char>(s.back());
    }

private:
    static void set_bit(std::uint64_t (&f)[4], std::size_t k) noexcept {
        f[k >> 6] |= std::uint64_t{1} << (k & 63);
    }
    static bool test_bit(const std::uint64_t (&f)[4], std::size_t k) noexcept {
        return (f[k >> 6] >> (k & 63)) & 1;
    }
    void add(std::string name, Role r) {
        // A name in the drop table is dropped even if it is one the run looks for.
        for (const auto& [entry, role] : names_)
            if (entry == name) return;
        set_bit(name_filter_, key(name) & 255);
        names_.emplace_back(std::move(name), r);
    }

    std::vector<std::pair<std::string, Role>> names_;
    std::vector<std::string> prefixes_;
    std::uint64_t name_filter_[4] = {0, 0, 0, 0};
    std::uint64_t prefix_filter_[4] = {0, 0, 0, 0};
    bool every_name_has_prefix_ = false;
};

// Trims every value and keeps only the digits of QSO_DATE, TIME_ON and TIME_OFF.
void normalize_in_place(Record& rec);

// Upper-cases names and removes the fields whose upper-cased name `table` gives the role
// `dropped`, calling `on_drop` with each removed name in record order.
void drop_in_place(Record& rec, const RoleTable& table, Role dropped,
                   const std::function<void(std::string&&)>& on_drop);

}  // namespace detail
}  // namespace adif
