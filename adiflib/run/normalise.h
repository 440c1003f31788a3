// The normalisation stage: every value trimmed, QSO_DATE, TIME_ON and TIME_OFF reduced to
// their ASCII digits.
#pragma once

#include <array>
#include <string>

#include "adiflib/detail/field_rules.h"
#include "adiflib/run/record_fields.h"

namespace adif::run {

class Normalise {
public:
    // Normalises the values of `rec` in place; a value made of picked-out digits lives in this
    // stage until the next record.
    void operator()(RecordFields& rec) {
        for (FieldView& f : rec) {
            const std::size_t slot = date_time_slot(f.role);
            if (slot == NONE) {
                f.value = detail::trim_fast(f.value);
                continue;
            }
            f.value = detail::normalized_value(f.value, true, digits_[slot]);
            f.ascii = true;  // digits only
        }
    }

private:
    static constexpr std::size_t NONE = 3;
    static std::size_t date_time_slot(Role r) noexcept {
        switch (r) {
            case Role::qso_date:
                return 0;
            case Role::time_on:
                return 1;
            case Role::time_off:
                return 2;
            default:
                return NONE;
        }
    }

    // One buffer for each field whose digits may be picked out: a record holds each once.
    std::array<std::string, 3> digits_;
};

}  // namespace adif::run
