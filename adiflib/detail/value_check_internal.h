// The check of one value by its type, shared by the check of ADIF fields and of user-defined
// ones; not public.
#pragma once

#include <cstdint>
#include <string_view>

#include "adiflib/adif.h"
#include "adiflib/detail/adif_tables.h"

namespace adif::detail {

// What the check of one value found: nothing (ok), or the rule it breaks with what a message
// names besides the value.
struct Verdict {
    bool ok = true;
    bool in_list = false;  // the rule concerns `item`, one item of a list
    CheckRule rule = CheckRule::enumeration;
    std::string_view item;          // the list item at fault
    std::string_view detail;        // the enumeration, limit, entity, band or mode the rule names
    std::string_view detail2;       // a second one: the record's MODE, a band's lower limit, ...
    std::string_view detail3;       // a third one: a band's upper limit, ...
    const ValueRow* row = nullptr;  // the enumeration value found, if any
    bool respelled = false;         // allowed, but written otherwise than declared (y for Y)

    Verdict& fail(CheckRule r, std::string_view d = {}) noexcept {
        ok = false;
        rule = r;
        detail = d;
        return *this;
    }
    Verdict& fail_item(CheckRule r, std::string_view it, std::string_view d = {}) noexcept {
        fail(r, d);
        in_list = true;
        item = it;
        return *this;
    }
    // The value stands as written: it breaks no rule, or only one that warns.
    bool usable() const noexcept { return ok || check_rule_severity(rule) == Severity::warning; }
    // A fix might rewrite `value`: an enumeration value spelled otherwise than in the tables,
    // or a Boolean, date, time or number that is not in its form.
    bool fixable(std::string_view value) const noexcept {
        if (respelled || (row && row->text != value)) return true;
        return !ok && (rule == CheckRule::boolean || rule == CheckRule::number ||
                       rule == CheckRule::date || rule == CheckRule::date_before_1930 ||
                       rule == CheckRule::time);
    }
};

// Checks `value` as a value of `type` with the given enumerations (NO_ENUMERATION: none),
// range ("" for no limit) and, for a user-defined field, its declaration. Counts a String
// value with letters outside ASCII in `non_ascii`.
Verdict check_typed_value(ValueType type, std::string_view value, std::uint8_t enumeration,
                          std::uint8_t enumeration2, std::string_view minimum,
                          std::string_view maximum, const UserDefinedField* user,
                          std::uint32_t& non_ascii);

Verdict check_user_value(const UserDefinedField& user, std::string_view value,
                         std::uint32_t& non_ascii);

// Turns the check's memo of the previous record's look-ups on or off, for every thread (on
// unless turned off). The memo never changes a result: tests and the fuzzer compare the two.
void set_check_memo(bool on) noexcept;

// APP_..., in either case: a program's own field, which no table describes.
inline bool is_app_field(std::string_view name) noexcept {
    // "APP_" with its letters in either case: clearing bit 5 upper-cases exactly the two
    // spellings of a letter, and the "_" is compared as it is.
    constexpr std::uint64_t app = 'A' | 'P' << 8 | 'P' << 16 | '_' << 24;
    return name.size() >= 4 && (load4(name.data()) & 0xFFDFDFDF) == app;
}

}  // namespace adif::detail
